/*
 * Works out, from the environment and the user database, the paths under which the program keeps
 * its state. Each path builds on the one before: home, data directory, configuration folder,
 * approved-folders file. Nothing is created or checked on disk here.
 */
#include "host/data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/byte_path.h"
#include "support/os_error.h"

namespace cinderwick {

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

    // sysconf gives -1 when the system states no limit, so 512 bytes is only a first try; the loop
    // doubles the buffer while getpwuid_r reports it as too small.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 0) size = 512;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd record{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // The record's strings point into `buffer`, so the path has to be copied before returning.
    return std::string(found->pw_dir);
}

std::optional<std::string> data_directory() {
#ifdef __APPLE__
    auto home = home_folder();
    if (!home) return std::nullopt;
    return join_path(*home, "Library/Application Support");
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return join_path(*home, ".local/share");
#endif
}

std::string configuration_folder(const std::string& data_directory) { return join_path(data_directory, "Cinderwick"); }

std::string approved_folders_file(const std::string& configuration_folder) {
    return join_path(configuration_folder, "approved-roots.json");
}

}  // namespace cinderwick
