/* The folder picker drawn with GTK: the desktop portal's where one runs,
 * else GTK's own chooser, kept to choosing one existing folder. */
#ifndef CINDERWICK_NATIVE_UI_GTK_FOLDER_PICKER_H
#define CINDERWICK_NATIVE_UI_GTK_FOLDER_PICKER_H

/* Shows a modal picker titled `title` and blocks until it is closed. The
 * chosen folder's path (g_free it), or NULL when none was chosen. The
 * picker creates no folder: a name typed into GTK's chooser that names no
 * existing folder chooses nothing, and a name the chooser completed on its
 * own is taken as typed, without the completion. */
char* cinderwick_pick_folder(const char* title);

#endif
