// platform.h on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/platform.h"

namespace cinderwick {

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
}

int flush_contents_ahead_of_later_changes(std::span<const int> files) {
    // syncfs writes back everything dirty on the file system and commits
    // its journal once, where an fsync per new file would commit it once
    // per file.
    std::vector<dev_t> flushed;
    for (const int fd : files) {
        struct stat info{};
        if (::fstat(fd, &info) != 0) return -1;
        if (std::ranges::find(flushed, info.st_dev) != flushed.end()) continue;
        if (::syncfs(fd) != 0) return -1;
        flushed.push_back(info.st_dev);
    }
    return 0;
}

std::optional<std::string> executable_path() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> why_no_window_system() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return std::nullopt;
    }
    return "no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

bool on_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace cinderwick
