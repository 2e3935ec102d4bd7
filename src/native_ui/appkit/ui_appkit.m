/* The AppKit window module: the confirmation alert, the folder picker and the
 * event pump behind ui_module.h. Plain Objective-C with manual retain and
 * release, no blocks and no literal syntax, so that Apple's clang and GCC
 * (against GNUstep) both compile it. Selectors that only some AppKits have
 * are called after respondsToSelector:, so the same source runs the whole
 * sequence on macOS and what exists elsewhere. */
#import <AppKit/AppKit.h>

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "native_ui/ui_module_exports.h"

/* NSApplicationActivationPolicy values, NSAlertStyleInformational and the
 * modal answers, by number: older AppKits name them differently. */
enum {
    ACTIVATION_POLICY_ACCESSORY = 1,
    ACTIVATION_POLICY_PROHIBITED = 2,
    ALERT_STYLE_INFORMATIONAL = 1,
    ALERT_FIRST_BUTTON = 1000,
    MODAL_RESPONSE_ABORT = -1001,
    PANEL_OK = 1
};

/* Wide enough for two long file names on one line. */
static const CGFloat kListWidth = 600;

/* An autoreleased string made from NUL-terminated UTF-8. */
static NSString* utf8_string(const char* text) {
    NSString* string = [[NSString alloc] initWithBytes:text length:strlen(text) encoding:NSUTF8StringEncoding];
    return [string autorelease];
}

/* The application's activation policy, or -1 where AppKit has none. */
static NSInteger activation_policy(NSApplication* application) {
    const SEL selector = @selector(activationPolicy);
    if (![application respondsToSelector:selector]) return -1;
    NSInteger (*get)(id, SEL) = (NSInteger(*)(id, SEL))(void (*)(void))[application methodForSelector:selector];
    return get(application, selector);
}

static void set_activation_policy(NSApplication* application, NSInteger policy) {
    const SEL selector = @selector(setActivationPolicy:);
    if (policy < 0 || ![application respondsToSelector:selector]) return;
    BOOL (*set)(id, SEL, NSInteger) =
        (BOOL(*)(id, SEL, NSInteger))(void (*)(void))[application methodForSelector:selector];
    (void)set(application, selector, policy);
}

/* The system's colour for text that matters less (folders, arrows), where
 * the AppKit has one; else the dimmed text colour. Both follow the theme. */
static NSColor* secondary_text_color(void) {
    const SEL selector = @selector(secondaryLabelColor);
    if ([NSColor respondsToSelector:selector]) return [NSColor performSelector:selector];
    return [NSColor disabledControlTextColor];
}

/* How a piece of a line looks. The system font, bold for headings and new
 * names, so that a new name stands apart from the current one by weight as
 * well as by place; the theme's colours only, so that light and dark
 * appearances stay legible. A line that wraps goes on under its own start. */
static NSDictionary* piece_attributes(BOOL bold, BOOL dimmed, CGFloat indent) {
    NSFont* font = bold ? [NSFont boldSystemFontOfSize:0] : [NSFont systemFontOfSize:0];
    NSColor* color = dimmed ? secondary_text_color() : [NSColor textColor];
    NSMutableParagraphStyle* paragraph = [[[NSMutableParagraphStyle alloc] init] autorelease];
    [paragraph setHeadIndent:indent];
    return [NSDictionary dictionaryWithObjectsAndKeys:font, NSFontAttributeName, color, NSForegroundColorAttributeName,
                                                      paragraph, NSParagraphStyleAttributeName, nil];
}

static void append_piece(NSMutableAttributedString* text, const char* piece, BOOL bold, BOOL dimmed, CGFloat indent) {
    NSAttributedString* styled = [[NSAttributedString alloc] initWithString:utf8_string(piece)
                                                                 attributes:piece_attributes(bold, dimmed, indent)];
    [text appendAttributedString:styled];
    [styled release];
}

/* The batch list as styled text: folders and files indented, "current →
 * new", "written — what happens". */
