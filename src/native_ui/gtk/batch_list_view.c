#include "native_ui/gtk/batch_list_view.h"

/* Wide enough for two long file names on one line; with the list's most
 * lines in sight the dialog fits a 1280x800 screen. */
enum { LIST_WIDTH = 640, ARROW_WIDTH = 36, NAME_WIDTH = (LIST_WIDTH - ARROW_WIDTH) / 2 };

/* The model's columns. The three shown ones hold Pango markup. */
enum {
    COLUMN_KIND,   /* CINDERWICK_UI_LINE_... */
    COLUMN_NAME,   /* the heading, the folder, the current name or the written file's name */
    COLUMN_ARROW,  /* renames: the arrow */
    COLUMN_TARGET, /* renames: the new name; writes: what happens to the file */
    COLUMN_WHOLE,  /* the whole line as plain text, for its tooltip and the test dump */
    COLUMN_COUNT
};

/* How the line's kind is indented in the whole line's text. */
static const char* indent_of(int kind) {
    switch (kind) {
        case CINDERWICK_UI_LINE_HEADING:
            return "";
        case CINDERWICK_UI_LINE_FOLDER:
            return "  ";
        default:
            return "      ";
    }
}

/* `text` escaped inside `before` and `after`, after `indent`. No colour is
 * fixed: the theme's text colour, made fainter where dimmed, stays legible on
 * light and dark themes alike. */
static gchar* styled(const char* indent, const char* before, const char* text, const char* after) {
    gchar* escaped = g_markup_escape_text(text != NULL ? text : "", -1);
    gchar* markup = g_strconcat(indent, before, escaped, after, NULL);
    g_free(escaped);
    return markup;
}

/* Folders are indented under their heading and files under their folder.
 * Headings are bold and folders dimmed; a new name is bold, so that it
 * stands apart from the current one by weight as well as by place; what
 * happens to a written file is in italics. */
static void append_line(GtkListStore* store, const struct cinderwick_ui_line* line) {
    const char* indent = indent_of(line->kind);
    const gboolean noted = line->kind == CINDERWICK_UI_LINE_WRITE && line->note != NULL && line->note[0] != '\0';
    gchar* name = NULL;
    gchar* arrow = NULL;
    gchar* target = NULL;
    gchar* whole = NULL;
    if (line->kind == CINDERWICK_UI_LINE_HEADING) {
        name = styled(indent, "<b>", line->text, "</b>");
    } else if (line->kind == CINDERWICK_UI_LINE_FOLDER) {
        name = styled(indent, "<span alpha=\"72%\">", line->text, "</span>");
    } else {
        name = styled(indent, "", line->text, "");
    }
    if (line->kind == CINDERWICK_UI_LINE_RENAME) {
        const char* new_name = line->new_name != NULL ? line->new_name : "";
        arrow = g_strdup("<span alpha=\"55%\">\xe2\x86\x92</span>");
        target = styled("", "<b>", new_name, "</b>");
        whole = g_strconcat(line->text, "  \xe2\x86\x92  ", new_name, NULL);
    } else if (noted) {
        target = styled("", "<i>", line->note, "</i>");
        whole = g_strconcat(line->text, " \xe2\x80\x94 ", line->note, NULL);
    }
    gtk_list_store_insert_with_values(store, NULL, -1, COLUMN_KIND, line->kind, COLUMN_NAME, name, COLUMN_ARROW,
                                      arrow != NULL ? arrow : "", COLUMN_TARGET, target != NULL ? target : "",
                                      COLUMN_WHOLE, whole != NULL ? whole : line->text, -1);
    g_free(name);
    g_free(arrow);
    g_free(target);
    g_free(whole);
}

