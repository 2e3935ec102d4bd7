#include "support/folder_creation.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/byte_path.h"
#include "support/os_error.h"

namespace cinderwick {

std::expected<void, std::string> create_folder_with_parents(const std::string& folder) {
    // Create each missing ancestor in turn, from the top down.
    const PathComponents components = path_components(folder);
    std::string path(components.absolute ? 1 : 0, '/');
    for (std::string_view name : components.names) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) continue;
        return std::unexpected(last_os_error_text());
    }
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(last_os_error_text());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    return {};
}

}  // namespace cinderwick
