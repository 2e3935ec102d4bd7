/* Loads the AppKit window module into an application that records what the
 * module asks of it, and prints one line per observation, for the window
 * tests to compare:
 *
 *   appkit_module_probe MODULE pump
 *       posts 40 application-defined events and pumps three times (the last
 *       time on an empty queue); then posts 40 more and pumps once on another
 *       thread, then once on this one. Each pump prints "pump: D dispatched after Q
 *       queries, U window updates".
 *   appkit_module_probe MODULE confirm POLICY BUTTON
 *       asks the confirmation question and clicks BUTTON ("Yes" or "No")
 *       once the modal loop runs. POLICY is the activation policy the
 *       application starts with (0 regular, 2 prohibited), or "none" for an
 *       application that has no activation policy at all. Prints each call
 *       the module made on the application, then "answer: " and the result.
 *   appkit_module_probe MODULE list
 *       asks with a list of five lines, clicks "Yes", and prints what the
 *       module gave the alert as its accessory view: whether its columns
 *       can be edited, which line is selected, each line's text as the
 *       table shows it (its line breaks as two spaces) and the detail under
 *       the table. Where NSAlert has no
 *       accessory view (GNUstep's), this probe gives it one that keeps the
 *       view, so that the code macOS runs runs here too.
 *
 * Exits with status 2 on a malformed command line, 1 when the module cannot
 * be loaded or started. */
#import <AppKit/AppKit.h>

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "native_ui/ui_module.h"

/* Marks the events this probe posts, among whatever else the queue holds. */
enum { PROBE_EVENT_SUBTYPE = 42, POSTED_EVENTS = 40 };

/* Counted while a pump runs. */
static int dispatched = 0;
static int queries = 0;
static int updates = 0;
/* True while the application fetches an event, which may update the windows
 * by itself (GNUstep's does); only the module's own updates are counted. */
static int fetching = 0;
/* True once the module has started: the application's own calls while it
 * launches are not the module's. */
static int recording = 0;

/* Counts the event queries, the probe's dispatched events and the window
 * updates; prints the module's other calls on the application. */
@interface RecordingApplication : NSApplication {
    NSString* button_to_click;
}
- (void)clickWhenModal:(NSString*)title;
@end

/* The first view in or below `view` that is a `kind` and, when `title` is
 * not nil, a button with that title; nil when there is none. */
static id view_below(NSView* view, Class kind, NSString* title) {
    if ([view isKindOfClass:kind] && (title == nil || [[(NSButton*)view title] isEqualToString:title])) return view;
    NSArray* subviews = [view subviews];
    for (NSUInteger i = 0; i < [subviews count]; ++i) {
        id found = view_below([subviews objectAtIndex:i], kind, title);
        if (found != nil) return found;
    }
    return nil;
}

@implementation RecordingApplication
- (void)sendEvent:(NSEvent*)event {
    if ([event type] == NSApplicationDefined && [event subtype] == PROBE_EVENT_SUBTYPE) {
        ++dispatched;
        return;
    }
    [super sendEvent:event];
}

- (NSEvent*)nextEventMatchingMask:(NSUInteger)mask
                        untilDate:(NSDate*)date
                           inMode:(NSString*)mode
                          dequeue:(BOOL)dequeue {
    ++queries;
    fetching = 1;
    NSEvent* event = [super nextEventMatchingMask:mask untilDate:date inMode:mode dequeue:dequeue];
    fetching = 0;
    return event;
}

- (void)updateWindows {
    if (!fetching) ++updates;
    [super updateWindows];
}

- (void)activateIgnoringOtherApps:(BOOL)flag {
    if (recording) printf("activateIgnoringOtherApps: %s\n", flag ? "YES" : "NO");
    [super activateIgnoringOtherApps:flag];
}

- (void)clickWhenModal:(NSString*)title {
    button_to_click = [title retain];
}

