#include "library_index/index_walk.h"

#include <algorithm>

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

}  // namespace

bool exceeds_index_limits(const IndexProgress& counts) {
    return counts.files > kPreparationFileLimit || counts.folders > kPreparationFolderLimit;
}

bool may_reuse_listing(const Folder& stored, const Stamp& current) {
    return stored.stamp.modified && current.modified && stored.stamp == current &&
           all_single_components(stored.files) && all_single_components(stored.children);
}

std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, LibraryIndex* previous, IndexClock& clock,
                                                   const BetweenStamps& between_stamps) {
    std::string path = std::move(walk.pending.back());
    walk.pending.pop_back();
    const auto place = walk.folders.lower_bound(path);
    if (place != walk.folders.end() && paths_equal(place->first, path)) return false;

    auto stamp = folder_stamp(path);
    if (!stamp) return std::unexpected(std::move(stamp.error()));

    // A reused listing moves over with its map entry, so an unchanged
    // library costs no allocation per folder.
    FolderMap::node_type reused;
    if (previous != nullptr) {
        const auto stored = previous->folders.find(path);
        if (stored != previous->folders.end() && may_reuse_listing(stored->second, *stamp)) {
            reused = previous->folders.extract(stored);
            reused.mapped().stamp = *stamp;
        }
    }
    Folder read;
    if (reused.empty()) {
        ++walk.counts.refreshed;
        auto listing = read_folder_listing(path, between_stamps);
        if (!listing) return std::unexpected(std::move(listing.error()));
        read = std::move(*listing);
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
    if (reused.empty()) {
        walk.folders.emplace_hint(place, std::move(path), std::move(read));
    } else {
        reused.key() = std::move(path);
        walk.folders.insert(place, std::move(reused));
    }
    return true;
}

}  // namespace cinderwick
