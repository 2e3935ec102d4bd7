// The engine when system calls fail, run in folder_batch_probe (the dialog
// answered "Yes" in-process) under the fault-injection shim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "batches/batch_requests.h"
#include "batches/timing_records.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

// These are the texts expected after a failed call. The first two carry the error number that a
// fault entry injects as its last field: "renameat2:3:5" has to surface as "(os error 5)". No case
// injects 17; that text is the outcome of a real collision with a file at the destination.
constexpr const char* kIoError = "Input/output error (os error 5)";
constexpr const char* kDenied = "Permission denied (os error 13)";
constexpr const char* kExists = "File exists (os error 17)";

// Gives each test its own approved folder of five episodes and a way to run one batch on it with
// chosen calls failing. Tests then compare three things: the final response, the progress events
// before it, and the files left on disk.
class FaultyBatch : public ::testing::Test {
protected:
    // Fault entries are separated by commas and read as call, occurrence, error number:
    // "renameat2:4:13" fails the fourth call with error 13, and "5+" means the fifth call and
    // those after it. The exit status must be 0 even when the batch fails, because a failed batch
    // is still an answered request.
    HostRun run(const std::vector<Operation>& operations, const std::string& faults) const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log()};
        options.faults = faults;
        // The shim comes before the sanitizer's runtime in sanitizer builds.
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        // Appends to the caller's own sanitizer options instead of replacing them, so settings
        // made for the whole test run still reach the probe.
        options.environment.emplace_back(
            "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
        const HostRun host = run_host(execute_request(operations), options);
        EXPECT_EQ(host.exit_status, 0) << host.errors;
        // The last frame is the response and earlier ones are progress events, so the check waits
        // for complete frames and at least one of them. It looks only at "ok" responses; error
        // responses are left to the tests themselves.
        if (host.complete_frames() && !host.frames().empty()) expect_whole_outcome(host.frames().back(), operations);
        return host;
    }
    // The "rolling_back" events, as "current filename".
    static std::vector<std::string> rollbacks(const HostRun& host) {
        std::vector<std::string> found;
        for (const std::string& frame : host.frames()) {
            constexpr std::string_view kMarker = R"("phase":"rolling_back","filename":")";
            const std::size_t at = frame.find(kMarker);
            if (at == std::string::npos) continue;
            // The file name runs to the next quote, so this scan suits names that need no JSON
            // escapes, as the ones used here.
            const std::size_t name = at + kMarker.size();
            const std::size_t end = frame.find('"', name);
            // The 10 is the length of the text "current": with its quotes and colon. An event with
            // current 1 for "Show - S01E02.mkv" becomes "1 Show - S01E02.mkv".
            const std::size_t current = frame.find(R"("current":)", end) + 10;
            found.push_back(frame.substr(current, frame.find(',', current) - current) + " " +
                            frame.substr(name, end - name));
        }
        return found;
    }
    // Temporary names are recognised by their ".cinderwick-" prefix, directly in the season folder
    // and not below it. If the engine's prefix changed, this would return an empty list and the
    // check on it would pass without testing anything.
    std::vector<std::string> leftover_temporary_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(approved.season())) {
            if (entry.path().filename().string().starts_with(".cinderwick-")) names.push_back(entry.path());
        }
        return names;
    }

    ApprovedHome approved{5};
};

// One fault specification and the whole outcome it must give. The engine undoes renames from the
// last to the first, so the order within stuck and rollbacks matters: both are compared in undo
// order.
struct RollbackCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the suite and
    // made of letters, digits and underscores.
    const char* name;
    const char* faults;
    int failing;             // the rename that fails
    std::string reason;      // its failure
    std::vector<int> stuck;  // renames whose undo fails (left at their destinations)
    // One text shared by all stuck renames; empty when no undo fails.
    std::string undo_reason;
    std::vector<std::string> rollbacks;  // "current filename" of the rolling_back events
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const RollbackCase& c, std::ostream* out) { *out << c.name; }

class Rollback : public FaultyBatch, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(Rollback, PutsBackEveryEarlierRenameLastFirst) {
    const RollbackCase& c = GetParam();
    const HostRun host = run(approved.episodes(5), c.faults);

    // The response is rebuilt from the case, so wording, punctuation and order are all checked
    // exactly.
    std::string expected = "Could not rename " + approved.source(c.failing) + ": " + c.reason + ".";
    if (c.stuck.empty()) {
        expected += " Previous renames were rolled back.";
    } else {
        expected += " Rollback also failed: ";
        // Failed undos are joined with "; " in the order they were tried. For stuck {3, 2, 1} the
        // message names destination 3 first and destination 1 last.
        for (std::size_t k = 0; k < c.stuck.size(); ++k) {
            expected += (k == 0 ? "" : "; ") + approved.destination(c.stuck[k]) + ": " + c.undo_reason;
        }
    }
    EXPECT_EQ(host.response(), error_response(expected));
    EXPECT_EQ(rollbacks(host), c.rollbacks);
    for (int i = 1; i <= 5; ++i) {
        // Content shows which file ended up where, not just that some file is there. With stuck
        // {2}, "e2" must be at destination 2 and source 2 must be gone, while the other four are
        // back at their sources.
        const bool stuck = std::find(c.stuck.begin(), c.stuck.end(), i) != c.stuck.end();
        EXPECT_EQ(read_file(stuck ? approved.destination(i) : approved.source(i)), "e" + std::to_string(i)) << i;
        EXPECT_EQ(exists(approved.source(i)), !stuck) << i;
    }
}

