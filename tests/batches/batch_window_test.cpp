// Batches through the real executable with the confirmation dialog on a
// virtual X display: Return approves, Escape declines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>

#include "batches/batch_requests.h"
#include "batches/timing_records.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"

namespace cinderwick::testing {
namespace {

// Runs the built executable through rename batches and undos while its dialogs open on a virtual X
// display, and compares reply frames, folder listing, timing log and exit status with exact
// expectations. WindowBatch holds a home with three small episode files and a display; its run
// helper starts the host with a request, may act while the dialog is open, then sends the
// answering keys and collects the result. WindowUndo builds on that by approving a three-file
// batch during SetUp, so its tests begin with files already renamed. The display has to exist
// before a host is started on it.
constexpr const char* kDialogTitle = kConfirmationWindowTitle;
const std::string kNoMetadata = R"("metadata":{"failed":[],"skipped":0,"written":0})";

mode_t permission_bits(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits, so the result compares directly with a value such as 0600. After a failed stat the
    // zeroed struct yields 0 next to the recorded failure.
    return info.st_mode & 07777;
}

class WindowBatch : public ::testing::Test {
protected:
    void SetUp() override { start_display_or_skip(display); }

    // Runs the host on the display; `while_dialog_open` runs once the
    // dialog shows, before `keys` answer it.
    HostRun run(const std::string& request, const std::vector<std::string>& keys,
                const std::function<void()>& while_dialog_open = {}) {
        HostOptions options;
        options.home = approved.home.path();
        ProgramOnDisplay host(*display, frame(request), options);
        if (while_dialog_open) {
            // Waiting here guarantees that the callback acts on a batch already held at its
            // dialog, not on a host that is still starting.
            EXPECT_EQ(wait_for_windows(*display, kDialogTitle).size(), 1u);
            while_dialog_open();
        }
        EXPECT_TRUE(answer_window(*display, kDialogTitle, keys));
        return host.finish();
    }

