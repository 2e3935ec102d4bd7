/*
 * Reads the system's steady clock and its real-time clock.
 */
#include "library_index/walk/index_clock.h"

#include <time.h>

namespace cinderwick {

std::chrono::steady_clock::time_point SystemIndexClock::now() { return std::chrono::steady_clock::now(); }

StampTime SystemIndexClock::wall_time() {
    timespec time{};
    // A negative tv_sec would wrap to a huge unsigned value, so it becomes the zero time.
    if (::clock_gettime(CLOCK_REALTIME, &time) != 0 || time.tv_sec < 0) return StampTime{};
    return StampTime{static_cast<std::uint64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

}  // namespace cinderwick
