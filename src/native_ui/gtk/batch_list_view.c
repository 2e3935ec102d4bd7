#include "native_ui/gtk/batch_list_view.h"

#include <string.h>

/* The room between a line's kind and the left edge: folders sit under their
 * heading, files under their folder, companions under their video. */
enum { FOLDER_INDENT = 12, FILE_INDENT = 28, COMPANION_INDENT = 44 };

/* The list's height at least, when the window is made small. */
enum { LEAST_HEIGHT = 120 };

/* What each row keeps: the line's detail, for the line under the list. */
static const char* const DETAIL_KEY = "cinderwick-detail";
static const char* const DETAIL_LABEL_KEY = "cinderwick-detail-label";
/* Set on the list once every line is in it. */
static const char* const COMPLETE_KEY = "cinderwick-complete";
/* The most characters a row's label asks room for (see line_row()). */
static const char* const MOST_CHARS_KEY = "cinderwick-most-chars";

/* Appends `text` escaped to `markup`, its `count` parts [from, to) (pairs
 * in `parts`) in bold: where a name differs from the other name. The
 * theme's text colour is kept, so that it stays legible on light and dark
 * themes. */
static void append_name(GString* markup, const char* text, const size_t* parts, size_t count) {
    const size_t length = strlen(text);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = MIN(MAX(parts[2 * i], at), length);
        const size_t to = MIN(MAX(parts[2 * i + 1], from), length);
        gchar* before = g_markup_escape_text(text + at, (gssize)(from - at));
        gchar* changed = g_markup_escape_text(text + from, (gssize)(to - from));
        g_string_append(markup, before);
        if (to > from) g_string_append_printf(markup, "<b>%s</b>", changed);
        g_free(before);
        g_free(changed);
        at = to;
    }
    gchar* after = g_markup_escape_text(text + at, -1);
    g_string_append(markup, after);
    g_free(after);
}

/* True for a line that shows a current and a new name. */
static gboolean shows_new_name(const struct cinderwick_ui_line* line) {
    return line->kind == CINDERWICK_UI_LINE_RENAME || (line->kind == CINDERWICK_UI_LINE_COMPANION && line->new_name);
}

/* The markup of `line`. Headings are bold and folders dimmed. A rename (a
 * companion that moves with its video too) shows its new name on a line of
 * its own under the current one, after an arrow; what happens to a written
 * file, or why a companion keeps its name, is in italics after its name. */
static gchar* line_markup(const struct cinderwick_ui_line* line) {
    GString* markup = g_string_new(NULL);
    gchar* escaped = g_markup_escape_text(line->text, -1);
    if (shows_new_name(line)) {
        append_name(markup, line->text, line->changed, line->changed_count);
        g_string_append(markup, "\n<span alpha=\"60%\">\xe2\x86\x92</span> ");
        append_name(markup, line->new_name, line->new_changed, line->new_changed_count);
        g_free(escaped);
        return g_string_free(markup, FALSE);
    }
    switch (line->kind) {
        case CINDERWICK_UI_LINE_HEADING:
            g_string_append_printf(markup, "<b>%s</b>", escaped);
            break;
        case CINDERWICK_UI_LINE_FOLDER:
            g_string_append_printf(markup, "<span alpha=\"72%%\">%s</span>", escaped);
            break;
        default:
            g_string_append(markup, escaped);
            if (line->note != NULL && line->note[0] != '\0') {
                gchar* note = g_markup_escape_text(line->note, -1);
                g_string_append_printf(markup, " \xe2\x80\x94 <i>%s</i>", note);
                g_free(note);
            }
            break;
    }
    g_free(escaped);
    return g_string_free(markup, FALSE);
}

/* What a screen reader says for `line`: "current name, becomes new name"
 * for a rename, "..., moves with its video and becomes ..." for a companion,
 * the name and what happens for a written file or a companion that stays. */
static gchar* spoken_line(const struct cinderwick_ui_line* line) {
    if (line->kind == CINDERWICK_UI_LINE_RENAME) {
        return g_strdup_printf("%s, becomes %s", line->text, line->new_name != NULL ? line->new_name : "");
    }
    if (shows_new_name(line))
        return g_strdup_printf("%s, moves with its video and becomes %s", line->text, line->new_name);
    if (line->kind != CINDERWICK_UI_LINE_HEADING && line->note != NULL && line->note[0] != '\0') {
        return g_strdup_printf("%s, %s", line->text, line->note);
    }
    return g_strdup(line->text);
}

/* `line` as a row whose label is at most `most_chars` characters wide
 * unless given more room. */
