#include "support/exclusive_rename.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "support/platform.h"

namespace cinderwick {

namespace {

bool exclusive_rename_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

}  // namespace

std::expected<void, int> rename_exclusive(const std::string& from, const std::string& to) {
    if (rename_without_replacing(from.c_str(), to.c_str()) == 0) return {};
    const int error = errno;
    if (!exclusive_rename_unsupported(error)) return std::unexpected(error);

    struct stat existing{};
    if (::lstat(to.c_str(), &existing) == 0) return std::unexpected(EEXIST);
    if (errno != ENOENT) return std::unexpected(errno);
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace cinderwick
