#import "native_ui/appkit/batch_list_view.h"

#import "native_ui/appkit/wrapped_text.h"

#include <string.h>

/* The one column, by identifier. */
static NSString* const kLineColumn = @"line";

/* How far each kind of line is indented, in points. */
static CGFloat indent_of(int kind) {
    switch (kind) {
        case CINDERWICK_UI_LINE_HEADING:
            return 0;
        case CINDERWICK_UI_LINE_FOLDER:
            return 12;
        case CINDERWICK_UI_LINE_COMPANION:
            return 44;
        default:
            return 28;
    }
}

/* How a line's kind is indented in the text of the lines (for tests). */
static NSString* text_indent_of(int kind) {
    switch (kind) {
        case CINDERWICK_UI_LINE_HEADING:
            return @"";
        case CINDERWICK_UI_LINE_FOLDER:
            return @"  ";
        case CINDERWICK_UI_LINE_COMPANION:
            return @"          ";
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

/* Appends `text` to `shown` in `font`, with its `count` parts [from, to)
 * (byte offsets in pairs, as ui_module.h gives them) in bold: where a name
 * differs from the other name. */
static void append_name(NSMutableAttributedString* shown, const char* text, const size_t* parts, size_t count,
                        NSDictionary* plain, NSDictionary* bold) {
    const size_t length = text != NULL ? strlen(text) : 0;
    size_t at = 0;
    for (size_t i = 0; i <= count; ++i) {
        const size_t from = i < count ? MIN(MAX(parts[2 * i], at), length) : length;
        const size_t to = i < count ? MIN(MAX(parts[2 * i + 1], from), length) : length;
        NSString* before = [[NSString alloc] initWithBytes:text + at length:from - at encoding:NSUTF8StringEncoding];
        NSString* changed = [[NSString alloc] initWithBytes:text + from length:to - from encoding:NSUTF8StringEncoding];
        NSAttributedString* a = [[NSAttributedString alloc] initWithString:before != nil ? before : @""
                                                                attributes:plain];
        NSAttributedString* b = [[NSAttributedString alloc] initWithString:changed != nil ? changed : @""
                                                                attributes:bold];
        [shown appendAttributedString:a];
        [shown appendAttributedString:b];
        [a release];
        [b release];
        [before release];
        [changed release];
        at = to;
    }
}

static NSDictionary* attributes_of(NSFont* font, NSColor* color) {
    return [NSDictionary
        dictionaryWithObjectsAndKeys:font, NSFontAttributeName, color, NSForegroundColorAttributeName, nil];
}

/* What a line shows. Headings are bold and folders dimmed. A rename (a
 * companion that moves with its video too) shows its new name on a line of
 * its own under the current one, after an arrow; what happens to a written
 * file, or why a companion keeps its name, is in italics after its name. */
static NSAttributedString* shown_line(const struct cinderwick_ui_line* line) {
    NSFont* regular = [NSFont systemFontOfSize:0];
    NSFont* bold = [NSFont boldSystemFontOfSize:0];
    NSDictionary* plain = attributes_of(regular, [NSColor textColor]);
    NSDictionary* strong = attributes_of(bold, [NSColor textColor]);
    NSMutableAttributedString* shown = [[[NSMutableAttributedString alloc] init] autorelease];
    if (line->kind == CINDERWICK_UI_LINE_HEADING) {
        append_name(shown, line->text, NULL, 0, strong, strong);
    } else if (line->kind == CINDERWICK_UI_LINE_FOLDER) {
        NSDictionary* dimmed = attributes_of(regular, dimmed_text_color());
        append_name(shown, line->text, NULL, 0, dimmed, dimmed);
    } else if (line->kind == CINDERWICK_UI_LINE_RENAME ||
               (line->kind == CINDERWICK_UI_LINE_COMPANION && line->new_name != NULL)) {
        append_name(shown, line->text, line->changed, line->changed_count, plain, strong);
        NSAttributedString* arrow =
            [[NSAttributedString alloc] initWithString:string_of("\n\xe2\x86\x92 ")
                                            attributes:attributes_of(regular, dimmed_text_color())];
        [shown appendAttributedString:arrow];
        [arrow release];
        append_name(shown, line->new_name, line->new_changed, line->new_changed_count, plain, strong);
    } else {
        append_name(shown, line->text, NULL, 0, plain, plain);
        if (line->note != NULL && line->note[0] != '\0') {
            NSFont* italic = [[NSFontManager sharedFontManager] convertFont:regular toHaveTrait:NSItalicFontMask];
            NSAttributedString* note = [[NSAttributedString alloc]
                initWithString:[string_of(" \xe2\x80\x94 ") stringByAppendingString:string_of(line->note)]
                    attributes:attributes_of(italic, [NSColor textColor])];
            [shown appendAttributedString:note];
            [note release];
        }
    }
    return shown;
}

/* What a screen reader says for `line`: "current name, becomes new name"
 * for a rename, the name and what happens for a written file. */
static NSString* spoken_line(const struct cinderwick_ui_line* line) {
    if (line->kind == CINDERWICK_UI_LINE_RENAME) {
        return [NSString stringWithFormat:@"%@, becomes %@", string_of(line->text), string_of(line->new_name)];
    }
    if (line->kind == CINDERWICK_UI_LINE_WRITE && line->note != NULL && line->note[0] != '\0') {
        return [NSString stringWithFormat:@"%@, %@", string_of(line->text), string_of(line->note)];
    }
    return string_of(line->text);
}

/* The table's cell, which gives a screen reader the words of its line
 * rather than what it draws (the arrow, the line break). */
@interface CinderwickLineCell : NSTextFieldCell {
    NSString* spoken;
}
- (void)setSpoken:(NSString*)text;
- (NSString*)accessibilityLabel;
@end

@implementation CinderwickLineCell
- (void)setSpoken:(NSString*)text {
    [text retain];
    [spoken release];
    spoken = text;
}

- (NSString*)accessibilityLabel {
    return spoken;
}

/* A cell's copy shares its instance variables as they are. */
- (id)copyWithZone:(NSZone*)zone {
    CinderwickLineCell* copy = [super copyWithZone:zone];
    copy->spoken = [spoken retain];
    return copy;
}

- (void)dealloc {
    [spoken release];
    [super dealloc];
}
@end

/* The room a cell's text leaves around it. */
static const CGFloat kCellPadding = 4;

/* How much narrower than drawn a line's text is measured. */
static const CGFloat kWrapSlack = 24;

/* The list's lines as the table shows them, its data source and delegate. */
@interface CinderwickBatchLines : NSObject {
   @public
    NSMutableArray* kinds;   /* NSNumber: CINDERWICK_UI_LINE_... */
    NSMutableArray* shown;   /* NSAttributedString: what each line shows */
    NSMutableArray* details; /* the line's detail, for the label under the list */
    NSMutableArray* spoken;  /* what a screen reader says for each line */
    NSMutableArray* heights; /* NSNumber: each line's height at heightsWidth */
    CGFloat heightsWidth;
    CGFloat tallest;
    NSTextField* detail; /* the label under the list (not retained) */
}
- (id)initWithList:(const struct cinderwick_ui_batch_list*)list;
- (NSString*)textOfLinesIn:(NSTableView*)table;
- (CGFloat)measureIn:(NSTableView*)table;
@end

@implementation CinderwickBatchLines
- (id)initWithList:(const struct cinderwick_ui_batch_list*)list {
    self = [super init];
    if (self == nil) return nil;
    kinds = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    shown = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    details = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    spoken = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    heights = [[NSMutableArray alloc] initWithCapacity:list->line_count];
    for (size_t i = 0; i < list->line_count; ++i) {
        const struct cinderwick_ui_line* line = &list->lines[i];
        [kinds addObject:[NSNumber numberWithInt:line->kind]];
        [shown addObject:shown_line(line)];
        [details addObject:string_of(line->detail)];
        [spoken addObject:spoken_line(line)];
    }
    return self;
}

- (void)dealloc {
    [kinds release];
    [shown release];
    [details release];
    [spoken release];
    [heights release];
    [super dealloc];
}

- (NSInteger)numberOfRowsInTableView:(NSTableView*)table {
    (void)table;
    return (NSInteger)[kinds count];
}

- (id)tableView:(NSTableView*)table objectValueForTableColumn:(NSTableColumn*)column row:(NSInteger)row {
    (void)table;
    (void)column;
    return [shown objectAtIndex:(NSUInteger)row];
}

/* The height a line's text needs to show whole in the room the line has
 * in the column (see frameOfCellAtColumn:row:), as the text layout wraps
 * it: GNUstep's cells give the height of the unwrapped text. */
- (CGFloat)textHeightOfRow:(NSInteger)row in:(NSTableView*)table {
    NSTableColumn* column = [[table tableColumns] objectAtIndex:0];
    const int kind = [[kinds objectAtIndex:(NSUInteger)row] intValue];
    /* Measured a little narrower than drawn: a cell wraps a little before
     * the width of its frame, and a line that is too tall only leaves
     * room. */
    const CGFloat room = [column width] - indent_of(kind) - 2 * kCellPadding;
    return cinderwick_wrapped_height([shown objectAtIndex:(NSUInteger)row], room - kWrapSlack);
}

/* Each line's height at the column's width, and the tallest. */
- (CGFloat)measureIn:(NSTableView*)table {
    NSTableColumn* column = [[table tableColumns] objectAtIndex:0];
    if ([column width] != heightsWidth) {
        heightsWidth = [column width];
        tallest = 0;
        [heights removeAllObjects];
        for (NSUInteger i = 0; i < [kinds count]; ++i) {
            const CGFloat text = [self textHeightOfRow:(NSInteger)i in:table];
            [heights addObject:[NSNumber numberWithDouble:text + 2 * kCellPadding]];
            tallest = MAX(tallest, text + 2 * kCellPadding);
        }
    }
    return tallest;
}

/* Every line as tall as its text wrapped at the column's width. (Where
 * the AppKit asks no delegate for heights, GNUstep's, every line is as
 * tall as the tallest.) */
- (CGFloat)tableView:(NSTableView*)table heightOfRow:(NSInteger)row {
    (void)[self measureIn:table];
    return (CGFloat)[[heights objectAtIndex:(NSUInteger)row] doubleValue];
}

- (void)tableView:(NSTableView*)table
    willDisplayCell:(id)cell
     forTableColumn:(NSTableColumn*)column
                row:(NSInteger)row {
    (void)table;
    (void)column;
    (void)cell;
    (void)row;
}

- (void)tableViewSelectionDidChange:(NSNotification*)notification {
    NSTableView* table = [notification object];
    const NSInteger row = [table selectedRow];
    [detail setStringValue:row >= 0 ? [details objectAtIndex:(NSUInteger)row] : @""];
}

- (BOOL)tableView:(NSTableView*)table shouldEditTableColumn:(NSTableColumn*)column row:(NSInteger)row {
    (void)table;
    (void)column;
    (void)row;
    return NO;
}

/* Each line's text (its line breaks as two spaces), indented by kind, and
 * " [hidden]" after a line whose row is shorter than its text needs. */
- (NSString*)textOfLinesIn:(NSTableView*)table {
    NSMutableString* text = [NSMutableString string];
    for (NSUInteger i = 0; i < [kinds count]; ++i) {
        if (i > 0) [text appendString:@"\n"];
        const int kind = [[kinds objectAtIndex:i] intValue];
        [text appendString:text_indent_of(kind)];
        NSArray* parts = [[[shown objectAtIndex:i] string] componentsSeparatedByString:@"\n"];
        [text appendString:[parts componentsJoinedByString:@"  "]];
        /* What the cell needs for the text, against the room it is given. */
        const CGFloat needed = [self textHeightOfRow:(NSInteger)i in:table];
        const NSRect room = [table frameOfCellAtColumn:0 row:(NSInteger)i];
        if (room.size.height < needed) [text appendString:@" [hidden]"];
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

/* The column takes the table's width, and the lines wrap at it. */
- (void)setFrameSize:(NSSize)size {
    const BOOL wider = size.width != [self frame].size.width;
    [super setFrameSize:size];
    if (!wider || [[self tableColumns] count] == 0) return;
    [[[self tableColumns] objectAtIndex:0] setWidth:size.width];
    [self setRowHeight:[lines measureIn:self]];
    [self noteHeightOfRowsWithIndexesChanged:[NSIndexSet
                                                 indexSetWithIndexesInRange:NSMakeRange(
                                                                                0, (NSUInteger)[self numberOfRows])]];
}

/* The cell made ready for a line, to be drawn or read by a screen reader,
 * speaks that line's words. (Not every AppKit tells the delegate here.) */
- (NSCell*)preparedCellAtColumn:(NSInteger)column row:(NSInteger)row {
    NSCell* cell = [super preparedCellAtColumn:column row:row];
    if ([cell isKindOfClass:[CinderwickLineCell class]] && row >= 0 && (NSUInteger)row < [lines->spoken count]) {
        [(CinderwickLineCell*)cell setSpoken:[lines->spoken objectAtIndex:(NSUInteger)row]];
    }
    return cell;
}

/* Each line's indent: its cell starts that far in. */
- (NSRect)frameOfCellAtColumn:(NSInteger)column row:(NSInteger)row {
    NSRect frame = [super frameOfCellAtColumn:column row:row];
    const CGFloat indent = indent_of([[lines->kinds objectAtIndex:(NSUInteger)row] intValue]) + kCellPadding;
    frame.origin.x += indent;
    frame.size.width -= indent + kCellPadding;
    frame.origin.y += kCellPadding;
    frame.size.height -= 2 * kCellPadding;
    return frame;
}

- (void)dealloc {
    [self setDelegate:nil];
    [self setDataSource:nil];
    [lines release];
    [super dealloc];
}
@end

/* The width the widest line takes unwrapped, with its indent and the
 * table's frame and scroller. */
static CGFloat widest_line(NSArray* shown, NSArray* kinds) {
    CGFloat widest = 0;
    for (NSUInteger i = 0; i < [shown count]; ++i) {
        const CGFloat width = [[shown objectAtIndex:i] size].width + indent_of([[kinds objectAtIndex:i] intValue]);
        widest = MAX(widest, width);
    }
    return ceil(widest) + 2 * kCellPadding + kWrapSlack + [NSScroller scrollerWidth] + 8;
}

NSView* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, CGFloat most_width,
                                   CGFloat most_height) {
    CinderwickBatchLines* lines = [[CinderwickBatchLines alloc] initWithList:list];
    const CGFloat width = MAX(MIN(widest_line(lines->shown, lines->kinds), most_width), 360);
    NSView* box = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, width, 100)] autorelease];
    NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, width, 100)] autorelease];
    [scroll setHasVerticalScroller:YES];
    [scroll setHasHorizontalScroller:NO];
    [scroll setBorderType:NSBezelBorder];
    [scroll setAutoresizingMask:NSViewWidthSizable | NSViewHeightSizable];

    const CGFloat inside = [scroll contentSize].width;
    CinderwickBatchTable* table =
        [[[CinderwickBatchTable alloc] initWithFrame:NSMakeRect(0, 0, inside, 100)] autorelease];
    [table setHeaderView:nil];
    [table setAllowsColumnReordering:NO];
    [table setAllowsColumnResizing:NO];
    [table setAllowsMultipleSelection:NO];
    [table setAllowsEmptySelection:NO];
    [table setGridStyleMask:NSTableViewGridNone];
    [table setIntercellSpacing:NSMakeSize(0, 0)];
    [table setAutoresizingMask:NSViewWidthSizable];
    NSTableColumn* column = [[[NSTableColumn alloc] initWithIdentifier:kLineColumn] autorelease];
    [column setWidth:inside];
    [column setEditable:NO];
    [column setResizingMask:NSTableColumnAutoresizingMask];
    CinderwickLineCell* cell = [[[CinderwickLineCell alloc] initTextCell:@""] autorelease];
    [cell setEditable:NO];
    [cell setWraps:YES];
    [cell setLineBreakMode:NSLineBreakByCharWrapping];
    [column setDataCell:cell];
    [table addTableColumn:column];

    /* The selected line's whole folder and what happens there. */
    NSTextField* detail = [[[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, width, 36)] autorelease];
    [detail setEditable:NO];
    [detail setSelectable:NO];
    [detail setBezeled:NO];
    [detail setBordered:NO];
    [detail setDrawsBackground:NO];
    [[detail cell] setWraps:YES];
    [[detail cell] setLineBreakMode:NSLineBreakByCharWrapping];
    [detail setAutoresizingMask:NSViewWidthSizable | NSViewMaxYMargin];

    lines->detail = detail;
    [table keepLines:lines];
    [lines release];
    [table setRowHeight:[lines measureIn:table]];
    [table reloadData];
    [scroll setDocumentView:table];
    /* The selected line shows where the keys are: Tab into the list, then
     * the arrow keys and Page Down reach every line. The first with a
     * detail is selected. */
    NSInteger first = 0;
    while ((size_t)first + 1 < list->line_count && list->lines[first].detail[0] == '\0') ++first;
    if (list->line_count > 0) {
        [table selectRowIndexes:[NSIndexSet indexSetWithIndex:(NSUInteger)first] byExtendingSelection:NO];
        [detail setStringValue:string_of(list->lines[first].detail)];
    }

    /* As tall as every line, up to `most_height`; the rest scrolls. */
    [scroll tile];
    const CGFloat lines_height = list->line_count > 0 ? NSMaxY([table rectOfRow:(NSInteger)list->line_count - 1]) : 0;
    const CGFloat frame_height = [scroll frame].size.height - [[scroll contentView] frame].size.height;
    const CGFloat list_height = MAX(MIN(lines_height + frame_height, most_height), 80);
    [scroll setFrame:NSMakeRect(0, 44, width, list_height)];
    [detail setFrame:NSMakeRect(0, 0, width, 36)];
    [box setFrameSize:NSMakeSize(width, list_height + 44)];
    [box addSubview:scroll];
    [box addSubview:detail];
    [scroll tile];
    return box;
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
    return [[(CinderwickBatchTable*)table lines] textOfLinesIn:table];
}

NSString* cinderwick_batch_list_spoken(NSTableView* table) {
    NSMutableString* text = [NSMutableString string];
    for (NSInteger row = 0; row < [table numberOfRows]; ++row) {
        NSCell* cell = [table preparedCellAtColumn:0 row:row];
        NSString* spoken =
            [cell isKindOfClass:[CinderwickLineCell class]] ? [(CinderwickLineCell*)cell accessibilityLabel] : nil;
        [text appendFormat:@"%@\n", spoken != nil ? spoken : @""];
    }
    return text;
}

NSString* cinderwick_batch_list_detail(NSTableView* table) {
    if (![table isKindOfClass:[CinderwickBatchTable class]]) return @"";
    return [[(CinderwickBatchTable*)table lines]->detail stringValue];
}