static NSAttributedString* list_text(const struct cinderwick_ui_batch_list* list) {
    NSMutableAttributedString* text = [[[NSMutableAttributedString alloc] init] autorelease];
    for (size_t i = 0; i < list->line_count; ++i) {
        const struct cinderwick_ui_line* line = &list->lines[i];
        if (i > 0) append_piece(text, "\n", NO, NO, 0);
        switch (line->kind) {
            case CINDERWICK_UI_LINE_HEADING:
                append_piece(text, line->text, YES, NO, 0);
                break;
            case CINDERWICK_UI_LINE_FOLDER:
                append_piece(text, "  ", NO, NO, 0);
                append_piece(text, line->text, NO, YES, 12);
                break;
            default:
                append_piece(text, "      ", NO, NO, 0);
                append_piece(text, line->text, NO, NO, 36);
                break;
        }
        if (line->kind == CINDERWICK_UI_LINE_RENAME && line->new_name != NULL) {
            append_piece(text, "  \xe2\x86\x92  ", NO, YES, 36);
            append_piece(text, line->new_name, YES, NO, 36);
        }
        if (line->kind == CINDERWICK_UI_LINE_WRITE && line->note != NULL && line->note[0] != '\0') {
            append_piece(text, " \xe2\x80\x94 ", NO, YES, 36);
            append_piece(text, line->note, NO, YES, 36);
        }
    }
    return text;
}

/* A read-only text view in a scroll view, tall enough for the visible lines;
 * the rest scroll. Autoreleased. */
static NSView* list_view(const struct cinderwick_ui_batch_list* list) {
    NSFont* font = [NSFont systemFontOfSize:0];
    const CGFloat line_height = [font ascender] - [font descender] + [font leading];
    const size_t visible = list->visible_count < list->line_count ? list->visible_count : list->line_count;
    const CGFloat height = line_height * (CGFloat)visible + 8;

    NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, kListWidth, height)] autorelease];
    [scroll setHasVerticalScroller:visible < list->line_count];
    [scroll setBorderType:NSBezelBorder];
    const NSSize inside = [scroll contentSize];
    NSTextView* view = [[[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, inside.width, inside.height)] autorelease];
    [view setEditable:NO];
    [view setSelectable:YES];
    [view setVerticallyResizable:YES];
    [view setHorizontallyResizable:NO];
    [view setAutoresizingMask:NSViewWidthSizable];
    [[view textContainer] setWidthTracksTextView:YES];
    [[view textStorage] setAttributedString:list_text(list)];
    [scroll setDocumentView:view];
    return scroll;
}

/* The application's delegate. The program's arguments are no documents:
 * some AppKits (GNUstep's) would otherwise try to open each one at launch. */
@interface CinderwickApplicationDelegate : NSObject
- (BOOL)application:(NSApplication*)application openFile:(NSString*)path;
@end

@implementation CinderwickApplicationDelegate
- (BOOL)application:(NSApplication*)application openFile:(NSString*)path {
    (void)application;
    (void)path;
    return NO;
}
@end

/* The signals whose handling belongs to the process: some AppKits (GNUstep's)
 * claim them when the application is made. */
static const int kProcessSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};
enum { PROCESS_SIGNAL_COUNT = sizeof kProcessSignals / sizeof kProcessSignals[0] };

int cinderwick_ui_start(void) {
    struct sigaction process_handling[PROCESS_SIGNAL_COUNT];
    for (int i = 0; i < PROCESS_SIGNAL_COUNT; ++i) sigaction(kProcessSignals[i], NULL, &process_handling[i]);
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    int started = 0;
    NS_DURING
        NSApplication* application = [NSApplication sharedApplication];
        /* The application keeps no strong reference to its delegate; this
         * one lives as long as the process. */
        [application setDelegate:[[CinderwickApplicationDelegate alloc] init]];
        /* Modal windows take input only in a launched application. */
        [application finishLaunching];
        started = application != nil;
        NS_HANDLER
        started = 0;
    NS_ENDHANDLER
    [pool drain];
    for (int i = 0; i < PROCESS_SIGNAL_COUNT; ++i) sigaction(kProcessSignals[i], &process_handling[i], NULL);
    return started;
}

/* Readable once the process is asked to stop; -1 when nothing is watched. */
static int interruption_fd = -1;

/* True when the process has been asked to stop: the question is then not
 * shown, or closed, and counts as "No". */
