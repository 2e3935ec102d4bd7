/* The AppKit window module: the confirmation question (an alert with the
 * batch's list under its text, or a window of the same texts where the
 * alert cannot hold the list), the folder picker and the event pump behind
 * ui_module.h. Plain Objective-C with manual retain and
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

#include <math.h>

#import "native_ui/appkit/batch_list_view.h"
#import "native_ui/appkit/question_window.h"
#import "native_ui/appkit/test_dump.h"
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

/* The question as an alert with the list under its text, as macOS shows
 * it: YES only for "Yes". */
static BOOL ask_in_alert(NSString* primary, NSString* secondary, NSView* list) {
    NSAlert* alert = [NSAlert new];
    [alert setAlertStyle:(NSAlertStyle)ALERT_STYLE_INFORMATIONAL];
    [alert setMessageText:primary];
    [alert setInformativeText:secondary];
    [alert addButtonWithTitle:utf8_string("Yes")];
    NSButton* no = [alert addButtonWithTitle:utf8_string("No")];
    /* Escape answers "No", as closing does. */
    [no setKeyEquivalent:utf8_string("\033")];
    if (list != nil) [alert performSelector:@selector(setAccessoryView:) withObject:list];
    cinderwick_dump_when_shown([alert window], "confirmation");
    const NSInteger answer = [alert runModal];
    NSWindow* window = [alert window];
    [window setReleasedWhenClosed:NO];
    [window orderOut:nil];
    [window close];
    [alert release];
    return answer == ALERT_FIRST_BUTTON;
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
    /* The list takes at most about nine tenths of the screen, less the
     * texts and buttons around it. */
    const NSRect screen = [[NSScreen mainScreen] visibleFrame];
    NSView* shown_list = list != NULL && list->line_count > 0
                             ? cinderwick_batch_list_view(list, floor(screen.size.width * 0.9) - 40,
                                                          floor(screen.size.height * 0.9) - 260)
                             : nil;

    [application activateIgnoringOtherApps:YES];
    NSTimer* watch = watch_interruption_while_modal();
    /* Where the alert cannot hold the list (GNUstep's), a window of the
     * same texts and buttons does. */
    const BOOL approved = [NSAlert instancesRespondToSelector:@selector(setAccessoryView:)]
                              ? ask_in_alert(utf8_string(primary), utf8_string(secondary), shown_list)
                              : cinderwick_ask_in_window(utf8_string(primary), utf8_string(secondary), shown_list);
    [watch invalidate];
    set_activation_policy(application, previous_policy);
    [pool drain];
    return approved ? 1 : 0;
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
