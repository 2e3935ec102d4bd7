/*
 * Sends each frame as a 4-byte length and a body, both handed to writev so that the body need not
 * be copied behind the prefix. The lock is held until the last byte is out, which keeps frames of
 * several threads from mixing. A thread that already holds standard_output_lock can still call
 * write_frame.
 */
#include "protocol/frame_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.h"

namespace cinderwick {

std::recursive_mutex& standard_output_lock() {
    // Built on the first call, which C++ guarantees to happen once even when threads race for it.
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// writev until every byte of both parts is out, continuing after partial
// writes and EINTR.
std::expected<void, int> write_both(std::string_view first, std::string_view second) {
    // iovec has no const pointer, but writev only reads through it.
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    int index = 0;
    while (index < 2) {
        if (parts[index].iov_len == 0) {
            ++index;
            continue;
        }
        const ssize_t written = ::writev(STDOUT_FILENO, parts + index, 2 - index);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        auto remaining = static_cast<std::size_t>(written);
        // With a 4-byte prefix and a 10-byte body, a write of 6 uses up the prefix, leaves 2 in
        // remaining and moves the body's start by 2, with 8 bytes to go. An empty body is passed
        // as well, since 0 >= 0.
        while (index < 2 && remaining >= parts[index].iov_len) {
            remaining -= parts[index].iov_len;
            parts[index].iov_len = 0;
            ++index;
        }
        if (index < 2) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + remaining;
            parts[index].iov_len -= remaining;
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_frame(std::string_view body) {
    if (body.size() > kLargestFrameBody) return std::unexpected("Native response is too large.");
    // The size check above makes this cast lossless.
    const auto length = static_cast<std::uint32_t>(body.size());
    const char prefix[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                            static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
    std::lock_guard guard(standard_output_lock());
    // Standard output is written unbuffered, so there is nothing to flush.
    if (auto written = write_both(std::string_view(prefix, 4), body); !written) {
        return std::unexpected("Could not write the native response: " + os_error_text(written.error()));
    }
    return {};
}

}  // namespace cinderwick
