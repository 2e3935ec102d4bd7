/*
 * Starts a program as a child with a controlled environment, feeds it input and gathers its
 * output, errors and way of ending. A message travels as a frame: four length bytes, lowest first,
 * then the body. Requests are framed on the way in, the child's pipes are served together in one
 * poll loop until they close, and the child is then reaped. The collected output is split back
 * into frames only when a test asks for them.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

extern char** environ;

namespace cinderwick::testing {

std::string frame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string result(4, '\0');
    for (int i = 0; i < 4; ++i) result[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    result.append(body);
    return result;
}

std::vector<std::string> HostRun::frames() const {
    std::vector<std::string> bodies;
    std::size_t at = 0;
    // `at` never passes the end, so the subtraction cannot wrap. A cut-off frame ends the loop and
    // is left out: 4 + 6 bytes followed by 3 more give one body.
    while (output.size() - at >= 4) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            // Going through unsigned char keeps a byte such as 0xF2 at 242; as a signed char it
            // would be negative.
            length |= std::uint32_t{static_cast<unsigned char>(output[at + static_cast<std::size_t>(i)])} << (8 * i);
        }
        if (output.size() - at - 4 < length) break;
        bodies.push_back(output.substr(at + 4, length));
        at += 4 + length;
    }
    return bodies;
}

// True when no bytes are left over after the last whole frame. Empty output counts as complete,
// since both sums are 0.
bool HostRun::complete_frames() const {
    std::size_t total = 0;
    for (const std::string& body : frames()) total += 4 + body.size();
    return total == output.size();
}

std::string HostRun::response() const {
    const auto bodies = frames();
    if (bodies.empty()) {
        ADD_FAILURE() << "no response frame; stderr: " << errors;
        return {};
    }
    // The last frame is the response, so any frames sent before it are passed over.
    return bodies.back();
}

HostRun run_request(std::string_view json, const HostOptions& options) { return run_host(frame(json), options); }

HostRun run_host(std::string_view input, const HostOptions& options) {
    std::map<std::string, std::optional<std::string>> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // These would let the developer's own session or an outer test run change the result, so the
    // child sees them only when the options set them.
    for (const char* removed :
         {"HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD", "CINDERWICK_FAULTS"}) {
        variables.erase(removed);
    }
    if (options.home) variables["HOME"] = *options.home;
    if (options.faults) {
        variables["LD_PRELOAD"] = CINDERWICK_FAULT_SHIM;
        variables["CINDERWICK_FAULTS"] = *options.faults;
        // Under AddressSanitizer the shim is loaded ahead of the sanitizer's
        // runtime, which it would otherwise refuse.
        auto& asan = variables["ASAN_OPTIONS"];
        asan = (asan && !asan->empty() ? *asan + ":" : std::string()) + "verify_asan_link_order=0";
    }
    // Applied last, so a test's own entries win over inherited variables and over the home and
    // fault settings above.
    for (const auto& [name, value] : options.environment) variables[name] = value;

    std::vector<std::string> environment_text;
    for (const auto& [name, value] : variables) {
        if (value) environment_text.push_back(name + "=" + *value);
    }
    std::vector<char*> environment_pointers;
    // The pointers lead into the strings of environment_text, which must not grow or change from
    // here on. Everything is built before the fork, leaving the child little but system calls.
    for (std::string& text : environment_text) environment_pointers.push_back(text.data());
    environment_pointers.push_back(nullptr);

    std::string executable = options.executable.empty() ? std::string(CINDERWICK_EXECUTABLE) : options.executable;
    std::vector<std::string> argument_text{executable};
    argument_text.insert(argument_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argument_pointers;
    for (std::string& text : argument_text) argument_pointers.push_back(text.data());
    argument_pointers.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the started program from holding spare pipe ends. If it kept the writing
    // end of its own input, it would never see that input end. The dup2 copies on 0, 1 and 2 do
    // not carry the flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        if (options.on_started) options.on_started(-1);
        return {};
    }
    // The terminal's other side: what is typed goes in, its echo comes out.
    int controller = -1;
    int terminal = -1;
    if (options.typed_on_terminal) {
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            if (options.on_started) options.on_started(-1);
            return {};
        }
        ::fcntl(controller, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        // The terminal takes the place of the input pipe, which is then closed unused below.
        input = {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(terminal >= 0 ? terminal : in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // The group is changed first, because after giving up the user the process may no longer
        // be allowed to. Status 126 marks a failure here and 127 a program that could not be
        // executed.
        if (options.user_id && (::setgid(*options.user_id) != 0 || ::setuid(*options.user_id) != 0)) ::_exit(126);
        ::execve(executable.c_str(), argument_pointers.data(), environment_pointers.data());
        ::_exit(127);
    }
    if (options.on_started) options.on_started(child);
    if (terminal >= 0) {
        ::close(terminal);
        const std::string& typed = *options.typed_on_terminal;
        if (::write(controller, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
            ADD_FAILURE() << "could not type on the terminal";
        }
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // This happens before any piped input is written, so a child that waits for its request finds
    // the pipe already broken when it answers.
    if (options.close_stdout_early) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    HostRun run;
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int input_fd = in_pipe[1];
    if (input.empty()) {
        ::close(input_fd);
        input_fd = -1;
    }
    int output_fd = out_pipe[0];
    int error_fd = err_pipe[0];
    // Input and both outputs are served together, so a child that fills one pipe is not left
    // waiting while another is read. Closed descriptors become -1, which poll skips. The terminal
    // does not keep the loop going.
    while (input_fd >= 0 || output_fd >= 0 || error_fd >= 0) {
        pollfd watched[4] = {
            {input_fd, POLLOUT, 0}, {output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}, {controller, POLLIN, 0}};
        if (::poll(watched, 4, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (controller >= 0 && watched[3].revents != 0) {
            char echo[4096];
            // The echo is read and thrown away so that it cannot fill the terminal's buffer.
            if (::read(controller, echo, sizeof echo) <= 0) {
                ::close(controller);
                controller = -1;
            }
        }
        if (input_fd >= 0 && watched[0].revents != 0) {
            const ssize_t n = ::write(input_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A write may take only part of the input, and the rest follows in later rounds. A
            // child that stopped reading makes it fail, as SIGPIPE is ignored, and the remainder
            // is dropped. Closing tells the child that its input has ended.
            if (n < 0 || written == input.size()) {
                ::close(input_fd);
                input_fd = -1;
            }
        }
        for (int i = 1; i <= 2; ++i) {
            int& fd = i == 1 ? output_fd : error_fd;
            // Any event leads to a read, not just POLLIN: a hang-up without data gives 0 bytes,
            // which closes this side and lets the loop end.
            if (fd < 0 || watched[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 1 ? run.output : run.errors).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (controller >= 0) ::close(controller);
    // Only one of the two applies: a child killed by a signal leaves exit_status at its initial
    // value.
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

}  // namespace cinderwick::testing
