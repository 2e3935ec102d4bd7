/* A hook for window tests: when CINDERWICK_TEST_WINDOW_DUMP names a folder,
 * a window's texts and a picture of it are written there once it shows in a
 * modal loop, as NAME.png and then NAME.txt (each complete when it appears),
 * in the form the GTK module writes: the texts read back from the views in
 * the order they were added, after "title: ", "size: WxH", "drawn: "
 * (CLOCK_MONOTONIC microseconds when it showed) and "focus: " (the focused
 * button's title). A text field or a button is "label: " and its text, a
 * list "list: " and its lines (see cinderwick_batch_list_text()), either
 * after "scrolled " when it is inside a scroll view. Then, until the window
 * closes, NAME-list.txt tells where the keys have taken the list, rewritten
 * at each change: "selected: " (its selected line), "in sight: FIRST-LAST"
 * (the lines wholly in sight) and "focus: " ("list" or "elsewhere"). */
#ifndef CINDERWICK_NATIVE_UI_APPKIT_TEST_DUMP_H
#define CINDERWICK_NATIVE_UI_APPKIT_TEST_DUMP_H

#import <AppKit/AppKit.h>

/* Does nothing unless the variable is set. `name` must outlive the window. */
void cinderwick_dump_when_shown(NSWindow* window, const char* name);

#endif
