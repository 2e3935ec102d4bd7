#import "native_ui/appkit/test_dump.h"

#include <stdlib.h>
#include <time.h>

#import "native_ui/appkit/batch_list_view.h"

/* NSBitmapImageFileTypePNG, by number: older AppKits name it differently. */
enum { IMAGE_FILE_TYPE_PNG = 4 };

static NSString* scrolled_prefix(NSView* view) { return [view enclosingScrollView] != nil ? @"scrolled " : @""; }

static void describe_view(NSView* view, NSMutableString* texts) {
    if ([view isHidden]) return;
    NSTableView* list = cinderwick_batch_list_table(view);
    if (list == view) {
        const NSSize frame = [[view enclosingScrollView] frame].size;
        [texts appendFormat:@"list size: %dx%d\n", (int)frame.width, (int)frame.height];
        [texts appendFormat:@"%@list: %@\n", scrolled_prefix(view), cinderwick_batch_list_text(list)];
        NSArray* spoken = [cinderwick_batch_list_spoken(list) componentsSeparatedByString:@"\n"];
        for (NSUInteger i = 0; i + 1 < [spoken count]; ++i) {
            [texts appendFormat:@"spoken: %@\n", [spoken objectAtIndex:i]];
        }
    } else if ([view isKindOfClass:[NSButton class]]) {
        [texts appendFormat:@"%@label: %@\n", scrolled_prefix(view), [(NSButton*)view title]];
    } else if ([view isKindOfClass:[NSTextField class]]) {
        [texts appendFormat:@"%@label: %@\n", scrolled_prefix(view), [(NSTextField*)view stringValue]];
    } else {
        NSArray* subviews = [view subviews];
        for (NSUInteger i = 0; i < [subviews count]; ++i) describe_view([subviews objectAtIndex:i], texts);
    }
}

static long long monotonic_microseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

/* Writes the window once the modal loop that shows it runs, as NAME, and
 * again as NAME-resized each time its size changes. */
@interface CinderwickWindowDump : NSObject {
    NSWindow* window;
    NSString* name;
    NSString* folder;
}
- (id)initWithWindow:(NSWindow*)shown name:(const char*)dump_name folder:(const char*)dump_folder;
- (void)dump:(NSTimer*)timer;
- (void)writeAs:(NSString*)dump_name;
- (void)follow:(NSTableView*)list;
@end

@implementation CinderwickWindowDump
- (id)initWithWindow:(NSWindow*)shown name:(const char*)dump_name folder:(const char*)dump_folder {
    self = [super init];
    if (self == nil) return nil;
    window = [shown retain];
    name = [[NSString alloc] initWithUTF8String:dump_name];
    folder = [[NSString alloc] initWithUTF8String:dump_folder];
    return self;
}

- (void)dealloc {
    [window release];
    [name release];
    [folder release];
    [super dealloc];
}

- (NSString*)path:(NSString*)dump_name suffix:(NSString*)suffix {
    return [folder stringByAppendingPathComponent:[dump_name stringByAppendingPathExtension:suffix]];
}

- (void)dump:(NSTimer*)timer {
    (void)timer;
    if (![window isVisible]) return; /* answered before it could be dumped */
    [self writeAs:name];
    [self follow:cinderwick_batch_list_table([window contentView])];
}

- (void)writeAs:(NSString*)dump_name {
    [window displayIfNeeded];
    const long long shown_at = monotonic_microseconds();
    NSView* content = [window contentView];
    const NSRect bounds = [content bounds];
    NSBitmapImageRep* picture = [content bitmapImageRepForCachingDisplayInRect:bounds];
    if (picture != nil) {
        [content cacheDisplayInRect:bounds toBitmapImageRep:picture];
        NSData* png = [picture representationUsingType:(NSBitmapImageFileType)IMAGE_FILE_TYPE_PNG
                                            properties:[NSDictionary dictionary]];
        [png writeToFile:[self path:dump_name suffix:@"png"] atomically:YES];
    }

    NSMutableString* texts = [NSMutableString string];
    [texts appendFormat:@"title: %@\nsize: %dx%d\ndrawn: %lld\n", [window title], (int)bounds.size.width,
                        (int)bounds.size.height, shown_at];
    NSResponder* focused = [window firstResponder];
    if ([focused isKindOfClass:[NSButton class]]) [texts appendFormat:@"focus: %@\n", [(NSButton*)focused title]];
    describe_view(content, texts);
    [[texts dataUsingEncoding:NSUTF8StringEncoding] writeToFile:[self path:dump_name suffix:@"txt"] atomically:YES];
}

