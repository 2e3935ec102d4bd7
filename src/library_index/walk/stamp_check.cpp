#include "library_index/walk/stamp_check.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "library_index/walk/folder_listing.h"
#include "support/byte_path.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// Records taken by one worker in one go: at most kLargestPiece, and small
// enough that every worker gets several pieces (on a share, many workers
// wait on a few records each).
constexpr std::size_t kLargestPiece = 128;
constexpr std::size_t kPiecesPerWorker = 8;

// Helpers at the start of a check whose records are still coming in, and
// how many pieces each thread may leave waiting before the pool grows.
constexpr std::size_t kFirstHelpers = 1;
constexpr std::size_t kPiecesBehind = 2;

std::uint32_t piece_size(std::size_t records, std::size_t workers) {
    return static_cast<std::uint32_t>(
        std::clamp<std::size_t>(records / (std::max<std::size_t>(workers, 1) * kPiecesPerWorker), 1, kLargestPiece));
}

// One thread's view: the handles of the folders above the record it takes,
// from the outermost down, reused while its records stay below them.
class StampTaker {
public:
    StampTaker(const StoredFolder* records, const std::uint32_t* parents) : records_(records), parents_(parents) {}

    std::optional<Stamp> take(std::uint32_t record) {
        const std::uint32_t parent = parents_[record];
        // A root, or a folder below a hole: by its path.
        if (!StoredTree::is_record(parent)) return folder_stamp_at(AT_FDCWD, c_string(records_[record].path));
        const int at = handle_of(parent);
        if (at < 0) return std::nullopt;
        return folder_stamp_at(at, c_string(final_component(records_[record].path)));
    }

private:
    struct Held {
        std::uint32_t record;
        OwnedFd handle;  // -1 when the folder could not be opened
    };

    const char* c_string(std::string_view text) {
        buffer_.assign(text);
        return buffer_.c_str();
    }

    // The descriptor of `folder`, opened below the nearest held folder
    // above it; -1 when it cannot be opened.
    int handle_of(std::uint32_t folder) {
        // From `folder` upwards to the nearest held folder, whose held
        // descendants are dropped; to a root when none is held.
        missing_.clear();
        for (std::uint32_t at = folder;; at = parents_[at]) {
            const auto held = std::find_if(held_.rbegin(), held_.rend(), [&](const Held& h) { return h.record == at; });
            if (held != held_.rend()) {
                held_.erase(held.base(), held_.end());
                break;
            }
            missing_.push_back(at);
            if (!StoredTree::is_record(parents_[at])) {
                held_.clear();
                break;
            }
        }
        for (auto below = missing_.rbegin(); below != missing_.rend(); ++below) {
            int fd = -1;
            if (held_.empty()) {
                fd = open_folder_handle(AT_FDCWD, c_string(records_[*below].path));
            } else if (const int above = held_.back().handle.get(); above >= 0) {
                fd = open_folder_handle(above, c_string(final_component(records_[*below].path)));
            }
            held_.push_back(Held{*below, OwnedFd(fd)});
        }
        return held_.back().handle.get();
    }

    const StoredFolder* records_;
    const std::uint32_t* parents_;
    std::vector<Held> held_;
    std::vector<std::uint32_t> missing_;  // from a folder upwards
    std::string buffer_;
};

}  // namespace

StampCheck::StampCheck(const StoredFolder* records, const std::uint32_t* parents, std::size_t expected,
                       std::size_t workers, std::uint32_t published)
    : records_(records),
      parents_(parents),
      piece_size_(piece_size(expected, workers)),
      most_helpers_(std::max<std::size_t>(1, std::min(workers, (expected + piece_size_ - 1) / piece_size_)) - 1),
      published_(published) {
    taken_.resize(most_helpers_ + 1);
    start_helpers(published > 0 ? pieces_in(published) : kFirstHelpers);
}

void StampCheck::start_helpers(std::size_t wanted) {
    wanted = std::min(wanted, most_helpers_);
    while (helpers_.size() < wanted && !helpers_refused_) {
        const std::size_t helper = helpers_.size() + 1;
        try {
            helpers_.emplace_back([this, helper] {
                work(taken_[helper], nullptr);
                hand_over(taken_[helper]);
            });
        } catch (const std::system_error&) {
            helpers_refused_ = true;  // the threads there are, or the calling thread alone, take the rest
        }
    }
}

