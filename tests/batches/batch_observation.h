// What the crash tests look at: the files of a folder, the names in it, and
// a process that stopped itself.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_folder.h"

namespace cinderwick::testing {

// Every file below `folder` (hidden ones too) and its content.
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
    }
    return files;
}

// The names in `folder`, sorted; nothing when it is missing.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (!exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The content of a file under /proc, "" when it cannot be read (its
// process may end at any moment).
inline std::string proc_file(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, buffer + got);
    ::close(fd);
    return content;
}

// True when the process `pid` is stopped (state "T").
inline bool is_stopped(pid_t pid) {
    const std::string status = proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t state = status.rfind(") ");
    return state != std::string::npos && state + 2 < status.size() && status[state + 2] == 'T';
}

// The process whose command line holds `argument`, once it has stopped
// (state "T"); 0 when none did within ten seconds.
inline pid_t stopped_process_with(const std::string& argument) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (proc_file(entry.path().string() + "/cmdline").find(argument + '\0') == std::string::npos) continue;
            if (is_stopped(std::stoi(name))) return std::stoi(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// True once the process whose id `pid` will hold (0 until it started) has
// stopped; false when it did not within ten seconds.
inline bool wait_until_stopped(const std::atomic<pid_t>& pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (pid > 0 && is_stopped(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Lets the process whose id `pid` holds go on when it goes out of scope, so
// that a test that failed half-way never waits on it forever.
class ContinueOnExit {
public:
    explicit ContinueOnExit(const std::atomic<pid_t>& pid) : pid_(pid) {}
    ~ContinueOnExit() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    ContinueOnExit(const ContinueOnExit&) = delete;
    ContinueOnExit& operator=(const ContinueOnExit&) = delete;

private:
    const std::atomic<pid_t>& pid_;
};

}  // namespace cinderwick::testing
