// Dropping folder listings that a batch's renames may have changed.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace cinderwick {

// Under the File Index lock, removes from the saved index every folder whose
// path equals one of `folders` (component-wise) and saves the index again,
// so the next refresh reads those folders from disk. Without a saved index
// there is nothing to do. Fails with the lock's or the save's message; the
// status and preparation files are not touched. Blocks on the file system.
[[nodiscard]] std::expected<void, std::string> invalidate_folder_listings(const std::string& index_path,
                                                                          const std::vector<std::string>& folders);

}  // namespace cinderwick
