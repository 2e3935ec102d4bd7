/* How tall a text is when it wraps at a width, as the AppKit's own text
 * layout sets it: the same answer on every AppKit, where a cell's idea of
 * its size may leave wrapping out. */
#ifndef CINDERWICK_NATIVE_UI_APPKIT_WRAPPED_TEXT_H
#define CINDERWICK_NATIVE_UI_APPKIT_WRAPPED_TEXT_H

#import <AppKit/AppKit.h>

/* The height of `text` wrapped at `width` points, rounded up. */
CGFloat cinderwick_wrapped_height(NSAttributedString* text, CGFloat width);

#endif
