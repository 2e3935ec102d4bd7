/* The C interface between the program and a window module (a shared object
 * loaded on demand). Plain C on both sides, so that no C++ object or runtime
 * crosses the boundary. Every function runs on the main thread only.
 *
 * Strings passed in are NUL-terminated UTF-8; the module keeps no pointer to
 * them after returning. */
#ifndef CINDERWICK_NATIVE_UI_UI_MODULE_H
#define CINDERWICK_NATIVE_UI_UI_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The build names the module's file (CINDERWICK_UI_MODULE_FILE_NAME), which
 * is looked up beside the executable. */

/* Starts the toolkit on the user's display. 1 on success, 0 when no display
 * could be opened. A display that refuses the connection is tried again for
 * about one second before 0 is returned, so this may block that long. Called
 * once, before any other function. */
typedef int (*cinderwick_ui_start_function)(void);

/* Kinds of line in a batch list. */
enum {
    CINDERWICK_UI_LINE_HEADING = 0, /* a section title */
    CINDERWICK_UI_LINE_FOLDER = 1,  /* the folder of the lines below it */
    CINDERWICK_UI_LINE_RENAME = 2,  /* `text` is the current name, `new_name` the new one */
    CINDERWICK_UI_LINE_WRITE = 3,   /* `text` is a file to be written, `note` what happens there */
    /* A file named after the video of the rename above it: `text` is its
     * current name and `new_name` the one it gets with the video; or, when
     * it keeps its name, `new_name` is NULL and `note` says so and why. */
    CINDERWICK_UI_LINE_COMPANION = 4
};

/* A list shows every text whole: it wraps a line that is wider than the
 * list, and never cuts or shortens a name. */
struct cinderwick_ui_line {
    int kind;             /* CINDERWICK_UI_LINE_... */
    const char* text;     /* never NULL */
    const char* new_name; /* renames and moving companions only, else NULL */
    const char* note;     /* writes and staying companions only, else NULL; empty for a new file */
    /* Renames and moving companions only (else NULL and 0): where the two
     * names differ, to be
     * set apart. `changed` holds `changed_count` pairs of byte offsets into
     * `text`, each pair the start and the end of one part, in order;
     * `new_changed` the same for `new_name`. */
    const size_t* changed;
    size_t changed_count;
    const size_t* new_changed;
    size_t new_changed_count;
    /* Never NULL, empty for headings: the line's whole folder path and what
     * happens there, shown while the line is selected. */
    const char* detail;
};

/* The lines shown under the question, all in one list that scrolls: the
 * window is as large as they need, up to about nine tenths of the screen.
 * The texts are UTF-8 without control characters. */
struct cinderwick_ui_batch_list {
    const struct cinderwick_ui_line* lines;
    size_t line_count;
};

/* Shows a modal Yes/No question titled `primary` with `primary` as its main
 * text, `secondary` below it and then `list`; blocks until it is answered.
 * 1 only when "Yes" was chosen; 0 for "No", Escape or a closed window. */
typedef int (*cinderwick_ui_confirm_batch_function)(const char* primary, const char* secondary,
                                                    const struct cinderwick_ui_batch_list* list);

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
