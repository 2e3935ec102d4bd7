#include "library_index/index_walk.h"

#include <algorithm>
#include <iterator>

#include "library_index/index_files.h"
#include "library_index/settled_stamp.h"
#include "support/byte_path.h"

namespace cinderwick {
namespace {

// A name read as a path is one ordinary component: not empty, not "." or
// "..", no second component and no root. Names written by a preparation
// never hold a separator, so the full check is rarely needed.
bool is_single_component(std::string_view name) {
    if (name.find('/') == std::string_view::npos) return !name.empty() && name != "." && name != "..";
    const PathComponents components = path_components(name);
    return !components.absolute && components.names.size() == 1 && components.names[0] != "." &&
           components.names[0] != "..";
}

bool all_single_components(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& name) { return is_single_component(name); });
}

// Where `path` belongs in `folders`: the first entry not before it. A known
// parent makes this two comparisons: nothing between the parent and its
// child has been visited yet in a depth-first walk, and the checks below
// prove it either way.
FolderMap::iterator place_of(FolderMap& folders, const std::string& path, const FolderMap::iterator* parent) {
    if (parent != nullptr && PathOrder{}((*parent)->first, path)) {
        const auto next = std::next(*parent);
        if (next == folders.end() || !PathOrder{}(next->first, path)) return next;
    }
    return folders.lower_bound(path);
}

}  // namespace

// The folders are swept in stored order, which is also the order their
// names were read in, so the names are checked while memory runs in step.
StoredListings::StoredListings(LibraryIndex index) : index_(std::move(index)), folder_count_(index_.folders.size()) {
    by_path_.reserve(index_.folders.size());
    for (auto folder = index_.folders.begin(); folder != index_.folders.end(); ++folder) {
        by_path_.emplace(folder->first, Entry{folder, has_single_component_names(folder->second)});
    }
}

FolderMap::node_type StoredListings::take_reusable(const std::string& path, const Stamp& current) {
    const auto known = by_path_.find(path);
    if (known == by_path_.end()) {
        const auto folder = index_.folders.find(path);
        if (folder == index_.folders.end() || !may_reuse_listing(folder->second, current)) return {};
        by_path_.erase(folder->first);
        return index_.folders.extract(folder);
    }
    const Entry entry = known->second;
    if (!entry.single_component_names || !stamps_prove_unchanged(entry.folder->second.stamp, current)) return {};
    by_path_.erase(known);
    return index_.folders.extract(entry.folder);
}

bool exceeds_index_limits(const IndexProgress& counts) {
    return counts.files > kPreparationFileLimit || counts.folders > kPreparationFolderLimit;
}

bool has_single_component_names(const Folder& stored) {
    return all_single_components(stored.files) && all_single_components(stored.children);
}

bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current) {
    return stored.modified && current.modified && stored == current;
}

bool may_reuse_listing(const Folder& stored, const Stamp& current) {
    return stamps_prove_unchanged(stored.stamp, current) && has_single_component_names(stored);
}

std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, StoredListings* stored, IndexClock& clock,
                                                   const BetweenStamps& between_stamps) {
    std::optional<FolderMap::iterator> parent;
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

    // A reused listing moves over with its map entry, so an unchanged
    // library costs no allocation per folder.
    FolderMap::node_type reused = stored != nullptr ? stored->take_reusable(path, *stamp) : FolderMap::node_type();
    Folder read;
    if (reused.empty()) {
        ++walk.counts.refreshed;
        auto listing = read_folder_listing(path, between_stamps, *stamp);
        if (!listing) return std::unexpected(std::move(listing.error()));
        read = std::move(*listing);
    } else {
        reused.mapped().stamp = *stamp;
    }
    Folder& listing = reused.empty() ? read : reused.mapped();
    listing.stamp = settled_stamp(listing.stamp, clock.wall_time());

    ++walk.counts.folders;
    walk.counts.files += listing.files.size();
    if (exceeds_index_limits(walk.counts)) {
        return std::unexpected(
            "The File Index is too large. Select media folders rather than an entire computer or system drive. No "
            "files were renamed.");
    }
    for (const std::string& child : listing.children) walk.pending.push_back(join_path(path, child));

    FolderMap::iterator inserted;
    if (reused.empty()) {
        inserted = walk.folders.emplace_hint(place, std::move(path), std::move(read));
    } else {
        reused.key() = std::move(path);
        inserted = walk.folders.insert(place, std::move(reused));
    }
    // The children just pushed are the topmost pending folders, so the known
    // parents stay exactly the top of the stack.
    walk.pending_parents.insert(walk.pending_parents.end(), inserted->second.children.size(), inserted);
    return true;
}

}  // namespace cinderwick
