// One folder at a time: the depth-first walk of an index preparation.
//
// The walk keeps the folders visited so far and a stack of folders still to
// visit. Visiting a folder takes its stamp, reuses its stored listing when
// the stamp proves it unchanged or reads it from disk otherwise, counts it
// against the limits of the File Index and pushes its subfolders. Nothing
// here touches the index files or the lock; see index_preparation.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library_index/store/index_records.h"
#include "library_index/store/packed_listing.h"
#include "library_index/store/stored_index.h"
#include "library_index/walk/folder_reader.h"
#include "library_index/walk/index_clock.h"
#include "library_index/walk/stored_listings.h"

namespace cinderwick {

// One folder of the index being built: its listing as read now (or as a
// resumed preparation stored it), or reused from the stored index, whose
// bytes then still hold its names.
struct WalkedFolder {
    PackedListing listing;                 // only the stamp when `stored` is set
    const StoredFolder* stored = nullptr;  // the reused record
};

using WalkedFolders = std::map<std::string, WalkedFolder, PathOrder>;

struct IndexWalk {
    WalkedFolders folders;             // visited so far, with their listings
    std::vector<std::string> pending;  // a stack: the last path is visited next
    IndexProgress counts;

    // Where the parents of the topmost pending folders sit in `folders`, so
    // that a visit finds its place without a search: one entry for each of
    // the last pending_parents.size() pending folders (the others' parents
    // are not known, for example after resuming). Never stored.
    std::vector<WalkedFolders::iterator> pending_parents;
};

// True when `counts` break a limit of the File Index: more than 5,000,000
// file names or more than 500,000 folders.
bool exceeds_index_limits(const IndexProgress& counts);

// Takes the last pending folder and visits it through `reader`; returns
// false when it was visited before (it is dropped without counting it
// again) or is gone: a folder that no longer exists (or is no longer a
// folder) is dropped, and its parent's listing read again when it still
// names it, so that a removed folder never fails a walk. `stored` is the stored index that `reader` judges listings by
// (null when there is none); a stamp is stored as settled_stamp makes it,
// judged by `clock`. Failures: those of the reader, and "The File Index is
// too large. ..." when the counts break a limit. `walk.pending` must not be
// empty.
[[nodiscard]] std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, const StoredListings* stored,
                                                                 FolderReader& reader, IndexClock& clock);

}  // namespace cinderwick