// Undo renames use the same call counter as forward ones. In "an_undo_fails_too" calls 1 and 2
// succeed, call 3 fails with error 5, call 4 (undoing rename 2) fails with 13, and call 5 puts
// back e1.mkv. In "every_undo_fails" call 4 is the failing rename and calls 5 to 7 are the undos
// of 3, 2 and 1. A rolling_back event is expected for failed undos too, so the rollbacks lists
// include the stuck files.
INSTANTIATE_TEST_SUITE_P(
    Faults, Rollback,
    ::testing::Values(
        RollbackCase{
            "third_of_five", "renameat2:3:5", 3, kIoError, {}, "", {"1 Show - S01E02.mkv", "2 Show - S01E01.mkv"}},
        RollbackCase{"first_of_five", "renameat2:1:5", 1, kIoError, {}, "", {}},
        RollbackCase{"an_undo_fails_too",
                     "renameat2:3:5,renameat2:4:13",
                     3,
                     kIoError,
                     {2},
                     kDenied,
                     {"1 Show - S01E02.mkv", "2 Show - S01E01.mkv"}},
        RollbackCase{"every_undo_fails",
                     "renameat2:4:5,renameat2:5+:13",
                     4,
                     kIoError,
                     {3, 2, 1},
                     kDenied,
                     {"1 Show - S01E03.mkv", "2 Show - S01E02.mkv", "3 Show - S01E01.mkv"}},
        // A file put at the second destination just before its rename is
        // kept: the exclusive rename refuses, and the batch rolls back.
        RollbackCase{"newcomer_at_a_destination", "occupy:2:1", 2, kExists, {}, "", {"1 Show - S01E01.mkv"}},
        // The same where the file system cannot rename exclusively.
        RollbackCase{"newcomer_without_exclusive_rename",
                     "renameat2:1+:22,occupy:2:1",
                     2,
                     kExists,
                     {},
                     "",
                     {"1 Show - S01E01.mkv"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FaultyBatch, ANewcomerAtADestinationIsNeverReplaced) {
    // The second entry makes every renameat2 call fail with 95, so the same promise is tested on
    // the engine's other way of renaming.
    for (const char* faults : {"occupy:2:1", "renameat2:1+:95,occupy:2:1"}) {
        SCOPED_TRACE(faults);
        (void)run(approved.episodes(3), faults);
        ASSERT_TRUE(exists(approved.destination(2)));
        EXPECT_EQ(read_file(approved.destination(2)), "");  // the newcomer, empty as it came
        EXPECT_EQ(read_file(approved.source(2)), "e2");
        // Both runs share one home. The rollback has already put the episodes back, so removing
        // the newcomer restores the starting state; left in place, it would occupy the destination
        // before the second batch even began.
        ASSERT_EQ(::unlink(approved.destination(2).c_str()), 0);
    }
}

// Another file put at a source's name after the checks, just before the
// rename or the link moves it, never takes the new name: that rename fails
// as a change, the batch rolls back, and both files keep their names.
TEST_F(FaultyBatch, AFileSwappedInAfterTheChecksKeepsItsName) {
    for (const char* faults : {"swap-before-renameat2:2:1", "renameat2:1+:22,swap-before-linkat:2:1"}) {
        SCOPED_TRACE(faults);
        // A fresh home for each entry, because a swap leaves an extra ".aside" file and a changed
        // e2.mkv behind.
        const ApprovedHome home{3};
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {home.show(), home.timing_log()};
        options.faults = faults;
        const HostRun host = run_host(execute_request(home.episodes(3)), options);
        EXPECT_EQ(host.response(), error_response("A source or destination changed after verification. No files "
                                                  "were renamed; review the batch again."));
        EXPECT_EQ(read_file(home.source(1)), "e1");
        // The newcomer holds "swapped" and the approved file was moved to ".aside". Checking both
        // contents shows that neither was renamed, overwritten or lost.
        EXPECT_EQ(read_file(home.source(2)), "swapped");
        EXPECT_EQ(read_file(home.source(2) + ".aside"), "e2");
        EXPECT_EQ(read_file(home.source(3)), "e3");
        for (int i = 1; i <= 3; ++i) EXPECT_FALSE(exists(home.destination(i))) << i;
    }
}

// Two different answers to a failing search: a folder that cannot be opened is passed over and its
// files count as not found, while a file that cannot be inspected ends the request with an error.
// Neither run renames anything, so both can use the same home.
TEST_F(FaultyBatch, TheSearchSkipsUnreadableFoldersAndStopsAtAnUninspectableFile) {
    make_folders(approved.show() + "/locked");
    write_file(approved.show() + "/locked/x.mkv", "x");
    // Found only by the search: their source paths lead nowhere.
    const std::vector<Operation> operations = {{"a", "Dropped/e1.mkv", "e1.mkv", "a.mkv", 2},
                                               {"x", "Dropped/x.mkv", "x.mkv", "b.mkv", 1}};
    // The approved folder is resolved (one open), then the walk opens the
    // show folder and its two subfolders: the first of them ("Season 1" or
    // "locked") cannot be read and is skipped.
    const std::string not_found = R"({"id":"x","message":"x.mkv was not found in the approved folder."})";
    const std::string season_skipped = R"({"id":"a","message":"e1.mkv was not found in the approved folder."})";
    // Directory order is not fixed, so either subfolder may be the one skipped and both responses
    // are accepted. The other file is found, yet it is in neither list, because one failure keeps
    // the whole batch from running.
    const std::string response = run(operations, "open:3:13").response();
    EXPECT_TRUE(response == success_response(R"({"failed":[)" + not_found +
                                             R"(],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})") ||
                response == success_response(R"({"failed":[)" + season_skipped +
                                             R"(],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})"))
        << response;

    // The first lstat fails with error 5, on whichever file the walk reaches first; hence the two
    // accepted messages.
    const std::string inspect = run(operations, "lstat:1:5").response();
    const std::string prefix = "Could not inspect ";
    EXPECT_TRUE(inspect.find(prefix + R"(e1.mkv: IO error for operation on )" + approved.source(1) + ": " + kIoError) !=
                    std::string::npos ||
                inspect.find(prefix + R"(x.mkv: IO error for operation on )" + approved.show() +
                             "/locked/x.mkv: " + kIoError) != std::string::npos)
        << inspect;
    EXPECT_EQ(read_file(approved.source(1)), "e1");
}

TEST_F(FaultyBatch, RenamesWithoutExclusiveRenameSupport) {
    // Error 38 on every renameat2 call means the call is not available, and the batch must still
    // succeed by other means. Compare error 5 in the rollback cases, which is a real failure and
    // stops the batch.
    const HostRun host = run(approved.episodes(3), "renameat2:1+:38");
    EXPECT_EQ(host.response(),
              success_response(
                  R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":["id1","id2","id3"]})"));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(read_file(approved.destination(i)), "e" + std::to_string(i));
}

TEST_F(FaultyBatch, ALetterCaseOnlyRenameThatFailsLeavesTheFileAndNoTemporaryName) {
    struct Case {
        const char* faults;
        std::string reason;
    };
    // A change of letter case takes two renames, through a temporary name. Failing call 1 stops
    // the move to that name; failing call 2 stops the move from it to "E1.MKV", and the file must
    // then be brought back to e1.mkv.
    const Case cases[] = {
        {"renameat2:1:5", std::string("Could not prepare a case-only rename: ") + kIoError},
        {"renameat2:2:5", std::string("Could not finish a case-only rename: ") + kIoError},
    };
    std::vector<Operation> operations = approved.episodes(1);
    operations[0].new_name = "E1.MKV";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        const HostRun host = run(operations, c.faults);
        EXPECT_EQ(host.response(), error_response("Could not rename " + approved.source(1) + ": " + c.reason +
                                                  ". Previous renames were rolled back."));
        EXPECT_EQ(read_file(approved.source(1)), "e1");
        EXPECT_FALSE(exists(approved.season() + "/E1.MKV"));
        EXPECT_TRUE(leftover_temporary_files().empty());
    }
}

TEST_F(FaultyBatch, AWorkerThatCannotStartStopsTheBatchBeforeAnyRename) {
    // Error 11 on the first thread start. The last timing record shows how far the batch got:
    // approval was over and the source path check is what failed, before any rename.
    const HostRun host = run(approved.episodes(2), "pthread_create:1:11");
    EXPECT_EQ(host.response(), error_response("Could not start a file-operation worker: Resource temporarily "
                                              "unavailable (os error 11). Check the files before retrying."));
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(read_file(approved.source(i)), "e" + std::to_string(i));
    const auto records = read_timing_records(approved.timing_log());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().operation, "post_approval_source_path");
    EXPECT_EQ(records.back().status, "failed");
}

TEST_F(FaultyBatch, ATimingLogThatCannotBeWrittenNeverStopsTheBatch) {
    const HostRun host = run(approved.episodes(2), "write:1:28");
    EXPECT_EQ(host.response(),
              success_response(
                  R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":["id1","id2"]})"));
    // The whole error output is compared, so the failure must be reported exactly once, although
    // the batch carries on and succeeds.
    EXPECT_EQ(host.errors, "Cinderwick could not write timing log: No space left on device (os error 28)\n");
    EXPECT_EQ(read_file(approved.timing_log()), "");
}

}  // namespace
}  // namespace cinderwick::testing
