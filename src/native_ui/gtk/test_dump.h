/* A hook for window tests: when CINDERWICK_TEST_WINDOW_DUMP names a folder,
 * a window's texts and a picture of it are written there once it has been
 * drawn with all of its list, as NAME.png and then NAME.txt (each complete when it appears). The
 * texts are read back from the widgets, in the order they are laid out,
 * after "title: ", "size: WxH", "drawn: " (CLOCK_MONOTONIC microseconds of
 * the first frame, which may show only the first lines of a long list) and "focus: " (the focused button's label). A
 * list is "list size: WxH" (its frame's), "list: " and its lines (see cinderwick_batch_list_text()), then a line
 * "spoken: " + the accessible name for each of its lines. The first frame drawn at another size than the first is
 * dumped the same way, as NAME-resized. After the first dump, each move of the list's selection or of the window's
 * focus writes NAME-list.txt: "selected: " (the selected line's index), "detail: " (the text under the list) and
 * "focus: list" or "focus: elsewhere". */
#ifndef CINDERWICK_NATIVE_UI_GTK_TEST_DUMP_H
#define CINDERWICK_NATIVE_UI_GTK_TEST_DUMP_H

#include <gtk/gtk.h>

/* Does nothing unless the variable is set. `name` must outlive the window. */
void cinderwick_dump_when_drawn(GtkWidget* window, const char* name);

#endif
