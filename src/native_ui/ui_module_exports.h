/* For a window module's own source: the functions it must export, checked
 * against the types the loader calls them through (ui_module.h). Include it
 * once, in the file that defines them. */
#ifndef CINDERWICK_NATIVE_UI_UI_MODULE_EXPORTS_H
#define CINDERWICK_NATIVE_UI_UI_MODULE_EXPORTS_H

#include "native_ui/ui_module.h"

#define CINDERWICK_UI_EXPORT __attribute__((visibility("default")))

CINDERWICK_UI_EXPORT int cinderwick_ui_start(void);
CINDERWICK_UI_EXPORT int cinderwick_ui_confirm_batch(const char* primary, const char* secondary,
                                                     const struct cinderwick_ui_batch_list* list);
CINDERWICK_UI_EXPORT char* cinderwick_ui_choose_folder(const char* title);
CINDERWICK_UI_EXPORT void cinderwick_ui_free(char* text);
CINDERWICK_UI_EXPORT void cinderwick_ui_pump(int max_events);
CINDERWICK_UI_EXPORT void cinderwick_ui_watch_interruption(int fd);

#define CINDERWICK_UI_SAME_TYPE(function, type) \
    _Static_assert(__builtin_types_compatible_p(__typeof__(&(function)), type), #function " does not match " #type)
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_start, cinderwick_ui_start_function);
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_confirm_batch, cinderwick_ui_confirm_batch_function);
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_choose_folder, cinderwick_ui_choose_folder_function);
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_free, cinderwick_ui_free_function);
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_pump, cinderwick_ui_pump_function);
CINDERWICK_UI_SAME_TYPE(cinderwick_ui_watch_interruption, cinderwick_ui_watch_interruption_function);
#undef CINDERWICK_UI_SAME_TYPE

#endif
