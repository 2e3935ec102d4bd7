// Reading the timing log back in tests: one record per line, with the keys
// in the order the line wrote them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {

// Turns the timing log's JSON lines into structs that tests can compare field by field.
// read_timing_records splits the file and passes every line to parse_timing_record, which fills a
// TimingRecord by key. Problems are reported as non-fatal GoogleTest failures, not through the
// return value, so a bad line still yields a record, with defaults where reading stopped.
struct TimingRecord {
    std::vector<std::string> keys;  // in written order
    std::string build, filename, job, operation, status, version;
    // Empty both when the key is absent and when its value is null; `keys` tells the two apart.
    std::optional<std::string> target_id;
    std::uint64_t current = 0, elapsed_ms = 0, timestamp_ms = 0, total = 0;
};

inline constexpr const char* kTimingKeys[] = {"build",  "current",   "elapsed_ms",   "filename", "job",    "operation",
                                              "status", "target_id", "timestamp_ms", "total",    "version"};

inline TimingRecord parse_timing_record(const std::string& line) {
    TimingRecord record;
    JsonReader reader(line);
    const auto text = [&](std::string& target) -> JsonResult<void> {
        auto value = reader.read_string();
        if (!value) return std::unexpected(value.error());
        target = *value;
        return {};
    };
    const auto number = [&](std::uint64_t& target) -> JsonResult<void> {
        auto value = reader.read_unsigned(UINT64_MAX, "u64");
        if (!value) return std::unexpected(value.error());
        target = *value;
        return {};
    };
    const auto parsed = reader.read_object(
        "a record",
        [&](std::string_view key) -> JsonResult<void> {
            // Noted before the key is looked up, so repeated and unrecognised keys show up in
            // `keys` too.
            record.keys.emplace_back(key);
            if (key == "build") return text(record.build);
            if (key == "filename") return text(record.filename);
            if (key == "job") return text(record.job);
            if (key == "operation") return text(record.operation);
            if (key == "status") return text(record.status);
            if (key == "version") return text(record.version);
            if (key == "current") return number(record.current);
            if (key == "elapsed_ms") return number(record.elapsed_ms);
            if (key == "timestamp_ms") return number(record.timestamp_ms);
            if (key == "total") return number(record.total);
            if (key == "target_id") {
                auto null = reader.read_null_if_present();
                if (!null) return std::unexpected(null.error());
                if (*null) return {};
                // The optional must hold a string before `text` can write through a reference to
                // it.
                record.target_id.emplace();
                return text(*record.target_id);
            }
            return {};
        },
        [] { return JsonResult<void>{}; });
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_TRUE(parsed.has_value()) << line << ": " << (parsed ? "" : parsed.error().text());
    EXPECT_TRUE(reader.end().has_value()) << line;
    return record;
}

// Every line of the log file at `path` (each must end in a line feed).
inline std::vector<TimingRecord> read_timing_records(const std::string& path) {
    std::vector<TimingRecord> records;
    // A missing log reads the same as an empty one: no records and no failure.
    if (!exists(path)) return records;
    const std::string content = read_file(path);
    // std::getline also returns a last line that lacks its line feed, so a cut-off record would
    // otherwise go unnoticed.
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "the log does not end in a line feed";
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) records.push_back(parse_timing_record(line));
    return records;
}

}  // namespace cinderwick::testing
