// Framed writes to standard output under the process-wide lock.
//
// Only this file writes to standard output. A frame is a 4-byte length in
// native (little-endian) order followed by the body.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace cinderwick {

inline constexpr std::uint64_t kLargestFrameBody = 4'294'967'295;

// The process-wide standard-output lock; re-entrant for its holder.
std::recursive_mutex& standard_output_lock();

// Writes one frame holding `body` under the lock, from the first length byte
// through the last body byte. Returns the failure message ("Native response
// is too large." or "Could not write the native response: " + system text).
[[nodiscard]] std::expected<void, std::string> write_frame(std::string_view body);

}  // namespace cinderwick
