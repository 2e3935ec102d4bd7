// Reading the one request of a process run.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "protocol/request.h"

namespace cinderwick {

inline constexpr std::size_t kLargestRequestBody = 8'388'608;

// Reads one frame from `fd` (4-byte little-endian length, then the body)
// and decodes it. Bytes after the frame are left unread. Fails with the
// message of the error response.
[[nodiscard]] std::expected<Request, std::string> read_request(int fd);

}  // namespace cinderwick
