// A virtual X display (Xvfb) for window tests, and programs run against it
// while a test works their windows with window_actions.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_process.h"

namespace cinderwick::testing {

// The absolute path of `name` found on PATH, or "" when it is not installed.
std::string find_program(std::string_view name);

class VirtualDisplay {
public:
    // Starts Xvfb on a free display and waits (at most 10 s) until it
    // accepts clients. Failure: why it could not start.
    [[nodiscard]] static std::expected<std::unique_ptr<VirtualDisplay>, std::string> start();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The DISPLAY value, for example ":3".
    const std::string& name() const { return name_; }

    // Ends the window manager and the server, and with them every client's
    // windows. Idempotent.
    void stop();

    // Starts a window manager (openbox) on the display, for toolkits whose
    // windows take input only under one (GNUstep's). Stopped with the
    // display. Failure: why it could not start.
    std::expected<void, std::string> start_window_manager();

    // "" while the window manager runs (or none was started); otherwise how
    // it ended, for a test whose window could not be activated.
    std::string window_manager_ending() const;

    // The processor time (in clock ticks) that the programs still running on
    // the display have used so far, or -1 when none runs: a program whose
    // window has not shown yet is still starting while this grows.
    long programs_processor_time() const;
    void add_program(pid_t program);
    void remove_program(pid_t program);

private:
    VirtualDisplay(pid_t server, std::string name) : server_(server), name_(std::move(name)) {}
    pid_t server_;
    pid_t window_manager_ = 0;
    mutable std::mutex programs_mutex_;  // programs start on other threads
    std::vector<pid_t> programs_;
    std::string name_;
};

// Ends, by process id, the processes that still run with HOME set to `home`
// (daemons a toolkit started for a program, such as GNUstep's gdnc).
void stop_processes_left_in(const std::string& home);

// Runs a program (the host by default) on `display` in the background.
// DISPLAY is set; settings daemons and the accessibility bus, which a test
// machine lacks, are switched off; `options.home` should name a temporary
// folder, so that the toolkit keeps its files there. In sanitizer builds the
// toolkit's never-freed caches are exempt from leak reports.
class ProgramOnDisplay {
public:
    ProgramOnDisplay(VirtualDisplay& display, std::string input, HostOptions options);
    // A program still running is ended by stopping the display; processes
    // still running with the program's HOME are ended too.
    ~ProgramOnDisplay();
    ProgramOnDisplay(const ProgramOnDisplay&) = delete;
    ProgramOnDisplay& operator=(const ProgramOnDisplay&) = delete;

    // Waits for the program to exit. After `limit` the display is stopped
    // (which ends a program blocked in a window) and the test fails.
    HostRun finish(std::chrono::seconds limit = std::chrono::seconds(30));

    // The program's process id, once it has been started; -1 when it could
    // not be.
    pid_t process_id();

private:
    VirtualDisplay& display_;
    std::promise<pid_t> started_;
    std::shared_future<pid_t> process_id_ = started_.get_future().share();
    std::optional<std::string> home_;  // daemons the program left there end with it
    std::future<HostRun> run_;
};

}  // namespace cinderwick::testing
