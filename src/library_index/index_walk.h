// One folder at a time: the depth-first walk of an index preparation.
//
// The walk keeps the folders visited so far and a stack of folders still to
// visit. Visiting a folder takes its stamp, reuses its stored listing when
// the stamp proves it unchanged or reads it from disk otherwise, counts it
// against the limits of the File Index and pushes its subfolders. Nothing
// here touches the index files or the lock; see index_preparation.h.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library_index/folder_listing.h"
#include "library_index/index_clock.h"
#include "library_index/index_records.h"

namespace cinderwick {

struct IndexWalk {
    FolderMap folders;                 // visited so far, with their listings
    std::vector<std::string> pending;  // a stack: the last path is visited next
    IndexProgress counts;

    // Where the parents of the topmost pending folders sit in `folders`, so
    // that a visit finds its place without a search: one entry for each of
    // the last pending_parents.size() pending folders (the others' parents
    // are not known, for example after resuming). Never stored.
    std::vector<FolderMap::iterator> pending_parents;
};

// The listings of the index found when the preparation started, looked up
// by path. A listing leaves as it is reused.
class StoredListings {
public:
    explicit StoredListings(LibraryIndex index);
    StoredListings(const StoredListings&) = delete;
    StoredListings& operator=(const StoredListings&) = delete;

    const std::vector<std::string>& roots() const { return index_.roots; }
    // How many folders the index held before any was taken.
    std::size_t folder_count() const { return folder_count_; }

    // Takes the entry of `path` out when its listing may be reused with
    // `current` (may_reuse_listing); otherwise an empty handle.
    FolderMap::node_type take_reusable(const std::string& path, const Stamp& current);

private:
    struct Entry {
        FolderMap::iterator folder;
        bool single_component_names;  // checked once, while the names are fresh in memory
    };

    LibraryIndex index_;
    std::size_t folder_count_;
    // The stored paths as written; a path spelled otherwise falls back to
    // the component-wise search of the map.
    std::unordered_map<std::string_view, Entry> by_path_;
};

// True when `counts` break a limit of the File Index: more than 5,000,000
// file names or more than 500,000 folders.
bool exceeds_index_limits(const IndexProgress& counts);

// True when `stored` may stand in for reading the folder again: both stamps
// carry a modification time, they are equal, and every stored name is
// exactly one ordinary path component.
bool may_reuse_listing(const Folder& stored, const Stamp& current);

// The two halves of may_reuse_listing.
bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current);
bool has_single_component_names(const Folder& stored);

// Takes the last pending folder and visits it; returns false when it was
// visited before (it is dropped without counting it again). Listings are
// reused from `stored` when given; a stamp is stored as settled_stamp makes
// it, judged by `clock`. Failures: those of folder_stamp and
// read_folder_listing, and "The File Index is too large. ..." when the
// counts break a limit. `walk.pending` must not be empty.
std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, StoredListings* stored, IndexClock& clock,
                                                   const BetweenStamps& between_stamps = {});

}  // namespace cinderwick
