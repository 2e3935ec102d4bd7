/* The C interface between the program and a window module (a shared object
 * loaded on demand). Plain C on both sides, so that no C++ object or runtime
 * crosses the boundary. Every function runs on the main thread only.
 *
 * Strings passed in are NUL-terminated UTF-8; the module keeps no pointer to
 * them after returning. */
#ifndef CINDERWICK_NATIVE_UI_UI_MODULE_H
#define CINDERWICK_NATIVE_UI_UI_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

/* File name of the GTK window module, looked up beside the executable. */
#define CINDERWICK_UI_MODULE_FILE_NAME "cinderwick-ui-gtk.so"

/* Starts the toolkit on the user's display. 1 on success, 0 when no display
 * could be opened. A display that refuses the connection is tried again for
 * about one second before 0 is returned, so this may block that long. Called
 * once, before any other function. */
typedef int (*cinderwick_ui_start_function)(void);

/* Shows a modal Yes/No question titled `primary` with `primary` as its main
 * text and `secondary` below it; blocks until it is answered. 1 only when
 * "Yes" was chosen; 0 for "No", Escape or a closed window. */
typedef int (*cinderwick_ui_confirm_function)(const char* primary, const char* secondary);

/* Shows a modal picker for one existing folder, titled `title`, and blocks
 * until it is closed. The chosen folder's path (to be released with the free
 * function), or NULL when none was chosen. */
typedef char* (*cinderwick_ui_choose_folder_function)(const char* title);

/* Releases a path returned by the picker; NULL is ignored. */
typedef void (*cinderwick_ui_free_function)(char* text);

/* Dispatches at most `max_events` pending events without waiting. */
typedef void (*cinderwick_ui_pump_function)(int max_events);

/* From now on, a question that is open (or opens) while `fd` is readable is
 * answered "No": the descriptor becomes readable when the process is asked
 * to stop. A negative `fd` watches nothing. */
typedef void (*cinderwick_ui_watch_interruption_function)(int fd);

#ifdef __cplusplus
}
#endif

#endif
