#import "native_ui/appkit/batch_list_view.h"

#include <math.h>
#include <string.h>

/* The arrow's column; the names share what is left. */
static const CGFloat kArrowWidth = 36;

/* The columns, by identifier. */
static NSString* const kNameColumn = @"name";     /* heading, folder, current name or written file */
static NSString* const kArrowColumn = @"arrow";   /* renames: the arrow */
static NSString* const kTargetColumn = @"target"; /* renames: the new name; writes: what happens */

/* How each kind of line is indented in its first column and whole text. */
static NSString* indent_of(int kind) {
    switch (kind) {
        case CINDERWICK_UI_LINE_HEADING:
            return @"";
        case CINDERWICK_UI_LINE_FOLDER:
            return @"  ";
        default:
            return @"      ";
    }
}

static NSString* string_of(const char* text) {
    if (text == NULL) return @"";
    NSString* string = [[NSString alloc] initWithBytes:text length:strlen(text) encoding:NSUTF8StringEncoding];
    return [string autorelease];
}

/* The system's colour for text that matters less (folders, arrows), where
 * the AppKit has one; else the dimmed control text colour. Both follow the
 * theme. */
static NSColor* dimmed_text_color(void) {
    const SEL selector = @selector(secondaryLabelColor);
    if ([NSColor respondsToSelector:selector]) return [NSColor performSelector:selector];
    return [NSColor disabledControlTextColor];
}

/* The width `text` takes in `font`. */
static CGFloat text_width(NSString* text, NSFont* font) {
    NSDictionary* attributes = [NSDictionary dictionaryWithObject:font forKey:NSFontAttributeName];
    return [text sizeWithAttributes:attributes].width;
}

/* `text`, or its start and end around an ellipsis when it is wider than
 * `room`: as much of both as fits. The cell's own middle truncation does
 * the same where the AppKit has it; some (GNUstep's) only cut the end. */
static NSString* shortened_in_the_middle(NSString* text, NSFont* font, CGFloat room) {
    if (text_width(text, font) <= room) return text;
    NSString* ellipsis = string_of("\xe2\x80\xa6");
    const NSUInteger length = [text length];
    NSString* best = ellipsis;
    NSUInteger fits = 0;       /* characters known to fit */
    NSUInteger fails = length; /* characters known not to fit */
    while (fails - fits > 1) {
        const NSUInteger kept = fits + (fails - fits) / 2;
        /* Whole characters on both sides, never half a pair or a mark. */
        const NSUInteger head = [text rangeOfComposedCharacterSequenceAtIndex:(kept + 1) / 2].location;
        const NSUInteger tail_start = NSMaxRange([text rangeOfComposedCharacterSequenceAtIndex:length - kept / 2 - 1]);
        NSString* candidate = [NSString
            stringWithFormat:@"%@%@%@", [text substringToIndex:head], ellipsis, [text substringFromIndex:tail_start]];
        if (text_width(candidate, font) <= room) {
            fits = kept;
            best = candidate;
        } else {
            fails = kept;
        }
    }
    return best;
}

/* Headings are bold; a new name is bold, so that it stands apart from the
 * current one by weight as well as by place; what happens to a written file
 * is in italics. */
static NSFont* font_of(NSString* column, int kind) {
    NSFont* regular = [NSFont systemFontOfSize:0];
    if ([column isEqual:kNameColumn])
        return kind == CINDERWICK_UI_LINE_HEADING ? [NSFont boldSystemFontOfSize:0] : regular;
    if ([column isEqual:kArrowColumn]) return regular;
    if (kind == CINDERWICK_UI_LINE_RENAME) return [NSFont boldSystemFontOfSize:0];
    return [[NSFontManager sharedFontManager] convertFont:regular toHaveTrait:NSItalicFontMask];
}

/* Folders and arrows dimmed; only the theme's colours. */
static NSColor* color_of(NSString* column, int kind) {
    if ([column isEqual:kArrowColumn] || ([column isEqual:kNameColumn] && kind == CINDERWICK_UI_LINE_FOLDER)) {
        return dimmed_text_color();
    }
    return [NSColor textColor];
}

/* The list's lines as the table shows them, its data source and delegate. */
@interface CinderwickBatchLines : NSObject {
   @public
    NSMutableArray* kinds;   /* NSNumber: CINDERWICK_UI_LINE_... */
    NSMutableArray* names;   /* indented first column */
    NSMutableArray* targets; /* the new name, what happens, or "" */
    NSMutableArray* wholes;  /* the whole line, unindented */
}
- (id)initWithList:(const struct cinderwick_ui_batch_list*)list;
- (NSString*)textOfLines;
@end

