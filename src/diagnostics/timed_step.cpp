/*
 * Runs one file operation on a worker thread while the calling thread keeps handling events,
 * reports progress about once a second and logs the step's start, waits and end. The worker puts
 * its result into a channel and closes it; the caller wakes in short slices until it sees the
 * channel closed. Channel and action belong to the caller's side and are only referenced by the
 * worker, so the worker is joined before the step returns. Failures of the thread itself come back
 * as ordinary step results.
 */
#include "diagnostics/timed_step.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "support/os_error.h"

namespace cinderwick {
namespace {

constexpr std::string_view kWorkerFailed =
    "The file-operation worker failed unexpectedly. Check the files before retrying.";
constexpr std::string_view kWorkerStopped =
    "The file-operation worker stopped unexpectedly. Check the files before retrying.";
constexpr std::string_view kWorkerNotStarted = "Could not start a file-operation worker: ";
constexpr std::string_view kCheckTheFiles = ". Check the files before retrying.";

// Carries exactly one result from the worker to the waiting thread. The
// worker closes it when it ends, sent or not.
struct OneShotChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<StepResult> value;
    bool closed = false;

    // Does not wake the waiting thread, which waits for the close that follows.
    void send(StepResult result) {
        const std::lock_guard lock(mutex);
        value = std::move(result);
    }
    void close() {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_one();
    }
};

// An exception leaving a thread's function would end the whole process, so it is turned into a
// failed result here. The close comes last on both paths; without it the caller would wait
// forever.
void run_worker(OneShotChannel& channel, const std::function<StepResult()>& action) {
    try {
        channel.send(action());
    } catch (...) {
        channel.send(std::unexpected(std::string(kWorkerFailed)));
    }
    channel.close();
}

}  // namespace

std::uint64_t elapsed_milliseconds(std::chrono::steady_clock::time_point start,
                                   std::chrono::steady_clock::time_point end) {
    // Also keeps a negative difference from wrapping into a huge unsigned number.
    if (end <= start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

StepResult run_timed_step(TimingLog& log, std::string_view step_name, Progress progress, const TimedStepHooks& hooks,
                          const std::function<StepResult()>& action) {
    const auto start = std::chrono::steady_clock::now();
    progress.elapsed_ms = 0;
    record_timing(log, step_name, "started", progress, 0);
    if (hooks.stream) hooks.emit(progress);

    OneShotChannel channel;
    std::optional<StepResult> result;
    std::thread worker;
    try {
        // std::thread copies its arguments, so the channel and the action are wrapped as
        // references.
        worker = std::thread(run_worker, std::ref(channel), std::cref(action));
    } catch (const std::system_error& error) {
        // Setting the result here skips the wait loop, as no worker exists to close the channel.
        result = std::unexpected(std::string(kWorkerNotStarted) + os_error_text(error.code().value()) +
                                 std::string(kCheckTheFiles));
    }

    std::int64_t next_report = 1;  // whole seconds
    while (!result) {
        std::unique_lock lock(channel.mutex);
        const bool ended = channel.changed.wait_until(lock, std::chrono::steady_clock::now() + kStepWaitSlice,
                                                      [&] { return channel.closed; });
        if (ended) {
            result = channel.value ? std::move(*channel.value) : std::unexpected(std::string(kWorkerStopped));
            break;
        }
        // Released before events are handled, so the worker can deliver its result meanwhile.
        lock.unlock();
        hooks.pump_events();
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration_cast<std::chrono::seconds>(now - start).count() >= next_report) {
            const std::uint64_t elapsed = elapsed_milliseconds(start, now);
            progress.elapsed_ms = elapsed;
            if (hooks.stream) hooks.emit(progress);
            record_timing(log, step_name, "waiting", progress, elapsed);
            // Moves on by one second, not to the current time. If handling events lasts until 3.2
            // s with the first report still due, this pass and the next two each report, and the
            // one after waits for 4 s.
            ++next_report;
        }
    }
    // Not joinable if the thread never started. Otherwise the worker may still be inside its final
    // notify, which uses the channel on this stack.
    if (worker.joinable()) worker.join();

    record_timing(log, step_name, *result ? "finished" : "failed", progress,
                  elapsed_milliseconds(start, std::chrono::steady_clock::now()));
    return std::move(*result);
}

// Covers only the texts made here; an action's own failure can be longer, so callers allow for
// that separately.
std::size_t longest_step_failure() {
    return std::max({kWorkerFailed.size(), kWorkerStopped.size(),
                     kWorkerNotStarted.size() + kLongestOsErrorText + kCheckTheFiles.size()});
}

}  // namespace cinderwick
