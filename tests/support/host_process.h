// Runs the real executable as a browser would: raw bytes on standard input,
// frames back on standard output, with a controlled environment.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cinderwick::testing {

struct HostOptions {
    // HOME for the child; nullopt leaves HOME unset. XDG_DATA_HOME, DISPLAY
    // and WAYLAND_DISPLAY are always removed unless set in `environment`.
    std::optional<std::string> home;
    // Extra variables: a value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Fault-injection rules for the LD_PRELOAD shim (see
    // tests/fault_injection/fault_injection.c), e.g. "rename:1:28".
    std::optional<std::string> faults;
    bool close_stdout_early = false;  // the reader goes away before the host writes
    std::optional<unsigned> user_id;  // run as this user and group id (tests run as root)
    std::string executable;           // defaults to the built host
    std::vector<std::string> arguments;
    // Standard input is a terminal, on which this is typed at the start; the
    // input given to run_host is then not used.
    std::optional<std::string> typed_on_terminal;
    // Called with the child's process id once it is started (or -1 when it
    // could not be), for a test that signals the program while it runs.
    std::function<void(pid_t)> on_started;
};

struct HostRun {
    std::string output;    // raw standard output
    std::string errors;    // standard error
    int exit_status = -1;  // -1 when killed by a signal
    int signal = 0;

    // The frame bodies found on standard output, in order. A trailing
    // partial frame is dropped and `complete_frames` is false.
    std::vector<std::string> frames() const;
    bool complete_frames() const;
    // The last frame (the response); fails the test when there is none.
    std::string response() const;
};

// A frame: 4-byte little-endian length, then `body`.
std::string frame(std::string_view body);

HostRun run_host(std::string_view input, const HostOptions& options);

// frame(json) into the host.
HostRun run_request(std::string_view json, const HostOptions& options);

}  // namespace cinderwick::testing
