#include "library_index/listing_invalidation.h"

#include "library_index/index_files.h"
#include "support/byte_path.h"

namespace cinderwick {

std::expected<void, std::string> invalidate_folder_listings(const std::string& index_path,
                                                            const std::vector<std::string>& folders) {
    auto lock = lock_file_index(index_path);
    if (!lock) return std::unexpected(lock.error());
    auto index = load_library_index(index_path);
    if (!index) return {};
    // The map is ordered component-wise, so a lookup finds every spelling of
    // the same path ("/a//b/" and "/a/b").
    for (const std::string& folder : folders) index->folders.erase(folder);
    return save_library_index(index_path, *index);
}

}  // namespace cinderwick
