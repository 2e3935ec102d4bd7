// A refresh that starts from the stored index instead of from the roots.
//
// When the stored records form the tree a walk from the roots would visit
// (stored_tree.h), their stamps are taken all at once (stamp_check.h; while
// the index file is still being read, early_stamp_check.h), and only what
// they show changed is read from disk: each changed folder's
// listing, and new subfolders with everything below them. Subfolders a
// changed folder no longer holds drop out with everything below them. The
// result is the walk's own: the same folders, listings, stamps and counts.
//
// Whatever such a refresh cannot settle exactly as the walk would, it
// leaves to the walk: nothing is returned (nor checked, when the stored
// records are not such a tree) when any folder fails to be read (the walk then reports the
// failure it meets first), when the limits of the File Index are broken,
// when a reused stamp would not be stored as it stands (settled_stamp), or
// when `keep_going` says no. It writes nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library_index/store/index_records.h"
#include "library_index/walk/folder_listing.h"
#include "library_index/walk/index_clock.h"
#include "library_index/walk/index_walk.h"
#include "library_index/walk/stamp_check.h"
#include "library_index/walk/stored_listings.h"

namespace cinderwick {

struct StoredRefresh {
    WalkedFolders folders;   // the folders read from disk
    std::vector<bool> kept;  // for each stored record: reused as it stands
    IndexProgress counts;
};

// Refreshes `stored` whose tree and stamps `checked` holds
// (check_stored_tree); `between_stamps` and `clock` serve the reads as they
// serve a walk's. `keep_going` is asked now and then.
std::optional<StoredRefresh> refresh_from_stored(const StoredListings& stored, CheckedTree checked,
                                                 const BetweenStamps& between_stamps, IndexClock& clock,
                                                 const std::function<bool()>& keep_going);

}  // namespace cinderwick
