/*
 * Writes what a window shows to files in the folder named by an environment variable, and does
 * nothing when that is unset or empty. A request waits for a draw with a complete list, then an
 * idle callback publishes a picture and a text description. The first dump arms the same request
 * again, so a later draw at another size gives a second pair of files. From the first dump on,
 * selection and focus moves in the list also rewrite a small state file, independently of the
 * request.
 */
#include "native_ui/gtk/test_dump.h"

#include <glib/gstdio.h>
#include <stdlib.h>
#include <string.h>

#include "native_ui/gtk/batch_list_view.h"

/* Holds a reference on the window; whichever path of dump_now() ends the request must drop it and
   free the struct. */
struct dump_request {
    GtkWidget* window;
    const char* name; /* NAME, then NAME-resized */
    gulong draw_handler;
    gint64 drawn_at; /* g_get_monotonic_time() when the first frame was drawn */
    /* Zero until the first dump, which is how on_draw() and dump_now() tell the first round from
       the second. */
    int width;       /* the window's size when first dumped */
    int height;
};

/* Declared ahead because dump_now() arms the next round, while the handler connected here
   schedules dump_now(). */
static void dump_when_drawn(struct dump_request* request);

static const char* scrolled_prefix(GtkWidget* widget) {
    return gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW) != NULL ? "scrolled " : "";
}

/* Walks the widget tree depth first. List boxes and text views are containers too, so they must be
   tested before the general container branch, or their contents would be described child by child. */
static void describe_widget(GtkWidget* widget, gpointer texts_pointer) {
    GString* texts = texts_pointer;
    /* Returning here also leaves out whatever a hidden container holds. */
    if (!gtk_widget_get_visible(widget)) return;
    if (GTK_IS_LABEL(widget)) {
        g_string_append_printf(texts, "%slabel: %s\n", scrolled_prefix(widget), gtk_label_get_text(GTK_LABEL(widget)));
    } else if (GTK_IS_TEXT_VIEW(widget)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        g_string_append_printf(texts, "%stext: %s\n", scrolled_prefix(widget), text);
        g_free(text);
    } else if (GTK_IS_LIST_BOX(widget)) {
        /* The scrolled window's size is the part of the list in sight, not the height of all its
           rows. */
        GtkWidget* scrolled = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
        if (scrolled != NULL) {
            g_string_append_printf(texts, "list size: %dx%d\n", gtk_widget_get_allocated_width(scrolled),
                                   gtk_widget_get_allocated_height(scrolled));
        }
        gchar* lines = cinderwick_batch_list_text(widget);
        g_string_append_printf(texts, "%slist: %s\n", scrolled_prefix(widget), lines);
        g_free(lines);
        gchar* spoken = cinderwick_batch_list_spoken(widget);
        gchar** names = g_strsplit(spoken, "\n", -1);
        /* The spoken text ends in a line break, so splitting "a\nb\n" gives "a", "b" and an empty
           string, where the loop stops. */
        for (gchar** name = names; *name != NULL && **name != '\0'; ++name) {
            g_string_append_printf(texts, "spoken: %s\n", *name);
        }
        g_strfreev(names);
        g_free(spoken);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), describe_widget, texts);
    }
}

/* Writes `bytes` to FOLDER/NAME.SUFFIX through a temporary file, so that
 * the file is complete when it appears. */
static void publish(const char* folder, const char* name, const char* suffix, const gchar* bytes, gsize length) {
    gchar* file_name = g_strdup_printf("%s.%s", name, suffix);
    gchar* path = g_build_filename(folder, file_name, NULL);
    gchar* temporary = g_strdup_printf("%s.partial", path);
    /* The temporary file lies in the same folder, so the rename replaces an earlier file in one
       step; if writing fails, that earlier file stays. */
    if (g_file_set_contents(temporary, bytes, (gssize)length, NULL)) g_rename(temporary, path);
    g_free(temporary);
    g_free(path);
    g_free(file_name);
}

