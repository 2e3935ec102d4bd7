#include "support/folder_creation.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"

namespace cinderwick {

std::expected<void, std::string> create_folder_with_parents(const std::string& folder) {
    // Create each missing ancestor in turn, from the top down.
    const PathComponents components = path_components(folder);
    std::string path(components.absolute ? 1 : 0, '/');
    for (std::string_view name : components.names) {
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        if (::mkdir(path.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_os_error_text());
        }
        // Syncing a folder's contents does not sync its own name: a new
        // folder must reach storage in its parent, or what is later synced
        // inside it can be lost with it.
        const std::string parent = parent_path(path);
        if (auto synced = flush_folder_to_storage(parent.empty() ? "." : parent); !synced) {
            return std::unexpected(os_error_text(synced.error()));
        }
    }
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(last_os_error_text());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    return {};
}

}  // namespace cinderwick