    // Returns the complete listing of the season folder, so a leftover temporary file shows up as
    // an extra name. Directory order is unspecified, hence the sort; it compares bytes, which puts
    // "Show - ..." and "E1.MKV" before "e2.mkv".
    std::vector<std::string> files_in_season() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(approved.season())) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // gtest builds a new fixture object for each test, so renames made by one test never reach the
    // next. Members are destroyed in reverse order: the display goes first, then the home.
    ApprovedHome approved{3};
    std::unique_ptr<VirtualDisplay> display;
};

// Follows one real rename and one that has nothing to do through the whole stream. The expected
// list holds 13 frames: two checks, one confirmation, six verifications, three for the renames and
// the final response.
TEST_F(WindowBatch, ApprovedWithReturnRenamesAndStreamsEveryStepInOrder) {
    std::vector<Operation> operations = approved.episodes(2);
    operations[1].new_name = "e2.mkv";  // already named as wanted
    const HostRun host = run(execute_request(operations), {"Return"});

    // Builds one verification frame. For i = 2 and step = 3 it names id2 and e2.mkv, with current
    // 2 of 2 and file_step 3 of 4; the fourth step is the rename itself, so completed is still 0
    // in all of these.
    const auto verifying = [](int i, int step, const char* detail) {
        return progress_frame(R"({"phase":"verifying","target_id":"id)" + std::to_string(i) + R"(","filename":"e)" +
                              std::to_string(i) + R"(.mkv","current":)" + std::to_string(i) +
                              R"(,"total":2,"detail":")" + detail + R"(","elapsed_ms":0,"file_step":)" +
                              std::to_string(step) + R"(,"file_step_total":4,"completed":0})");
    };
    std::vector<std::string> expected = {
        progress_frame(R"({"phase":"checking","target_id":"id1","filename":"e1.mkv","current":1,"total":2})"),
        progress_frame(R"({"phase":"checking","target_id":"id2","filename":"e2.mkv","current":2,"total":2})"),
        progress_frame(R"({"phase":"confirming","filename":"Waiting for native confirmation","current":0,"total":2})")};
    // All files pass their three checks before the first rename frame. A failure on the last file
    // can therefore still stop the batch with nothing moved.
    for (int i = 1; i <= 2; ++i) {
        expected.push_back(verifying(i, 1, "Rechecking source location after approval"));
        expected.push_back(verifying(i, 2, "Rechecking source file size after approval"));
        expected.push_back(verifying(i, 3, "Rechecking destination after approval"));
    }
    expected.push_back(progress_frame(
        R"({"phase":"renaming","target_id":"id1","filename":"e1.mkv","current":1,"total":2,"detail":"Renaming filename in place","elapsed_ms":0,"file_step":4,"file_step_total":4,"completed":0})"));
    expected.push_back(progress_frame(
        R"({"phase":"renamed","target_id":"id1","filename":"e1.mkv","current":1,"total":2,"detail":"Filename renamed","file_step":4,"file_step_total":4,"completed":1})"));
    // The second file already has its wanted name, so no "renaming" frame precedes this one, yet
    // it counts as completed and appears among the succeeded ids.
    expected.push_back(progress_frame(
        R"({"phase":"renamed","target_id":"id2","filename":"e2.mkv","current":2,"total":2,"detail":"Renaming filename in place","file_step":4,"file_step_total":4,"completed":2})"));
    expected.push_back(success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1","id2"]})"));
    EXPECT_EQ(host.frames(), expected);
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"Show - S01E01.mkv", "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(read_file(approved.destination(1)), "e1");

    // Timing records: eleven sorted keys, one job, the dialog and the two
    // steps of each check and rename.
    const auto records = read_timing_records(approved.timing_log());
    // The 16 records are two for the job and its dialog, twelve for the checks (2 files x 3 checks
    // x 2 records) and two for the single real rename. The file that kept its name adds no rename
    // records, which is why the rename sits at indexes 14 and 15.
    ASSERT_EQ(records.size(), 2u + 12u + 2u);
    for (const TimingRecord& record : records) {
        EXPECT_EQ(record.keys, std::vector<std::string>(std::begin(kTimingKeys), std::end(kTimingKeys)));
        EXPECT_EQ(record.job, records[0].job);
        EXPECT_EQ(record.build, "159");
        EXPECT_EQ(record.version, "0.2.1");
    }
    EXPECT_EQ(records[1].operation, "native_confirmation");
    EXPECT_EQ(records[1].status, "approved_window_closed");
    EXPECT_EQ(records[14].operation, "rename");
    EXPECT_EQ(records[15].status, "finished");
    EXPECT_EQ(permission_bits(approved.timing_log()), 0600u);
}

// With false as the second argument the host sends no progress frames, so the error response is
// the only frame. The log ends after two records because neither the checks after approval nor a
// rename took place.
TEST_F(WindowBatch, DeclinedWithEscapeTouchesNothing) {
    const HostRun host = run(execute_request(approved.episodes(3), false), {"Escape"});
    EXPECT_EQ(host.frames(),
              std::vector<std::string>{error_response("The rename was canceled in the native confirmation window.")});
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
    const auto records = read_timing_records(approved.timing_log());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].status, "canceled_window_closed");
}

TEST_F(WindowBatch, ASourceChangedWhileTheDialogWasOpenIsCaught) {
    // The callback grows the third file from 2 to 7 bytes once the dialog is up, so only the
    // checks made after approval can notice it. The first two files are unchanged and still keep
    // their names, because one failed check stops the whole batch.
    const HostRun host = run(execute_request(approved.episodes(3), false), {"Return"},
                             [&] { write_file(approved.source(3), "e3 grew"); });
    EXPECT_EQ(host.response(), error_response("A source or destination changed after verification. No files were "
                                              "renamed; review the batch again."));
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
}

