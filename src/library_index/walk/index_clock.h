// The clocks an index preparation reads, passed in so that tests can make a
// walk run out of time, or a stamp look fresh, at a chosen moment.
//
// A preparation reads now() once when its walk starts, once after each
// folder it visits (the one reading serves both the status pacing and the
// budget), and once at the end for its summary line; wall_time() once for
// every folder whose stamp it stores.
#pragma once

#include <chrono>

#include "library_index/store/index_records.h"

namespace cinderwick {

class IndexClock {
public:
    virtual ~IndexClock() = default;
    // A monotonic instant: budgets, status pacing and elapsed time.
    virtual std::chrono::steady_clock::time_point now() = 0;
    // The current calendar time as seconds and nanoseconds since the Unix
    // epoch (0 before it): to judge how fresh a folder's stamp is.
    virtual StampTime wall_time() = 0;
};

// The system's clocks. Holds no state.
class SystemIndexClock final : public IndexClock {
public:
    std::chrono::steady_clock::time_point now() override;
    StampTime wall_time() override;
};

}  // namespace cinderwick
