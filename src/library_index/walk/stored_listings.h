// The index found when a preparation started, as the walk consults it:
// which stored listings still hold for the folders it visits.
//
// Everything here is read-only once constructed, so several threads may
// ask at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library_index/store/index_records.h"
#include "library_index/store/stored_index.h"

namespace cinderwick {

// True when both stamps carry a modification time and are equal.
bool stamps_prove_unchanged(const Stamp& stored, const Stamp& current);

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

    // True when the `stored` stamp proves a folder unchanged that now has
    // the stamp `current`: both carry a modification time and are equal,
    // but for a stored device that now has another number (a drive mounted
    // again), and folder times on that device follow every change of a
    // folder's entries (folder_times_follow_changes). Each stored device is
    // judged by the first stored folder on it, which must still be there
    // with its stored stamp but for the device number; at most 16 devices
    // are judged, folders on any further one are read again.
    bool proves_unchanged(const Stamp& stored, const Stamp& current) const;

    // The record of `path` when its listing may be reused with `current`:
    // proves_unchanged, and every stored name is exactly one ordinary path
    // component. Otherwise null.
    // `parent` is the record of the folder's parent when it was reused.
    const StoredFolder* reusable(const std::string& path, const Stamp& current, const StoredFolder* parent) const;

private:
    const StoredFolder* locate(std::string_view path, const StoredFolder* parent) const;

    std::shared_ptr<const StoredIndex> index_;
    // For each record, the index of the first record after the ones below
    // it, so that the records of a folder's subfolders are found by hopping
    // from one to the next.
    std::vector<std::uint32_t> subtree_end_;
    // Each device of the stored folders: its number now, and whether its
    // folder times may be trusted.
    struct Device {
        std::uint64_t stored;
        std::uint64_t now;
        bool follows;
    };
    static std::vector<Device> judge_devices(const std::vector<StoredFolder>& folders);
    std::vector<Device> devices_;
};

}  // namespace cinderwick