- (NSInteger)runModalForWindow:(NSWindow*)window {
    printf("runModalForWindow:\n");
    NSButton* button = view_below([window contentView], [NSButton class], button_to_click);
    if (button == nil) {
        printf("no button titled %s\n", [button_to_click UTF8String]);
        return NSRunAbortedResponse;
    }
    /* Clicked from inside the modal loop, as a user would. */
    [button performSelector:@selector(performClick:)
                 withObject:nil
                 afterDelay:0
                    inModes:[NSArray arrayWithObject:NSModalPanelRunLoopMode]];
    return [super runModalForWindow:window];
}
@end

/* An application with an activation policy, as on macOS. */
@interface PolicyApplication : RecordingApplication {
    NSInteger policy;
}
- (NSInteger)activationPolicy;
- (BOOL)setActivationPolicy:(NSInteger)activation_policy;
- (void)startWithPolicy:(NSInteger)activation_policy;
@end

@implementation PolicyApplication
- (NSInteger)activationPolicy {
    if (recording) printf("activationPolicy: %ld\n", (long)policy);
    return policy;
}

- (BOOL)setActivationPolicy:(NSInteger)activation_policy {
    if (recording) printf("setActivationPolicy: %ld\n", (long)activation_policy);
    policy = activation_policy;
    return YES;
}

- (void)startWithPolicy:(NSInteger)activation_policy {
    policy = activation_policy;
}

- (NSInteger)runModalForWindow:(NSWindow*)window {
    printf("activation policy while modal: %ld\n", (long)policy);
    return [super runModalForWindow:window];
}
@end

/* The view the module gave the last alert as its accessory, retained. */
static NSView* accessory = nil;

@interface NSAlert (ProbeAccessoryView)
- (void)setAccessoryView:(NSView*)view;
@end

@implementation NSAlert (ProbeAccessoryView)
- (void)setAccessoryView:(NSView*)view {
    [view retain];
    [accessory release];
    accessory = view;
}
@end

static void print_accessory(void) {
    NSScrollView* scroll = view_below(accessory, [NSScrollView class], nil);
    NSTableView* table = view_below(accessory, [NSTableView class], nil);
    if (scroll == nil || table == nil) {
        printf("accessory: no scrolled table\n");
        return;
    }
    NSArray* columns = [table tableColumns];
    BOOL editable = NO;
    for (NSUInteger i = 0; i < [columns count]; ++i) editable = editable || [[columns objectAtIndex:i] isEditable];
    printf("editable: %s\n", editable ? "yes" : "no");
    printf("selected: %ld\n", (long)[table selectedRow]);
    id source = [table dataSource];
    const NSInteger rows = [source numberOfRowsInTableView:table];
    for (NSInteger row = 0; row < rows; ++row) {
        id value = [source tableView:table objectValueForTableColumn:[columns objectAtIndex:0] row:row];
        NSString* text = [value isKindOfClass:[NSAttributedString class]] ? [value string] : value;
        printf("%s\n", [[[text componentsSeparatedByString:@"\n"] componentsJoinedByString:@"  "] UTF8String]);
    }
    /* The label under the list: the selected line's detail. */
    NSArray* subviews = [accessory subviews];
    for (NSUInteger i = 0; i < [subviews count]; ++i) {
        if ([[subviews objectAtIndex:i] isKindOfClass:[NSTextField class]]) {
            printf("detail: %s\n", [[[subviews objectAtIndex:i] stringValue] UTF8String]);
        }
    }
}

struct module {
    cinderwick_ui_start_function start;
    cinderwick_ui_confirm_batch_function confirm_batch;
    cinderwick_ui_pump_function pump;
};

/* ISO C has no conversion from an object pointer to a function pointer:
 * the symbol's address is copied into the function pointer `out` instead. */
static void find_symbol(void* handle, const char* name, void* out) {
    void* symbol = dlsym(handle, name);
    memcpy(out, &symbol, sizeof symbol);
}

