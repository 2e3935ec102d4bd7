#include "native_ui/gtk/batch_list_view.h"

/* Wide enough for two long file names on one line; the scrolled list shows
 * about 17 lines. With them the dialog fits a 1280x800 screen. */
enum { LIST_WIDTH = 640, SCROLLED_LIST_HEIGHT = 300 };

/* How a piece of a line looks. Headings are bold, folders and arrows
 * dimmed, and the new names bold, so that they stand apart from the current
 * ones by weight. No colour is fixed: the theme's text colour, made fainter
 * where dimmed, stays legible on light and dark themes alike. */
enum style { PLAIN, HEADING, FOLDER, ARROW, NEW_NAME, STYLE_COUNT };

static const char* const style_spans[STYLE_COUNT][2] = {
    {"", ""},        {"<b>", "</b>"}, {"<span alpha=\"72%\">", "</span>"}, {"<span alpha=\"55%\">", "</span>"},
    {"<b>", "</b>"},
};

struct piece {
    enum style style;
    const char* text;
};

/* A styled stretch of a text view's text, in characters. */
struct styled_run {
    enum style style;
    glong start;
    glong end;
};

/* The pieces of `line` into `pieces` (room for four); returns how many. */
static int line_pieces(const struct cinderwick_ui_line* line, struct piece* pieces) {
    switch (line->kind) {
        case CINDERWICK_UI_LINE_HEADING:
            pieces[0] = (struct piece){HEADING, line->text};
            return 1;
        case CINDERWICK_UI_LINE_FOLDER:
            pieces[0] = (struct piece){PLAIN, "  "};
            pieces[1] = (struct piece){FOLDER, line->text};
            return 2;
        case CINDERWICK_UI_LINE_RENAME:
            pieces[0] = (struct piece){PLAIN, "      "};
            pieces[1] = (struct piece){PLAIN, line->text};
            pieces[2] = (struct piece){ARROW, "  \xe2\x86\x92  "};
            pieces[3] = (struct piece){NEW_NAME, line->new_name != NULL ? line->new_name : ""};
            return 4;
        default:
            pieces[0] = (struct piece){PLAIN, "      "};
            pieces[1] = (struct piece){PLAIN, line->text};
            return 2;
    }
}

/* Lines [from, to) as a label, which lays out at once: the window has its
 * final size when it first shows. For a few lines only. */
static GtkWidget* lines_label(const struct cinderwick_ui_batch_list* list, size_t from, size_t to) {
    GString* markup = g_string_new(NULL);
    for (size_t i = from; i < to; ++i) {
        if (i > from) g_string_append_c(markup, '\n');
        struct piece pieces[4];
        const int count = line_pieces(&list->lines[i], pieces);
        for (int k = 0; k < count; ++k) {
            gchar* escaped = g_markup_escape_text(pieces[k].text, -1);
            g_string_append_printf(markup, "%s%s%s", style_spans[pieces[k].style][0], escaped,
                                   style_spans[pieces[k].style][1]);
            g_free(escaped);
        }
    }
    GtkWidget* label = gtk_label_new(NULL);
    gtk_label_set_markup(GTK_LABEL(label), markup->str);
    g_string_free(markup, TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    return label;
}

/* A text view's text with its styled runs, put into the buffer in two
 * steps: what is first in sight before the window shows, the rest once it
 * has been drawn, so that a long list does not delay the window. */
struct text_fill {
    GtkTextBuffer* buffer; /* a reference */
    GtkTextTag* tags[STYLE_COUNT];
    GString* text;
    GArray* runs;      /* struct styled_run, in order */
    gsize first_bytes; /* the text's first lines, up to a line break */
    gsize filled_bytes;
    guint filled_runs;
    gulong draw_handler;
};

/* Enough lines to fill the scrolled list. */
enum { LINES_FIRST_IN_SIGHT = 24 };

static void fill_to(struct text_fill* fill, gsize bytes) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(fill->buffer, &end);
    gtk_text_buffer_insert(fill->buffer, &end, fill->text->str + fill->filled_bytes,
                           (gint)(bytes - fill->filled_bytes));
    fill->filled_bytes = bytes;
    const glong filled_characters = gtk_text_buffer_get_char_count(fill->buffer);
    for (; fill->filled_runs < fill->runs->len; ++fill->filled_runs) {
        const struct styled_run* run = &g_array_index(fill->runs, struct styled_run, fill->filled_runs);
        if (run->end > filled_characters) break;
        GtkTextIter start;
        GtkTextIter stop;
        gtk_text_buffer_get_iter_at_offset(fill->buffer, &start, (gint)run->start);
        gtk_text_buffer_get_iter_at_offset(fill->buffer, &stop, (gint)run->end);
        gtk_text_buffer_apply_tag(fill->buffer, fill->tags[run->style], &start, &stop);
    }
}

