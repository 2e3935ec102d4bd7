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

// Whether the name `name` in `folder` holds `expected`.
bool holds(int folder, const std::string& name, const ExpectedFile& expected) {
    struct stat info{};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && expected.matches(info);
}

// The move as a new name and the old name's removal: the link fails
// atomically when `to` is taken, so nothing there is ever replaced. The old
// name is removed only while it still names the linked file; a file put in
// its place meanwhile stays.
std::expected<void, int> move_by_linking(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                         int rename_error, const MoveSafeguards& guards) {
    struct stat moving{};
    if (::fstatat(from_folder, from.c_str(), &moving, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISDIR(moving.st_mode)) return std::unexpected(rename_error);
    if (guards.expected && !guards.expected->matches(moving)) return std::unexpected(kNotTheExpectedFile);
    if (guards.before_linking) {
        if (auto told = guards.before_linking(moving); !told) return std::unexpected(told.error());
    }
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
        const int error = errno;
        return std::unexpected(links_refused(error) ? ENOTSUP : error);
    }
    // The link took whatever had the old name then: a file swapped in since
    // the status above loses its new name again.
    struct stat linked{};
    const bool linked_there = ::fstatat(to_folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0;
    if (!linked_there || !same_file(linked, moving) || (guards.expected && !guards.expected->matches(linked))) {
        if (linked_there) (void)::unlinkat(to_folder, to.c_str(), 0);
        return std::unexpected(kNotTheExpectedFile);
    }
    struct stat still{};
    if (::fstatat(from_folder, from.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(still, moving)) return {};
    // An old name removed meanwhile (a recovery finishing this very move)
    // leaves the file under its new name alone: the move is made.
    if (::unlinkat(from_folder, from.c_str(), 0) == 0 || errno == ENOENT) return {};
    const int error = errno;
    // The file keeps its old name alone again, as before the call.
    if (::fstatat(to_folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && same_file(linked, moving)) {
        (void)::unlinkat(to_folder, to.c_str(), 0);
    }
    return std::unexpected(error);
}

}  // namespace

bool ExpectedFile::matches(const struct stat& info) const {
    return static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                             const std::string& to, const MoveSafeguards& guards) {
    if (rename_without_replacing(from_folder, from.c_str(), to_folder, to.c_str()) == 0) {
        if (!guards.expected || holds(to_folder, to, *guards.expected)) return {};
        // Another file was at the old name when it moved: it goes back.
        (void)rename_without_replacing(to_folder, to.c_str(), from_folder, from.c_str());
        return std::unexpected(kNotTheExpectedFile);
    }
    const int error = errno;
    if (!exclusive_rename_unsupported(error)) return std::unexpected(error);
    return move_by_linking(from_folder, from, to_folder, to, error, guards);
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
