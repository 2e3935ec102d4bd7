#include "library_index/walk/stored_listings.h"

#include "support/byte_path.h"

namespace cinderwick {

bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current) {
    return stored.modified && current.modified && stored == current;
}

// A record's subtree ends at the first later record whose path does not
// continue its path with a separator. Paths spelled in other ways may end a
// subtree early; their records are then found by the search instead.
StoredListings::StoredListings(std::shared_ptr<const StoredIndex> index) : index_(std::move(index)) {
    const std::vector<StoredFolder>& folders = index_->table.folders;
    subtree_end_.assign(folders.size(), static_cast<std::uint32_t>(folders.size()));
    std::vector<std::uint32_t> open;
    for (std::uint32_t i = 0; i < folders.size(); ++i) {
        const std::string_view path = folders[i].path;
        while (!open.empty()) {
            const std::string_view above = folders[open.back()].path;
            if (path.size() > above.size() && path.starts_with(above) &&
                (above.ends_with('/') || path[above.size()] == '/')) {
                break;
            }
            subtree_end_[open.back()] = i;
            open.pop_back();
        }
        open.push_back(i);
    }
}

const StoredFolder* StoredListings::locate(std::string_view path, const StoredFolder* parent) const {
    if (parent != nullptr) {
        const std::vector<StoredFolder>& folders = index_->table.folders;
        const auto at = static_cast<std::size_t>(parent - folders.data());
        for (std::size_t child = at + 1; child < subtree_end_[at]; child = subtree_end_[child]) {
            if (folders[child].path == path) return &folders[child];
        }
    }
    return index_->find(path);
}

const StoredFolder* StoredListings::reusable(const std::string& path, const Stamp& current,
                                             const StoredFolder* parent) const {
    const StoredFolder* folder = locate(path, parent);
    if (folder == nullptr || !folder->single_component_names || !stamps_prove_unchanged(folder->stamp, current)) {
        return nullptr;
    }
    return folder;
}

}  // namespace cinderwick