TEST_F(WindowBatch, ALetterCaseOnlyRenameLeavesNoTemporaryFile) {
    std::vector<Operation> operations = approved.episodes(1);
    operations[0].new_name = "E1.MKV";
    const HostRun host = run(execute_request(operations, false), {"Return"});
    EXPECT_EQ(host.response(), success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1"]})"));
    // Comparing the full listing proves both halves: the new spelling is there, and neither the
    // old spelling nor an intermediate name remains.
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"E1.MKV", "e2.mkv", "e3.mkv"}));
}

TEST_F(WindowBatch, TheTimingLogRotatesAndEachBatchHasItsJob) {
    // No host has run in this home yet, so the folder must be made before a log can be placed in
    // it.
    make_folders(approved.configuration());
    // 2'097'152 bytes is 2 x 1024 x 1024. The host is expected to move a log of this size aside
    // unchanged and start a new one.
    const std::string old_log(2'097'152, 'x');
    write_file(approved.timing_log(), old_log);
    // Mode 0644 differs from the 0600 expected later, so that later check shows the new log does
    // not take over the mode of the old one.
    ASSERT_EQ(::chmod(approved.timing_log().c_str(), 0644), 0);

    (void)run(execute_request(approved.episodes(1), false), {"Return"});
    const std::string previous = approved.configuration() + "/rename-diagnostics.previous.jsonl";
    EXPECT_EQ(read_file(previous), old_log);
    EXPECT_EQ(permission_bits(approved.timing_log()), 0600u);
    const auto first = read_timing_records(approved.timing_log());
    // One file gives two records for the job and dialog, six for its checks and two for its
    // rename, ten in all. None of the old filler may be among them.
    ASSERT_EQ(first.size(), 2u + 6u + 2u);

    std::vector<Operation> second_batch = approved.episodes(2);
    // The first batch has already renamed e1.mkv, so only the second operation still has a source
    // to rename.
    second_batch.erase(second_batch.begin());
    (void)run(execute_request(second_batch, false), {"Return"});
    const auto both = read_timing_records(approved.timing_log());
    // The second batch appends ten more records to the same log: 20 lines, two distinct jobs, and
    // the first job still in front. A second rotation would have left only ten.
    ASSERT_EQ(both.size(), 2 * first.size());
    std::set<std::string> jobs;
    for (const TimingRecord& record : both) jobs.insert(record.job);
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_EQ(both.front().job, first.front().job);
}

TEST_F(WindowBatch, ABatchCompletesWhenTheTimingLogIsUnavailable) {
    // Opening a folder for writing fails with EISDIR, error 21. The failure may appear on the
    // error stream only; the response and the rename must be the same as with a working log.
    make_folders(approved.timing_log());  // a folder where the log belongs
    const HostRun host = run(execute_request(approved.episodes(1), false), {"Return"});
    EXPECT_EQ(host.response(), success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1"]})"));
    EXPECT_EQ(host.errors, "Cinderwick timing log is unavailable: Is a directory (os error 21)\n");
    EXPECT_EQ(read_file(approved.destination(1)), "e1");
}

// Bypasses run because that helper would send keys; here the signal alone has to close the dialog.
// The window is awaited first so that SIGTERM meets an open dialog, and the host must still send
// its canceled response and exit with 0.
TEST_F(WindowBatch, AskedToStopWhileTheDialogIsOpenItDeclines) {
    HostOptions options;
    options.home = approved.home.path();
    ProgramOnDisplay host(*display, frame(execute_request(approved.episodes(3), false)), options);
    ASSERT_EQ(wait_for_windows(*display, kDialogTitle).size(), 1u);
    ASSERT_EQ(::kill(host.process_id(), SIGTERM), 0);
    const HostRun answered = host.finish();
    EXPECT_EQ(answered.exit_status, 0) << answered.errors;
    EXPECT_EQ(answered.frames(),
              std::vector<std::string>{error_response("The rename was canceled in the native confirmation window.")});
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
}

