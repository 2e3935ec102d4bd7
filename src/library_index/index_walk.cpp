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

StoredListings::StoredListings(std::shared_ptr<const StoredIndex> index) : index_(std::move(index)) {
    by_path_.reserve(index_->table.folders.size());
    for (const StoredFolder& folder : index_->table.folders) by_path_.emplace(folder.path, &folder);
}

const StoredFolder* StoredListings::reusable(const std::string& path, const Stamp& current) const {
    const auto known = by_path_.find(path);
    const StoredFolder* folder = known != by_path_.end() ? known->second : index_->find(path);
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
    visited.stored = stored != nullptr ? stored->reusable(path, *stamp) : nullptr;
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
