// The timing log: one JSON line per step of a rename batch, appended to
// "rename-diagnostics.jsonl" in the companion configuration folder and
// rotated into "rename-diagnostics.previous.jsonl" at 2 MiB.
//
// Best effort: nothing here fails towards the caller. Trouble is reported
// on standard error as "Cinderwick ..." lines, after which the batch simply
// writes no more records. Used by the main thread only; blocks on the file
// system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/progress.h"
#include "support/owned_fd.h"

namespace cinderwick {

inline constexpr std::uint64_t kTimingLogRotationBytes = 2'097'152;
inline constexpr std::string_view kTimingLogName = "rename-diagnostics.jsonl";

// The log's path inside the companion configuration folder.
std::string timing_log_path(std::string_view configuration_folder);

// One batch's handle on the log. Owns the open file (closed on destruction).
class TimingLog {
public:
    TimingLog(TimingLog&& other) noexcept = default;
    TimingLog& operator=(TimingLog&& other) noexcept = default;
    TimingLog(const TimingLog&) = delete;
    TimingLog& operator=(const TimingLog&) = delete;
    ~TimingLog() = default;

    // The batch's identifier (a version-4 UUID) written into every record.
    const std::string& job() const { return job_; }
    // False once the log is unavailable; it stays so for the batch.
    bool has_file() const { return descriptor_.is_open(); }

private:
    friend TimingLog open_timing_log(std::optional<std::string> path);
    friend void record_timing(TimingLog&, std::string_view, std::string_view, const Progress&, std::uint64_t);
    TimingLog() = default;
    void close_file();

    std::string job_;
    std::optional<std::string> path_;
    OwnedFd descriptor_;
};

// Opens the log at `path` for one batch (no path: a log that records
// nothing). An oversized log is rotated first; a new file gets permission
// bits 0600 and an existing one is set to 0600. When the file cannot be
// used, or the random source cannot make the job identifier, writes
// "Cinderwick timing log is unavailable: " + reason to standard error and
// returns a log without a file.
TimingLog open_timing_log(std::optional<std::string> path);

// Appends one record with sorted keys: build, current, elapsed_ms,
// filename, job, operation, status, target_id (null when absent),
// timestamp_ms (wall clock), total, version. Rotates first when the file
// has reached 2 MiB (a failed rotation silently ends the log). A failed
// write reports "Cinderwick could not write timing log: " + reason once and
// ends the log.
void record_timing(TimingLog& log, std::string_view operation, std::string_view status, const Progress& progress,
                   std::uint64_t elapsed_ms);

}  // namespace cinderwick
