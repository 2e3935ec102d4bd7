#import "native_ui/appkit/wrapped_text.h"

#include <math.h>

CGFloat cinderwick_wrapped_height(NSAttributedString* text, CGFloat width) {
    NSTextStorage* storage = [[NSTextStorage alloc] initWithAttributedString:text];
    NSLayoutManager* layout = [[NSLayoutManager alloc] init];
    NSTextContainer* container = [[NSTextContainer alloc] initWithContainerSize:NSMakeSize(width, 100000)];
    [container setLineFragmentPadding:0];
    [layout addTextContainer:container];
    [storage addLayoutManager:layout];
    (void)[layout glyphRangeForTextContainer:container];
    const CGFloat height = [layout usedRectForTextContainer:container].size.height;
    [container release];
    [layout release];
    [storage release];
    return ceil(height);
}
