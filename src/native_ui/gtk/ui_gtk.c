/* The GTK 3 window module: the confirmation dialog, the folder picker and the
 * event pump behind ui_module.h. Built as its own shared object so that GTK
 * is loaded only by the processes that show a window. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string.h>
#include <unistd.h>

#include <glib-unix.h>

#include "native_ui/gtk/batch_list_view.h"
#include "native_ui/gtk/folder_picker.h"
#include "native_ui/gtk/test_dump.h"
#include "native_ui/gtk/toolkit_modules.h"
#include "native_ui/ui_module_exports.h"

/* How long a display that refuses connections is tried before giving up. */
#define CONNECT_PATIENCE_US (G_USEC_PER_SEC)

/* Readable once the process is asked to stop; -1 when nothing is watched. */
static int interruption_fd = -1;

/* The watch of interruption_fd while a question is open. */
struct interruption_watch {
    GtkDialog* dialog;
    guint source;
};

static gboolean answer_no_on_interruption(gint fd, GIOCondition condition, gpointer data) {
    (void)fd;
    (void)condition;
    struct interruption_watch* watch = data;
    watch->source = 0;
    gtk_dialog_response(watch->dialog, GTK_RESPONSE_NO);
    return G_SOURCE_REMOVE;
}

static const char* level_name(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "error";
    if (level & G_LOG_LEVEL_CRITICAL) return "critical";
    if (level & G_LOG_LEVEL_WARNING) return "warning";
    if (level & G_LOG_LEVEL_MESSAGE) return "message";
    if (level & G_LOG_LEVEL_INFO) return "info";
    return "debug";
}

/* Standard error carries only lines that begin with "Cinderwick": the
 * toolkit's own messages become one such line each. */
static GLogWriterOutput write_toolkit_message(GLogLevelFlags level, const GLogField* fields, gsize field_count,
                                              gpointer unused) {
    (void)unused;
    const char* domain = NULL;
    const char* message = NULL;
    for (gsize i = 0; i < field_count; ++i) {
        if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = fields[i].value;
        if (strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) message = fields[i].value;
    }
    if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
    gchar* line = g_strdup_printf("Cinderwick window toolkit %s: %s%s%s\n", level_name(level), domain ? domain : "",
                                  domain ? ": " : "", message ? message : "(no message)");
    const size_t length = strlen(line);
    for (size_t i = 0; i + 1 < length; ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    const ssize_t written = write(STDERR_FILENO, line, length);
    g_free(line);
    return written == (ssize_t)length ? G_LOG_WRITER_HANDLED : G_LOG_WRITER_UNHANDLED;
}

int cinderwick_ui_start(void) {
    g_log_set_writer_func(write_toolkit_message, NULL, NULL);
    /* The host formats and parses numbers itself; GTK must not switch the
     * process to the user's locale underneath it. */
    gtk_disable_setlocale();
    g_set_prgname("cinderwick");
    g_set_application_name("Cinderwick");
    cinderwick_keep_installed_gtk_modules();
    /* An X server drops the connections it is setting up while it resets,
     * which it does each time its last client leaves: a display polled by
     * short-lived clients refuses a moment now and then. Such a refusal is
     * not an answer, so connecting is retried for a bounded time; a display
     * that never answers declines after it. Called again, gtk_init_check
     * only tries to open the display again. */
    const gint64 deadline = g_get_monotonic_time() + CONNECT_PATIENCE_US;
    gulong pause_us = 10UL * 1000UL;
    while (!gtk_init_check(NULL, NULL)) {
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) return 0;
        g_usleep(MIN(pause_us, (gulong)left));
        pause_us = MIN(pause_us * 2, 200UL * 1000UL);
    }
    return 1;
}

/* The part of the screen the window may take at first: about 90% of the
 * work area of the monitor it opens on. */
static GdkRectangle room_for_windows(GtkWidget* window) {
    GdkRectangle room = {0, 0, 1024, 768};
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == NULL && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != NULL) gdk_monitor_get_workarea(monitor, &room);
    room.width = room.width * 9 / 10;
    room.height = room.height * 9 / 10;
    return room;
}

/* Adds the list under the texts of `dialog`, as large as its lines need
 * within the room the window may take besides the texts and buttons. The
 * window can be resized and maximised; the list grows and shrinks with it. */
