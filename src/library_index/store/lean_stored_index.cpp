// Loading the index file lean: it is read through a window that slides
// forward, each folder member scanned by the compact scan, and only the
// paths and the lists of subfolders are copied out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library_index/store/compact_scan.h"
#include "library_index/store/scan_observer.h"
#include "library_index/store/stored_index.h"
#include "support/file_io.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// What one read takes in: small enough that the window's pages stay few
// (each first touch of a page is a fault).
constexpr std::size_t kPiece = 256 << 10;
// Room for the kept bytes of any file, past the string's own inner storage
// (which would move with it).
constexpr std::uint64_t kSmallestReservation = 64;
// From this length on, the reservations take whole large pages (2 MiB).
constexpr std::uint64_t kLargeIndex = 8 << 20;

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
    // `length`: the file's length, for reserving room up front. `early`,
    // when given, is handed each record as it is made.
    LeanScan(int fd, std::uint64_t length, ScanObserver* early) : window_(fd), early_(early) {
        // Room for as many records as the file can hold, so that the table
        // stays in place while an early check reads it; the part left
        // unused is never touched, so it costs address space only.
        table_.folders.reserve(length / CompactScan::kSmallestMember + 1);
        table_.members.reserve(table_.folders.capacity());
        // What is kept are distinct parts of the file, so they fit, and the
        // paths and lists stay in place while the table views them.
        kept_.reserve(std::max<std::uint64_t>(length, kSmallestReservation));
        // Filled at first touch, a page fault per 4 KiB page: a third of
        // the scan's time for a large index, unless large pages serve.
        if (length >= kLargeIndex) {
            prefer_large_pages(table_.folders.data(), table_.folders.capacity() * sizeof(StoredFolder));
            prefer_large_pages(kept_.data(), kept_.capacity());
        }
        if (early_ != nullptr) {
            early_->start(table_.folders.data(), table_.folders.capacity(), length / CompactScan::kBytesPerFolder);
        }
    }

    LeanScan(const LeanScan&) = delete;
    LeanScan& operator=(const LeanScan&) = delete;
    // A check not handed over stops before the records it reads are gone.
    ~LeanScan() {
        if (early_ != nullptr) early_->abandon();
    }

    // The lean index of the file `source` holds open, or nothing.
    std::shared_ptr<const StoredIndex> index(std::shared_ptr<const StoredSource> source) {
        if (!scan_whole() || table_.version != LibraryIndex::kVersion || !source->unchanged()) return nullptr;
        auto index = std::make_shared<const StoredIndex>(
            StoredIndex{RecordBytes::holding(std::move(kept_)), std::move(table_), std::move(source)});
        if (early_ != nullptr) {
            early_->hold(index);
            early_ = nullptr;
        }
        return index;
    }

private:
    bool scan_whole() {
        if (!window_.advance(0)) return false;
        table_.canonical = true;
        if (!scan([&](CompactScan& scan) { return scan.header(table_); })) return false;
        if (!next_byte()) return false;
        if (window_.text()[at_] == '}') {
            ++at_;
        } else if (!members()) {
            return false;
        }
        while (!window_.whole_rest()) {
            if (!window_.advance(at_)) return false;
            at_ = 0;
        }
        return CompactScan(window_.text(), at_).ending();
    }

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
            const auto previous =
                table_.folders.empty() ? std::nullopt : std::optional<std::string_view>(table_.folders.back().path);
            if (!scan([&](CompactScan& scan) { return scan.member(record, previous); }) || !keep(record)) {
                return false;
            }
            if (!next_byte()) return false;
            const char next = window_.text()[at_++];
            if (next == '}') return true;
            if (next != ',') return false;
        }
    }

    // Copies the path and the list of subfolders of `record`, the member
    // just scanned, out of the window; false when they do not fit (the file
    // grew while it was read).
    bool keep(StoredFolder record) {
        const std::string_view text = window_.text();
        if (record.path.size() + record.children.length > kept_.capacity() - kept_.size()) return false;
        const auto offset = [](std::uint64_t at) { return static_cast<std::uint32_t>(at); };
        const std::size_t path_at = kept_.size();
        kept_.append(record.path);
        record.path = std::string_view(kept_).substr(path_at, record.path.size());
        const TextSpan children{offset(kept_.size()), record.children.length};
        kept_.append(text.substr(record.children.offset, record.children.length));
        record.children = children;
        record.files.offset = offset(window_.base() + record.files.offset);
        if (early_ != nullptr && table_.folders.size() == table_.folders.capacity()) early_->abandon();
        table_.folders.push_back(record);
        table_.members.push_back(TextSpan{offset(window_.base() + scanned_from_), offset(at_ - scanned_from_)});
        if (early_ != nullptr)
            early_->scanned(table_.folders.back(), std::string_view(kept_).substr(children.offset, children.length));
        return true;
    }

    FileWindow window_;
    std::size_t at_ = 0;
    std::size_t scanned_from_ = 0;  // where the last successful step started
    IndexTable table_;
    std::string kept_;  // the paths and the lists of subfolders
    ScanObserver* early_;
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

bool StoredSource::read(std::uint64_t offset, std::uint64_t length, std::string& bytes) const {
    if (!unchanged() || offset + length > length_) return false;
    std::expected<std::size_t, int> got;
    // The size handed to the operation may be the capacity, larger than asked.
    bytes.resize_and_overwrite(length, [&](char* data, std::size_t) {
        got = read_at(fd_, data, length, offset);
        return got.value_or(0);
    });
    return got && *got == length;
}

std::shared_ptr<const StoredIndex> load_lean_stored_index(const std::string& index_path, ScanObserver* early) {
    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto source = StoredSource::adopt(fd);
    if (!source) return nullptr;
    LeanScan scan(source->fd(), source->length(), early);
    return scan.index(std::move(source));
}

}  // namespace cinderwick
