// Reading one media folder for the File Index: its change stamp and its
// listing, without ever following a symbolic link.
//
// Everything blocks on the file system. Failures are user-facing messages
// that show the path as text (invalid UTF-8 replaced by U+FFFD).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "library_index/store/index_records.h"
#include "library_index/store/packed_listing.h"
#include "support/owned_fd.h"

namespace cinderwick {

// Where a folder is found: by its name inside an open folder `at`, or by
// its path (`at` AT_FDCWD, `name` the path). `path` is its full path, the
// one messages show.
struct FolderPlace {
    int at;
    const char* name;
    const std::string& path;
};

// Attempts to read a listing before the folder counts as changing.
inline constexpr int kListingAttempts = 3;

// The folder's stamp from lstat. Failures: "Could not check media folder
// <path>: <system text>. No files were renamed." and "Media folder <path> is
// no longer a regular directory. No files were renamed." (also for a
// symbolic link).
[[nodiscard]] std::expected<Stamp, std::string> folder_stamp(const std::string& path);
[[nodiscard]] std::expected<Stamp, std::string> folder_stamp(const FolderPlace& place);

// The same without a message: the stamp of the folder `name` inside the open
// folder `at` (AT_FDCWD: a path), or nothing where folder_stamp fails.
std::optional<Stamp> folder_stamp_at(int at, const char* name);

// Opens the folder for listing and closes it again. Failure: "Could not
// read media folder <path>: <system text>. Check its permissions or remove
// this root on Local Rename. No files were renamed."
[[nodiscard]] std::expected<void, std::string> check_folder_opens(const std::string& path);

// Called between reading the entries and taking the second stamp of each
// attempt; tests use it to change a folder at the worst moment.
using BetweenStamps = std::function<void(const std::string& path)>;

// The folder's regular files and subfolders, packed and each sorted byte-wise, with
// the stamp taken before and after reading (equal in both). Entry types
// come from the directory entries; only an entry without a usable type is
// lstat'ed. Names that are not valid UTF-8, system folders
// (system_folders.h), symbolic links and every other type are left out. A folder whose stamp changes while it is read
// is read again, up to kListingAttempts times. Failures: those of folder_stamp and check_folder_opens; "Could not read
// an entry in <path>: ..."; "Could not inspect <entry path>: ..."; "Media folder <path> is changing while being
// indexed. ..." after the last attempt. `stamp_before`, when given, is a
// stamp the caller has just taken; it serves as the first attempt's first
// stamp, which saves an lstat.
[[nodiscard]] std::expected<PackedListing, std::string> read_folder_listing(
    const std::string& path, const BetweenStamps& between_stamps = {},
    std::optional<Stamp> stamp_before = std::nullopt);

// The same for the folder at `place`. When `kept` is given, the folder's
// descriptor that the listing was read from is handed over in it, for
// calls relative to the folder.
[[nodiscard]] std::expected<PackedListing, std::string> read_folder_listing(const FolderPlace& place,
                                                                            const BetweenStamps& between_stamps,
                                                                            std::optional<Stamp> stamp_before,
                                                                            OwnedFd* kept = nullptr);

}  // namespace cinderwick
