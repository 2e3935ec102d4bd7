#include "engine/approval_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "planning/another_spelling.h"
#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/utf8.h"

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
        if (folder.error() == ESTALE || folder.error() == ELOOP || folder.error() == ENOTDIR) return changed();
        return recheck_failed(rename, folder.error());
    }
    struct stat info{};
    if (::fstatat(*folder, std::string(final_component(path)).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return info;
    if (errno == ENOENT) return std::nullopt;
    return recheck_failed(rename, errno);
}

// Whether `destination` is another spelling of `source` in the rename's
// open folder.
bool spells_the_same_file(const PlannedRename& rename, const std::string& source, const std::string& destination,
                          BatchFolders& folders) {
    const auto folder = folders.folder_of(rename);
    return folder && is_another_spelling(*folder, std::string(final_component(source)),
                                         std::string(final_component(destination)));
}

}  // namespace

ActionResult recheck_source_location(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.source, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return recheck_failed(rename, ENOENT);
    if (!S_ISREG((*info)->st_mode) || identity_of(**info) != rename.source_identity) return changed();
    return {};
}

ActionResult recheck_source_size(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.source, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    if (!*info) return recheck_failed(rename, ENOENT);
    if (static_cast<std::uint64_t>((*info)->st_size) != rename.size_at_planning) return changed();
    return {};
}

ActionResult recheck_destination(const PlannedRename& rename, BatchFolders& folders) {
    auto info = look_up(rename, rename.destination, folders);
    if (!info) return std::unexpected(std::move(info.error()));
    // On a file system that ignores letter case the new name is the source;
    // a file of the batch there moves away first.
    if (*info && identity_of(**info) != rename.source_identity && identity_of(**info) != rename.destination_holder &&
        !spells_the_same_file(rename, rename.source, rename.destination, folders)) {
        return changed();
    }
    return {};
}

ActionResult recheck_companion(const PlannedRename& video, const CompanionFile& companion, BatchFolders& folders) {
    auto source = look_up(video, companion.source, folders);
    if (!source) return std::unexpected(std::move(source.error()));
    if (!*source || !S_ISREG((*source)->st_mode) || identity_of(**source) != companion.identity ||
        static_cast<std::uint64_t>((*source)->st_size) != companion.size) {
        return changed();
    }
    auto destination = look_up(video, companion.destination, folders);
    if (!destination) return std::unexpected(std::move(destination.error()));
    if (*destination && identity_of(**destination) != companion.identity &&
        identity_of(**destination) != companion.destination_holder &&
        !spells_the_same_file(video, companion.source, companion.destination, folders)) {
        return changed();
    }
    return {};
}

}  // namespace cinderwick