// "cinderwick undo" and "cinderwick history" after a batch approved here.
class WindowUndo : public WindowBatch {
protected:
    void SetUp() override {
        WindowBatch::SetUp();
        // A skip inside the base SetUp returns only from that function, so this one has to stop by
        // itself when there is no display to run the batch on.
        if (display == nullptr) return;
        const HostRun batch = run(execute_request(approved.episodes(3), false), {"Return"});
        ASSERT_NE(batch.response().find(R"("ok":true)"), std::string::npos) << batch.response();
    }
    // Runs a command without handing it the fixture's display or any keys, for calls that must
    // finish without a dialog being answered.
    HostRun command(const std::string& word, std::optional<std::string> faults = std::nullopt) const {
        HostOptions options;
        options.home = approved.home.path();
        options.arguments = {word};
        options.faults = std::move(faults);
        return run_host("", options);
    }
    // Runs undo on the display and answers its own window, which has a different title from the
    // batch dialog. Without a value in faults the host runs with no failure injected.
    HostRun undo_answered(const std::vector<std::string>& keys, std::optional<std::string> faults = std::nullopt) {
        HostOptions options;
        options.home = approved.home.path();
        options.arguments = {"undo"};
        options.faults = std::move(faults);
        ProgramOnDisplay undo(*display, "", options);
        EXPECT_TRUE(answer_window(*display, kUndoWindowTitle, keys));
        return undo.finish();
    }
    // The listing SetUp leaves behind. Tests of an undo that is declined, refused or rolled back
    // compare against it to show that nothing moved in the end.
    std::vector<std::string> renamed() const { return {"Show - S01E01.mkv", "Show - S01E02.mkv", "Show - S01E03.mkv"}; }
};

TEST_F(WindowUndo, ReturnPutsTheLastBatchBackAndTheHistoryShowsIt) {
    const HostRun history = command("history");
    EXPECT_EQ(history.exit_status, 0);
    EXPECT_NE(history.output.find("  Show  3 file(s) in " + approved.season() + "  (next for \"cinderwick undo\")\n"),
              std::string::npos)
        << history.output;

    const HostRun undo = undo_answered({"Return"});
    EXPECT_EQ(undo.exit_status, 0) << undo.errors;
    EXPECT_EQ(undo.output, "Cinderwick gave 3 file(s) their old names again.\n");
    EXPECT_EQ(files_in_season(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
    const std::string after = command("history").output;
    EXPECT_NE(after.find("  Show  3 file(s) in " + approved.season() + "  (undone "), std::string::npos) << after;
    EXPECT_EQ(after.find("next for"), std::string::npos) << after;
    // An undone batch is not offered again, so a second undo finds nothing to do and needs no
    // window.
    EXPECT_EQ(command("undo").output, "Cinderwick has no rename batch to undo.\n");
}

TEST_F(WindowUndo, EscapeDeclinesAndChangesNothing) {
    const HostRun undo = undo_answered({"Escape"});
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.output, "Cinderwick undid nothing: the undo was declined.\n");
    EXPECT_EQ(files_in_season(), renamed());
}

TEST_F(WindowUndo, AFileReplacedSinceIsRefusedBeforeAnyWindow) {
    // Written beside it first, so the newcomer cannot reuse the old inode.
    write_file(approved.season() + "/newcomer", "other");
    // The rename puts a different file under the name the batch gave, so the listing stays the
    // same while the file's identity does not. Undo has to compare more than names to refuse here.
    ASSERT_EQ(::rename((approved.season() + "/newcomer").c_str(), approved.destination(2).c_str()), 0);
    const HostRun undo = command("undo");
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.output, "Cinderwick cannot undo the last rename batch: " + approved.destination(2) +
                               ": the renamed file is no longer there. No files were renamed.\n");
    EXPECT_EQ(files_in_season(), renamed());
}

TEST_F(WindowUndo, AFailedMoveTakesTheUndoBack) {
    // The undo moves the third file first; its second move fails.
    const HostRun undo = undo_answered({"Return"}, "renameat2:2:5");
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.output, "Cinderwick could not give " + approved.destination(2) +
                               " its old name: Input/output error (os error 5). The files it had already put back "
                               "have their new names again.\n");
    EXPECT_EQ(files_in_season(), renamed());
}

}  // namespace
}  // namespace cinderwick::testing
