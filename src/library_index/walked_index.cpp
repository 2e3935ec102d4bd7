#include "library_index/walked_index.h"

#include "support/byte_path.h"

namespace cinderwick {

FolderMap materialise_walked_folders(const WalkedFolders& folders, const StoredIndex* stored) {
    FolderMap result;
    for (const auto& [path, folder] : folders) {
        if (folder.stored == nullptr) {
            result.emplace_hint(result.end(), path, folder.listing);
            continue;
        }
        const IndexTable& table = stored->table;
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
        const std::size_t name_start = path.size() - name.size();
        found.push_back(IndexedFile{std::move(path), name_start});
    };
    for (const auto& [path, folder] : folders_) {
        if (folder.stored == nullptr) {
            for (const std::string& name : folder.listing.files) {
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
        for (const auto& [path, folder] : folders_) {
            out.key(path);
            if (folder.stored == nullptr) {
                write_record(out, folder.listing);
            } else {
                write_stored_folder(out, stored_->table, stored_->text(), *folder.stored, folder.listing.stamp);
            }
        }
    });
}

}  // namespace cinderwick
