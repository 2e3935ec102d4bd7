// Loading the index file lean: it is read through a window that slides
// forward, each folder member scanned by the compact scan, and only the
// paths and the lists of subfolders are copied out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library_index/compact_scan.h"
#include "library_index/stored_index.h"
#include "support/file_io.h"

namespace cinderwick {
namespace {

// What one read takes in: small enough that the window's pages stay few
// (each first touch of a page is a fault).
constexpr std::size_t kPiece = 256 << 10;
// About the share of an index file that paths and lists of subfolders take
// (one in ten bytes in a library of shows); reserved, not touched, up front.
constexpr std::size_t kKeptShare = 8;

StampTime modification_time(const struct stat& info) {
    return StampTime{static_cast<std::uint64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The file seen through a window: bytes [base, base + size) of it.
class FileWindow {
public:
    explicit FileWindow(int fd) : fd_(fd) { data_.reserve(2 * kPiece); }

    std::string_view text() const { return data_; }
    std::uint64_t base() const { return base_; }
    // The window reaches the end of the file.
    bool whole_rest() const { return at_end_; }

    // Drops the bytes before `keep` and reads at least as many again as
    // are kept (and at least kPiece). False on a read error or past the
    // size limit of an index file.
    bool advance(std::size_t keep) {
        data_.erase(0, keep);
        base_ += keep;
        const std::size_t kept = data_.size();
        const std::size_t wanted = std::max(kPiece, kept);
        std::expected<std::size_t, int> got;
        data_.resize_and_overwrite(kept + wanted, [&](char* data, std::size_t) {
            got = read_at(fd_, data + kept, wanted, base_ + kept);
            return kept + got.value_or(0);
        });
        if (!got) return false;
        at_end_ = *got < wanted;
        return base_ + data_.size() <= kIndexFileLimit;
    }

private:
    int fd_;
    std::string data_;
    std::uint64_t base_ = 0;
    bool at_end_ = false;
};

// The scan of one file through its window.
class LeanScan {
public:
    // `length`: the file's length, for reserving room up front.
    LeanScan(int fd, std::uint64_t length) : window_(fd) {
        table_.folders.reserve(length / CompactScan::kBytesPerFolder);
        table_.members.reserve(table_.folders.capacity());
        paths_.reserve(table_.folders.capacity());
        kept_.reserve(length / kKeptShare);
    }

    std::optional<IndexTable> table() {
        if (!window_.advance(0)) return std::nullopt;
        table_.canonical = true;
        if (!scan([&](CompactScan& scan) { return scan.header(table_); })) return std::nullopt;
        if (!next_byte()) return std::nullopt;
        if (window_.text()[at_] == '}') {
            ++at_;
        } else if (!members()) {
            return std::nullopt;
        }
        while (!window_.whole_rest()) {
            if (!window_.advance(at_)) return std::nullopt;
            at_ = 0;
        }
        if (!CompactScan(window_.text(), at_).ending()) return std::nullopt;
        // The paths view the finished text.
        const std::string_view text = kept_;
        for (std::size_t i = 0; i < table_.folders.size(); ++i) {
            table_.folders[i].path = text.substr(paths_[i].offset, paths_[i].length);
        }
        return std::move(table_);
    }

    std::string take_text() { return std::move(kept_); }

private:
    // Runs `step` from `at_`, with more of the file whenever it fails
    // before the window reaches the end of the file.
    template <typename Step>
    bool scan(Step&& step) {
        for (;;) {
            CompactScan scan(window_.text(), at_);
            if (step(scan)) {
                scanned_from_ = at_;
                at_ = scan.at();
                return true;
            }
            if (window_.whole_rest() || !window_.advance(at_)) return false;
            at_ = 0;
        }
    }

    // The byte at `at_` is in the window; false at the end of the file.
    bool next_byte() {
        while (at_ == window_.text().size()) {
            if (window_.whole_rest() || !window_.advance(at_)) return false;
            at_ = 0;
        }
        return true;
    }

    // The folder members, through the closing brace of the folders object.
    bool members() {
        for (;;) {
            StoredFolder record;
            const auto previous = paths_.empty() ? std::nullopt
                                                 : std::optional<std::string_view>(std::string_view(kept_).substr(
                                                       paths_.back().offset, paths_.back().length));
            if (!scan([&](CompactScan& scan) { return scan.member(record, previous); })) return false;
            keep(record);
            if (!next_byte()) return false;
            const char next = window_.text()[at_++];
            if (next == '}') return true;
            if (next != ',') return false;
        }
    }

    // Copies the path and the list of subfolders of `record`, the member
    // just scanned, out of the window.
    void keep(StoredFolder record) {
        const std::string_view text = window_.text();
        const auto offset = [](std::uint64_t at) { return static_cast<std::uint32_t>(at); };
        paths_.push_back(TextSpan{offset(kept_.size()), offset(record.path.size())});
        kept_.append(record.path);
        const TextSpan children{offset(kept_.size()), record.children.length};
        kept_.append(text.substr(record.children.offset, record.children.length));
        record.children = children;
        record.files.offset = offset(window_.base() + record.files.offset);
        record.path = {};
        table_.folders.push_back(record);
        table_.members.push_back(TextSpan{offset(window_.base() + scanned_from_), offset(at_ - scanned_from_)});
    }

    FileWindow window_;
    std::size_t at_ = 0;
    std::size_t scanned_from_ = 0;  // where the last successful step started
    IndexTable table_;
    std::string kept_;             // the paths and the lists of subfolders
    std::vector<TextSpan> paths_;  // each folder's path in `kept_`
};

}  // namespace

std::shared_ptr<const StoredSource> StoredSource::adopt(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const StoredSource>(
        new StoredSource(fd, static_cast<std::uint64_t>(info.st_size), modification_time(info)));
}

StoredSource::~StoredSource() { ::close(fd_); }

bool StoredSource::unchanged() const {
    struct stat info{};
    return ::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == length_ &&
           modification_time(info) == modified_;
}

bool StoredSource::copy(std::uint64_t offset, std::uint64_t length,
                        const std::function<void(std::string_view)>& out) const {
    if (!unchanged() || offset + length > length_) return false;
    std::string piece(std::min<std::uint64_t>(length, kPiece), '\0');
    while (length > 0) {
        const std::size_t wanted = std::min<std::uint64_t>(length, piece.size());
        const auto got = read_at(fd_, piece.data(), wanted, offset);
        if (!got || *got != wanted) return false;
        out(std::string_view(piece).substr(0, wanted));
        offset += wanted;
        length -= wanted;
    }
    return true;
}

std::shared_ptr<const StoredIndex> load_lean_stored_index(const std::string& index_path) {
    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto source = StoredSource::adopt(fd);
    if (!source) return nullptr;
    LeanScan scan(source->fd(), source->length());
    auto table = scan.table();
    if (!table || table->version != LibraryIndex::kVersion || !source->unchanged()) return nullptr;
    return std::make_shared<const StoredIndex>(
        StoredIndex{RecordBytes::holding(scan.take_text()), std::move(*table), std::move(source)});
}

}  // namespace cinderwick
