/* The list under the question of the confirmation and undo windows drawn
 * with GTK: every line in one framed list that scrolls, each line whole
 * (wrapped at the list's width), and under the list the selected line's
 * detail. */
#ifndef CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H
#define CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H

#include <gtk/gtk.h>

#include "native_ui/ui_module.h"

/* A new, shown widget holding every line of `list` and the detail line; the
 * texts are copied. The list asks for the width its lines need, up to
 * `most_width` pixels, and for a least height (see below); it takes any
 * room it is given. Of a long list, the lines beyond the first screenfuls
 * are added once the main loop runs, a batch at a time. */
GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, int most_width, int most_height);

/* How much taller than the least the list in `view` must be to show all
 * of its lines at once when `width` pixels wide. */
int cinderwick_batch_list_extra_height(GtkWidget* view, int width);

/* For tests, each to be g_free'd. The lines shown by `list` (the GtkListBox
 * inside the widget above), one per line of text, each indented by its
 * kind (folders by two spaces, files by six), a line's own line breaks as
 * two spaces, and " [hidden]" after a line that shows less than all of its
 * text. */
gchar* cinderwick_batch_list_text(GtkWidget* list);

/* The accessible name of each of the lines of `list`, one per line. */
gchar* cinderwick_batch_list_spoken(GtkWidget* list);

/* Whether every line is in `list` (the GtkListBox inside the widget). */
gboolean cinderwick_batch_list_complete(GtkWidget* list);

/* The label under `list` that tells of the selected line. */
GtkWidget* cinderwick_batch_list_detail(GtkWidget* list);

#endif