static gboolean fill_the_rest(gpointer fill_pointer) {
    struct text_fill* fill = fill_pointer;
    fill_to(fill, fill->text->len);
    g_object_unref(fill->buffer);
    g_string_free(fill->text, TRUE);
    g_array_free(fill->runs, TRUE);
    g_free(fill);
    return G_SOURCE_REMOVE;
}

static gboolean on_view_drawn(GtkWidget* view, cairo_t* unused, gpointer fill_pointer) {
    (void)unused;
    struct text_fill* fill = fill_pointer;
    g_signal_handler_disconnect(view, fill->draw_handler);
    g_idle_add(fill_the_rest, fill);
    return FALSE;
}

/* The text view's folders and arrows in the theme's text colour, made
 * fainter as in the label: set when the view takes its style, and again
 * whenever the theme changes. */
static void dim_to_theme(GtkWidget* view, gpointer unused) {
    (void)unused;
    GdkRGBA text;
    gtk_style_context_get_color(gtk_widget_get_style_context(view), gtk_widget_get_state_flags(view), &text);
    GtkTextTagTable* tags = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
    GdkRGBA folder = text;
    folder.alpha *= 0.72;
    GdkRGBA arrow = text;
    arrow.alpha *= 0.55;
    g_object_set(gtk_text_tag_table_lookup(tags, "folder"), "foreground-rgba", &folder, NULL);
    g_object_set(gtk_text_tag_table_lookup(tags, "arrow"), "foreground-rgba", &arrow, NULL);
}

/* Lines [from, to) as a read-only text view, which lays out only what is in
 * sight. */
static GtkWidget* lines_text_view(const struct cinderwick_ui_batch_list* list, size_t from, size_t to) {
    struct text_fill* fill = g_new0(struct text_fill, 1);
    fill->buffer = gtk_text_buffer_new(NULL);
    fill->tags[HEADING] = gtk_text_buffer_create_tag(fill->buffer, NULL, "weight", PANGO_WEIGHT_BOLD, NULL);
    fill->tags[FOLDER] = gtk_text_buffer_create_tag(fill->buffer, "folder", NULL);
    fill->tags[ARROW] = gtk_text_buffer_create_tag(fill->buffer, "arrow", NULL);
    fill->tags[NEW_NAME] = gtk_text_buffer_create_tag(fill->buffer, NULL, "weight", PANGO_WEIGHT_BOLD, NULL);
    fill->text = g_string_new(NULL);
    fill->runs = g_array_new(FALSE, FALSE, sizeof(struct styled_run));
    glong offset = 0;
    for (size_t i = from; i < to; ++i) {
        if (i > from) {
            if (i - from == LINES_FIRST_IN_SIGHT) fill->first_bytes = fill->text->len;
            g_string_append_c(fill->text, '\n');
            ++offset;
        }
        struct piece pieces[4];
        const int count = line_pieces(&list->lines[i], pieces);
        for (int k = 0; k < count; ++k) {
            const glong length = g_utf8_strlen(pieces[k].text, -1);
            if (pieces[k].style != PLAIN) {
                const struct styled_run run = {pieces[k].style, offset, offset + length};
                g_array_append_val(fill->runs, run);
            }
            g_string_append(fill->text, pieces[k].text);
            offset += length;
        }
    }
    if (fill->first_bytes == 0) fill->first_bytes = fill->text->len;
    fill_to(fill, fill->first_bytes);

    GtkWidget* view = gtk_text_view_new_with_buffer(fill->buffer);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 4);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 4);
    /* The rest follows even when the window closes before it is filled:
     * the buffer is kept until then. */
    fill->draw_handler = g_signal_connect(view, "draw", G_CALLBACK(on_view_drawn), fill);
    g_signal_connect(view, "style-updated", G_CALLBACK(dim_to_theme), NULL);
    return view;
}

GtkWidget* cinderwick_batch_list_view(const struct cinderwick_ui_batch_list* list) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_size_request(box, LIST_WIDTH, -1);
    gtk_widget_set_margin_top(box, 6);
    const size_t visible = list->visible_count < list->line_count ? list->visible_count : list->line_count;
    gtk_box_pack_start(GTK_BOX(box), lines_label(list, 0, visible), FALSE, FALSE, 0);

    if (visible < list->line_count) {
        /* A fixed height: the view's own height is only known once all of
         * it has been laid out. */
        GtkWidget* scrolled = gtk_scrolled_window_new(NULL, NULL);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
        gtk_widget_set_size_request(scrolled, -1, SCROLLED_LIST_HEIGHT);
        gtk_container_add(GTK_CONTAINER(scrolled), lines_text_view(list, visible, list->line_count));
        gtk_box_pack_start(GTK_BOX(box), scrolled, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(box);
    return box;
}
