#include "support/exclusive_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.h"
#include "support/platform.h"

namespace cinderwick {

namespace {

bool exclusive_rename_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// linkat's answers from a file system that has no hard links (or will not
// make one here).
bool links_refused(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The move as a new name and the old name's removal: the link fails
// atomically when `to` is taken, so nothing there is ever replaced. The old
// name is removed only while it still names the linked file; a file put in
// its place meanwhile stays.
std::expected<void, int> move_by_linking(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                         int rename_error) {
    struct stat moving{};
    if (::fstatat(from_folder, from.c_str(), &moving, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISDIR(moving.st_mode)) return std::unexpected(rename_error);
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
        const int error = errno;
        return std::unexpected(links_refused(error) ? ENOTSUP : error);
    }
    struct stat still{};
    if (::fstatat(from_folder, from.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(still, moving)) return {};
    if (::unlinkat(from_folder, from.c_str(), 0) == 0) return {};
    const int error = errno;
    // The file keeps its old name alone again, as before the call.
    struct stat linked{};
    if (::fstatat(to_folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && same_file(linked, moving)) {
        (void)::unlinkat(to_folder, to.c_str(), 0);
    }
    return std::unexpected(error);
}

}  // namespace

std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                             const std::string& to) {
    if (rename_without_replacing(from_folder, from.c_str(), to_folder, to.c_str()) == 0) return {};
    const int error = errno;
    if (!exclusive_rename_unsupported(error)) return std::unexpected(error);
    return move_by_linking(from_folder, from, to_folder, to, error);
}

std::expected<void, int> rename_exclusive(const std::string& from, const std::string& to) {
    return rename_exclusive_at(AT_FDCWD, from, AT_FDCWD, to);
}

constexpr std::string_view kNoSafeRename = "The file system can neither rename without replacing nor link files: ";

std::string exclusive_rename_error_text(int error) {
    if (error == ENOTSUP) return std::string(kNoSafeRename) + os_error_text(error);
    return os_error_text(error);
}

std::size_t longest_exclusive_rename_error_text() { return kNoSafeRename.size() + kLongestOsErrorText; }

}  // namespace cinderwick
