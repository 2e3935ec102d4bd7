// Loading the index file lean: it is read through a window that slides
// forward, each folder member scanned by the compact scan, and only the
// paths and the lists of subfolders are copied out of it. A large file's
// members are scanned in pieces at once besides (lean_pieces.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library_index/store/compact_scan.h"
#include "library_index/store/lean_pieces.h"
#include "library_index/store/scan_observer.h"
#include "library_index/store/stored_index.h"
#include "library_index/store/windowed_scan.h"
#include "support/file_io.h"
#include "support/platform.h"

namespace cinderwick {
namespace {

// What one read of a copy from the file takes in.
constexpr std::size_t kCopyPiece = 256 << 10;
// Room for the kept bytes of any file, past the string's own inner storage
// (which would move with it).
constexpr std::uint64_t kSmallestReservation = 64;
// From this length on, the reservations take whole large pages (2 MiB).
constexpr std::uint64_t kLargeIndex = 8 << 20;

std::uint32_t offset(std::uint64_t at) { return static_cast<std::uint32_t>(at); }

StampTime modification_time(const struct stat& info) {
    return StampTime{static_cast<std::uint64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

// The scan of one file in order, taking the pieces scanned besides where
// it reaches their starts.
class LeanScan {
public:
    // `length`: the file's length, for reserving room up front. `early`,
    // when given, is handed each record as it is made.
    LeanScan(int fd, std::uint64_t length, ScanObserver* early, std::size_t pieces)
        : file_(fd), pieces_(fd, length, pieces), early_(early) {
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
        table_.canonical = true;
        if (!file_.seek(0) || !file_.scan([&](CompactScan& scan) { return scan.header(table_); })) return false;
        char next = 0;
        if (!file_.peek_byte(next)) return false;
        if (next == '}') {
            (void)file_.take_byte(next);
        } else if (!members()) {
            return false;
        }
        return file_.ending();
    }

    // The folder members, through the closing brace of the folders object.
    bool members() {
        for (;;) {
            const LeanPiece* piece = pieces_.reached(file_.position());
            if (piece != nullptr && take(*piece)) {
                if (!file_.seek(piece->stop)) return false;
            } else if (!member()) {
                return false;
            }
            char next = 0;
            if (!file_.take_byte(next)) return false;
            if (next == '}') return true;
            if (next != ',') return false;
        }
    }

    // Scans the member at the position and keeps its path and list of
    // subfolders; false when it is not one or they do not fit (the file
    // grew while it was read).
    bool member() {
        StoredFolder record;
        std::string_view children;
        TextSpan member;
        const auto previous =
            table_.folders.empty() ? std::nullopt : std::optional<std::string_view>(table_.folders.back().path);
        return file_.member(record, previous, children, member) && keep(record, record.path, children, member);
    }

    // Appends the records of `piece`, which starts where the scan stands,
    // when they follow the table's last path and fit; false (and nothing
    // appended) otherwise.
    bool take(const LeanPiece& piece) {
        const std::string_view first(std::string_view(piece.kept).substr(piece.paths[0].offset, piece.paths[0].length));
        if (!table_.folders.empty() && compare_paths(table_.folders.back().path, first) >= 0) return false;
        if (table_.folders.capacity() - table_.folders.size() < piece.records.size() ||
            kept_.capacity() - kept_.size() < piece.kept.size()) {
            return false;
        }
        const std::string_view kept(piece.kept);
        for (std::size_t i = 0; i < piece.records.size(); ++i) {
            const StoredFolder& record = piece.records[i];
            (void)keep(record, kept.substr(piece.paths[i].offset, piece.paths[i].length),
                       kept.substr(record.children.offset, record.children.length), piece.members[i]);
        }
        return true;
    }

    // Appends `record` with its path and list of subfolders copied into the
    // kept bytes; false when they do not fit.
    bool keep(StoredFolder record, std::string_view path, std::string_view children, TextSpan member) {
        if (path.size() + children.size() > kept_.capacity() - kept_.size()) return false;
        const std::size_t path_at = kept_.size();
        kept_.append(path);
        record.path = std::string_view(kept_).substr(path_at, path.size());
        record.children = TextSpan{offset(kept_.size()), offset(children.size())};
        kept_.append(children);
        if (early_ != nullptr && table_.folders.size() == table_.folders.capacity()) early_->abandon();
        table_.folders.push_back(record);
        table_.members.push_back(member);
        if (early_ != nullptr) {
            early_->scanned(table_.folders.back(),
                            std::string_view(kept_).substr(record.children.offset, record.children.length));
        }
        return true;
    }

    WindowedScan file_;
    LeanPieces pieces_;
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
    std::string piece(std::min<std::uint64_t>(length, kCopyPiece), '\0');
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

std::shared_ptr<const StoredIndex> load_lean_stored_index(const std::string& index_path, ScanObserver* early,
                                                          std::optional<std::size_t> pieces) {
    const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto source = StoredSource::adopt(fd);
    if (!source) return nullptr;
    // The scan's threads read the file until the scan is gone: the source,
    // which holds it open, outlives it.
    LeanScan scan(source->fd(), source->length(), early, pieces.value_or(LeanPieces::count_for(source->length())));
    return scan.index(source);
}

}  // namespace cinderwick
