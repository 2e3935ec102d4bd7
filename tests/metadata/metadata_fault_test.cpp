// The metadata writer when system calls fail, run as a separate process
// under the fault-injection shim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/host_process.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::HostOptions;
using testing::read_file;
using testing::run_host;
using testing::TemporaryFolder;
using testing::write_file;

// Looks only at the folder's direct entries and recognises the writer's temporary files by their
// name prefix.
std::vector<std::string> leftover_temporary_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".cinderwick-")) names.push_back(name);
    }
    return names;
}

// Runs the probe; returns its one line of outcome.
std::string run_probe(const std::vector<std::string>& arguments, std::optional<std::string> faults,
                      std::string* output = nullptr) {
    HostOptions options;
    options.executable = METADATA_PROBE;
    options.arguments = arguments;
    options.faults = std::move(faults);
    // In sanitizer builds the shim is preloaded ahead of the sanitizer's
    // runtime, which then refuses to start unless told that this is fine.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    // Appending keeps whatever sanitizer options the test run was started with.
    options.environment.emplace_back(
        "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
    const auto run = run_host("", options);
    // The probe exits with 0 even when the write fails, because the failure is in its line;
    // another status means a refused command line or a crash. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    if (output != nullptr) *output = run.output;
    std::string line = run.errors;
    // Only the last line feed goes. Diagnostics printed before the outcome stay in the result, so
    // a test that expects one has to spell out both lines.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// One fault and the state it must leave behind. `faults` is a comma-separated list of call,
// occurrence and errno: "write:1:28" makes the first write() fail with errno 28, which the outcome
// then shows as "os error 28". `name` becomes part of the test's name, so gtest needs it unique
// and free of spaces and punctuation.
struct FaultCase {
    const char* name;
    const char* faults;
    std::optional<std::string> existing;  // content already at the destination
    bool overwrite;
    std::string outcome;
    std::optional<std::string> content_after;  // nothing: no file at the destination
};

class MetadataFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MetadataFaultTest, LeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
    const FaultCase& c = GetParam();
    TemporaryFolder folder;
    const std::string destination = folder.at("tvshow.nfo");
    if (c.existing) write_file(destination, *c.existing);

    EXPECT_EQ(run_probe({"file", destination, "new", c.overwrite ? "1" : "0"}, std::string(c.faults)), c.outcome);

    if (c.content_after) {
        EXPECT_EQ(read_file(destination), *c.content_after);
    } else {
        EXPECT_FALSE(exists(destination));
    }
    // Checked after successes, skips and failures alike, since a stray temporary file would not
    // show in the outcome or the destination.
    EXPECT_TRUE(leftover_temporary_files(folder.path()).empty());
}

// The text for errno 5, shared by the cases whose injected error ends in ":5".
constexpr const char* kIoError = "Input/output error (os error 5)";

// With overwrite the file is placed by rename, without it by renameat2, which must not replace
// anything. Errno 22, 38 or 95 from renameat2 means that the exclusive rename is unavailable and
// leads to a fallback instead of a failure; the case with 38 goes on to fail linkat, which shows
// that the fallback uses it. Errno 5 from renameat2 is reported at once. In the "Meanwhile" cases
// "stat:1:2" hides a file that really exists, so the placing step itself has to notice it and
// answer "skipped", leaving "theirs" untouched.
INSTANTIATE_TEST_SUITE_P(
    Faults, MetadataFaultTest,
    ::testing::Values(
        FaultCase{"DiskFull", "write:1:28", std::nullopt, false,
                  "failed: Could not write metadata: No space left on device (os error 28)", std::nullopt},
        FaultCase{"DiskFullWhileReplacing", "write:1:28", "old", true,
                  "failed: Could not write metadata: No space left on device (os error 28)", "old"},
        FaultCase{"ContentsCannotReachStorage", "fsync:1:5", "old", true,
                  std::string("failed: Could not write metadata: ") + kIoError, "old"},
        FaultCase{"ReplacingRenameFails", "rename:1:5", "old", true,
                  std::string("failed: Could not finish writing metadata: ") + kIoError, "old"},
        FaultCase{"ExclusiveRenameFails", "renameat2:1:5", std::nullopt, false,
                  std::string("failed: Could not finish writing metadata: ") + kIoError, std::nullopt},
        FaultCase{"NoExclusiveRenameOnThisFileSystem", "renameat2:1:22", std::nullopt, false, "written", "new"},
        FaultCase{"FallbackRenameFails", "renameat2:1:38,linkat:1:5", std::nullopt, false,
                  std::string("failed: Could not finish writing metadata: ") + kIoError, std::nullopt},
        // The first look finds nothing, as if the file appeared just after it.
        FaultCase{"FileAppearsMeanwhile", "stat:1:2", "theirs", false, "skipped", "theirs"},
        FaultCase{"FileAppearsMeanwhileWithoutExclusiveRename", "stat:1:2,renameat2:1:95", "theirs", false, "skipped",
                  "theirs"},
        FaultCase{"NoRandomness", "getentropy:1:5", std::nullopt, false,
                  std::string("failed: Could not create a temporary metadata file: ") + kIoError, std::nullopt},
        FaultCase{"TemporaryFileRefused", "open:1:13", std::nullopt, false,
                  "failed: Could not create a temporary metadata file: Permission denied (os error 13)", std::nullopt},
        FaultCase{"ExistingFileCannotBeInspected", "fstatat:2:5", "old", true,
                  std::string("failed: Could not inspect the existing metadata file: ") + kIoError, "old"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// The two runs share a folder but not a process, so the libcurl state of the first cannot carry
// over. The second finds tvshow.nfo already there and skips it, and its one artwork item is
// refused, yet libcurl is loaded by then.
TEST(MetadataBatchProcessTest, LoadsLibcurlOnlyForArtworkAndStreamsProgress) {
    TemporaryFolder folder;
    std::string frames;
    EXPECT_EQ(run_probe({"batch", folder.path(), "0"}, std::nullopt, &frames),
              "written 1 skipped 0 failed 0 libcurl not loaded");
    const std::string body = R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159","data":)"
                             R"({"phase":"metadata","filename":"tvshow.nfo","current":1,"total":1}})";
    // Compares the whole of standard output, so a second frame, stray text or a different field
    // order fails the test.
    EXPECT_EQ(frames, testing::frame(body));

    EXPECT_EQ(run_probe({"batch", folder.path(), "1"}, std::nullopt), "written 0 skipped 1 failed 1 libcurl loaded");
}

// A batch's files are synced together before any is placed, and their
// folder once after the last: files whose contents could not be synced are
// not placed; a folder that cannot be synced is reported, its files stay.
TEST(MetadataBatchProcessTest, PlacesOnlyWhatReachedStorage) {
    TemporaryFolder folder;
    // Here syncfs carries the contents to storage, so its failure counts the file as failed before
    // it is placed.
    EXPECT_EQ(run_probe({"batch", folder.path(), "0"}, "syncfs:1:5"),
              "written 0 skipped 0 failed 1 libcurl not loaded");
    // The next run depends on this too: a tvshow.nfo left here would be skipped, not written.
    EXPECT_FALSE(exists(folder.at("tvshow.nfo")));
    EXPECT_TRUE(leftover_temporary_files(folder.path()).empty());

    // In a batch the first fsync is the folder's, unlike in the single-file cases above, where it
    // is the contents'. The file is already in place by then, so it still counts as written, and
    // the error appears as a line of its own before the outcome.
    EXPECT_EQ(run_probe({"batch", folder.path(), "0"}, "fsync:1:5"),
              std::string("Cinderwick could not sync a folder of new metadata: ") + kIoError +
                  "\nwritten 1 skipped 0 failed 0 libcurl not loaded");
    EXPECT_EQ(read_file(folder.at("tvshow.nfo")), "<tvshow/>");
    EXPECT_TRUE(leftover_temporary_files(folder.path()).empty());
}

}  // namespace
}  // namespace cinderwick
