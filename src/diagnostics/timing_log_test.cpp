/*
 * Runs the timing log against real files in a temporary folder and reads back what landed on disk.
 * The cases cover the exact bytes of a record, appending across batches, rotation both at opening
 * and between two records, and logs that have no file. The fixture supplies the paths and can fill
 * the log with a chosen number of bytes, which lets the tests reach the rotation limit without
 * writing thousands of records.
 */
#include "diagnostics/timing_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "batches/timing_records.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::read_file;
using testing::read_timing_records;
using testing::TemporaryFolder;
using testing::write_file;

mode_t permission_bits(const std::string& path) {
    // The mask drops the file type bits from st_mode, so the result can be compared directly with
    // 0600.
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

Progress confirming(std::uint64_t total) {
    Progress progress;
    progress.phase = "confirming";
    progress.total = total;
    return progress;
}

// The test framework builds a new fixture object for each test, so each one starts with its own
// folder and no log.
class TimingLogFile : public ::testing::Test {
protected:
    std::string log_path() const { return timing_log_path(folder.path()); }
    std::string previous_path() const { return folder.at("rename-diagnostics.previous.jsonl"); }
    void write_log_of_size(std::size_t size) const { write_file(log_path(), std::string(size, 'x')); }

    TemporaryFolder folder;
};

TEST_F(TimingLogFile, WritesOneSortedCompactLinePerRecord) {
    TimingLog log = open_timing_log(log_path());
    ASSERT_TRUE(log.has_file());
    record_timing(log, "native_confirmation", "started", confirming(3), 0);
    // Fills the fields that are easy to get wrong: quotes in the target, a tab and a non-ASCII
    // letter in the filename, and a phase and detail that must not show up in the record.
    Progress step;
    step.phase = "renaming";
    step.target_id = "op-\"1\"";
    step.filename = "Épisode\t1.mkv";
    step.current = 2;
    step.total = 3;
    step.detail = "not in the record";
    record_timing(log, "rename", "finished", step, 17);

    const std::string content = read_file(log_path());
    const std::regex timestamp("\"timestamp_ms\":[0-9]+,");
    const std::string job = log.job();
    // The timestamp is the one value that cannot be predicted, so it is replaced by T before
    // comparing. In the raw strings `\t` is a backslash and a letter, which is the escaped form
    // expected in the file.
    EXPECT_EQ(
        std::regex_replace(content, timestamp, "\"timestamp_ms\":T,"),
        R"({"build":"159","current":0,"elapsed_ms":0,"filename":"","job":")" + job +
            R"(","operation":"native_confirmation","status":"started","target_id":null,"timestamp_ms":T,"total":3,"version":"0.2.1"})"
            "\n"
            R"({"build":"159","current":2,"elapsed_ms":17,"filename":"Épisode\t1.mkv","job":")" +
            job +
            R"(","operation":"rename","status":"finished","target_id":"op-\"1\"","timestamp_ms":T,"total":3,"version":"0.2.1"})"
            "\n");
    const auto records = read_timing_records(log_path());
    ASSERT_EQ(records.size(), 2u);
    const auto now_ms = static_cast<std::uint64_t>(::time(nullptr)) * 1000;
    // now_ms is cut to whole seconds and so can lie up to 999 ms before the true time; the
    // tolerance of 5000 ms covers that and a slow run.
    EXPECT_NEAR(static_cast<double>(records[0].timestamp_ms), static_cast<double>(now_ms), 5000.0);
    // The 4 that opens the third group is the UUID version, and the 8, 9, a or b that opens the
    // fourth is its variant.
    EXPECT_TRUE(
        std::regex_match(job, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(permission_bits(log_path()), 0600);
}

TEST_F(TimingLogFile, EachBatchHasItsOwnJobAndAppends) {
    std::string first_job;
    {
        // The inner scope closes the first log before the second opens, as with two batches run
        // one after the other.
        TimingLog first = open_timing_log(log_path());
        first_job = first.job();
        record_timing(first, "rename", "started", confirming(1), 0);
    }
    TimingLog second = open_timing_log(log_path());
    record_timing(second, "rename", "started", confirming(1), 0);
    const auto records = read_timing_records(log_path());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].job, first_job);
    EXPECT_EQ(records[1].job, second.job());
    EXPECT_NE(first_job, second.job());
}

TEST_F(TimingLogFile, RotatesAtTwoMebibytesWhenOpened) {
    struct Case {
        std::size_t size;
        bool rotated;
    };
    // One byte below the limit must not rotate and the limit itself must. In the first case the
    // record then takes the file past the limit, which is fine because the size is checked before
    // a write, not after it.
    for (const Case c : {Case{2'097'151, false}, Case{2'097'152, true}}) {
        ::unlink(previous_path().c_str());
        write_log_of_size(c.size);
        ::chmod(log_path().c_str(), 0644);
        TimingLog log = open_timing_log(log_path());
        record_timing(log, "rename", "started", confirming(1), 0);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(exists(previous_path()), c.rotated);
        if (c.rotated) {
            EXPECT_EQ(read_file(previous_path()), std::string(c.size, 'x'));
            EXPECT_EQ(read_timing_records(log_path()).size(), 1u);
        } else {
            // Here the record follows the filler, so just the leading part is compared; the filler
            // is not JSON and could not be read as records.
            EXPECT_EQ(read_file(log_path()).substr(0, c.size), std::string(c.size, 'x'));
        }
        EXPECT_EQ(permission_bits(log_path()), 0600);
    }
}

TEST_F(TimingLogFile, RotatesBeforeTheNextRecordOnceALogCrossesTheThreshold) {
    // An older previous generation is put in place to show that rotation replaces it.
    write_file(previous_path(), "older generation\n");
    TimingLog log = open_timing_log(log_path());
    record_timing(log, "rename", "started", confirming(1), 0);
    // Another process's records fill the log while this batch runs.
    ASSERT_EQ(::truncate(log_path().c_str(), static_cast<off_t>(kTimingLogRotationBytes)), 0);
    record_timing(log, "rename", "finished", confirming(1), 5);

    EXPECT_EQ(read_file(previous_path()).size(), kTimingLogRotationBytes);
    const auto records = read_timing_records(log_path());
    // A single record shows that "started" moved away with the old file, while the job identifier
    // outlives the rotation.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "finished");
    EXPECT_EQ(records[0].job, log.job());
}

TEST_F(TimingLogFile, AnUnusableLogRecordsNothingAndAPathlessOneNeverTouchesDisk) {
    testing::make_folders(log_path());  // a folder where the file belongs
    // open() refuses to open a folder for writing, so the log comes back without a file and the
    // later record is dropped.
    TimingLog blocked = open_timing_log(log_path());
    EXPECT_FALSE(blocked.has_file());
    record_timing(blocked, "rename", "started", confirming(1), 0);

    TimingLog pathless = open_timing_log(std::nullopt);
    EXPECT_FALSE(pathless.has_file());
    record_timing(pathless, "rename", "started", confirming(1), 0);
    EXPECT_FALSE(exists(previous_path()));
}

}  // namespace
}  // namespace cinderwick
