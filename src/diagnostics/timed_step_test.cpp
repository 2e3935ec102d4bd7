/*
 * Drives run_timed_step with real worker threads and real time, then checks what it leaves behind:
 * the returned result, the records read back from the timing log, the emitted events and the
 * number of pumps. The fixture supplies the hooks and a log in a temporary folder. Timing checks
 * use ranges, since the waiting thread can wake late.
 */
#include "diagnostics/timed_step.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "batches/timing_records.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::read_timing_records;
using testing::TemporaryFolder;
using testing::TimingRecord;

class TimedStep : public ::testing::Test {
protected:
    TimedStep() {
        hooks.stream = true;
        // Events and pumps are recorded on the test's own thread, never on the worker, so the
        // vector and the counter need no lock.
        hooks.emit = [this](const Progress& progress) { events.push_back(progress); };
        hooks.pump_events = [this] { ++pumps; };
    }

    StepResult run(const std::function<StepResult()>& action) {
        // Each run opens the same log path, and records from earlier runs in a test stay in it.
        TimingLog log = open_timing_log(timing_log_path(folder.path()));
        Progress progress;
        progress.phase = "renaming";
        progress.target_id = "e1";
        progress.filename = "a.mkv";
        progress.current = 1;
        progress.total = 1;
        progress.detail = "Renaming filename in place";
        return run_timed_step(log, "rename", progress, hooks, action);
    }
    std::vector<TimingRecord> records() const { return read_timing_records(timing_log_path(folder.path())); }

    TemporaryFolder folder;
    TimedStepHooks hooks;
    std::vector<Progress> events;
    int pumps = 0;
};

TEST_F(TimedStep, AStepThatEndsAtOnceLeavesTwoRecordsAndWaitsNoSlice) {
    EXPECT_TRUE(run([] { return StepResult{}; }).has_value());

    const auto log = records();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, "started");
    EXPECT_EQ(log[0].elapsed_ms, 0u);
    EXPECT_EQ(log[1].status, "finished");
    EXPECT_EQ(log[0].operation, "rename");
    EXPECT_EQ(log[1].target_id, "e1");
    // Only the start emits an event; finishing adds a record to the log but no event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].elapsed_ms, 0u);
    EXPECT_EQ(events[0].detail, "Renaming filename in place");
    // The result ended the wait: no slice ran out, so nothing was pumped.
    EXPECT_EQ(pumps, 0);
}

TEST_F(TimedStep, ASlowStepReportsOncePerSecondAndKeepsPumping) {
    const auto result = run([] {
        // Two and a half seconds crosses the one- and two-second marks but stays well short of the
        // third. That gives two waiting records between started and finished, and three events:
        // the start and two reports.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return StepResult{};
    });
    EXPECT_TRUE(result.has_value());

    const auto log = records();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].status, "waiting");
    EXPECT_EQ(log[2].status, "waiting");
    EXPECT_EQ(log[3].status, "finished");
    // A report is made only once the whole second has passed, so the lower bound is exact. The
    // next slice boundary normally follows within 50 ms; the rest of the 400 ms is slack.
    EXPECT_GE(log[1].elapsed_ms, 1000u);
    EXPECT_LT(log[1].elapsed_ms, 1400u);  // just past, allowing for a busy machine
    EXPECT_GE(log[2].elapsed_ms, 2000u);
    EXPECT_LT(log[2].elapsed_ms, 2400u);
    EXPECT_GE(log[3].elapsed_ms, 2500u);
    ASSERT_EQ(events.size(), 3u);
    // The event and the record of one report carry the same measured value, not two clock
    // readings.
    EXPECT_EQ(events[1].elapsed_ms, log[1].elapsed_ms);
    EXPECT_EQ(events[2].elapsed_ms, log[2].elapsed_ms);
    // About twenty pumps a second while the worker runs: one per 50 ms
    // slice, fewer only when the machine delays the waiting thread.
    EXPECT_GE(pumps, 25);
    // A pump follows a slice that ran out in full, so 2500 ms holds at most 2500 / 50 = 50 of
    // them.
    EXPECT_LE(pumps, 50);
}

TEST_F(TimedStep, FailuresComeBackAsMessagesAndEndTheRecords) {
    struct Case {
        const char* name;
        std::function<StepResult()> action;
        std::string message;
    };
    const Case cases[] = {
        {"returned", [] { return StepResult(std::unexpected("No space left (os error 28)")); },
         "No space left (os error 28)"},
        {"thrown", []() -> StepResult { throw std::runtime_error("broken"); },
         "The file-operation worker failed unexpectedly. Check the files before retrying."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows from case to case, so each case checks only what it adds: one started and
        // one failed record.
        const std::size_t before = records().size();
        const auto result = run(c.action);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
        const auto log = records();
        ASSERT_EQ(log.size(), before + 2);
        EXPECT_EQ(log.back().status, "failed");
    }
}

// 1,999,999 microseconds is 1999.999 ms, which truncates to 1999. An end before the start, or
// equal to it, gives 0.
TEST(ElapsedMilliseconds, RoundsDownAndNeverGoesBackwards) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(elapsed_milliseconds(start, start + std::chrono::microseconds(1'999'999)), 1999u);
    EXPECT_EQ(elapsed_milliseconds(start, start - std::chrono::seconds(1)), 0u);
    EXPECT_EQ(elapsed_milliseconds(start, start), 0u);
}

}  // namespace
}  // namespace cinderwick