@implementation CinderwickBatchLines
- (id)initWithList:(const struct cinderwick_ui_batch_list*)list {
    self = [super init];
    if (self == nil) return nil;
    kinds = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    names = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    targets = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    wholes = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    for (size_t i = 0; i < list->line_count; ++i) {
        const struct cinderwick_ui_line* line = &list->lines[i];
        NSString* text = string_of(line->text);
        NSString* target = @"";
        NSString* whole = text;
        if (line->kind == CINDERWICK_UI_LINE_RENAME) {
            target = string_of(line->new_name);
            whole = [NSString stringWithFormat:string_of("%@  \xe2\x86\x92  %@"), text, target];
        } else if (line->kind == CINDERWICK_UI_LINE_WRITE && line->note != NULL && line->note[0] != '\0') {
            target = string_of(line->note);
            whole = [NSString stringWithFormat:string_of("%@ \xe2\x80\x94 %@"), text, target];
        }
        [kinds addObject:[NSNumber numberWithInt:line->kind]];
        [names addObject:[indent_of(line->kind) stringByAppendingString:text]];
        [targets addObject:target];
        [wholes addObject:whole];
    }
    return self;
}

- (void)dealloc {
    [kinds release];
    [names release];
    [targets release];
    [wholes release];
    [super dealloc];
}

- (NSInteger)numberOfRowsInTableView:(NSTableView*)table {
    (void)table;
    return (NSInteger)[kinds count];
}

/* What the cell shows, shortened to the column: the value a cell is given
 * is what it draws (GNUstep's cells truncate none in the middle, and set the
 * value after the delegate has prepared them). */
- (id)tableView:(NSTableView*)table objectValueForTableColumn:(NSTableColumn*)column row:(NSInteger)row {
    NSString* identifier = [column identifier];
    const int kind = [[kinds objectAtIndex:(NSUInteger)row] intValue];
    NSString* shown = [targets objectAtIndex:(NSUInteger)row];
    if ([identifier isEqual:kNameColumn]) {
        shown = [names objectAtIndex:(NSUInteger)row];
    } else if ([identifier isEqual:kArrowColumn]) {
        shown = kind == CINDERWICK_UI_LINE_RENAME ? string_of("\xe2\x86\x92") : @"";
    }
    /* What the cell leaves for text: the column less the space between
     * columns and the inset of the text in its cell. */
    return shortened_in_the_middle(shown, font_of(identifier, kind),
                                   [column width] - [table intercellSpacing].width - 8);
}

- (void)tableView:(NSTableView*)table
    willDisplayCell:(id)cell
     forTableColumn:(NSTableColumn*)column
                row:(NSInteger)row {
    (void)table;
    const int kind = [[kinds objectAtIndex:(NSUInteger)row] intValue];
    [cell setFont:font_of([column identifier], kind)];
    [cell setTextColor:color_of([column identifier], kind)];
}

/* The whole line over any of its cells: its names may be shortened. (Under
 * GNUstep 0.29 no tooltip shows over a modal window's views.) */
- (NSString*)tableView:(NSTableView*)table
        toolTipForCell:(NSCell*)cell
                  rect:(NSRectPointer)rect
           tableColumn:(NSTableColumn*)column
                   row:(NSInteger)row
         mouseLocation:(NSPoint)location {
    (void)table;
    (void)cell;
    (void)rect;
    (void)column;
    (void)location;
    return [wholes objectAtIndex:(NSUInteger)row];
}

- (BOOL)tableView:(NSTableView*)table shouldEditTableColumn:(NSTableColumn*)column row:(NSInteger)row {
    (void)table;
    (void)column;
    (void)row;
    return NO;
}

- (NSString*)textOfLines {
    NSMutableString* text = [NSMutableString string];
    for (NSUInteger i = 0; i < [kinds count]; ++i) {
        if (i > 0) [text appendString:@"\n"];
        [text appendString:indent_of([[kinds objectAtIndex:i] intValue])];
        [text appendString:[wholes objectAtIndex:i]];
    }
    return text;
}
@end

/* A table that keeps its lines: a table view does not retain its data
 * source. */
@interface CinderwickBatchTable : NSTableView {
    CinderwickBatchLines* lines;
}
- (void)keepLines:(CinderwickBatchLines*)kept;
- (CinderwickBatchLines*)lines;
@end

