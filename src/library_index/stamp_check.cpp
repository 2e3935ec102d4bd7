#include "library_index/stamp_check.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "library_index/folder_listing.h"
#include "support/byte_path.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// Records taken by one worker in one go: at most kLargestPiece, and small
// enough that every worker gets several pieces (on a share, many workers
// wait on a few records each).
constexpr std::size_t kLargestPiece = 128;
constexpr std::size_t kPiecesPerWorker = 8;

std::size_t piece_size(std::size_t records, std::size_t workers) {
    return std::clamp<std::size_t>(records / (std::max<std::size_t>(workers, 1) * kPiecesPerWorker), 1, kLargestPiece);
}

// One worker's view: the handles of the folders above the record it takes,
// from the outermost down, reused while its records stay below them.
class StampTaker {
public:
    StampTaker(const IndexTable& table, const StoredTree& tree, std::vector<std::optional<Stamp>>& stamps)
        : folders_(table.folders), tree_(tree), stamps_(stamps) {}

    void take(std::uint32_t record) {
        const std::uint32_t parent = tree_.parent[record];
        if (parent == StoredTree::kRoot) {
            stamps_[record] = folder_stamp_at(AT_FDCWD, c_string(folders_[record].path));
            return;
        }
        const int at = handle_of(parent);
        if (at >= 0) stamps_[record] = folder_stamp_at(at, c_string(final_component(folders_[record].path)));
    }

private:
    struct Held {
        std::uint32_t record;
        FolderHandle handle;  // -1 when the folder could not be opened
    };

    const char* c_string(std::string_view text) {
        buffer_.assign(text);
        return buffer_.c_str();
    }

    // The descriptor of `folder`, opened below the nearest held folder
    // above it; -1 when it cannot be opened.
    int handle_of(std::uint32_t folder) {
        while (!held_.empty() && !tree_.holds(held_.back().record, folder)) held_.pop_back();
        std::vector<std::uint32_t> missing;  // from `folder` upwards
        for (std::uint32_t at = folder; held_.empty() || held_.back().record != at; at = tree_.parent[at]) {
            missing.push_back(at);
            if (tree_.parent[at] == StoredTree::kRoot) break;
        }
        for (auto below = missing.rbegin(); below != missing.rend(); ++below) {
            int fd = -1;
            if (held_.empty()) {
                fd = open_folder_handle(AT_FDCWD, c_string(folders_[*below].path));
            } else if (const int above = held_.back().handle.fd(); above >= 0) {
                fd = open_folder_handle(above, c_string(final_component(folders_[*below].path)));
            }
            held_.push_back(Held{*below, FolderHandle(fd)});
        }
        return held_.back().handle.fd();
    }

    const std::vector<StoredFolder>& folders_;
    const StoredTree& tree_;
    std::vector<std::optional<Stamp>>& stamps_;
    std::vector<Held> held_;
    std::string buffer_;
};

}  // namespace

std::optional<std::vector<std::optional<Stamp>>> check_stored_stamps(const IndexTable& table, const StoredTree& tree,
                                                                     std::size_t workers,
                                                                     const std::function<bool()>& keep_going) {
    const std::size_t count = table.folders.size();
    std::vector<std::optional<Stamp>> stamps(count);
    const std::size_t piece = piece_size(count, workers);
    std::atomic<std::size_t> next_piece{0};
    std::atomic<bool> stopped{false};
    // Takes one piece; false when none is left.
    const auto take_piece = [&](StampTaker& taker) {
        const std::size_t start = next_piece.fetch_add(piece, std::memory_order_relaxed);
        if (start >= count) return false;
        for (std::size_t record = start; record < std::min(count, start + piece); ++record) {
            taker.take(static_cast<std::uint32_t>(record));
        }
        return true;
    };

    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(workers, (count + piece - 1) / piece);
    while (helpers.size() + 1 < wanted) {
        try {
            helpers.emplace_back([&] {
                StampTaker taker(table, tree, stamps);
                while (!stopped.load(std::memory_order_relaxed) && take_piece(taker)) {
                }
            });
        } catch (const std::system_error&) {
            break;  // the threads there are, or this one alone, take the rest
        }
    }
    StampTaker taker(table, tree, stamps);
    for (;;) {
        if (!keep_going()) {
            stopped = true;
            break;
        }
        if (!take_piece(taker)) break;
    }
    for (std::thread& helper : helpers) helper.join();
    if (stopped) return std::nullopt;
    return stamps;
}

}  // namespace cinderwick
