// Running one file-system action of a rename batch as a timed step: the
// action runs on a worker thread of its own while the calling (main) thread
// waits in 50 ms slices, drains native events between slices and reports
// once per elapsed second that the step is still running. Each step leaves
// "started", "waiting"... and "finished" or "failed" in the timing log and,
// when streaming, progress events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "diagnostics/timing_log.h"
#include "protocol/progress.h"

namespace cinderwick {

inline constexpr std::chrono::milliseconds kStepWaitSlice{50};

// Success, or the user-facing failure message.
using StepResult = std::expected<void, std::string>;

// What a step does besides running its action; the engine passes the real
// ones, tests their own.
struct TimedStepHooks {
    bool stream = false;                                        // emit progress events
    std::function<void(const Progress&)> emit = emit_progress;  // where those events go
    std::function<void()> pump_events = [] {};                  // drains native events; main thread only
};

// Runs `action` on a new worker thread and returns its result, after the
// worker has ended. `progress` is the step's record; its elapsed_ms is set
// here (0 at the start, the elapsed time in each liveness report). The
// action must not share mutable data with the caller while it runs.
//
// Failures besides the action's own: "Could not start a file-operation
// worker: <os error>. Check the files before retrying." when no thread can
// be created; "The file-operation worker failed unexpectedly. Check the files
// before retrying." when the action throws; "The file-operation worker
// stopped unexpectedly. Check the files before retrying." when the worker
// ends without a result. Blocks; call on the main thread only.
[[nodiscard]] StepResult run_timed_step(TimingLog& log, std::string_view step_name, Progress progress,
                                        const TimedStepHooks& hooks, const std::function<StepResult()>& action);

// The length of the longest failure run_timed_step() adds to its action's
// own.
std::size_t longest_step_failure();

// Whole seconds x 1000 plus the fraction's whole milliseconds; 0 when `end`
// is not after `start`.
std::uint64_t elapsed_milliseconds(std::chrono::steady_clock::time_point start,
                                   std::chrono::steady_clock::time_point end);

}  // namespace cinderwick
