/* A Yes/No question in a window of its own, for AppKits whose alert cannot
 * hold a view under its text (GNUstep's): titled and headed by `primary`,
 * `secondary` below it, then `accessory` (or nothing when nil), and the
 * buttons "No" and "Yes", the default. Escape and closing the window answer
 * "No". */
#ifndef CINDERWICK_NATIVE_UI_APPKIT_QUESTION_WINDOW_H
#define CINDERWICK_NATIVE_UI_APPKIT_QUESTION_WINDOW_H

#import <AppKit/AppKit.h>

/* Shows the question modally and returns once it is answered or the modal
 * loop is stopped otherwise: YES only for "Yes". */
BOOL cinderwick_ask_in_window(NSString* primary, NSString* secondary, NSView* accessory);

#endif
