#include "library_index/walk/index_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "library_index/store/index_files.h"
#include "library_index/walk/settled_stamp.h"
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

// True when nothing is at `path` any more, or something other than a
// folder: what a parent's new listing settles. Every other failure (a share
// that times out or is down) says nothing about the folder.
bool folder_is_gone(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISDIR(info.st_mode);
}

// A folder of the walk that is gone: its parent's listing is read again
// when it still names the folder (a stored listing, or one read before the
// folder went), and the folder is dropped. Subfolders the parent gained
// meanwhile are pushed. Failures: `failure` when the folder is not gone or
// is a root; those of reading the parent.
std::expected<void, std::string> heal_gone_folder(IndexWalk& walk, const std::string& path, std::string failure,
                                                  IndexClock& clock) {
    if (!folder_is_gone(path)) return std::unexpected(std::move(failure));
    const auto parent = walk.folders.find(parent_path(path));
    if (parent == walk.folders.end()) return std::unexpected(std::move(failure));
    WalkedFolder& folder = parent->second;
    const auto known = folder.listing.children();
    const std::string_view child = final_component(path);
    if (folder.stored == nullptr && !std::ranges::binary_search(known, child)) return {};

    auto listing = read_folder_listing(parent->first);
    if (!listing) return std::unexpected(std::move(listing.error()));
    listing->stamp = settled_stamp(listing->stamp, clock.wall_time());
    if (folder.stored != nullptr) {
        walk.counts.files -= folder.stored->file_count;
        ++walk.counts.refreshed;
    } else {
        walk.counts.files -= folder.listing.files().size();
    }
    walk.counts.files += listing->files().size();
    for (const std::string_view name : listing->children()) {
        std::string added = join_path(parent->first, name);
        if (folder.stored == nullptr && std::ranges::binary_search(known, name)) continue;
        if (walk.folders.contains(added) || std::ranges::find(walk.pending, added) != walk.pending.end()) continue;
        walk.pending.push_back(std::move(added));
        walk.pending_parents.push_back(parent);
    }
    folder = WalkedFolder{std::move(*listing), nullptr};
    return {};
}

}  // namespace

bool exceeds_index_limits(const IndexProgress& counts) {
    return counts.files > kPreparationFileLimit || counts.folders > kPreparationFolderLimit;
}

std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, const StoredListings* stored, FolderReader& reader,
                                                   IndexClock& clock) {
    std::optional<WalkedFolders::iterator> parent;
    if (!walk.pending_parents.empty()) {
        parent = walk.pending_parents.back();
        walk.pending_parents.pop_back();
    }
    std::string path = std::move(walk.pending.back());
    walk.pending.pop_back();
    const auto place = place_of(walk.folders, path, parent ? &*parent : nullptr);
    if (place != walk.folders.end() && paths_equal(place->first, path)) {
        reader.skip(path);
        return false;
    }

    auto visit = reader.visit(path, parent ? (*parent)->second.stored : nullptr);
    if (!visit) {
        // A folder removed under a parent whose stamp stayed (or was put
        // back) is dropped, and its parent read again.
        auto healed = heal_gone_folder(walk, path, std::move(visit.error()), clock);
        if (!healed) return std::unexpected(std::move(healed.error()));
        return false;
    }

    // A reused listing stays in the stored bytes: only its children are
    // read, to continue the walk.
    WalkedFolder visited;
    visited.stored = visit->reused;
    std::size_t children = 0;
    if (visited.stored != nullptr) {
        visited.listing.stamp = visit->stamp;
        walk.counts.files += visited.stored->file_count;
        const StoredIndex& index = stored->index();
        visit_stored_names(index.table, index.text(), visited.stored->children, [&](std::string_view child) {
            walk.pending.push_back(join_path(path, child));
            ++children;
        });
    } else {
        ++walk.counts.refreshed;
        visited.listing = std::move(visit->listing);
        walk.counts.files += visited.listing.files().size();
        for (const std::string_view child : visited.listing.children()) walk.pending.push_back(join_path(path, child));
        children = visited.listing.children().size();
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
