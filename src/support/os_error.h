// The one place that turns an errno value into user-facing text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cinderwick {

// The system's description of `error_number` followed by " (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The longest text os_error_text() returns: the system's description (at
// most 255 bytes, the size of its buffer less one) and the widest code.
inline constexpr std::size_t kLongestOsErrorText = 255 + std::string_view(" (os error -2147483648)").size();

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

}  // namespace cinderwick
