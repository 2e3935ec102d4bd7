/*
 * Reads one folder into sorted lists of regular files and subfolders, and takes the stamps that
 * tell whether it changed. A listing is accepted when the stamp from before the read equals the
 * one taken after it; otherwise the read is repeated, up to kListingAttempts times. Folders are
 * addressed by a FolderPlace, a name relative to an open directory plus the full path used in
 * messages, and the overloads taking a path build one with AT_FDCWD. Failures come back as
 * finished messages for the user, except in folder_stamp_at, which drops the reason.
 */
#include "library_index/walk/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/system_folders.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

constexpr std::string_view kNothingRenamed = ". No files were renamed.";

// For messages alone: a path that is not valid UTF-8 changes here, so the result must not be used
// to open anything.
std::string shown(const std::string& path) { return lossy_utf8(path); }

std::string cannot_open(const std::string& path, int error) {
    return "Could not read media folder " + shown(path) + ": " + os_error_text(error) +
           ". Check its permissions or remove this root on Local Rename. No files were renamed.";
}

// An open directory stream, closed on every way out.
class FolderStream {
public:
    explicit FolderStream(DIR* dir) : dir_(dir) {}
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;
    ~FolderStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// On success the caller owns the stream, and closing it closes the descriptor too. O_DIRECTORY
// makes anything but a directory fail here rather than at the first read.
std::expected<DIR*, int> open_folder(const FolderPlace& place) {
    const int fd = ::openat(place.at, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return dir;
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The names of one attempt, unsorted, in one buffer.
struct Entries {
    // Offsets rather than views, since names may move its bytes as it grows. Adding file "a.mkv"
    // and then folder "Extras" gives {0, 5} and {5, 6}.
    struct Name {
        std::size_t start;
        std::size_t length;
    };
    std::string names;
    std::vector<Name> files;
    std::vector<Name> children;

    void add(std::vector<Name>& kind, std::string_view name) {
        kind.push_back(Name{names.size(), name.size()});
        names += name;
    }
    // The names of `kind`, sorted byte-wise; they point into `names`.
    std::vector<std::string_view> sorted(const std::vector<Name>& kind) const {
        // The views hold until the next add or the end of this Entries.
        std::vector<std::string_view> views;
        views.reserve(kind.size());
        for (const Name& name : kind) views.emplace_back(names.data() + name.start, name.length);
        std::sort(views.begin(), views.end());
        return views;
    }
};

// The entries of one attempt; the stamps are taken by the caller. With
// `kept`, the folder's descriptor is handed over in it.
std::expected<void, std::string> read_entries(const FolderPlace& place, Entries& entries, OwnedFd* kept) {
    const std::string& path = place.path;
    auto dir = open_folder(place);
    if (!dir) return std::unexpected(cannot_open(path, dir.error()));
    const FolderStream stream(*dir);
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared before every call because other calls in the loop may have set it.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno == 0) {
                // A duplicate, because the stream closes its own descriptor on return. If
                // duplicating fails, the read still counts as successful and -1 is handed over.
                if (kept != nullptr) *kept = OwnedFd(::fcntl(::dirfd(stream.get()), F_DUPFD_CLOEXEC, 0));
                return {};
            }
            return std::unexpected("Could not read an entry in " + shown(path) + ": " + last_os_error_text() +
                                   std::string(kNothingRenamed));
        }
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        const std::string_view name(entry->d_name);
        unsigned char type = entry->d_type;
        // Some file systems do not report a type with the entry. The link itself is inspected, not
        // its target, to agree with what d_type would have said; an entry that vanishes before
        // this call fails the whole read.
        if (type == DT_UNKNOWN) {
            struct stat info{};
            if (::fstatat(::dirfd(stream.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected("Could not inspect " + shown(join_path(path, name)) + ": " +
                                       last_os_error_text() + std::string(kNothingRenamed));
            }
            // DT_LNK stands here for every other kind, such as sockets and devices, which the next
            // test skips like a symbolic link.
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        // Links are left out, so a walk cannot be led round in a loop by them. Names that are not
        // valid UTF-8 are dropped without an error.
        if ((type != DT_REG && type != DT_DIR) || !is_valid_utf8(name)) continue;
        // Applies to folders alone: a regular file with such a name is still listed.
        if (type == DT_DIR && is_system_folder_name(name)) continue;
        entries.add(type == DT_REG ? entries.files : entries.children, name);
    }
}

Stamp stamp_of(const struct stat& info) {
    Stamp stamp;
    // A time before 1970 is not recorded, as the unsigned cast would turn -1 into
    // 18446744073709551615.
    if (info.st_mtim.tv_sec >= 0) {
        stamp.modified = StampTime{static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                                   static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
    }
    stamp.length = static_cast<std::uint64_t>(info.st_size);
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    return stamp;
}

}  // namespace

std::expected<Stamp, std::string> folder_stamp(const std::string& path) {
    return folder_stamp(FolderPlace{AT_FDCWD, path.c_str(), path});
}

std::expected<Stamp, std::string> folder_stamp(const FolderPlace& place) {
    const std::string& path = place.path;
    struct stat info{};
    // Without following links, a folder replaced by a symbolic link to a directory is refused by
    // the S_ISDIR test below.
    if (::fstatat(place.at, place.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected("Could not check media folder " + shown(path) + ": " + last_os_error_text() +
                               std::string(kNothingRenamed));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected("Media folder " + shown(path) + " is no longer a regular directory" +
                               std::string(kNothingRenamed));
    }
    return stamp_of(info);
}

// A missing folder, a failed stat and something that is not a directory all give nothing, for
// callers that need no message.
std::optional<Stamp> folder_stamp_at(int at, const char* name) {
    struct stat info{};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return stamp_of(info);
}

// Opens the folder the way a listing does and reads no entries, so a permission problem gives the
// same message as the listing would.
std::expected<void, std::string> check_folder_opens(const std::string& path) {
    auto dir = open_folder(FolderPlace{AT_FDCWD, path.c_str(), path});
    if (!dir) return std::unexpected(cannot_open(path, dir.error()));
    ::closedir(*dir);
    return {};
}

std::expected<PackedListing, std::string> read_folder_listing(const std::string& path,
                                                              const BetweenStamps& between_stamps,
                                                              std::optional<Stamp> stamp_before) {
    return read_folder_listing(FolderPlace{AT_FDCWD, path.c_str(), path}, between_stamps, stamp_before);
}

std::expected<PackedListing, std::string> read_folder_listing(const FolderPlace& place,
                                                              const BetweenStamps& between_stamps,
                                                              std::optional<Stamp> stamp_before, OwnedFd* kept) {
    const std::string& path = place.path;
    for (int attempt = 0; attempt < kListingAttempts; ++attempt) {
        // A stamp from the caller saves one stat, on the first attempt only. A change since it was
        // taken shows up as a mismatch below, and the retry must then start from a fresh stamp,
        // since the old one would keep differing.
        auto before =
            attempt == 0 && stamp_before ? std::expected<Stamp, std::string>(*stamp_before) : folder_stamp(place);
        if (!before) return std::unexpected(std::move(before.error()));
        // Made anew for each attempt, so names from a rejected read cannot mix with the next.
        Entries entries;
        if (auto read = read_entries(place, entries, kept); !read) return std::unexpected(std::move(read.error()));
        // Runs after the entries are read and before the second stamp, so a change to the folder's
        // stamp made in this call leads to another attempt.
        if (between_stamps) between_stamps(path);
        auto after = folder_stamp(place);
        if (!after) return std::unexpected(std::move(after.error()));
        if (*before != *after) continue;
        return PackedListing(*after, entries.sorted(entries.files), entries.sorted(entries.children));
    }
    // Every completed read stored a descriptor here; the last one is dropped because no listing
    // goes with it.
    if (kept != nullptr) *kept = OwnedFd();
    return std::unexpected("Media folder " + shown(path) +
                           " is changing while being indexed. Wait for downloads or file moves to finish, then "
                           "prepare the File Index again. No files were renamed.");
}

}  // namespace cinderwick