StampCheck::~StampCheck() {
    stop();
    for (std::thread& helper : helpers_) helper.join();
}

void StampCheck::publish(std::uint32_t count) {
    published_.store(count, std::memory_order_seq_cst);
    // Each running thread may keep about kPiecesBehind pieces waiting;
    // beyond that the pool is too small for the stamps' cost.
    const std::uint32_t waiting = count - std::min(count, next_.load(std::memory_order_relaxed));
    const std::size_t wanted = pieces_in(waiting) / kPiecesBehind;
    if (wanted > helpers_.size() + 1) start_helpers(wanted - 1);
    wake_one();
}

void StampCheck::wake_one() {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    // Taking the lock orders this wake-up after a sleeper's last look at
    // the flags.
    {
        const std::scoped_lock lock(mutex_);
    }
    more_.notify_one();
}

void StampCheck::seal() {
    {
        const std::scoped_lock lock(mutex_);
        complete_ = true;
    }
    more_.notify_all();
}

std::optional<CheckedStamps> StampCheck::finish(const std::function<bool()>& keep_going) {
    seal();
    // Nothing else runs now: a helper for each piece left.
    const std::uint32_t published = published_.load();
    start_helpers(pieces_in(published - std::min(published, next_.load())));
    work(taken_[0], &keep_going);
    hand_over(taken_[0]);
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
    if (stopped_) return std::nullopt;
    return std::move(stamps_);
}

void StampCheck::hand_over(std::vector<Piece>& taken) {
    {
        const std::scoped_lock lock(mutex_);
        if (stopped_) return;
        // Sealed, so every record is published: the first thread here
        // makes room for all of them.
        if (!gathering_) {
            stamps_.resize(published_.load());
            gathering_ = true;
        }
    }
    for (Piece& piece : taken) std::move(piece.stamps.begin(), piece.stamps.end(), stamps_.begin() + piece.start);
}

std::optional<StampCheck::Claim> StampCheck::try_claim() {
    std::uint32_t start = next_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t published = published_.load(std::memory_order_acquire);
        if (start >= published) return std::nullopt;
        const std::uint32_t end = std::min(published, start + piece_size_);
        if (next_.compare_exchange_weak(start, end, std::memory_order_relaxed)) {
            // More is left: the next sleeper takes it.
            if (end < published) wake_one();
            return Claim{start, end};
        }
    }
}

std::optional<StampCheck::Claim> StampCheck::claim() {
    for (;;) {
        if (stopped_.load(std::memory_order_relaxed)) return std::nullopt;
        if (auto claimed = try_claim()) return claimed;
        if (complete_.load(std::memory_order_acquire)) {
            // Nothing comes after the last record; one last look, since a
            // publication may have come just before.
            return stopped_ ? std::nullopt : try_claim();
        }
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        more_.wait(lock,
                   [&] { return stopped_ || complete_ || next_.load(std::memory_order_relaxed) < published_.load(); });
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void StampCheck::work(std::vector<Piece>& taken, const std::function<bool()>* keep_going) {
    StampTaker taker(records_, parents_);
    for (;;) {
        if (keep_going != nullptr && !(*keep_going)()) {
            stop();
            return;
        }
        const auto claimed = claim();
        if (!claimed) return;
        Piece& piece = taken.emplace_back(Piece{claimed->start, {}});
        piece.stamps.reserve(claimed->end - claimed->start);
        for (std::uint32_t record = claimed->start; record < claimed->end; ++record) {
            if (stopped_.load(std::memory_order_relaxed)) return;
            piece.stamps.push_back(taker.take(record));
        }
    }
}

void StampCheck::stop() {
    {
        const std::scoped_lock lock(mutex_);
        stopped_ = true;
    }
    more_.notify_all();
}

std::optional<CheckedTree> check_stored_tree(const StoredIndex& index, const std::vector<std::string>& roots,
                                             std::size_t workers, const std::function<bool()>& keep_going) {
    auto tree = stored_tree(index.table, index.text(), roots);
    if (!tree) return std::nullopt;
    const std::vector<StoredFolder>& records = index.table.folders;
    // Every record is there before the workers start: none waits.
    StampCheck check(records.data(), tree->parent.data(), records.size(), workers,
                     static_cast<std::uint32_t>(records.size()));
    auto stamps = check.finish(keep_going);
    if (!stamps) return std::nullopt;
    return CheckedTree{std::move(*tree), std::move(*stamps)};
}

}  // namespace cinderwick