/* The whole line over a line: its names may be ellipsized in the list. */
static gboolean show_whole_line(GtkWidget* view, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                gpointer unused) {
    (void)unused;
    GtkTreeModel* model = NULL;
    GtkTreePath* path = NULL;
    GtkTreeIter iter;
    if (!gtk_tree_view_get_tooltip_context(GTK_TREE_VIEW(view), &x, &y, keyboard, &model, &path, &iter)) {
        return FALSE;
    }
    gchar* whole = NULL;
    gtk_tree_model_get(model, &iter, COLUMN_WHOLE, &whole, -1);
    gtk_tooltip_set_text(tooltip, whole);
    gtk_tree_view_set_tooltip_row(GTK_TREE_VIEW(view), tooltip, path);
    g_free(whole);
    gtk_tree_path_free(path);
    return TRUE;
}

/* A column of `width` pixels showing the markup of `column`; `expand` takes
 * a share of any room left. Names that do not fit lose their middle. */
static GtkCellRenderer* add_column(GtkTreeView* view, int column, int width, gboolean expand) {
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, NULL);
    GtkTreeViewColumn* shown = gtk_tree_view_column_new_with_attributes("", renderer, "markup", column, NULL);
    gtk_tree_view_column_set_sizing(shown, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(shown, width);
    gtk_tree_view_column_set_expand(shown, expand);
    gtk_tree_view_append_column(view, shown);
    return renderer;
}

/* The height of one line of the list: a bold line's, with the view's
 * spacing between lines and the room of the focus line around it. */
static int line_height(GtkWidget* view, GtkCellRenderer* renderer) {
    g_object_set(renderer, "markup", "<b>Ag</b>", NULL);
    int height = 0;
    gtk_cell_renderer_get_preferred_height(renderer, view, NULL, &height);
    int separator = 0;
    int focus_line = 0;
    gtk_widget_style_get(view, "vertical-separator", &separator, "focus-line-width", &focus_line, NULL);
    return height + separator + 2 * focus_line;
}

GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list) {
    GtkListStore* store =
        gtk_list_store_new(COLUMN_COUNT, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    for (size_t i = 0; i < list->line_count; ++i) append_line(store, &list->lines[i]);

    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    GtkTreeView* tree = GTK_TREE_VIEW(view);
    gtk_tree_view_set_headers_visible(tree, FALSE);
    gtk_tree_view_set_enable_search(tree, FALSE);
    GtkCellRenderer* names = add_column(tree, COLUMN_NAME, NAME_WIDTH, TRUE);
    GtkCellRenderer* arrows = add_column(tree, COLUMN_ARROW, ARROW_WIDTH, FALSE);
    g_object_set(arrows, "xalign", 0.5f, NULL);
    add_column(tree, COLUMN_TARGET, NAME_WIDTH, TRUE);
    /* Every line is as tall as the others: the list lays out only what is
     * in sight, however long it is. */
    gtk_tree_view_set_fixed_height_mode(tree, TRUE);
    /* The focused line shows where the keys are (Tab into the list, then the
     * arrow keys and Page Down reach every line). */
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tree), GTK_SELECTION_BROWSE);
    gtk_widget_set_has_tooltip(view, TRUE);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(show_whole_line), NULL);

    const size_t in_sight = list->visible_count < list->line_count ? list->visible_count : list->line_count;
    GtkWidget* scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scrolled, LIST_WIDTH, -1);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled),
                                               (int)in_sight * line_height(view, names) + 2);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_set_margin_top(scrolled, 6);
    gtk_widget_show_all(scrolled);
    return scrolled;
}

gchar* cinderwick_batch_list_text(GtkWidget* view) {
    GString* text = g_string_new(NULL);
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        int kind = 0;
        gchar* whole = NULL;
        gtk_tree_model_get(model, &iter, COLUMN_KIND, &kind, COLUMN_WHOLE, &whole, -1);
        if (text->len > 0) g_string_append_c(text, '\n');
        g_string_append(text, indent_of(kind));
        g_string_append(text, whole);
        g_free(whole);
    }
    return g_string_free(text, FALSE);
}
