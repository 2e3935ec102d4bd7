/* The batch list of the confirmation dialog drawn with GTK: the first lines
 * as part of the dialog's text, the rest in a framed list that scrolls. */
#ifndef CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H
#define CINDERWICK_NATIVE_UI_GTK_BATCH_LIST_VIEW_H

#include <gtk/gtk.h>

#include "native_ui/ui_module.h"

/* A new, shown widget holding every line of `list`; the texts are copied. */
GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list);

#endif
