#include "native_ui/ui_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "support/byte_path.h"
#include "support/interruption.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// The module, once started. A loaded toolkit cannot be unloaded or started
// twice, so this one process-wide record is unavoidable; the pump reads it
// from any thread.
std::atomic<const UiModule*> started_module{nullptr};

// The module is looked for beside the executable only: a path fixed at build
// time would make a build folder (often world-writable, as under /tmp) a
// place code is loaded from on every machine the program is installed on.
std::expected<std::string, std::string> module_path() {
    const auto path = executable_path();
    if (!path) return std::unexpected(path.error());
    return join_path(parent_path(*path), CINDERWICK_UI_MODULE_FILE_NAME);
}

std::string dynamic_loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

template <typename Function>
bool find_symbol(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

std::unexpected<NoWindow> no_window(std::string reason, std::string detail) {
    return std::unexpected(NoWindow{std::move(reason), std::move(detail)});
}

std::expected<UiModule, NoWindow> load_and_start() {
    if (auto missing = why_no_window_system()) return no_window("no display is available", std::move(*missing));

    const auto found = module_path();
    if (!found) {
        return no_window("the window module is missing",
                         "the window module was not found (the executable's folder is unknown: " + found.error() + ")");
    }
    if (::access(found->c_str(), F_OK) != 0) {
        return no_window("the window module is missing", "the window module was not found (looked for " + *found + ")");
    }

    // RTLD_LOCAL keeps the toolkit's symbols out of the program's namespace.
    void* handle = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return no_window("the window module could not be loaded",
                         "the window module " + *found + " could not be loaded: " + dynamic_loader_error());
    }
    cinderwick_ui_start_function start = nullptr;
    cinderwick_ui_watch_interruption_function watch_interruption = nullptr;
    UiModule module{};
    if (!find_symbol(handle, "cinderwick_ui_start", start) ||
        !find_symbol(handle, "cinderwick_ui_watch_interruption", watch_interruption) ||
        !find_symbol(handle, "cinderwick_ui_confirm_batch", module.confirm_batch) ||
        !find_symbol(handle, "cinderwick_ui_choose_folder", module.choose_folder) ||
        !find_symbol(handle, "cinderwick_ui_free", module.free_text) ||
        !find_symbol(handle, "cinderwick_ui_pump", module.pump)) {
        return no_window("the window module could not be loaded",
                         "the window module " + *found + " is incomplete: " + dynamic_loader_error());
    }
    // The module stays mapped even when the toolkit fails: it cannot be
    // unloaded safely once it ran.
    if (start() != 1) {
        return no_window("the window toolkit could not start", CINDERWICK_UI_TOOLKIT " could not open the display");
    }
    watch_interruption(interruption_fd());
    return module;
}

}  // namespace

std::expected<const UiModule*, NoWindow> load_window_module() {
    if (!on_main_thread()) {
        return no_window("windows can only be shown from the main thread",
                         "windows can only be shown from the main thread");
    }
    // Initialised once, on the main thread (checked above).
    static const std::expected<UiModule, NoWindow> outcome = load_and_start();
    if (!outcome) return std::unexpected(outcome.error());
    started_module.store(&*outcome, std::memory_order_release);
    return &*outcome;
}

const UiModule* started_window_module() { return started_module.load(std::memory_order_acquire); }

}  // namespace cinderwick
