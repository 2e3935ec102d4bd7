#include "library_index/walk/early_stamp_check.h"

namespace cinderwick {
namespace {

// How many records the scan makes between two hand-overs to the workers:
// enough for several pieces each, so that a hand-over is rare beside the
// stamps it brings.
constexpr std::uint32_t kRecordsPerHandOver = 1024;

}  // namespace

void EarlyStampCheck::start(const StoredFolder* records, std::size_t capacity, std::size_t expected) {
    abandon();
    count_ = 0;
    builder_.emplace(roots_, capacity);
    check_.emplace(records, builder_->parents().data(), expected, workers_);
}

void EarlyStampCheck::scanned(const StoredFolder& record, std::string_view children) {
    if (!check_) return;
    if (!builder_->add(record, children)) {
        abandon();  // the walk decides about such a table
        return;
    }
    if (++count_ % kRecordsPerHandOver == 0) check_->publish(count_);
}

void EarlyStampCheck::abandon() {
    check_.reset();
    builder_.reset();
    held_.reset();
}

void EarlyStampCheck::hold(std::shared_ptr<const StoredIndex> index) {
    if (!check_) return;
    held_ = std::move(index);
    check_->publish(count_);
    check_->seal();
}

std::optional<CheckedTree> EarlyStampCheck::finish(const std::function<bool()>& keep_going) {
    // The workers go on reading the parents, which the tree takes over in
    // place, until the check is finished.
    auto tree = builder_->finish();
    std::optional<CheckedStamps> stamps;
    if (tree) stamps = check_->finish(keep_going);
    abandon();
    if (!stamps) return std::nullopt;
    return CheckedTree{std::move(*tree), std::move(*stamps)};
}

}  // namespace cinderwick
