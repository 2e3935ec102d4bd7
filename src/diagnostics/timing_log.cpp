/*
 * Builds the JSON lines of the timing log and appends them to its file. Opening a log rotates an
 * oversized file, opens the current one and draws the job identifier that ties one batch's records
 * together. Each record checks the size again, so a rotation can also happen in the middle of a
 * batch, with the job identifier unchanged. The descriptor is the shared state: once it is closed
 * after a failure, later records return at once.
 */
#include "diagnostics/timing_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "json/json_writer.h"
#include "protocol/constants.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/os_error.h"
#include "support/standard_error.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

// "rename-diagnostics.jsonl" -> "rename-diagnostics.previous.jsonl".
std::string previous_generation_path(const std::string& path) {
    const std::string_view name = final_component(path);
    const std::size_t dot = name.rfind('.');
    // The stem's end is counted from the start of the whole path, so a dot in a folder name has no
    // effect. For "/c/log.jsonl" the path has 12 characters, the name 9 and its dot is at 3: 12 -
    // 9 + 3 = 6 keeps "/c/log". A name without a dot is kept whole.
    const std::size_t stem_end = path.size() - name.size() + (dot == std::string_view::npos ? name.size() : dot);
    return path.substr(0, stem_end) + ".previous.jsonl";
}

// Rotates an oversized log, then opens it for appending with bits 0600.
// Returns the descriptor or the errno of the failing call.
std::expected<int, int> open_log_file(const std::string& path) {
    struct stat info{};
    // A failing stat, as for a log that does not exist yet, skips the rotation and leaves it to
    // open() to create the file or report the error. The rename replaces an earlier previous
    // generation, so only one is kept.
    if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= kTimingLogRotationBytes) {
        if (::rename(path.c_str(), previous_generation_path(path).c_str()) != 0) return std::unexpected(errno);
    }
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::unexpected(errno);
    int result = 0;
    // The mode given to open() applies only to a file it creates, and the umask can narrow it;
    // fchmod() also covers a log that was already there.
    do {
        result = ::fchmod(descriptor, 0600);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // close() may overwrite errno, so the error is saved first.
        const int error = errno;
        ::close(descriptor);
        return std::unexpected(error);
    }
    return descriptor;
}

std::uint64_t wall_clock_milliseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // it is recorded as 0.
    return milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
}

// Texts reach the log as shown to the user: invalid UTF-8 as U+FFFD.
void append_text(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        append_json_string(out, text);
    } else {
        append_json_string(out, lossy_utf8(text));
    }
}

void append_member(std::string& out, std::string_view key) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma.
    // Keys are not escaped and must not need it.
    out += out.size() == 1 ? "\"" : ",\"";
    out += key;
    out += "\":";
}

std::string record_line(const std::string& job, std::string_view operation, std::string_view status,
                        const Progress& progress, std::uint64_t elapsed_ms) {
    std::string out = "{";
    out.reserve(320);
    append_member(out, "build");
    append_text(out, kCompanionBuild);
    append_member(out, "current");
    out += std::to_string(progress.current);
    append_member(out, "elapsed_ms");
    out += std::to_string(elapsed_ms);
    append_member(out, "filename");
    append_text(out, progress.filename);
    append_member(out, "job");
    append_text(out, job);
    append_member(out, "operation");
    append_text(out, operation);
    append_member(out, "status");
    append_text(out, status);
    append_member(out, "target_id");
    if (progress.target_id) {
        append_text(out, *progress.target_id);
    } else {
        out += "null";
    }
    append_member(out, "timestamp_ms");
    out += std::to_string(wall_clock_milliseconds());
    append_member(out, "total");
    out += std::to_string(progress.total);
    append_member(out, "version");
    append_text(out, kCompanionVersion);
    out += "}\n";
    return out;
}

}  // namespace

std::string timing_log_path(std::string_view configuration_folder) {
    return join_path(configuration_folder, kTimingLogName);
}

void TimingLog::close_file() { descriptor_.reset(); }

TimingLog open_timing_log(std::optional<std::string> path) {
    TimingLog log;
    log.path_ = std::move(path);
    if (!log.path_) return log;
    auto opened = open_log_file(*log.path_);
    if (!opened) {
        write_standard_error_line("Cinderwick timing log is unavailable: " + os_error_text(opened.error()));
        return log;
    }
    log.descriptor_.reset(*opened);
    // Records without a job could not be told apart from another batch's.
    auto job = random_uuid();
    if (!job) {
        write_standard_error_line("Cinderwick timing log is unavailable: " + job.error());
        // An empty descriptor is what makes record_timing() skip every later record.
        log.close_file();
        return log;
    }
    log.job_ = std::move(*job);
    return log;
}

void record_timing(TimingLog& log, std::string_view operation, std::string_view status, const Progress& progress,
                   std::uint64_t elapsed_ms) {
    if (!log.has_file()) return;
    struct stat info{};
    // The size is checked before the append, so a file one byte short of the limit still takes a
    // whole record and is rotated at the next one.
    if (::fstat(log.descriptor_.get(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_size) >= kTimingLogRotationBytes) {
        // An open descriptor follows its file through a rename, so without reopening the path the
        // records would go on into the previous generation.
        log.close_file();
        auto reopened = open_log_file(*log.path_);
        if (!reopened) return;
        log.descriptor_.reset(*reopened);
    }
    if (auto written = write_all(log.descriptor_.get(), record_line(log.job_, operation, status, progress, elapsed_ms));
        !written) {
        write_standard_error_line("Cinderwick could not write timing log: " + os_error_text(written.error()));
        log.close_file();
    }
}

}  // namespace cinderwick
