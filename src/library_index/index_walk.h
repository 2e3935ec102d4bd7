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

#include "library_index/folder_listing.h"
#include "library_index/index_clock.h"
#include "library_index/index_records.h"
#include "library_index/stored_index.h"

namespace cinderwick {

// One folder of the index being built: its listing as read now (or as a
// resumed preparation stored it), or reused from the stored index, whose
// bytes then still hold its names.
struct WalkedFolder {
    Folder listing;                        // only the stamp when `stored` is set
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

// The index found when the preparation started, its records looked up by
// path: among the records below the parent's record first (they follow it
// in the table), then by a search of the whole table.
class StoredListings {
public:
    explicit StoredListings(std::shared_ptr<const StoredIndex> index);
    StoredListings(const StoredListings&) = delete;
    StoredListings& operator=(const StoredListings&) = delete;

    const StoredIndex& index() const { return *index_; }
    const std::shared_ptr<const StoredIndex>& shared() const { return index_; }
    const std::vector<std::string>& roots() const { return index_->table.roots; }
    std::size_t folder_count() const { return index_->table.folders.size(); }

    // The record of `path` when its listing may be reused with `current`:
    // both stamps carry a modification time, they are equal, and every
    // stored name is exactly one ordinary path component. Otherwise null.
    // `parent` is the record of the folder's parent when it was reused.
    const StoredFolder* reusable(const std::string& path, const Stamp& current, const StoredFolder* parent) const;

private:
    const StoredFolder* locate(std::string_view path, const StoredFolder* parent) const;

    std::shared_ptr<const StoredIndex> index_;
    // For each record, the index of the first record after the ones below
    // it, so that the records of a folder's subfolders are found by hopping
    // from one to the next.
    std::vector<std::uint32_t> subtree_end_;
};

// True when `counts` break a limit of the File Index: more than 5,000,000
// file names or more than 500,000 folders.
bool exceeds_index_limits(const IndexProgress& counts);

// True when both stamps carry a modification time and are equal.
bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current);

// Takes the last pending folder and visits it; returns false when it was
// visited before (it is dropped without counting it again). Listings are
// reused from `stored` when given; a stamp is stored as settled_stamp makes
// it, judged by `clock`. Failures: those of folder_stamp and
// read_folder_listing, and "The File Index is too large. ..." when the
// counts break a limit. `walk.pending` must not be empty.
[[nodiscard]] std::expected<bool, std::string> visit_next_folder(IndexWalk& walk, StoredListings* stored,
                                                                 IndexClock& clock,
                                                                 const BetweenStamps& between_stamps = {});

}  // namespace cinderwick
