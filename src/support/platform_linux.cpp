// platform.h on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "support/platform.h"

namespace cinderwick {

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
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