static GtkWidget* line_row(const struct cinderwick_ui_line* line, int most_chars) {
    gchar* markup = line_markup(line);
    GtkWidget* label = gtk_label_new(NULL);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    /* Wrapped at the list's width, anywhere inside a word when it must be:
     * release names have no spaces. */
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_max_width_chars(GTK_LABEL(label), most_chars);
    const int indent = line->kind == CINDERWICK_UI_LINE_HEADING     ? 0
                       : line->kind == CINDERWICK_UI_LINE_FOLDER    ? FOLDER_INDENT
                       : line->kind == CINDERWICK_UI_LINE_COMPANION ? COMPANION_INDENT
                                                                    : FILE_INDENT;
    gtk_widget_set_margin_start(label, 6 + indent);
    gtk_widget_set_margin_end(label, 6);
    gtk_widget_set_margin_top(label, line->kind == CINDERWICK_UI_LINE_HEADING ? 6 : 2);
    gtk_widget_set_margin_bottom(label, 2);

    GtkWidget* row = gtk_list_box_row_new();
    gtk_container_add(GTK_CONTAINER(row), label);
    g_object_set_data_full(G_OBJECT(row), DETAIL_KEY, g_strdup(line->detail != NULL ? line->detail : ""), g_free);
    gchar* spoken = spoken_line(line);
    atk_object_set_name(gtk_widget_get_accessible(row), spoken);
    g_free(spoken);
    return row;
}

static void show_detail(GtkListBox* list, GtkListBoxRow* row, gpointer detail_label) {
    (void)list;
    const char* detail = row != NULL ? g_object_get_data(G_OBJECT(row), DETAIL_KEY) : NULL;
    gtk_label_set_text(GTK_LABEL(detail_label), detail != NULL ? detail : "");
}

/* Return in the list answers as Return on the buttons does (the default
 * button); a row is never activated, so that no click on it answers. */
static gboolean on_list_key(GtkWidget* list, GdkEventKey* event, gpointer unused) {
    (void)unused;
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter) {
        return FALSE;
    }
    GtkWidget* window = gtk_widget_get_toplevel(list);
    if (GTK_IS_WINDOW(window)) gtk_window_activate_default(GTK_WINDOW(window));
    return TRUE;
}

/* How many characters of the list's font fit in `width` pixels, at least. */
static int characters_in(GtkWidget* widget, int width) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, pango_context_get_font_description(context), NULL);
    const int character = pango_font_metrics_get_approximate_char_width(metrics);
    pango_font_metrics_unref(metrics);
    /* Bold text and wide letters take more than the average. */
    return MAX(20, width * PANGO_SCALE * 4 / 5 / MAX(character, 1));
}

/* The lines beyond those made into rows before the window opens follow in
 * batches of this many once the main loop runs, so that a long list opens
 * about as fast as a short one. */
enum { ROWS_PER_BATCH = 100 };

/* How many lines fill `height` pixels of the list at least, with some to
 * spare: each line takes at least one line of text and its margins. */
static size_t lines_filling(GtkWidget* widget, int height) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, pango_context_get_font_description(context), NULL);
    const int line = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    return (size_t)(height / MAX(line + 4, 8)) + 4;
}

/* A copy of the lines still to be made into rows, with their texts. */
struct pending_rows {
    GtkWidget* list; /* held until the last batch, or until the list is taken out of its window */
    struct cinderwick_ui_line* lines;
    size_t count;
    size_t first;       /* the index in the list of the first of `lines` */
    size_t next;        /* the next of `lines` to add */
    size_t made_early;  /* a line beyond the first rows added with them, or (size_t)-1 */
    GPtrArray* storage; /* the copied texts and parts */
};

static const char* kept_text(GPtrArray* storage, const char* text) {
    if (text == NULL) return NULL;
    gchar* copy = g_strdup(text);
    g_ptr_array_add(storage, copy);
    return copy;
}

static const size_t* kept_parts(GPtrArray* storage, const size_t* parts, size_t count) {
    if (parts == NULL || count == 0) return NULL;
    size_t* copy = g_memdup2(parts, sizeof(size_t) * 2 * count);
    g_ptr_array_add(storage, copy);
    return copy;
}

static void free_pending(gpointer pending_pointer) {
    struct pending_rows* pending = pending_pointer;
    g_object_unref(pending->list);
    g_ptr_array_free(pending->storage, TRUE);
    g_free(pending->lines);
    g_free(pending);
}

