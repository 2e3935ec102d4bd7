/*
 * Reads a length prefix, checks it, reads exactly that many body bytes and hands them to
 * decode_request. The first step that fails ends the read, and its text tells which step it was.
 */
#include "protocol/frame_input.h"

#include <cstdint>

#include "protocol/request_decoder.h"
#include "support/file_io.h"
#include "support/os_error.h"

namespace cinderwick {
namespace {

// Negative, so it cannot be mistaken for an errno value, which is positive.
constexpr int kEndOfInput = -1;

std::string describe_read_error(int error) {
    return error == kEndOfInput ? std::string("unexpected end of file") : os_error_text(error);
}

}  // namespace

std::expected<Request, std::string> read_request(int fd) {
    unsigned char prefix[4];
    if (auto read = read_exact(fd, reinterpret_cast<char*>(prefix), 4, kEndOfInput); !read) {
        return std::unexpected("Could not read the native message length: " + describe_read_error(read.error()));
    }
    // Bytes 02 01 00 00 give 0x0102, or 258, whatever the byte order of the host.
    const std::uint32_t length = std::uint32_t{prefix[0]} | std::uint32_t{prefix[1]} << 8 |
                                 std::uint32_t{prefix[2]} << 16 | std::uint32_t{prefix[3]} << 24;
    // Checked before the body is allocated, so a prefix cannot ask for more than 8 MiB.
    if (length == 0 || length > kLargestRequestBody) return std::unexpected("Native message size is invalid.");

    std::string body(length, '\0');
    if (auto read = read_exact(fd, body.data(), body.size(), kEndOfInput); !read) {
        return std::unexpected("Could not read the native message: " + describe_read_error(read.error()));
    }
    auto request = decode_request(body);
    if (!request) return std::unexpected("The companion request is invalid: " + request.error());
    return request;
}

}  // namespace cinderwick
