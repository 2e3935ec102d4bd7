/*
 * Walks a folder tree and records where the regular files with wanted names lie. The set from
 * wanted_names filters the walk, and each match is added to the index under its name with its size
 * and path, so files that share a name are all kept. Folders that cannot be opened are skipped,
 * but too many files or a match that cannot be inspected ends the search with an error, leaving
 * earlier matches in the index.
 */
#include "planning/folder_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/system_folders.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

struct DirectoryCloser {
    // Closes the descriptor under the listing too. unique_ptr does not call this for null.
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The folder's listing, or nothing when it cannot be opened (which the walk
// skips). O_NOFOLLOW keeps a folder that was swapped for a link unread.
Directory open_listing(const std::string& folder, bool follow_links) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    const int descriptor = ::open(folder.c_str(), flags);
    if (descriptor < 0) return nullptr;
    DIR* directory = ::fdopendir(descriptor);
    // fdopendir takes over the descriptor only on success, so on failure it must be closed here.
    if (directory == nullptr) ::close(descriptor);
    return Directory(directory);
}

// The entry's own type (links not followed); DT_UNKNOWN is asked for.
unsigned char entry_type(DIR* directory, const dirent& entry) {
    // Some file systems leave the type unknown; only then is the extra fstatat made.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat info{};
    if (::fstatat(::dirfd(directory), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

}  // namespace

WantedNames wanted_names(std::span<const RenameOperation> operations) {
    WantedNames names;
    for (const RenameOperation& operation : operations) names.insert(operation.original_name);
    return names;
}

std::expected<void, std::string> search_folder(const std::string& canonical_folder, const WantedNames& wanted,
                                               FolderSearchIndex& index) {
    std::uint64_t regular_files = 0;
    std::vector<std::string> pending{canonical_folder};
    // Only the starting folder may be reached through a link.
    bool at_start = true;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const Directory listing = open_listing(folder, at_start);
        at_start = false;
        if (!listing) continue;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const unsigned char type = entry_type(listing.get(), *entry);
            if (type == DT_DIR) {
                if (is_system_folder_name(name)) continue;
                pending.push_back(join_path(folder, name));
                continue;
            }
            // Links end here as well, so a link back to a parent folder cannot make the walk loop.
            if (type != DT_REG) continue;
            // Counts every regular file in the whole tree, wanted or not; exactly
            // kMostFilesSearched still passes.
            if (++regular_files > kMostFilesSearched) {
                return std::unexpected("The approved folder contains too many files to search safely.");
            }
            if (!wanted.contains(name) || !is_valid_utf8(name)) continue;
            std::string path = join_path(folder, name);
            struct stat info{};
            if (::lstat(path.c_str(), &info) != 0) {
                // Read first, before building the message can change errno.
                const std::string error = last_os_error_text();
                return std::unexpected("Could not inspect " + std::string(name) + ": IO error for operation on " +
                                       lossy_utf8(path) + ": " + error);
            }
            index[std::string(name)].push_back({static_cast<std::uint64_t>(info.st_size), std::move(path)});
        }
    }
    return {};
}

}  // namespace cinderwick
