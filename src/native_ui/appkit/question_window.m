#import "native_ui/appkit/question_window.h"

#include <math.h>

#import "native_ui/appkit/batch_list_view.h"
#import "native_ui/appkit/test_dump.h"
#import "native_ui/appkit/wrapped_text.h"

/* The modal answers, by number: older AppKits name them differently. */
enum { ANSWER_YES = 1000, ANSWER_NO = 1001 };

/* Room around and between the window's parts. */
static const CGFloat kMargin = 20;
static const CGFloat kGap = 12;
static const CGFloat kButtonWidth = 88;

/* Stops the modal loop with the button's tag; closing the window is "No". */
@interface CinderwickQuestionAnswers : NSObject
- (void)answer:(id)button;
- (BOOL)windowShouldClose:(id)window;
@end

@implementation CinderwickQuestionAnswers
- (void)answer:(id)button {
    [NSApp stopModalWithCode:[button tag]];
}

- (BOOL)windowShouldClose:(id)window {
    (void)window;
    [NSApp stopModalWithCode:ANSWER_NO];
    return NO;
}
@end

/* How tall `text` is in `font` when it wraps at `width`. */
static CGFloat wrapped_height(NSString* text, NSFont* font, CGFloat width) {
    NSDictionary* attributes = [NSDictionary dictionaryWithObject:font forKey:NSFontAttributeName];
    NSAttributedString* styled = [[[NSAttributedString alloc] initWithString:text attributes:attributes] autorelease];
    return cinderwick_wrapped_height(styled, width);
}

/* A read-only label that wraps at `width`, as tall as its text. */
static NSTextField* label(NSString* text, NSFont* font, CGFloat width) {
    NSTextField* field = [[[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, width, 20)] autorelease];
    [field setStringValue:text];
    [field setFont:font];
    [field setEditable:NO];
    [field setSelectable:NO];
    [field setBezeled:NO];
    [field setBordered:NO];
    [field setDrawsBackground:NO];
    [field setTextColor:[NSColor controlTextColor]];
    [[field cell] setWraps:YES];
    [[field cell] setLineBreakMode:NSLineBreakByWordWrapping];
    /* The cell draws its text two points inside its frame. */
    [field setFrameSize:NSMakeSize(width, wrapped_height(text, font, width - 4) + 4)];
    return field;
}

static NSButton* button(NSString* title, NSInteger tag, NSString* key, CinderwickQuestionAnswers* answers) {
    NSButton* made = [[[NSButton alloc] initWithFrame:NSMakeRect(0, 0, kButtonWidth, 24)] autorelease];
    [made setTitle:title];
    [made setButtonType:NSMomentaryPushInButton];
    [made setBezelStyle:NSRoundedBezelStyle];
    [made setTag:tag];
    [made setKeyEquivalent:key];
    [made setTarget:answers];
    [made setAction:@selector(answer:)];
    [made sizeToFit];
    NSRect frame = [made frame];
    if (frame.size.width < kButtonWidth) frame.size.width = kButtonWidth;
    [made setFrame:frame];
    return made;
}

/* Lays `views` out from the top of `content`, one under another. The texts
 * stay at the top; the list (the last view, when there is one) takes the
 * room the window gains. */
static void stack(NSView* content, NSArray* views, CGFloat top, NSView* list) {
    for (NSUInteger i = 0; i < [views count]; ++i) {
        NSView* view = [views objectAtIndex:i];
        top -= [view frame].size.height;
        [view setFrameOrigin:NSMakePoint(kMargin, top)];
        [view setAutoresizingMask:view == list ? NSViewWidthSizable | NSViewHeightSizable : NSViewMinYMargin];
        [content addSubview:view];
        top -= kGap;
    }
}

BOOL cinderwick_ask_in_window(NSString* primary, NSString* secondary, NSView* accessory) {
    /* The texts wrap at the list's width, or at most 460 points. */
    const CGFloat inside = accessory != nil ? [accessory frame].size.width : 460;
    const CGFloat text_width = MIN(inside, 460);
    NSMutableArray* texts = [NSMutableArray array];
    [texts addObject:label(primary, [NSFont boldSystemFontOfSize:[NSFont systemFontSize] + 2], text_width)];
    [texts addObject:label(secondary, [NSFont systemFontOfSize:0], text_width)];
    if (accessory != nil) [texts addObject:accessory];

    CinderwickQuestionAnswers* answers = [[CinderwickQuestionAnswers alloc] init];
    NSButton* yes = button(@"Yes", ANSWER_YES, @"\r", answers);
    NSButton* no = button(@"No", ANSWER_NO, @"\033", answers);

    CGFloat height = kMargin + [yes frame].size.height + kMargin;
    for (NSUInteger i = 0; i < [texts count]; ++i) height += [[texts objectAtIndex:i] frame].size.height + kGap;
    const CGFloat width = kMargin + inside + kMargin;
    /* No taller than about nine tenths of the screen: the list gives way. */
    const NSRect screen = [[NSScreen mainScreen] visibleFrame];
    const NSRect frame =
        [NSWindow frameRectForContentRect:NSMakeRect(0, 0, width, height)
                                styleMask:NSTitledWindowMask | NSClosableWindowMask | NSResizableWindowMask];
    const CGFloat excess = frame.size.height - floor(screen.size.height * 0.9);
    if (accessory != nil && excess > 0) {
        [accessory setFrameSize:NSMakeSize(inside, MAX([accessory frame].size.height - excess, 160))];
        height -= excess;
    }
    NSWindow* window =
        [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, width, height)
                                    styleMask:NSTitledWindowMask | NSClosableWindowMask | NSResizableWindowMask
                                      backing:NSBackingStoreBuffered
                                        defer:YES];
    [window setReleasedWhenClosed:NO];
    [window setTitle:primary];
    [window setDelegate:(id)answers];
    NSView* content = [window contentView];
    stack(content, texts, height - kMargin, accessory);
    /* "Yes" at the right, "No" before it; in this order in the content. */
    [yes setFrameOrigin:NSMakePoint(width - kMargin - [yes frame].size.width, kMargin)];
    [no setFrameOrigin:NSMakePoint([yes frame].origin.x - kGap - [no frame].size.width, kMargin)];
    [yes setAutoresizingMask:NSViewMinXMargin | NSViewMaxYMargin];
    [no setAutoresizingMask:NSViewMinXMargin | NSViewMaxYMargin];
    [content addSubview:yes];
    [content addSubview:no];
    /* No smaller than it opens, less the list's share. */
    [window setContentMinSize:NSMakeSize(MIN(width, 480), height - [accessory frame].size.height + 120)];

    /* Tab goes from "Yes" to "No" to the list and back. */
    NSTableView* list = cinderwick_batch_list_table(accessory);
    [yes setNextKeyView:no];
    [no setNextKeyView:list != nil ? (NSView*)list : (NSView*)yes];
    [list setNextKeyView:yes];
    [window setDefaultButtonCell:[yes cell]];
    [window setInitialFirstResponder:yes];
    [window makeFirstResponder:yes];
    [window setLevel:NSModalPanelWindowLevel];
    [window center];
    cinderwick_dump_when_shown(window, "confirmation");

    const NSInteger answer = [NSApp runModalForWindow:window];
    [window orderOut:nil];
    [window setDelegate:nil];
    [window close];
    [window release];
    [answers release];
    return answer == ANSWER_YES;
}
