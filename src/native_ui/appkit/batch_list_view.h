/* The list under the question of the confirmation and undo windows drawn
 * with AppKit: every line in one framed table that scrolls, each line whole
 * (wrapped at the table's width), and under the table the selected line's
 * detail. */
#ifndef CINDERWICK_NATIVE_UI_APPKIT_BATCH_LIST_VIEW_H
#define CINDERWICK_NATIVE_UI_APPKIT_BATCH_LIST_VIEW_H

#import <AppKit/AppKit.h>

#include "native_ui/ui_module.h"

/* A view holding a scrolling table of every line of `list` and the detail
 * line under it, as wide as its widest line and as tall as its lines, up to
 * `most_width` by `most_height`; the texts are copied. It follows its frame: the lines wrap
 * at the new width. Autoreleased. */
NSView* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, CGFloat most_width,
                                   CGFloat most_height);

/* The table inside a view made above, or nil when `view` is none. */
NSTableView* cinderwick_batch_list_table(NSView* view);

/* For tests: the lines of `table` (made above), one per line of text, each
 * indented by its kind (folders by two spaces, files by six), a line's own
 * line breaks as two spaces, and " [hidden]" after a line whose row is
 * shorter than its text. */
NSString* cinderwick_batch_list_text(NSTableView* table);

/* What a screen reader is told of each line of `table`, one per line: the
 * accessible label of the cell made ready for it. */
NSString* cinderwick_batch_list_spoken(NSTableView* table);

/* The text of the line under `table` that tells of the selected line. */
NSString* cinderwick_batch_list_detail(NSTableView* table);

#endif