static int interrupted(void) {
    if (interruption_fd < 0) return 0;
    struct pollfd watched = {interruption_fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

void cinderwick_ui_watch_interruption(int fd) { interruption_fd = fd; }

/* Ends the running modal window, as declined, once the process is asked to
 * stop. A timer calls it inside the modal loop, which looks at its stop only
 * after an event: the application-defined event posted here is that event,
 * posted again at each call until the loop has ended (GNUstep may take the
 * first one elsewhere). */
@interface CinderwickInterruptionWatch : NSObject
- (void)check:(NSTimer*)timer;
@end

@implementation CinderwickInterruptionWatch
- (void)check:(NSTimer*)timer {
    (void)timer;
    if (!interrupted()) return;
    [NSApp stopModalWithCode:MODAL_RESPONSE_ABORT];
    [NSApp postEvent:[NSEvent otherEventWithType:NSApplicationDefined
                                        location:NSMakePoint(0, 0)
                                   modifierFlags:0
                                       timestamp:0
                                    windowNumber:0
                                         context:nil
                                         subtype:0
                                           data1:0
                                           data2:0]
             atStart:NO];
}
@end

/* Twenty checks a second while a modal window runs; nil when nothing is
 * watched. The caller invalidates the timer once the window is answered. */
static NSTimer* watch_interruption_while_modal(void) {
    if (interruption_fd < 0) return nil;
    CinderwickInterruptionWatch* watch = [[[CinderwickInterruptionWatch alloc] init] autorelease];
    NSTimer* timer = [NSTimer timerWithTimeInterval:0.05
                                             target:watch
                                           selector:@selector(check:)
                                           userInfo:nil
                                            repeats:YES];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSModalPanelRunLoopMode];
    return timer;
}

int cinderwick_ui_confirm_batch(const char* primary, const char* secondary,
                                const struct cinderwick_ui_batch_list* list) {
    if (interrupted()) return 0;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSApplication* application = [NSApplication sharedApplication];
    const NSInteger previous_policy = activation_policy(application);
    if (previous_policy == ACTIVATION_POLICY_PROHIBITED) {
        set_activation_policy(application, ACTIVATION_POLICY_ACCESSORY);
    }

    NSAlert* alert = [NSAlert new];
    [alert setAlertStyle:(NSAlertStyle)ALERT_STYLE_INFORMATIONAL];
    [alert setMessageText:utf8_string(primary)];
    [alert setInformativeText:utf8_string(secondary)];
    [alert addButtonWithTitle:utf8_string("Yes")];
    NSButton* no = [alert addButtonWithTitle:utf8_string("No")];
    /* Escape answers "No", as closing does. */
    [no setKeyEquivalent:utf8_string("\033")];
    if (list != NULL && list->line_count > 0 && [alert respondsToSelector:@selector(setAccessoryView:)]) {
        [alert performSelector:@selector(setAccessoryView:) withObject:list_view(list)];
    }

    [application activateIgnoringOtherApps:YES];
    NSTimer* watch = watch_interruption_while_modal();
    const NSInteger answer = [alert runModal];
    [watch invalidate];
    NSWindow* window = [alert window];
    [window setReleasedWhenClosed:NO];
    [window orderOut:nil];
    [window close];
    set_activation_policy(application, previous_policy);
    [alert release];
    [pool drain];
    return answer == ALERT_FIRST_BUTTON ? 1 : 0;
}

char* cinderwick_ui_choose_folder(const char* title) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    [panel setTitle:utf8_string(title)];
    [panel setCanChooseDirectories:YES];
    [panel setCanChooseFiles:NO];
    [panel setAllowsMultipleSelection:NO];
    /* Only a folder that exists can be chosen. */
    if ([panel respondsToSelector:@selector(setCanCreateDirectories:)]) [panel setCanCreateDirectories:NO];
    /* No starting folder and no filters are set on purpose. */
    char* chosen = NULL;
    if ([panel runModal] == PANEL_OK) {
        NSArray* urls = [panel URLs];
        if ([urls count] == 1) {
            NSURL* url = [urls objectAtIndex:0];
            if ([url isFileURL]) chosen = strdup([[url path] fileSystemRepresentation]);
        }
    }
    [pool drain];
    return chosen;
}

void cinderwick_ui_free(char* text) { free(text); }

void cinderwick_ui_pump(int max_events) {
    if (![NSThread isMainThread]) return;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSApplication* application = [NSApplication sharedApplication];
    NSDate* past = [NSDate distantPast];
    /* The default mode: on macOS the string "kCFRunLoopDefaultMode". */
    NSString* mode = [NSDefaultRunLoopMode retain];
    for (int i = 0; i < max_events; ++i) {
        NSEvent* event = [application nextEventMatchingMask:NSUIntegerMax untilDate:past inMode:mode dequeue:YES];
        if (event == nil) break;
        [application sendEvent:event];
    }
    [application updateWindows];
    [mode release];
    [pool drain];
}
