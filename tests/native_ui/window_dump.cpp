/*
 * Hands a program a dump folder through its environment, polls that folder for the text file of a
 * named window, and parses it into a WindowDump. The dump holds only the picture's path, so
 * keep_picture has to run while that folder still exists.
 */
#include "native_ui/window_dump.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/temporary_folder.h"

namespace cinderwick::testing {

void dump_windows_into(HostOptions& options, const std::string& folder) {
    options.environment.emplace_back("CINDERWICK_TEST_WINDOW_DUMP", folder);
}

std::optional<WindowDump> wait_for_window_dump(const std::string& folder, const std::string& name,
                                               std::chrono::seconds limit) {
    // The texts are published last, so once they exist the picture does too.
    const std::string texts = folder + "/" + name + ".txt";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat info{};
    // Any stat failure counts as not written yet. The deadline is checked only after a failed
    // look, so even a zero limit finds a file that is already there.
    while (::stat(texts.c_str(), &info) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WindowDump dump;
    dump.picture = folder + "/" + name + ".png";
    // The lines that depend on fonts and timing become fields.
    std::istringstream lines(read_file(texts));
    for (std::string line; std::getline(lines, line);) {
        long long microseconds = 0;
        // "size: 640x480" sets both fields; "list size: 300x200" fails at its first letter here
        // and reaches the next pattern.
        if (std::sscanf(line.c_str(), "size: %dx%d", &dump.width, &dump.height) == 2) continue;
        if (std::sscanf(line.c_str(), "list size: %dx%d", &dump.list_width, &dump.list_height) == 2) continue;
        if (line.starts_with("spoken: ")) {
            dump.spoken.push_back(line.substr(8));
            continue;
        }
        if (std::sscanf(line.c_str(), "drawn: %lld", &microseconds) == 1) {
            // steady_clock is CLOCK_MONOTONIC, as the module's clock.
            dump.drawn = std::chrono::steady_clock::time_point(std::chrono::microseconds(microseconds));
            continue;
        }
        // Unrecognised lines, blank ones included, keep their order, and each ends in a newline.
        dump.texts += line + "\n";
    }
    return dump;
}

std::string keep_picture(const WindowDump& dump, const std::string& file_name) {
    const std::filesystem::path folder = std::filesystem::path(CINDERWICK_BUILD_DIR) / "window-pictures";
    std::filesystem::create_directories(folder);
    const std::filesystem::path kept = folder / file_name;
    // Without overwrite_existing, a picture left by an earlier run would make this throw.
    std::filesystem::copy_file(dump.picture, kept, std::filesystem::copy_options::overwrite_existing);
    return kept;
}

}  // namespace cinderwick::testing
