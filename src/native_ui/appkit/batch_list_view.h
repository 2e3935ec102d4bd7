/* The list under the question of the confirmation and undo windows drawn
 * with AppKit: every line in one framed table that scrolls, each line's
 * names in columns, shortened in the middle when they do not fit and whole
 * in the line's tooltip. */
#ifndef CINDERWICK_NATIVE_UI_APPKIT_BATCH_LIST_VIEW_H
#define CINDERWICK_NATIVE_UI_APPKIT_BATCH_LIST_VIEW_H

#import <AppKit/AppKit.h>

#include "native_ui/ui_module.h"

/* A scroll view holding a table of every line of `list`, as wide as
 * `width`; the texts are copied. Autoreleased. */
NSScrollView* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, CGFloat width);

/* The table inside a view made above, or nil when `view` is none. */
NSTableView* cinderwick_batch_list_table(NSView* view);

/* The lines of `table` (made above), one per line of text, each whole and
 * indented by its kind: folders by two spaces, files by six. For tests. */
NSString* cinderwick_batch_list_text(NSTableView* table);

#endif
