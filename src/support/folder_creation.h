// Creating a folder together with its missing ancestors.
#pragma once

#include <expected>
#include <string>

namespace cinderwick {

// Creates `folder` and any missing ancestors with permission bits 0777
// reduced by the file-creation mask; an existing folder is fine. Each folder
// created is synced into its parent before the next step. Fails with
// the system's error text (os_error_text), also when `folder` exists but is
// not a folder.
[[nodiscard]] std::expected<void, std::string> create_folder_with_parents(const std::string& folder);

}  // namespace cinderwick
