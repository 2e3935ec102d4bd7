// Finds, loads and starts the window module (ui_module.h) the first time a
// window is needed. Nothing of the toolkit is mapped into the process before.
#pragma once

#include <expected>
#include <string>

#include "native_ui/ui_module.h"
#include "support/platform.h"

namespace cinderwick {

struct UiModule {
    cinderwick_ui_confirm_batch_function confirm_batch;
    cinderwick_ui_choose_folder_function choose_folder;
    cinderwick_ui_free_function free_text;
    cinderwick_ui_pump_function pump;
};

// Why no window can be shown: `reason` in plain words for the person asked
// ("no display is available", "the window module is missing", "the window
// module could not be loaded", "the window toolkit could not start"),
// `detail` with what was tried, for a diagnostic line.
struct NoWindow {
    std::string reason;
    std::string detail;
};

// The started window module. The first call on the main thread loads it:
// from CINDERWICK_UI_MODULE_FILE_NAME beside the executable (links to the
// executable resolved), never from anywhere else. Later calls return the
// same outcome without trying again. Failure (no display, the module cannot
// be found or loaded, the toolkit cannot start, not the main thread): why no
// window can be shown. Main thread only;
// blocks while the toolkit connects to the display (about one second at
// most for a display that refuses the connection).
[[nodiscard]] std::expected<const UiModule*, NoWindow> load_window_module();

// The module if an earlier load_window_module() started it, else null.
// Never loads anything; safe on any thread.
const UiModule* started_window_module();

}  // namespace cinderwick
