/* The list under the question of the confirmation and undo windows drawn
 * with GTK: every line in one framed list that scrolls, each line's names
 * in columns, shortened in the middle when they do not fit and whole in the
 * line's tooltip. */
#ifndef CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H
#define CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H

#include <gtk/gtk.h>

#include "native_ui/ui_module.h"

/* A new, shown widget holding every line of `list`; the texts are copied. */
GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list);

/* The lines of the list `view` (the tree view inside the widget above), one
 * per line of text, each whole and indented by its kind: folders by two
 * spaces, files by six. For tests; g_free it. */
gchar* cinderwick_batch_list_text(GtkWidget* view);

#endif
