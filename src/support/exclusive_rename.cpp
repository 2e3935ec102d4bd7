#include "support/exclusive_rename.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "support/platform.h"

namespace cinderwick {

namespace {

bool exclusive_rename_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

}  // namespace

std::expected<void, int> rename_exclusive_at(int from_folder, const std::string& from, int to_folder,
                                             const std::string& to) {
    if (rename_without_replacing(from_folder, from.c_str(), to_folder, to.c_str()) == 0) return {};
    const int error = errno;
    if (!exclusive_rename_unsupported(error)) return std::unexpected(error);

    struct stat existing{};
    if (::fstatat(to_folder, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> rename_exclusive(const std::string& from, const std::string& to) {
    return rename_exclusive_at(AT_FDCWD, from, AT_FDCWD, to);
}

}  // namespace cinderwick