static int load_module(const char* path, struct module* module) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) return 0;
    find_symbol(handle, "cinderwick_ui_start", &module->start);
    find_symbol(handle, "cinderwick_ui_confirm_batch", &module->confirm_batch);
    find_symbol(handle, "cinderwick_ui_pump", &module->pump);
    if (module->start == NULL || module->confirm_batch == NULL || module->pump == NULL || module->start() != 1) {
        return 0;
    }
    recording = 1;
    return 1;
}

static void post_events(int count) {
    for (int i = 0; i < count; ++i) {
        NSEvent* event = [NSEvent otherEventWithType:NSApplicationDefined
                                            location:NSMakePoint(0, 0)
                                       modifierFlags:0
                                           timestamp:0
                                        windowNumber:0
                                             context:nil
                                             subtype:PROBE_EVENT_SUBTYPE
                                               data1:i
                                               data2:0];
        [NSApp postEvent:event atStart:NO];
    }
}

static struct module loaded;

static void pump_and_print(void) {
    dispatched = 0;
    queries = 0;
    updates = 0;
    loaded.pump(32);
    printf("pump: %d dispatched after %d queries, %d window updates\n", dispatched, queries, updates);
}

static void* pump_on_this_thread(void* unused) {
    (void)unused;
    pump_and_print();
    return NULL;
}

static int run_pumps(void) {
    /* Whatever the start left queued goes first, so that the counts below
     * are the probe's events alone. */
    loaded.pump(INT_MAX);
    post_events(POSTED_EVENTS);
    pump_and_print();
    pump_and_print();
    pump_and_print();
    post_events(POSTED_EVENTS);
    pthread_t other;
    if (pthread_create(&other, NULL, pump_on_this_thread, NULL) != 0) return 1;
    pthread_join(other, NULL);
    pump_and_print();
    return 0;
}

/* Longer than the list is wide: shown whole, wrapped. */
static const char kLongName[] =
    "a.name.far.too.long.for.one.line.of.the.list.so.that.the.list.has.to.wrap.it.a.name.far.too.long.for.one."
    "line.of.the.list.so.that.the.list.has.to.wrap.it.a.name.far.too.long.for.one.line.S01E02.mkv";

static int run_confirm(const char* button) {
    [(RecordingApplication*)NSApp clickWhenModal:[NSString stringWithUTF8String:button]];
    const struct cinderwick_ui_line lines[] = {
        {.kind = CINDERWICK_UI_LINE_FOLDER, .text = "Season 1", .detail = "/tv/Show/Season 1"},
        {.kind = CINDERWICK_UI_LINE_RENAME, .text = "e1.mkv", .new_name = "E1.mkv", .detail = ""},
        {.kind = CINDERWICK_UI_LINE_RENAME, .text = kLongName, .new_name = "Show - S01E02.mkv", .detail = ""},
        {.kind = CINDERWICK_UI_LINE_HEADING, .text = "Metadata files to write", .detail = ""},
        {.kind = CINDERWICK_UI_LINE_WRITE, .text = "tvshow.nfo", .note = "replaces the existing file", .detail = ""}};
    const struct cinderwick_ui_batch_list list = {lines, 5};
    const int answer = loaded.confirm_batch("Confirm Cinderwick rename", "Cinderwick wants to rename 1 file(s)", &list);
    printf("answer: %d\n", answer);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* command = argv[2];
    const int confirm = strcmp(command, "confirm") == 0 && argc == 5;
    const int list = strcmp(command, "list") == 0 && argc == 3;
    if (!confirm && !list && !(strcmp(command, "pump") == 0 && argc == 3)) return 2;

    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    /* Made before the module asks for the shared application, so that it
     * gets this one. */
    if (confirm && strcmp(argv[3], "none") != 0) {
        [(PolicyApplication*)[PolicyApplication sharedApplication] startWithPolicy:atoi(argv[3])];
    } else {
        [RecordingApplication sharedApplication];
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    int status = 1;
    if (load_module(argv[1], &loaded)) {
        if (confirm) {
            status = run_confirm(argv[4]);
        } else if (list) {
            status = run_confirm("Yes");
            print_accessory();
        } else {
            status = run_pumps();
        }
    }
    [pool drain];
    return status;
}
