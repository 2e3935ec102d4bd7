#include "library_index/store/windowed_scan.h"

#include <algorithm>

#include "library_index/store/index_files.h"
#include "support/file_io.h"

namespace cinderwick {
namespace {

// What one read takes in: small enough that the window's pages stay few
// (each first touch of a page is a fault).
constexpr std::size_t kPiece = 256 << 10;

}  // namespace

WindowedScan::WindowedScan(int fd) : fd_(fd) { data_.reserve(2 * kPiece); }

bool WindowedScan::seek(std::uint64_t offset) {
    data_.clear();
    base_ = offset;
    at_ = 0;
    at_end_ = false;
    return advance(0);
}

bool WindowedScan::advance(std::size_t keep) {
    data_.erase(0, keep);
    base_ += keep;
    const std::size_t kept = data_.size();
    const std::size_t wanted = std::max(kPiece, kept);
    std::expected<std::size_t, int> got;
    // The size handed to the operation may be the capacity, larger than asked.
    data_.resize_and_overwrite(kept + wanted, [&](char* data, std::size_t) {
        got = read_at(fd_, data + kept, wanted, base_ + kept);
        return kept + got.value_or(0);
    });
    if (!got) return false;
    at_end_ = *got < wanted;
    return base_ + data_.size() <= kIndexFileLimit;
}

bool WindowedScan::member(StoredFolder& record, std::optional<std::string_view> previous, std::string_view& children,
                          TextSpan& member) {
    const std::uint64_t begun = position();
    if (!scan([&](CompactScan& scan) { return scan.member(record, previous); })) return false;
    // The step's spans are offsets in the window, which still holds them.
    children = text().substr(record.children.offset, record.children.length);
    record.files.offset = static_cast<std::uint32_t>(base_ + record.files.offset);
    member = TextSpan{static_cast<std::uint32_t>(begun), static_cast<std::uint32_t>(position() - begun)};
    return true;
}

bool WindowedScan::peek_byte(char& byte) {
    while (at_ == data_.size()) {
        if (at_end_ || !advance(at_)) return false;
        at_ = 0;
    }
    byte = data_[at_];
    return true;
}

bool WindowedScan::take_byte(char& byte) {
    if (!peek_byte(byte)) return false;
    ++at_;
    return true;
}

bool WindowedScan::skip_past(std::string_view pattern) {
    for (;;) {
        const std::size_t found = text().find(pattern, at_);
        if (found != std::string_view::npos) {
            at_ = found + pattern.size();
            return true;
        }
        // Keep what could be the start of a match cut by the window's end.
        const std::size_t keep = data_.size() - std::min(data_.size() - at_, pattern.size() - 1);
        if (at_end_ || !advance(keep)) return false;
        at_ = 0;
    }
}

bool WindowedScan::ending() {
    while (!at_end_) {
        if (!advance(at_)) return false;
        at_ = 0;
    }
    return CompactScan(text(), at_).ending();
}

}  // namespace cinderwick
