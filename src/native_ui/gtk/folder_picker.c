#include "native_ui/gtk/folder_picker.h"

#include <gtk/gtk.h>
#include <string.h>

/* One run of the picker. */
struct folder_pick {
    GtkFileChooserNative* picker;
    GMainLoop* loop;
    gboolean accepted; /* the picker answered with its accept button or key */
    char* typed;       /* the folder a typed location named, when that ended the run */
};

static void finish(struct folder_pick* pick) {
    if (g_main_loop_is_running(pick->loop)) g_main_loop_quit(pick->loop);
}

static void on_picker_response(GtkNativeDialog* picker, gint response, gpointer pick_pointer) {
    (void)picker;
    struct folder_pick* pick = pick_pointer;
    pick->accepted = response == GTK_RESPONSE_ACCEPT;
    finish(pick);
}

/* GTK's chooser dialog behind the picker, or NULL where another program
 * (the desktop portal) shows it. */
static GtkWidget* own_chooser_dialog(const char* title) {
    GtkWidget* found = NULL;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != NULL && found == NULL; at = at->next) {
        GtkWidget* window = at->data;
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(window)), title) == 0) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

/* The chooser's location entry (the private GtkFileChooserEntry, where a
 * path is typed), as opposed to its search field or any other entry. */
static gboolean is_location_entry(GtkWidget* widget) {
    return GTK_IS_ENTRY(widget) && strcmp(G_OBJECT_TYPE_NAME(widget), "GtkFileChooserEntry") == 0;
}

/* What the user typed into `entry`: its text without the inline completion,
 * which the entry inserts after the cursor and keeps selected until it is
 * accepted. */
static gchar* typed_text(GtkWidget* entry) {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    gint start = 0;
    gint end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) && start > 0 &&
        end == (gint)g_utf8_strlen(text, -1)) {
        return g_utf8_substring(text, 0, start);
    }
    return g_strdup(text);
}

/* The location `text` names, as the chooser reads it: absolute, from the
 * home folder after "~", else from the folder it shows. */
static GFile* named_location(GtkFileChooser* chooser, const gchar* text) {
    if (strcmp(text, "~") == 0 || g_str_has_prefix(text, "~/")) {
        gchar* path = g_build_filename(g_get_home_dir(), text + 1, NULL);
        GFile* file = g_file_new_for_path(path);
        g_free(path);
        return file;
    }
    if (g_path_is_absolute(text)) return g_file_new_for_path(text);
    GFile* shown = gtk_file_chooser_get_current_folder_file(chooser);
    if (shown == NULL) return NULL;
    GFile* file = g_file_resolve_relative_path(shown, text);
    g_object_unref(shown);
    return file;
}

/* The path of the existing folder that `text` names (links followed), or
 * NULL. */
static char* existing_folder(GtkFileChooser* chooser, const gchar* text) {
    GFile* file = named_location(chooser, text);
    if (file == NULL) return NULL;
    char* path = NULL;
    if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, NULL) == G_FILE_TYPE_DIRECTORY) {
        path = g_file_get_path(file);
    }
    g_object_unref(file);
    return path;
}

/* Return in the location entry chooses the folder the typed text names, if
 * it exists, and nothing else: GTK's chooser would first accept its own
 * completion, and for a name that does not exist make a new folder of that
 * name and choose it. An empty entry leaves Return to the chooser. */
static gboolean on_chooser_key(GtkWidget* dialog, GdkEventKey* event, gpointer pick_pointer) {
    struct folder_pick* pick = pick_pointer;
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter) {
        return FALSE;
    }
    GtkWidget* entry = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!is_location_entry(entry)) return FALSE;
    gchar* typed = typed_text(entry);
    const gboolean empty = typed[0] == '\0';
    char* folder = empty ? NULL : existing_folder(GTK_FILE_CHOOSER(dialog), typed);
    g_free(typed);
    if (empty) return FALSE;
    if (folder == NULL) {
        gtk_widget_error_bell(entry);
        return TRUE;
    }
    pick->typed = folder;
    finish(pick);
    return TRUE;
}

/* The accept button works only while the location entry is empty or names
 * an existing folder, for the same reason. */
static void guard_accept_button(GtkWidget* entry, gpointer dialog) {
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (accept == NULL) return;
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    char* folder = text[0] == '\0' ? NULL : existing_folder(GTK_FILE_CHOOSER(dialog), text);
    gtk_widget_set_sensitive(accept, text[0] == '\0' || folder != NULL);
    g_free(folder);
}

/* The location entry is made when first needed: it is set up once it takes
 * the focus. Its list of completions stays closed: while open, that list
 * takes the keys, and Return would accept the completion instead of what was
 * typed. The completion written into the entry itself stays (typed_text()
 * sets it apart). */
static void on_chooser_focus(GtkWindow* dialog, GtkWidget* widget, gpointer unused) {
    (void)unused;
    if (!is_location_entry(widget) || g_object_get_data(G_OBJECT(widget), "cinderwick-guarded") != NULL) return;
    g_object_set_data(G_OBJECT(widget), "cinderwick-guarded", widget);
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
    if (completion != NULL) gtk_entry_completion_set_popup_completion(completion, FALSE);
    g_signal_connect(widget, "changed", G_CALLBACK(guard_accept_button), dialog);
    guard_accept_button(widget, dialog);
}

char* cinderwick_pick_folder(const char* title) {
    /* No starting folder and no filters are set on purpose. */
    struct folder_pick pick = {0};
    pick.picker = gtk_file_chooser_native_new(title, NULL, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick.picker), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(pick.picker), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(pick.picker), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(pick.picker), FALSE);
    pick.loop = g_main_loop_new(NULL, FALSE);
    g_signal_connect(pick.picker, "response", G_CALLBACK(on_picker_response), &pick);

    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick.picker));
    GtkWidget* dialog = own_chooser_dialog(title);
    gulong key_handler = 0;
    gulong focus_handler = 0;
    if (dialog != NULL) {
        key_handler = g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_chooser_key), &pick);
        focus_handler = g_signal_connect(dialog, "set-focus", G_CALLBACK(on_chooser_focus), NULL);
        on_chooser_focus(GTK_WINDOW(dialog), gtk_window_get_focus(GTK_WINDOW(dialog)), NULL);
    }
    g_main_loop_run(pick.loop);
    if (dialog != NULL) {
        g_signal_handler_disconnect(dialog, key_handler);
        g_signal_handler_disconnect(dialog, focus_handler);
    }

    char* chosen = pick.typed;
    if (chosen != NULL) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pick.picker));
    } else if (pick.accepted) {
        /* NULL for a location without a local path: no choice. */
        chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pick.picker));
    }
    g_signal_handlers_disconnect_by_data(pick.picker, &pick);
    g_main_loop_unref(pick.loop);
    g_object_unref(pick.picker);
    return chosen;
}
