/*
 * Checks planned renames again and carries them out, reporting failures as text for the user. The
 * three checks share look_up, which gets the folder from BatchFolders and reads the status of one
 * name in it; they compare that with the identity and size recorded at planning. For the move,
 * letter_case_hop decides whether a temporary name is needed, and its result is handed to
 * rename_file, which makes one or two guarded moves. The checks belong before the first rename of
 * a batch, since their messages say that nothing was renamed.
 */
#include "engine/rename_actions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/byte_path.h"
#include "support/exclusive_rename.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

std::unexpected<std::string> changed() { return std::unexpected(std::string(kChangedAfterVerification)); }

std::unexpected<std::string> recheck_failed(const PlannedRename& rename, int error) {
    return std::unexpected("Could not recheck " + lossy_utf8(final_component(rename.source)) + ": " +
                           os_error_text(error) + ". No files were renamed.");
}

// What is at `path`'s name in the rename's open folder (links not
// followed): its status, nothing when the name is free, or the check's
// failure. A folder on the way that moved or became a symbolic link is a
// change.
std::expected<std::optional<struct stat>, std::string> look_up(const PlannedRename& rename, const std::string& path,
                                                               BatchFolders& folders) {
    const auto folder = folders.folder_of(rename);
    if (!folder) {
        // These errors mean that the folder is no longer the planned one or is no longer a plain
        // folder, so they are reported as a change. Other errors, such as a missing permission,
        // keep their own text.
        if (folder.error() == ESTALE || folder.error() == ELOOP || folder.error() == ENOTDIR) return changed();
        return recheck_failed(rename, folder.error());
    }
    struct stat info{};
    // Only the last part of the path is used, looked up in the open folder, so a change to the
    // folders above cannot lead the check elsewhere.
    if (::fstatat(*folder, std::string(final_component(path)).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return info;
    if (errno == ENOENT) return std::nullopt;
    return recheck_failed(rename, errno);
}

// Leaves all bytes outside A to Z alone and does not depend on the locale, so the parts of
// multi-byte characters are never altered.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ActionResult recheck_source_location(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.source, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    // The outer value tells whether the check worked and the inner one whether the name is in use.
    // A free name is fine for a destination, but here the source is gone.
    if (!*info) return recheck_failed(rename, ENOENT);
    if (!S_ISREG((*info)->st_mode) || identity_of(**info) != rename.source_identity) return changed();
    return {};
}

ActionResult recheck_source_size(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.source, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return recheck_failed(rename, ENOENT);
    // A file that was written to in place keeps its device and inode, so the location check passes
    // and only the size can show the change.
    if (static_cast<std::uint64_t>((*info)->st_size) != rename.size_at_planning) return changed();
    return {};
}

ActionResult recheck_destination(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.destination, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    // On a file system that ignores letter case the new name is the source.
    if (*info && identity_of(**info) != rename.source_identity) return changed();
    return {};
}

// "e1.mkv" and "E1.MKV" give true. Identical names give false, and so do names that differ in the
// case of an accented letter, because their bytes differ outside ASCII.
bool changes_letter_case_only(std::string_view source, std::string_view destination) {
    const std::string_view from = final_component(source);
    const std::string_view to = final_component(destination);
    return from.size() == to.size() && from != to && is_valid_utf8(from) && is_valid_utf8(to) &&
           std::equal(from.begin(), from.end(), to.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                       const std::string& destination) {
    // A file system that ignores letter case would see the target as the
    // source itself, so such a name changes in two moves.
    if (!changes_letter_case_only(source, destination)) return std::nullopt;
    const auto uuid = random_uuid();
    if (!uuid) return std::unexpected("Could not prepare a case-only rename: " + uuid.error());
    const std::string folder = parent_path(source);
    // A bare file name has an empty parent, so "." stands in for it and the hop stays in the
    // source's own folder.
    return join_path(folder.empty() ? "." : folder, ".cinderwick-" + *uuid + ".tmp");
}

namespace {

// One exclusive move of `from` to `to` in `folder` under `guards`.
std::expected<void, int> move_guarded(int folder, const std::string& from, const std::string& to,
                                      const RenameGuards& guards) {
    MoveSafeguards safeguards;
    safeguards.expected = guards.expected;
    if (guards.before_linking) {
        // The callback is told the names of this one move, so with a hop it sees the temporary
        // name as well. The references are used only during the call below.
        safeguards.before_linking = [&](const struct stat& moving) { return guards.before_linking(moving, from, to); };
    }
    return rename_exclusive_at(folder, from, folder, to, safeguards);
}

std::string move_error_text(int error) {
    return error == kNotTheExpectedFile ? std::string(kNotTheCheckedFile) : exclusive_rename_error_text(error);
}

}  // namespace

ActionResult rename_file(int folder, const std::string& source, const std::string& destination,
                         const std::optional<std::string>& hop, const RenameGuards& guards) {
    if (!hop) {
        if (auto moved = move_guarded(folder, source, destination, guards); !moved) {
            return std::unexpected(move_error_text(moved.error()));
        }
        return {};
    }
    // If this first move fails, the file still has its old name and there is nothing to put back.
    if (auto moved = move_guarded(folder, source, *hop, guards); !moved) {
        if (moved.error() == kNotTheExpectedFile) return std::unexpected(std::string(kNotTheCheckedFile));
        return std::unexpected("Could not prepare a case-only rename: " + exclusive_rename_error_text(moved.error()));
    }
    // The second half, such as the hop to E1.MKV. When it fails, the file is moved from the hop
    // back to its old name, and the error returned is the one from this move, not from the way
    // back.
    if (auto moved = move_guarded(folder, *hop, destination, guards); !moved) {
        (void)move_guarded(folder, *hop, source, guards);
        if (moved.error() == kNotTheExpectedFile) return std::unexpected(std::string(kNotTheCheckedFile));
        return std::unexpected("Could not finish a case-only rename: " + exclusive_rename_error_text(moved.error()));
    }
    return {};
}

}  // namespace cinderwick
