#include "library_index/index_walk.h"

#include <algorithm>
#include <iterator>

#include "library_index/index_files.h"
#include "library_index/settled_stamp.h"
#include "support/byte_path.h"

namespace cinderwick {
namespace {

// Where `path` belongs in `folders`: the first entry not before it. A known
// parent makes this two comparisons: nothing between the parent and its
// child has been visited yet in a depth-first walk, and the checks below
// prove it either way.
WalkedFolders::iterator place_of(WalkedFolders& folders, const std::string& path,
                                 const WalkedFolders::iterator* parent) {
    if (parent != nullptr && PathOrder{}((*parent)->first, path)) {
        const auto next = std::next(*parent);
        if (next == folders.end() || !PathOrder{}(next->first, path)) return next;
    }
    return folders.lower_bound(path);
}

}  // namespace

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

bool exceeds_index_limits(const IndexProgress& counts) {
    return counts.files > kPreparationFileLimit || counts.folders > kPreparationFolderLimit;
}

bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current) {
    return stored.modified && current.modified && stored == current;
}

std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, StoredListings* stored, IndexClock& clock,
                                                   const BetweenStamps& between_stamps) {
    std::optional<WalkedFolders::iterator> parent;
    if (!walk.pending_parents.empty()) {
        parent = walk.pending_parents.back();
        walk.pending_parents.pop_back();
    }
    std::string path = std::move(walk.pending.back());
    walk.pending.pop_back();
    const auto place = place_of(walk.folders, path, parent ? &*parent : nullptr);
    if (place != walk.folders.end() && paths_equal(place->first, path)) return false;

    auto stamp = folder_stamp(path);
    if (!stamp) return std::unexpected(std::move(stamp.error()));

    // A reused listing stays in the stored bytes: only its children are
    // read, to continue the walk.
    WalkedFolder visited;
    if (stored != nullptr) visited.stored = stored->reusable(path, *stamp, parent ? (*parent)->second.stored : nullptr);
    std::size_t children = 0;
    if (visited.stored != nullptr) {
        visited.listing.stamp = *stamp;
        walk.counts.files += visited.stored->file_count;
        const StoredIndex& index = stored->index();
        visit_stored_names(index.table, index.text(), visited.stored->children, [&](std::string_view child) {
            walk.pending.push_back(join_path(path, child));
            ++children;
        });
    } else {
        ++walk.counts.refreshed;
        auto listing = read_folder_listing(path, between_stamps, *stamp);
        if (!listing) return std::unexpected(std::move(listing.error()));
        visited.listing = std::move(*listing);
        walk.counts.files += visited.listing.files.size();
        for (const std::string& child : visited.listing.children) walk.pending.push_back(join_path(path, child));
        children = visited.listing.children.size();
    }
    visited.listing.stamp = settled_stamp(visited.listing.stamp, clock.wall_time());

    ++walk.counts.folders;
    if (exceeds_index_limits(walk.counts)) {
        return std::unexpected(
            "The File Index is too large. Select media folders rather than an entire computer or system drive. No "
            "files were renamed.");
    }
    const auto inserted = walk.folders.emplace_hint(place, std::move(path), std::move(visited));
    // The children just pushed are the topmost pending folders, so the known
    // parents stay exactly the top of the stack.
    walk.pending_parents.insert(walk.pending_parents.end(), children, inserted);
    return true;
}

}  // namespace cinderwick