static void add_list(GtkWidget* dialog, const struct cinderwick_ui_batch_list* list) {
    const GdkRectangle room = room_for_windows(dialog);
    GtkRequisition without_list;
    gtk_widget_get_preferred_size(dialog, NULL, &without_list);
    const int margins = 48;
    const int most_width = MAX(room.width - margins, 320);
    const int most_height = MAX(room.height - without_list.height - margins, 160);
    GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    /* The texts keep their height; only the list grows. They keep their
     * width too: the window may be made no narrower than they are, so that
     * it cannot become a tall column of short lines. */
    GList* texts = gtk_container_get_children(GTK_CONTAINER(message_area));
    for (GList* text = texts; text != NULL; text = text->next) {
        gtk_container_child_set(GTK_CONTAINER(message_area), text->data, "expand", FALSE, NULL);
        if (GTK_IS_LABEL(text->data)) gtk_label_set_width_chars(GTK_LABEL(text->data), 50);
    }
    g_list_free(texts);
    GtkWidget* view = cinderwick_batch_list_view(list, most_width, most_height);
    gtk_box_pack_start(GTK_BOX(message_area), view, TRUE, TRUE, 0);
    /* The boxes between the message area and the window take the room the
     * window gains, so that it goes to the list. */
    GtkWidget* content_area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    for (GtkWidget* child = message_area; child != content_area && child != NULL;) {
        GtkWidget* parent = gtk_widget_get_parent(child);
        if (GTK_IS_BOX(parent))
            gtk_container_child_set(GTK_CONTAINER(parent), child, "expand", TRUE, "fill", TRUE, NULL);
        gtk_widget_set_valign(child, GTK_ALIGN_FILL);
        child = parent;
    }
    gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
    /* Opens as wide as its longest line and as tall as its lines then are. */
    int width = 0;
    int height = 0;
    gtk_widget_get_preferred_width(dialog, NULL, &width);
    width = MIN(width, room.width);
    gtk_widget_get_preferred_height_for_width(dialog, width, NULL, &height);
    int list_width = 0;
    gtk_widget_get_preferred_width(view, NULL, &list_width);
    height += cinderwick_batch_list_extra_height(view, MIN(list_width, width - margins));
    gtk_window_set_default_size(GTK_WINDOW(dialog), width, MIN(height, room.height));
}

int cinderwick_ui_confirm_batch(const char* primary, const char* secondary,
                                const struct cinderwick_ui_batch_list* list) {
    GtkWidget* dialog =
        gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", primary);
    gtk_window_set_title(GTK_WINDOW(dialog), primary);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary);
    /* "Yes" is the default button, drawn as such; Return presses it. */
    GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "No", GTK_RESPONSE_NO);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    gtk_style_context_add_class(gtk_widget_get_style_context(yes), GTK_STYLE_CLASS_SUGGESTED_ACTION);
    if (list->line_count > 0) add_list(dialog, list);
    gtk_widget_grab_focus(yes);
    /* No window of ours is open to stack on: bring the question to the front. */
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    cinderwick_dump_when_drawn(dialog, "confirmation");

    struct interruption_watch watch = {GTK_DIALOG(dialog), 0};
    if (interruption_fd >= 0) watch.source = g_unix_fd_add(interruption_fd, G_IO_IN, answer_no_on_interruption, &watch);

    /* Another program may destroy the window (its X window and those of the
     * list inside it) while it is being drawn: X then reports the drawing
     * as an error, which would end the process. The window's end is
     * answered as closing it is, so such errors are let pass meanwhile. */
    GdkDisplay* display = gtk_widget_get_display(dialog);
    const gboolean x11 = GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    /* Escape and closing the window answer GTK_RESPONSE_DELETE_EVENT. */
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (watch.source != 0) g_source_remove(watch.source);
    gtk_widget_destroy(dialog);
    if (x11) gdk_x11_display_error_trap_pop_ignored(display);
    return response == GTK_RESPONSE_YES ? 1 : 0;
}

char* cinderwick_ui_choose_folder(const char* title) { return cinderwick_pick_folder(title); }

void cinderwick_ui_free(char* text) { g_free(text); }

void cinderwick_ui_watch_interruption(int fd) { interruption_fd = fd; }

void cinderwick_ui_pump(int max_events) {
    /* Redrawing happens inside the iterations (GDK's frame clock), so there
     * is no separate window update afterwards. */
    for (int i = 0; i < max_events; ++i) {
        if (!g_main_context_iteration(NULL, FALSE)) break;
    }
}