@implementation CinderwickBatchTable
- (void)keepLines:(CinderwickBatchLines*)kept {
    [kept retain];
    [self setDataSource:(id)kept];
    [self setDelegate:(id)kept];
    [lines release];
    lines = kept;
}

- (CinderwickBatchLines*)lines {
    return lines;
}

/* Lines apart by their indent and style, not by rules. */
- (void)drawGridInClipRect:(NSRect)rect {
    (void)rect;
}

- (void)dealloc {
    [self setDelegate:nil];
    [self setDataSource:nil];
    [lines release];
    [super dealloc];
}
@end

static NSTableColumn* add_column(NSTableView* table, NSString* identifier, CGFloat width, NSTextAlignment alignment) {
    NSTableColumn* column = [[[NSTableColumn alloc] initWithIdentifier:identifier] autorelease];
    [column setWidth:width];
    [column setMinWidth:width];
    [column setMaxWidth:width];
    [column setEditable:NO];
    NSTextFieldCell* cell = [[[NSTextFieldCell alloc] initTextCell:@""] autorelease];
    [cell setEditable:NO];
    [cell setLineBreakMode:NSLineBreakByTruncatingMiddle];
    [cell setAlignment:alignment];
    [column setDataCell:cell];
    [table addTableColumn:column];
    return column;
}

/* The height of one line: a bold line's, with a little room. */
static CGFloat line_height(void) {
    NSFont* bold = [NSFont boldSystemFontOfSize:0];
    return ceil([bold ascender] - [bold descender] + [bold leading]) + 2;
}

NSScrollView* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, CGFloat width) {
    const size_t in_sight = list->visible_count < list->line_count ? list->visible_count : list->line_count;
    NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, width, 100)] autorelease];
    [scroll setHasVerticalScroller:in_sight < list->line_count];
    [scroll setHasHorizontalScroller:NO];
    [scroll setBorderType:NSBezelBorder];

    CinderwickBatchTable* table =
        [[[CinderwickBatchTable alloc] initWithFrame:NSMakeRect(0, 0, width, 100)] autorelease];
    [table setHeaderView:nil];
    [table setRowHeight:line_height()];
    [table setAllowsColumnReordering:NO];
    [table setAllowsColumnResizing:NO];
    [table setAllowsMultipleSelection:NO];
    [table setAllowsEmptySelection:NO];
    [table setGridStyleMask:NSTableViewGridNone];
    const NSSize spacing = [table intercellSpacing];
    const CGFloat inside = [scroll contentSize].width;
    const CGFloat name_width = floor((inside - kArrowWidth - 3 * spacing.width) / 2);
    add_column(table, kNameColumn, name_width, NSLeftTextAlignment);
    add_column(table, kArrowColumn, kArrowWidth, NSCenterTextAlignment);
    add_column(table, kTargetColumn, name_width, NSLeftTextAlignment);
    CinderwickBatchLines* lines = [[CinderwickBatchLines alloc] initWithList:list];
    [table keepLines:lines];
    [lines release];
    [table reloadData];
    /* The selected line shows where the keys are: Tab into the list, then
     * the arrow keys and Page Down reach every line. */
    if (list->line_count > 0) [table selectRowIndexes:[NSIndexSet indexSetWithIndex:0] byExtendingSelection:NO];
    [scroll setDocumentView:table];

    /* As tall as the lines in sight, whatever the frame around them takes. */
    [scroll tile];
    const CGFloat wanted = in_sight > 0 ? NSMaxY([table rectOfRow:(NSInteger)in_sight - 1]) : 0;
    NSRect frame = [scroll frame];
    frame.size.height += wanted - [[scroll contentView] frame].size.height;
    [scroll setFrame:frame];
    [scroll tile];
    return scroll;
}

NSTableView* cinderwick_batch_list_table(NSView* view) {
    if ([view isKindOfClass:[CinderwickBatchTable class]]) return (NSTableView*)view;
    NSArray* subviews = [view subviews];
    for (NSUInteger i = 0; i < [subviews count]; ++i) {
        NSTableView* found = cinderwick_batch_list_table([subviews objectAtIndex:i]);
        if (found != nil) return found;
    }
    return nil;
}

NSString* cinderwick_batch_list_text(NSTableView* table) {
    if (![table isKindOfClass:[CinderwickBatchTable class]]) return @"";
    return [[(CinderwickBatchTable*)table lines] textOfLines];
}
