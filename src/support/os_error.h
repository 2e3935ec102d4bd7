// The one place that turns an errno value into user-facing text.
#pragma once

#include <string>

namespace cinderwick {

// The system's description of `error_number` followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

}  // namespace cinderwick
