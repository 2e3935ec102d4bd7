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
#include <vector>

namespace cinderwick {

// One file a batch renames, as full byte paths. The destination lies beside
// the source.
struct FileRename {
    std::string source;
    std::string destination;
};

// Everything the confirmation dialog shows about a batch.
struct BatchConfirmation {
    std::string folder_path;  // the folder the batch works in (the informative text names it)
    std::string show_name;
    std::uint64_t metadata_files = 0;  // the count the informative text announces
    std::vector<FileRename> renames;   // every rename, in plan order; their count is announced
    std::vector<std::string> writes;   // full paths of the metadata files the batch will write
    // Media-library batches: every folder is listed in full. Otherwise
    // folders are listed from the innermost folder holding every rename.
    bool folders_in_full = false;
};

// Shows the modal "Confirm Cinderwick rename" dialog for `batch` and blocks
// until the user answers. True only for "Yes".
bool confirm_batch(const BatchConfirmation& batch);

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
