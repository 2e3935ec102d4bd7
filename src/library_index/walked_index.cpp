/*
 * Turns the result of a walk into a folder map, a list of matching files or JSON. A folder either
 * carries its own listing or points to a stored record, whose names are read from the stored
 * index's table and text. So that index must outlive each use of such a record.
 */
#include "library_index/walked_index.h"

#include "library_index/folder_member_writer.h"
#include "support/byte_path.h"

namespace cinderwick {

FolderMap materialise_walked_folders(const WalkedFolders& folders, const StoredIndex* stored) {
    FolderMap result;
    for (const auto& [path, folder] : folders) {
        if (folder.stored == nullptr) {
            result.emplace_hint(result.end(), path, folder.listing);
            continue;
        }
        // `stored` may be null only while no folder has a stored record.
        const IndexTable& table = stored->table;
        // The stamp is the walk's, not the record's: the two can differ in device number after a
        // remount.
        result.emplace_hint(result.end(), path,
                            Folder{folder.listing.stamp, stored_names(table, stored->text(), folder.stored->files),
                                   stored_names(table, stored->text(), folder.stored->children)});
    }
    return result;
}

std::vector<IndexedFile> WalkedIndex::files_named(const std::function<bool(std::string_view name)>& wanted) const {
    std::vector<IndexedFile> found;
    const auto add = [&](const std::string& folder, std::string_view name) {
        std::string path = join_path(folder, name);
        // Taken before `path` is moved from. Counted from the end: "/TV/a.mkv" has 9 characters,
        // the name 5, so it starts at 4.
        const std::size_t name_start = path.size() - name.size();
        found.push_back(IndexedFile{std::move(path), name_start});
    };
    for (const auto& [path, folder] : folders_) {
        if (folder.stored == nullptr) {
            for (const std::string& name : folder.listing.files) {
                // Only wanted names cost a joined path.
                if (wanted(name)) add(path, name);
            }
            continue;
        }
        visit_stored_names(stored_->table, stored_->text(), folder.stored->files, [&](std::string_view name) {
            if (wanted(name)) add(path, name);
        });
    }
    return found;
}

LibraryIndex WalkedIndex::materialise() const {
    return LibraryIndex{LibraryIndex::kVersion, roots_, materialise_walked_folders(folders_, stored_.get())};
}

void WalkedIndex::write(JsonWriter& writer) const {
    write_index_record(writer, LibraryIndex::kVersion, roots_, [&](JsonWriter& out) {
        FolderMemberWriter members(out, stored_.get());
        for (const auto& [path, folder] : folders_) {
            if (folder.stored == nullptr) {
                members.write_listing(path, folder.listing);
            } else {
                members.write_stored(path, *folder.stored, folder.listing.stamp);
            }
        }
        // Called once after the last folder, even when there are none.
        members.finish();
    });
}

}  // namespace cinderwick
