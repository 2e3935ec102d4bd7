// What a scan of the index file tells whoever watches it make the table of
// folder records (the early stamp check of a refresh is one such watcher).
//
// The scan keeps the records it has reported in place until it calls
// abandon() or hold(): a watcher may read them where they lie meanwhile.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "library_index/store/stored_index.h"

namespace cinderwick {

class ScanObserver {
public:
    // The scan's table has room for `capacity` records at `records`, of
    // which about `expected` will be used; a later start() starts over.
    virtual void start(const StoredFolder* records, std::size_t capacity, std::size_t expected) = 0;
    // The scan made the next record, with its list of subfolders; both stay
    // in place.
    virtual void scanned(const StoredFolder& record, std::string_view children) = 0;
    // The scan gives up, or its records are about to move.
    virtual void abandon() = 0;
    // The scan is complete and its records are in `index` now.
    virtual void hold(std::shared_ptr<const StoredIndex> index) = 0;

protected:
    ~ScanObserver() = default;
};

}  // namespace cinderwick
