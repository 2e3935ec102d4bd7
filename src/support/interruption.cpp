#include "support/interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace cinderwick {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> requested{false};
// Self-pipe: the handler writes one byte so that an event loop wakes up.
int pipe_ends[2] = {-1, -1};
bool watching = false;

void on_signal(int) {
    requested.store(true);
    if (pipe_ends[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &byte, 1);
        errno = saved;
    }
}

}  // namespace

void watch_for_interruption() {
    if (watching) return;
    watching = true;
    if (::pipe(pipe_ends) == 0) {
        for (const int end : pipe_ends) {
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
            ::fcntl(end, F_SETFL, O_NONBLOCK);
        }
    } else {
        pipe_ends[0] = pipe_ends[1] = -1;
    }
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on; the flag is checked between steps.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

bool interruption_requested() { return requested.load(); }

int interruption_fd() { return pipe_ends[0]; }

}  // namespace cinderwick
