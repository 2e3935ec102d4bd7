// One folder at a time: the depth-first walk of an index preparation.
//
// The walk keeps the folders visited so far and a stack of folders still to
// visit. Visiting a folder takes its stamp, reuses its stored listing when
// the stamp proves it unchanged or reads it from disk otherwise, counts it
// against the limits of the File Index and pushes its subfolders. Nothing
// here touches the index files or the lock; see index_preparation.h.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "library_index/folder_listing.h"
#include "library_index/index_clock.h"
#include "library_index/index_records.h"

namespace cinderwick {

struct IndexWalk {
    FolderMap folders;                 // visited so far, with their listings
    std::vector<std::string> pending;  // a stack: the last path is visited next
    IndexProgress counts;
};

// True when `counts` break a limit of the File Index: more than 5,000,000
// file names or more than 500,000 folders.
bool exceeds_index_limits(const IndexProgress& counts);

// True when `stored` may stand in for reading the folder again: both stamps
// carry a modification time, they are equal, and every stored name is
// exactly one ordinary path component.
bool may_reuse_listing(const Folder& stored, const Stamp& current);

// Takes the last pending folder and visits it; returns false when it was
// visited before (it is dropped without counting it again). A reused
// listing is moved out of `previous`, entry and all; a stamp is stored as
// settled_stamp makes it, judged by `clock`. Failures: those of
// folder_stamp and read_folder_listing, and "The File Index is too large.
// ..." when the counts break a limit. `walk.pending` must not be empty.
std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, LibraryIndex* previous, IndexClock& clock,
                                                   const BetweenStamps& between_stamps = {});

}  // namespace cinderwick
