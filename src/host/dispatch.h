// From a decoded request to its response.
#pragma once

#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// Checks the protocol, answers "ping" without touching the file system,
// otherwise creates the companion configuration folder and runs the action's
// handler. Every failure becomes an error response; nothing is thrown for
// expected failures.
Response handle_request(Request request);

}  // namespace cinderwick