/* The list box inside `widget`, or NULL. */
static GtkWidget* find_list(GtkWidget* widget) {
    if (GTK_IS_LIST_BOX(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return NULL;
    GtkWidget* found = NULL;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* at = children; at != NULL && found == NULL; at = at->next) found = find_list(at->data);
    g_list_free(children);
    return found;
}

/* NAME-list.txt: the selected line (its index), the detail shown under the
 * list, and whether the keys are in the list. */
static void dump_list_state(GtkWidget* list) {
    /* The list's own copy of the name, still the first one after the request has moved on to
       NAME-resized or been freed. */
    const char* name = g_object_get_data(G_OBJECT(list), "cinderwick-dump-name");
    GtkListBoxRow* selected = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
    GtkWidget* window = gtk_widget_get_toplevel(list);
    GtkWidget* focused = GTK_IS_WINDOW(window) ? gtk_window_get_focus(GTK_WINDOW(window)) : NULL;
    /* The focus is usually on a row rather than on the list itself, so ancestors count. */
    const gboolean in_list = focused != NULL && (focused == list || gtk_widget_is_ancestor(focused, list));
    gchar* state = g_strdup_printf(
        "selected: %d\ndetail: %s\nfocus: %s\n", selected != NULL ? gtk_list_box_row_get_index(selected) : -1,
        gtk_label_get_text(GTK_LABEL(cinderwick_batch_list_detail(list))), in_list ? "list" : "elsewhere");
    gchar* file_name = g_strdup_printf("%s-list", name);
    publish(g_getenv("CINDERWICK_TEST_WINDOW_DUMP"), file_name, "txt", state, strlen(state));
    g_free(file_name);
    g_free(state);
}

static void on_row_selected(GtkListBox* list, GtkListBoxRow* row, gpointer unused) {
    (void)row;
    (void)unused;
    dump_list_state(GTK_WIDGET(list));
}

static void on_focus_moved(GtkWindow* window, GtkWidget* widget, gpointer list) {
    (void)window;
    (void)widget;
    dump_list_state(list);
}

/* From now on, each move of the selection or the focus is dumped too. */
static void follow_list(GtkWidget* window, const char* name) {
    GtkWidget* list = find_list(window);
    if (list == NULL) return;
    g_object_set_data_full(G_OBJECT(list), "cinderwick-dump-name", g_strdup(name), g_free);
    /* Handlers run in the order connected: show_detail() was connected when the list was built, so
       the detail label is already up to date here. */
    g_signal_connect(list, "row-selected", G_CALLBACK(on_row_selected), NULL);
    /* Connected after the default handler, which moves the focus, so that gtk_window_get_focus()
       gives the new widget. */
    g_signal_connect_after(window, "set-focus", G_CALLBACK(on_focus_moved), list);
}

static gboolean dump_now(gpointer request_pointer) {
    struct dump_request* request = request_pointer;
    const char* folder = g_getenv("CINDERWICK_TEST_WINDOW_DUMP");
    GdkWindow* window = gtk_widget_get_window(request->window);
    if (window == NULL || !gtk_widget_get_mapped(request->window)) {
        /* Answered before it could be dumped. */
        g_object_unref(request->window);
        g_free(request);
        return G_SOURCE_REMOVE;
    }
    const int width = gdk_window_get_width(window);
    const int height = gdk_window_get_height(window);

    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (picture != NULL) {
        gchar* png = NULL;
        gsize png_length = 0;
        if (gdk_pixbuf_save_to_buffer(picture, &png, &png_length, "png", NULL, NULL)) {
            publish(folder, request->name, "png", png, png_length);
        }
        g_free(png);
        g_object_unref(picture);
    }

    GString* texts = g_string_new(NULL);
    g_string_append_printf(texts, "title: %s\nsize: %dx%d\ndrawn: %" G_GINT64_FORMAT "\n",
                           gtk_window_get_title(GTK_WINDOW(request->window)), width, height, request->drawn_at);
    GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(request->window));
    if (GTK_IS_BUTTON(focused)) g_string_append_printf(texts, "focus: %s\n", gtk_button_get_label(GTK_BUTTON(focused)));
    describe_widget(request->window, texts);
    /* Published after the picture, so a reader that waits for the text finds the picture already
       there if one could be taken. */
    publish(folder, request->name, "txt", texts->str, texts->len);
    g_string_free(texts, TRUE);
    /* After a first dump at 600x400, draws at 600x400 are passed over, and one at 700x400 leads to
       the second dump. The request stays alive for that. */
    if (request->width == 0) {
        request->width = width;
        request->height = height;
        follow_list(request->window, request->name);
        dump_when_drawn(request);
    } else {
        g_object_unref(request->window);
        g_free(request);
    }
    return G_SOURCE_REMOVE;
}

/* Once the first frame has been drawn with every line of the list, and
 * after the idle work that follows it (a text view lays out what is out of
 * sight), so that the texts are final. */
static gboolean on_draw(GtkWidget* window, cairo_t* unused, gpointer request_pointer) {
    (void)unused;
    struct dump_request* request = request_pointer;
    if (request->width != 0 && gtk_widget_get_allocated_width(window) == request->width &&
        gtk_widget_get_allocated_height(window) == request->height) {
        return FALSE;
    }
    /* Taken even while the list is incomplete, so it times the opening of the window, not the
       filling of the list; the second dump repeats it. */
    if (request->width == 0 && request->drawn_at == 0) request->drawn_at = g_get_monotonic_time();
    /* A long list gets its last lines after the first frame: the texts are
     * read from the first frame that shows them all. */
    GtkWidget* list = find_list(window);
    /* The handler stays connected; the list queues another draw when its last batch is in. */
    if (list != NULL && !cinderwick_batch_list_complete(list)) return FALSE;
    /* Disconnected before the dump is queued, so further draws cannot queue a second one for the
       same request. */
    g_signal_handler_disconnect(window, request->draw_handler);
    if (request->width != 0) {
        gchar* resized = g_strconcat(request->name, "-resized", NULL);
        /* Interned because the request never frees its name, and the string must outlive this
           call. */
        request->name = g_intern_string(resized);
        g_free(resized);
    }
    g_idle_add_full(G_PRIORITY_LOW, dump_now, request, NULL);
    return FALSE;
}

static void dump_when_drawn(struct dump_request* request) {
    request->draw_handler = g_signal_connect_after(request->window, "draw", G_CALLBACK(on_draw), request);
}

void cinderwick_dump_when_drawn(GtkWidget* window, const char* name) {
    const char* folder = g_getenv("CINDERWICK_TEST_WINDOW_DUMP");
    if (folder == NULL || folder[0] == '\0') return;
    struct dump_request* request = g_new0(struct dump_request, 1);
    request->window = g_object_ref(window);
    /* The pointer is kept, not copied: the caller's string must stay valid until the resized name
       replaces it. */
    request->name = name;
    dump_when_drawn(request);
}
