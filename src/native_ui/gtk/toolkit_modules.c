/*
 * Narrows GTK_MODULES, in the environment of the running process, to the names whose module file
 * is found on disk. The value is split into names, each is checked against the built-in ones and
 * then against the folders, and those that pass are joined again with colons. GTK must read the
 * variable only after this has run.
 */
#include "native_ui/gtk/toolkit_modules.h"

#include <glib.h>
#include <string.h>

/* The folders GTK 3 looks in for a module, below each of GTK_PATH's
 * folders and its own (CINDERWICK_GTK_LIBDIR/gtk-3.0). */
static const char* const module_subfolders[] = {"3.0.0/" CINDERWICK_GTK_HOST "/modules", "3.0.0/modules",
                                                CINDERWICK_GTK_HOST "/modules", "modules"};

static gboolean module_installed(const char* name) {
    const char* gtk_path = g_getenv("GTK_PATH");
    gchar** roots = g_strsplit(gtk_path ? gtk_path : "", G_SEARCHPATH_SEPARATOR_S, -1);
    gchar* own = g_build_filename(CINDERWICK_GTK_LIBDIR, "gtk-3.0", NULL);
    gchar* file = g_strconcat("lib", name, ".so", NULL);
    gboolean found = g_path_is_absolute(name) && g_file_test(name, G_FILE_TEST_IS_REGULAR);
    /* The last round, with r equal to the number of roots, tries GTK's own folder; an unset
       GTK_PATH splits into no roots, so that round is then the only one. */
    for (guint r = 0; !found && r <= g_strv_length(roots); ++r) {
        const char* root = r < g_strv_length(roots) ? roots[r] : own;
        /* An empty entry, as between two colons in GTK_PATH, would give a path relative to the
           working directory. */
        if (*root == '\0') continue;
        for (gsize s = 0; !found && s < G_N_ELEMENTS(module_subfolders); ++s) {
            gchar* path = g_build_filename(root, module_subfolders[s], file, NULL);
            found = g_file_test(path, G_FILE_TEST_EXISTS);
            g_free(path);
        }
    }
    g_free(file);
    g_free(own);
    g_strfreev(roots);
    return found;
}

/* GTK 3 does the work of these itself and says so when it finds them. */
static gboolean built_into_gtk(const char* name) {
    return strcmp(name, "gail") == 0 || strcmp(name, "atk-bridge") == 0;
}

void cinderwick_keep_installed_gtk_modules(void) {
    const char* asked = g_getenv("GTK_MODULES");
    if (asked == NULL) return;
    gchar** names = g_strsplit_set(asked, ":,", -1);
    GString* kept = g_string_new(NULL);
    for (gchar** name = names; *name != NULL; ++name) {
        if (**name == '\0' || built_into_gtk(*name) || !module_installed(*name)) continue;
        if (kept->len > 0) g_string_append_c(kept, ':');
        g_string_append(kept, *name);
    }
    if (kept->len > 0) {
        g_setenv("GTK_MODULES", kept->str, TRUE);
    } else {
        g_unsetenv("GTK_MODULES");
    }
    g_string_free(kept, TRUE);
    g_strfreev(names);
}
