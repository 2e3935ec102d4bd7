// The native-messaging host: one request in, progress and one response out,
// exit status 0. With a command word instead of the browser's arguments, a
// command for a person at a terminal (command_line.h).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <new>
#include <span>

#include "host/command_line.h"
#include "host/dispatch.h"
#include "protocol/frame_input.h"
#include "protocol/response.h"

namespace {

// Opens /dev/null on any of the three standard descriptors that is closed,
// so that later opens never land on them.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
    }
}

cinderwick::Response serve_one_request() {
    auto request = cinderwick::read_request(STDIN_FILENO);
    if (!request) return cinderwick::Response::failure(std::move(request.error()));
    return cinderwick::handle_request(std::move(*request));
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away makes writes fail with EPIPE instead of
    // killing the process; the failure is reported on standard error.
    (void)std::signal(SIGPIPE, SIG_IGN);
    ensure_standard_descriptors();
    const std::span<char* const> arguments(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    if (const auto status = cinderwick::run_command_line(arguments)) return *status;
    try {
        cinderwick::write_response(serve_one_request());
    } catch (const std::bad_alloc&) {
        cinderwick::write_response(cinderwick::Response::failure("The companion ran out of memory."));
    } catch (const std::exception& error) {
        cinderwick::write_response(
            cinderwick::Response::failure(std::string("The companion failed unexpectedly: ") + error.what()));
    }
    return 0;
}
