#include "library_index/store/lean_pieces.h"

#include <algorithm>
#include <system_error>

#include "library_index/store/windowed_scan.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// The end of one folder member and the comma before the next: the close of
// its list of subfolders and of the member. In a file the compact scan
// takes, a quote never lies inside a string, so what follows is a member's
// opening quote, or a name ending in "]}," closes there and the guess is
// wrong (the scan in order then passes the piece by).
constexpr std::string_view kBetweenMembers = "]},";

// The least a piece should hold, so that a thread's start pays off, and the
// processors left to the early stamp check for each piece's thread.
constexpr std::uint64_t kLeastPiece = std::uint64_t{4} << 20;
constexpr std::size_t kCoresPerPiece = 3;

std::uint32_t offset(std::uint64_t at) { return static_cast<std::uint32_t>(at); }

// Scans `piece` from its guessed start to the first member that starts at
// or after `until`, or to the end of the folders.
void scan_piece(int fd, LeanPiece& piece) {
    WindowedScan file(fd);
    if (!file.seek(piece.from) || !file.skip_past(kBetweenMembers)) return;
    piece.start = file.position();
    // Room for all a piece can hold, taken once (what is never touched
    // costs address space only), and given back whole when the piece goes.
    const std::uint64_t span = piece.until - piece.from;
    piece.records.reserve(span / CompactScan::kSmallestMember + 1);
    piece.paths.reserve(piece.records.capacity());
    piece.members.reserve(piece.records.capacity());
    piece.kept.reserve(span);
    for (;;) {
        StoredFolder record;
        std::string_view children;
        TextSpan member;
        std::optional<std::string_view> previous;
        if (!piece.paths.empty()) {
            previous = std::string_view(piece.kept).substr(piece.paths.back().offset, piece.paths.back().length);
        }
        if (!file.member(record, previous, children, member)) return;
        piece.paths.push_back(TextSpan{offset(piece.kept.size()), offset(record.path.size())});
        piece.kept.append(record.path);
        record.path = {};
        record.children.offset = offset(piece.kept.size());
        piece.kept.append(children);
        piece.records.push_back(record);
        piece.members.push_back(member);
        piece.stop = file.position();
        char next = 0;
        if (!file.take_byte(next) || (next != ',' && next != '}')) return;
        if (next == '}' || file.position() >= piece.until) {
            piece.whole = true;
            return;
        }
    }
}

}  // namespace

LeanPieces::LeanPieces(int fd, std::uint64_t length, std::size_t count) {
    if (count < 2) return;
    pieces_.resize(count);
    threads_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        pieces_[k].from = length * k / count;
        pieces_[k].until = length * (k + 1) / count;
    }
    for (std::size_t k = 1; k < count; ++k) {
        try {
            threads_[k] = std::thread([this, fd, k] { scan_piece(fd, pieces_[k]); });
        } catch (const std::system_error&) {
            break;  // the scan in order reads the pieces that have no thread
        }
    }
}

LeanPieces::~LeanPieces() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

const LeanPiece* LeanPieces::reached(std::uint64_t at) {
    for (; next_ < pieces_.size(); ++next_) {
        LeanPiece& piece = pieces_[next_];
        if (at < piece.from) return nullptr;
        if (threads_[next_].joinable()) threads_[next_].join();
        if (piece.start && at <= *piece.start) {
            if (at < *piece.start || !piece.whole || piece.records.empty()) return nullptr;
            return &pieces_[next_++];
        }
    }
    return nullptr;
}

std::size_t LeanPieces::count_for(std::uint64_t length) {
    return std::max<std::size_t>(1, std::min<std::uint64_t>(available_cores() / kCoresPerPiece, length / kLeastPiece));
}

}  // namespace cinderwick
