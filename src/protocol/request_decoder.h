// Decoding one request body into a Request.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/request.h"

namespace cinderwick {

// Decodes `body` or returns the fault text (without the "The companion
// request is invalid: " prefix). Decoding runs in two stages: the top-level
// object is read whole and "action" decided (faults carry " at line L
// column C"); then the chosen variant's fields are taken from the kept
// members in document order (faults carry no position). Unknown keys are
// ignored at every level; at most 127 levels of arrays and objects nest.
[[nodiscard]] std::expected<Request, std::string> decode_request(std::string_view body);

}  // namespace cinderwick