/* The lines of `list` from `from` on, copied. */
static struct pending_rows* pending_rows_of(GtkWidget* rows, const struct cinderwick_ui_batch_list* list, size_t from) {
    struct pending_rows* pending = g_new0(struct pending_rows, 1);
    pending->list = g_object_ref(rows);
    pending->first = from;
    pending->count = list->line_count - from;
    pending->lines = g_new0(struct cinderwick_ui_line, pending->count);
    pending->storage = g_ptr_array_new_with_free_func(g_free);
    pending->made_early = (size_t)-1;
    for (size_t i = 0; i < pending->count; ++i) {
        const struct cinderwick_ui_line* line = &list->lines[from + i];
        struct cinderwick_ui_line* copy = &pending->lines[i];
        copy->kind = line->kind;
        copy->text = kept_text(pending->storage, line->text);
        copy->new_name = kept_text(pending->storage, line->new_name);
        copy->note = kept_text(pending->storage, line->note);
        copy->changed = kept_parts(pending->storage, line->changed, line->changed_count);
        copy->changed_count = line->changed_count;
        copy->new_changed = kept_parts(pending->storage, line->new_changed, line->new_changed_count);
        copy->new_changed_count = line->new_changed_count;
        copy->detail = kept_text(pending->storage, line->detail);
    }
    return pending;
}

/* The index of the widest of `lines` unwrapped, as `widget` draws them. */
static size_t widest_line(GtkWidget* widget, const struct cinderwick_ui_line* lines, size_t count) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, NULL);
    size_t widest = 0;
    int widest_width = -1;
    for (size_t i = 0; i < count; ++i) {
        gchar* markup = line_markup(&lines[i]);
        pango_layout_set_markup(layout, markup, -1);
        g_free(markup);
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, NULL);
        width += lines[i].kind == CINDERWICK_UI_LINE_HEADING  ? 0
                 : lines[i].kind == CINDERWICK_UI_LINE_FOLDER ? FOLDER_INDENT
                                                              : FILE_INDENT;
        if (width > widest_width) {
            widest_width = width;
            widest = i;
        }
    }
    g_object_unref(layout);
    return widest;
}

/* Adds the next batch of pending rows, each at its place. */
static gboolean add_pending_rows(gpointer pending_pointer) {
    struct pending_rows* pending = pending_pointer;
    /* A window answered before its list was complete is gone. */
    if (gtk_widget_get_parent(pending->list) == NULL) return G_SOURCE_REMOVE;
    const int most_chars = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pending->list), MOST_CHARS_KEY));
    for (size_t added = 0; added < ROWS_PER_BATCH && pending->next < pending->count; ++pending->next) {
        if (pending->next == pending->made_early) continue;
        GtkWidget* row = line_row(&pending->lines[pending->next], most_chars);
        gtk_widget_show_all(row);
        gtk_list_box_insert(GTK_LIST_BOX(pending->list), row, (gint)(pending->first + pending->next));
        ++added;
    }
    if (pending->next < pending->count) return G_SOURCE_CONTINUE;
    g_object_set_data(G_OBJECT(pending->list), COMPLETE_KEY, pending->list);
    /* The last lines may all lie out of sight: the window is drawn once
     * more, so that what follows the drawing knows them. */
    gtk_widget_queue_draw(gtk_widget_get_toplevel(pending->list));
    return G_SOURCE_REMOVE;
}

GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list, int most_width, int most_height) {
    GtkWidget* rows = gtk_list_box_new();
    /* A wrapping label asks for the width of its whole text: capped in
     * characters, so that the list asks for no more than `most_width`. */
    const int most_chars = characters_in(rows, most_width - FILE_INDENT - 12);
    g_object_set_data(G_OBJECT(rows), MOST_CHARS_KEY, GINT_TO_POINTER(most_chars));
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(rows), GTK_SELECTION_BROWSE);
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(rows), FALSE);
    GtkListBoxRow* first_detail = NULL;
    const size_t first_rows = MIN(list->line_count, lines_filling(rows, most_height));
    for (size_t i = 0; i < first_rows; ++i) {
        GtkWidget* row = line_row(&list->lines[i], most_chars);
        gtk_container_add(GTK_CONTAINER(rows), row);
        const char* detail = list->lines[i].detail;
        if (first_detail == NULL && detail != NULL && detail[0] != '\0') first_detail = GTK_LIST_BOX_ROW(row);
    }
    if (first_rows < list->line_count) {
        struct pending_rows* pending = pending_rows_of(rows, list, first_rows);
        /* The window opens as wide as the widest line needs: that line is
         * made with the first ones when it is not among them. */
        const size_t widest = widest_line(rows, list->lines, list->line_count);
        if (widest >= first_rows) {
            gtk_container_add(GTK_CONTAINER(rows), line_row(&list->lines[widest], most_chars));
            pending->made_early = widest - first_rows;
        }
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, add_pending_rows, pending, free_pending);
    } else {
        g_object_set_data(G_OBJECT(rows), COMPLETE_KEY, rows);
    }
    g_signal_connect(rows, "key-press-event", G_CALLBACK(on_list_key), NULL);

    /* As wide and tall as the lines need, up to the room given; the window
     * can be made larger or smaller, and the list follows. */
    GtkWidget* scrolled = gtk_scrolled_window_new(NULL, NULL);
    GtkScrolledWindow* scrolling = GTK_SCROLLED_WINDOW(scrolled);
    gtk_scrolled_window_set_policy(scrolling, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(scrolling, GTK_SHADOW_IN);
    gtk_scrolled_window_set_propagate_natural_width(scrolling, TRUE);
    gtk_scrolled_window_set_min_content_height(scrolling, MIN(most_height, LEAST_HEIGHT));
    gtk_widget_set_hexpand(scrolled, TRUE);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_container_add(GTK_CONTAINER(scrolled), rows);

    /* The selected line's whole folder and what happens there. */
    GtkWidget* detail = gtk_label_new(NULL);
    gtk_label_set_line_wrap(GTK_LABEL(detail), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(detail), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(detail), 0.0f);
    gtk_label_set_width_chars(GTK_LABEL(detail), 50);
    gtk_label_set_max_width_chars(GTK_LABEL(detail), 50);
    g_signal_connect(rows, "row-selected", G_CALLBACK(show_detail), detail);
    if (first_detail != NULL) gtk_list_box_select_row(GTK_LIST_BOX(rows), first_detail);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), detail, FALSE, FALSE, 0);
    gtk_widget_set_margin_top(box, 6);
    g_object_set_data(G_OBJECT(rows), DETAIL_LABEL_KEY, detail);
    gtk_widget_show_all(box);
    return box;
}

int cinderwick_batch_list_extra_height(GtkWidget* view, int width) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(view));
    GtkWidget* scrolled = children->data;
    g_list_free(children);
    GtkWidget* rows = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(scrolled))));
    int height = 0;
    /* The frame and its margins take a few pixels of the width. */
    gtk_widget_get_preferred_height_for_width(rows, width - 8, NULL, &height);
    return MAX(height - LEAST_HEIGHT, 0);
}

/* `label`'s text with its line breaks as two spaces, and " [hidden]" when
 * the label shows less than all of it: shortened, or cut at its edges. */
static void append_shown_text(GString* text, GtkWidget* label) {
    gchar** lines = g_strsplit(gtk_label_get_text(GTK_LABEL(label)), "\n", -1);
    gchar* joined = g_strjoinv("  ", lines);
    g_string_append(text, joined);
    g_free(joined);
    g_strfreev(lines);
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    GtkAllocation room;
    gtk_widget_get_allocation(label, &room);
    if (pango_layout_is_ellipsized(layout) || width > room.width || height > room.height) {
        g_string_append(text, " [hidden]");
    }
}

gchar* cinderwick_batch_list_text(GtkWidget* list) {
    GString* text = g_string_new(NULL);
    GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList* at = rows; at != NULL; at = at->next) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(at->data));
        if (text->len > 0) g_string_append_c(text, '\n');
        const int indent = gtk_widget_get_margin_start(label) - 6;
        g_string_append(text, indent == 0                  ? ""
                              : indent == FOLDER_INDENT    ? "  "
                              : indent == COMPANION_INDENT ? "          "
                                                           : "      ");
        append_shown_text(text, label);
    }
    g_list_free(rows);
    return g_string_free(text, FALSE);
}

gchar* cinderwick_batch_list_spoken(GtkWidget* list) {
    GString* text = g_string_new(NULL);
    GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList* at = rows; at != NULL; at = at->next) {
        g_string_append_printf(text, "%s\n", atk_object_get_name(gtk_widget_get_accessible(at->data)));
    }
    g_list_free(rows);
    return g_string_free(text, FALSE);
}

GtkWidget* cinderwick_batch_list_detail(GtkWidget* list) { return g_object_get_data(G_OBJECT(list), DETAIL_LABEL_KEY); }

gboolean cinderwick_batch_list_complete(GtkWidget* list) {
    return g_object_get_data(G_OBJECT(list), COMPLETE_KEY) != NULL;
}
