// platform.h on macOS.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <mach-o/dyld.h>
#include <vector>

#include "support/platform.h"

namespace cinderwick {

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    return ::renameatx_np(from_folder, from, to_folder, to, RENAME_EXCL);
}

int flush_contents_ahead_of_later_changes(std::span<const int> files) {
    // The barrier orders the file's data ahead of every later write without
    // waiting for the drive's cache; file systems without it get the full
    // sync.
    for (const int fd : files) {
        int result = 0;
        while ((result = ::fcntl(fd, F_BARRIERFSYNC)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            while ((result = ::fcntl(fd, F_FULLFSYNC)) != 0 && errno == EINTR) {
            }
        }
        if (result != 0) return -1;
    }
    return 0;
}

std::optional<std::string> executable_path() {
    // The first call asks for the size; the path may hold symbolic links or
    // "..", which realpath resolves.
    std::uint32_t size = 0;
    (void)::_NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1);
    if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
    char resolved[PATH_MAX];
    if (::realpath(path.data(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// The window server is part of every user session.
std::optional<std::string> why_no_window_system() { return std::nullopt; }

bool on_main_thread() { return ::pthread_main_np() != 0; }

}  // namespace cinderwick
