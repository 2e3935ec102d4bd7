// Native windows: the batch confirmation dialog, the folder picker and the
// event pump. The only user-interface surface the rest of the program sees.
//
// Every call belongs on the main thread. The platform backend is loaded the
// first time a window is needed, so requests that show no window never pay
// for it. Without a usable display the dialog declines and the picker
// reports no choice, each after one "Cinderwick ..." line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cinderwick {

// Shows the modal "Confirm Cinderwick rename" dialog for a batch working in
// `folder_path` and blocks until the user answers. True only for "Yes".
bool confirm_batch(std::string_view folder_path, std::string_view show_name, std::uint64_t files_to_rename,
                   std::uint64_t metadata_files);

// Shows the modal "Undo Cinderwick rename" question with `text` below it
// and blocks until the user answers. True only for "Yes".
bool confirm_undo(std::string_view text);

// The dialog's informative text (exposed for tests).
std::string confirmation_informative_text(std::string_view folder_path, std::string_view show_name,
                                          std::uint64_t files_to_rename, std::uint64_t metadata_files);

// Shows a modal picker for exactly one existing folder, titled `title`, with
// no starting folder and no filters. The chosen folder's path, or nothing
// when the user closed it without a choice.
std::optional<std::string> choose_folder(std::string_view title);

// Dispatches at most 32 pending native events without waiting. Does nothing
// off the main thread or when no backend has been loaded.
void pump_native_events();

}  // namespace cinderwick