/* From now until the window closes, NAME-list.txt tells where the keys
 * have taken the list: its selected line, the lines in sight, the detail
 * under the list and whether it has the focus, rewritten at each change of
 * the selection; and each new size of the window is written. */
- (void)follow:(NSTableView*)list {
    NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
    if (list != nil) {
        [center addObserver:self
                   selector:@selector(selectionChanged:)
                       name:NSTableViewSelectionDidChangeNotification
                     object:list];
    }
    [center addObserver:self selector:@selector(windowResized:) name:NSWindowDidResizeNotification object:window];
    [center addObserver:self selector:@selector(windowCloses:) name:NSWindowWillCloseNotification object:window];
    [self retain]; /* released once the window closes */
}

/* Written once the window's views have followed its new size. */
- (void)windowResized:(NSNotification*)notification {
    (void)notification;
    [self performSelector:@selector(writeResized)
               withObject:nil
               afterDelay:0
                  inModes:[NSArray arrayWithObject:NSModalPanelRunLoopMode]];
}

- (void)writeResized {
    [self writeAs:[name stringByAppendingString:@"-resized"]];
}

/* Written once the key's event is done with: the list scrolls to the
 * selected line after selecting it. */
- (void)selectionChanged:(NSNotification*)notification {
    [self performSelector:@selector(writeListState:)
               withObject:[notification object]
               afterDelay:0
                  inModes:[NSArray arrayWithObject:NSModalPanelRunLoopMode]];
}

- (void)writeListState:(NSTableView*)list {
    /* The lines wholly in sight. */
    const NSRect visible = [list visibleRect];
    const NSRange touched = [list rowsInRect:visible];
    NSUInteger first = NSMaxRange(touched);
    NSUInteger last = 0;
    for (NSUInteger row = touched.location; row < NSMaxRange(touched); ++row) {
        if (!NSContainsRect(visible, [list rectOfRow:(NSInteger)row])) continue;
        if (first > row) first = row;
        last = row;
    }
    NSString* state = [NSString stringWithFormat:@"selected: %ld\nin sight: %lu-%lu\ndetail: %@\nfocus: %@\n",
                                                 (long)[list selectedRow], (unsigned long)first, (unsigned long)last,
                                                 cinderwick_batch_list_detail(list),
                                                 [window firstResponder] == list ? @"list" : @"elsewhere"];
    NSString* path = [folder stringByAppendingPathComponent:[name stringByAppendingString:@"-list.txt"]];
    [[state dataUsingEncoding:NSUTF8StringEncoding] writeToFile:path atomically:YES];
}

- (void)windowCloses:(NSNotification*)notification {
    (void)notification;
    [NSObject cancelPreviousPerformRequestsWithTarget:self];
    [[NSNotificationCenter defaultCenter] removeObserver:self];
    [self autorelease];
}
@end

void cinderwick_dump_when_shown(NSWindow* window, const char* name) {
    const char* folder = getenv("CINDERWICK_TEST_WINDOW_DUMP");
    if (folder == NULL || folder[0] == '\0') return;
    CinderwickWindowDump* dump = [[[CinderwickWindowDump alloc] initWithWindow:window name:name
                                                                        folder:folder] autorelease];
    /* The timer keeps the dump until it has fired. */
    NSTimer* timer = [NSTimer timerWithTimeInterval:0 target:dump selector:@selector(dump:) userInfo:nil repeats:NO];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSModalPanelRunLoopMode];
}
