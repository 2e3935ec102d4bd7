// The stamp check of a refresh, started while the index file is still being
// scanned: the scan hands over each folder record as it makes it, the tree
// of the records (stored_tree.h) is built as they come, and the workers of a
// StampCheck take their stamps meanwhile. On two cores the check then runs
// beside the scan instead of after it.
//
// The check reads the scan's records where they lie, so the scan must keep
// them in place: it abandons the check before its table would move, and
// gives the check the finished index to hold until the workers are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_index/store/scan_observer.h"
#include "library_index/store/stored_index.h"
#include "library_index/store/stored_tree.h"
#include "library_index/walk/stamp_check.h"

namespace cinderwick {

class EarlyStampCheck final : public ScanObserver {
public:
    // For a refresh of `roots` (which must outlive the check) with
    // `workers` as StampCheck has them.
    EarlyStampCheck(const std::vector<std::string>& roots, std::size_t workers) : roots_(roots), workers_(workers) {}

    // --- For a scan (a later scan starts over) ---
    // The scan's table has room for `capacity` records at `records`, of
    // which about `expected` will be used.
    void start(const StoredFolder* records, std::size_t capacity, std::size_t expected) override;
    // The scan made the next record, with its list of subfolders; both stay
    // in place.
    void scanned(const StoredFolder& record, std::string_view children) override;
    // The scan gives up, or its records are about to move: the workers stop
    // and are joined (and a held index is let go).
    void abandon() override;
    // The scan is complete and its records are in `index` now.
    void hold(std::shared_ptr<const StoredIndex> index) override;

    // --- For the refresh ---
    // True when the check runs on `index`.
    bool checks(const StoredIndex& index) const { return check_ && held_.get() == &index; }
    // The tree and every stamp (as check_stored_tree gives them), the
    // calling thread taking its share; nothing when the records are not
    // the tree or `keep_going` said no. Called once, when checks() is true.
    std::optional<CheckedTree> finish(const std::function<bool()>& keep_going);

private:
    const std::vector<std::string>& roots_;
    std::size_t workers_;
    std::uint32_t count_ = 0;  // records scanned
    std::shared_ptr<const StoredIndex> held_;
    std::optional<StoredTreeBuilder> builder_;
    // Last, so that it is destroyed first: its workers read what the
    // members above hold.
    std::optional<StampCheck> check_;
};

}  // namespace cinderwick
