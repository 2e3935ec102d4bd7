/*
 * Walks from a batch's approved folder down to the folder asked for, one name at a time, and keeps
 * each handle it opens in a map keyed by path. Later walks start from or pass through the handles
 * already there. The two checks at the end go the other way: they look the paths up afresh and
 * compare what they find with the handles.
 */
#include "journal/batch_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "support/byte_path.h"

namespace cinderwick {
namespace {

// O_NOFOLLOW guards just the last name of a path, which is why folders below the root are opened
// name by name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The identity of an open folder, or nothing when it cannot be read.
std::optional<FileIdentity> identity_of_open(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identity_of(info);
}

}  // namespace

// The identity is read from the open handle, not from the path, so the folder compared is the very
// one that is kept.
std::expected<int, int> BatchFolders::open_root(const PlannedRename& rename) {
    if (const auto found = open_.find(rename.root); found != open_.end()) return found->second.get();
    OwnedFd fd(::open(rename.root.c_str(), kFolderFlags));
    if (!fd.is_open()) return std::unexpected(errno);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
    if (identity_of(info) != rename.root_identity) return std::unexpected(ESTALE);
    // Read before the move empties `fd`. The map owns the handle from then on, so callers must not
    // close the number they get.
    const int opened = fd.get();
    open_.emplace(rename.root, std::move(fd));
    return opened;
}

std::expected<int, int> BatchFolders::folder_of(const PlannedRename& rename) {
    return open_below(rename, parent_path(rename.source));
}

std::expected<int, int> BatchFolders::folder_at(const std::string& folder, const std::vector<PlannedRename>& plan) {
    for (const PlannedRename& entry : plan) {
        if (path_starts_with(folder, entry.root)) return open_below(entry, folder);
    }
    return std::unexpected(ESTALE);
}

std::expected<int, int> BatchFolders::open_below(const PlannedRename& rename, const std::string& folder) {
    if (const auto found = open_.find(folder); found != open_.end()) return found->second.get();
    if (!path_starts_with(folder, rename.root)) return std::unexpected(ESTALE);
    auto current = open_root(rename);
    if (!current) return current;
    // Down from the approved folder, one name at a time. The folders on the
    // way to the source must be those planning found.
    const std::string source_folder = parent_path(rename.source);
    std::string reached = rename.root;
    // `depth` indexes folder_identities, whose first element is the folder just below the root.
    // For root /v and source /v/A/B/x, /v/A is compared with element 0 and /v/A/B with element 1;
    // /v/C is not on the way to the source, so it has no planned identity to match.
    std::size_t depth = 0;
    const PathComponents below = path_components(std::string_view(folder).substr(rename.root.size()));
    for (const std::string_view name : below.names) {
        reached = join_path(reached, name);
        const FileIdentity* planned =
            depth < rename.folder_identities.size() && path_starts_with(source_folder, reached)
                ? &rename.folder_identities[depth]
                : nullptr;
        ++depth;
        if (const auto found = open_.find(reached); found != open_.end()) {
            current = found->second.get();
            // An identity that cannot be read is an empty optional, which equals no planned one,
            // so that failure ends as ESTALE too.
            if (planned != nullptr && identity_of_open(*current) != *planned) return std::unexpected(ESTALE);
            continue;
        }
        // Opened relative to the parent's handle, so renaming a folder higher up cannot change
        // where this name is looked up.
        OwnedFd fd(::openat(*current, std::string(name).c_str(), kFolderFlags));
        if (!fd.is_open()) return std::unexpected(errno);
        if (planned != nullptr && identity_of_open(fd.get()) != *planned) return std::unexpected(ESTALE);
        current = fd.get();
        open_.emplace(reached, std::move(fd));
    }
    return current;
}

bool BatchFolders::still_in_place(const PlannedRename& rename) {
    return leads_to_handle(rename, parent_path(rename.source));
}

bool BatchFolders::still_in_place_at(const std::string& folder, const std::vector<PlannedRename>& plan) {
    // Picks the same entry as folder_at(), the first whose root holds the folder; with none the
    // answer is false.
    const auto anchor = std::ranges::find_if(
        plan, [&folder](const PlannedRename& entry) { return path_starts_with(folder, entry.root); });
    return anchor != plan.end() && leads_to_handle(*anchor, folder);
}

// lstat sees a link put in the root's place as the link itself, while stat follows the folder's
// path to wherever it leads now. Any failing call counts as no longer in place.
bool BatchFolders::leads_to_handle(const PlannedRename& anchor, const std::string& folder) {
    const auto opened_folder = open_below(anchor, folder);
    struct stat root{};
    struct stat named{};
    struct stat opened{};
    return opened_folder && ::lstat(anchor.root.c_str(), &root) == 0 && identity_of(root) == anchor.root_identity &&
           ::stat(folder.c_str(), &named) == 0 && ::fstat(*opened_folder, &opened) == 0 &&
           identity_of(named) == identity_of(opened);
}

}  // namespace cinderwick
