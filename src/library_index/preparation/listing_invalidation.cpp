/*
 * Marks the stored records that the given paths name, then writes the index again through a record
 * writer that skips the marked ones, all under one hold of the index lock.
 */
#include "library_index/preparation/listing_invalidation.h"

#include "library_index/store/folder_member_writer.h"
#include "library_index/store/index_files.h"
#include "library_index/store/stored_index.h"
#include "support/byte_path.h"

namespace cinderwick {

std::expected<void, std::string> invalidate_folder_listings(const std::string& index_path,
                                                            const std::vector<std::string>& folders) {
    // Held until the return, so the index loaded below is still the one that the save replaces.
    auto lock = lock_file_index(index_path);
    if (!lock) return std::unexpected(lock.error());
    const auto index = load_stored_index(index_path);
    if (!index) return {};
    // The table is ordered component-wise, so a search finds every spelling
    // of the same path ("/a//b/" and "/a/b").
    std::vector<bool> dropped(index->table.folders.size(), false);
    for (const std::string& folder : folders) {
        // The found record lies in the table's own array, so its distance from the start is its
        // position. A path without a record marks nothing, and a path given twice sets the same
        // flag again.
        if (const StoredFolder* found = index->find(folder)) dropped[found - index->table.folders.data()] = true;
    }
    // The other listings are copied as stored.
    const auto write = [&](JsonWriter& writer) {
        const IndexTable& table = index->table;
        write_index_record(writer, table.version, table.roots, [&](JsonWriter& out) {
            FolderMemberWriter members(out, index.get());
            for (std::size_t i = 0; i < table.folders.size(); ++i) {
                if (!dropped[i]) members.write_stored(table.folders[i].path, table.folders[i], table.folders[i].stamp);
            }
            members.finish();
        });
    };
    return replace_index_file(index_path, write, index->file_length());
}

}  // namespace cinderwick
