// Where Cinderwick keeps its state.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "support/folder_creation.h"  // create_folder_with_parents

namespace cinderwick {

// The user's home folder: $HOME when set and not empty, otherwise the home
// folder of the real user id in the user database when that is not empty.
// Raw bytes; need not be valid UTF-8.
std::optional<std::string> home_folder();

// The data directory: "Library/Application Support" inside the home folder
// on macOS; on Linux $XDG_DATA_HOME when it is an absolute path, otherwise
// ".local/share" inside the home folder. Nothing when there is no home.
std::optional<std::string> data_directory();

// The companion configuration folder "Cinderwick" inside `data_directory`.
std::string configuration_folder(const std::string& data_directory);

// The approved-folders file path inside `configuration_folder`.
std::string approved_folders_file(const std::string& configuration_folder);

}  // namespace cinderwick
