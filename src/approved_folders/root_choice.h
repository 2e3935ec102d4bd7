// Approving a folder through the native folder picker.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native_ui/native_ui.h"
#include "protocol/response.h"

namespace cinderwick {

// Shows a folder picker titled `title` and blocks until the user answers:
// the chosen path, or nothing when the picker was closed without a choice.
using FolderPicker = std::function<std::optional<std::string>(std::string_view title)>;

inline constexpr std::string_view kLibraryPickerTitle =
    "Choose your media library root (includes all shows and seasons)";
inline constexpr std::string_view kShowPickerTitle = "Authorize the source show folder";

// Asks `pick` for a folder (main thread only for the native picker) and
// approves it: an existing grant for the same canonical folder is updated
// (library flag can only turn on, path refreshed), otherwise a new grant with
// a random identifier is appended; the whole list is saved either way.
// Returns the grant's entry (availability measured now, no index summary),
// or nothing when the user cancelled (nothing is read or written then).
// Failures: "Could not open the selected folder: " + system text; "The
// selected path is not a folder."; "Could not approve the selected folder: "
// + the random source's fault (nothing saved); the load or save failure.
[[nodiscard]] std::expected<std::optional<RootEntry>, std::string> choose_root_folder(
    const std::string& approved_file, bool library, const FolderPicker& pick = choose_folder);

}  // namespace cinderwick
