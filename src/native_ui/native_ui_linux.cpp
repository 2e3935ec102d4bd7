// native_ui.h on Linux: the windows come from the GTK module that
// ui_module_loader.h opens on first use.
#include <memory>
#include <string>

#include "native_ui/native_ui.h"
#include "native_ui/ui_module_loader.h"
#include "support/standard_error.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr int kMaxEventsPerPump = 32;
constexpr const char* kConfirmationTitle = "Confirm Cinderwick rename";
constexpr const char* kUndoTitle = "Undo Cinderwick rename";

// The toolkit takes NUL-terminated UTF-8: anything else would cut the text
// short or blank it, so such bytes are shown as U+FFFD.
std::string displayable(std::string_view text) {
    std::string shown = lossy_utf8(text);
    std::string result;
    result.reserve(shown.size());
    for (const char byte : shown) {
        if (byte == '\0') {
            result += "\xEF\xBF\xBD";
        } else {
            result += byte;
        }
    }
    return result;
}

// Asks the Yes/No question `title` with `text` below it; without a window
// module, says why after `refusal` on standard error and answers "No".
bool ask(const char* title, std::string_view text, std::string_view refusal) {
    const auto module = load_window_module();
    if (!module) {
        write_standard_error_line(std::string(refusal) + module.error());
        return false;
    }
    const std::string secondary = displayable(text);
    // Linux has no activation policy to set and restore around the dialog.
    const bool approved = (*module)->confirm(title, secondary.c_str()) == 1;
    pump_native_events();
    return approved;
}

}  // namespace

bool confirm_batch(std::string_view folder_path, std::string_view show_name, std::uint64_t files_to_rename,
                   std::uint64_t metadata_files) {
    return ask(kConfirmationTitle, confirmation_informative_text(folder_path, show_name, files_to_rename, metadata_files),
               "Cinderwick declined the rename because it cannot ask for confirmation: ");
}

bool confirm_undo(std::string_view text) {
    return ask(kUndoTitle, text, "Cinderwick undid nothing because it cannot ask for confirmation: ");
}

std::optional<std::string> choose_folder(std::string_view title) {
    const auto module = load_window_module();
    if (!module) {
        write_standard_error_line("Cinderwick chose no folder because it cannot show the folder picker: " +
                                  module.error());
        return std::nullopt;
    }
    const std::string shown_title = displayable(title);
    const std::unique_ptr<char, cinderwick_ui_free_function> chosen((*module)->choose_folder(shown_title.c_str()),
                                                                    (*module)->free_text);
    pump_native_events();
    if (chosen == nullptr) return std::nullopt;
    return std::string(chosen.get());
}

void pump_native_events() {
    if (!on_main_thread()) return;
    if (const UiModule* module = started_window_module()) module->pump(kMaxEventsPerPump);
}

}  // namespace cinderwick
