// The engine after planning: confirmation, re-verification, renames, undo
// and metadata, with the dialog answered in-process.
#include "engine/execution_engine.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "batches/folder_batch.h"
#include "batches/recording_environment.h"
#include "batches/timing_records.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::make_folders;
using testing::read_file;
using testing::read_timing_records;
using testing::RecordingEnvironment;
using testing::TemporaryFolder;
using testing::write_file;

// The wording is written out here and not taken from kChangedAfterVerification, so a change to the
// user-facing text makes these tests fail.
constexpr const char* kChanged =
    "A source or destination changed after verification. No files were renamed; review the batch again.";

// A show folder with episodes e1.mkv ... e5.mkv in "Season 1", each file
// holding its own name.
class Engine : public ::testing::Test {
public:
    Engine() : recorder(log_path()) {
        make_folders(season());
        // All five files are created whatever the size of the batch. Since the content of each
        // file is its number, a later read shows which file ended up at a name, not merely that
        // some file is there.
        for (int i = 1; i <= 5; ++i) write_file(source(i), "e" + std::to_string(i));
    }

    std::string log_path() const { return temporary.at("rename-diagnostics.jsonl"); }
    std::string season() const { return temporary.at("show/Season 1"); }
    std::string source(int i) const { return season() + "/e" + std::to_string(i) + ".mkv"; }
    std::string destination(int i) const { return season() + "/Show - S01E0" + std::to_string(i) + ".mkv"; }

    // Builds the operations id1 to id<count> without any metadata. For example, request(2) asks
    // for e1.mkv to become "Show - S01E01.mkv" and e2.mkv to become "Show - S01E02.mkv", with the
    // current paths given relative to the show folder.
    ExecuteRequest request(int count) const {
        ExecuteRequest result;
        result.show_name = "Show";
        for (int i = 1; i <= count; ++i) {
            const std::string name = "e" + std::to_string(i) + ".mkv";
            result.operations.push_back({"id" + std::to_string(i), "Season 1/" + name, name,
                                         "Show - S01E0" + std::to_string(i) + ".mkv", 0, std::nullopt});
        }
        return result;
    }
    // The batch goes through run_folder_batch, so planning happens before the engine starts. Every
    // outcome, a failure included, also passes through expect_whole_outcome before the test sees
    // it.
    std::expected<ExecuteOutcome, std::string> run(const ExecuteRequest& batch, bool stream = true) {
        auto outcome = run_folder_batch(temporary.at("show"), batch, stream, recorder.environment);
        testing::expect_whole_outcome(batch, outcome);
        return outcome;
    }
    // Events from the confirmation on (the planning's "checking" ones dropped).
    std::vector<std::string> engine_events() const {
        // The events are compared as encoded JSON, so a field that is missing, added or in another
        // order fails a test just as a wrong value does.
        std::vector<std::string> encoded;
        for (const Progress& event : recorder.events) {
            if (event.phase != "checking") encoded.push_back(encode_progress_event(event).value());
        }
        return encoded;
    }
    // Existence alone would not be enough: a file put in the place of another would pass, so the
    // content is compared too.
    bool all_sources_in_place(int count) const {
        for (int i = 1; i <= count; ++i) {
            if (!exists(source(i)) || read_file(source(i)) != "e" + std::to_string(i)) return false;
        }
        return true;
    }

    // Must stay declared before `recorder`: members are built in declaration order, and the
    // recorder's constructor argument, log_path(), already reads this folder.
    TemporaryFolder temporary;
    RecordingEnvironment recorder;
};

// Wraps the data of one event in the envelope that encode_progress_event writes. The version and
// build are literals, so they have to follow whatever the encoder reports.
std::string event(const std::string& data) {
    return R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159","data":)" + data + "}";
}

TEST_F(Engine, AnApprovedBatchRenamesAndReportsEveryStepInOrder) {
    ExecuteRequest batch = request(2);
    batch.operations[1].new_name = "e2.mkv";  // stays as it is
    const auto outcome = run(batch);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->succeeded, (std::vector<std::string>{"id1", "id2"}));
    EXPECT_TRUE(outcome->failed.empty());
    EXPECT_EQ(read_file(destination(1)), "e1");
    EXPECT_FALSE(exists(source(1)));
    EXPECT_EQ(read_file(source(2)), "e2");

    ASSERT_EQ(recorder.dialogs.size(), 1u);
    EXPECT_EQ(recorder.dialogs[0].folder, season());
    EXPECT_EQ(recorder.dialogs[0].show_name, "Show");
    EXPECT_EQ(recorder.dialogs[0].files, 2u);
    EXPECT_EQ(recorder.dialogs[0].metadata_files, 0u);

    // Builds the expected event of one check. For example, verifying(2, 1, ...) names id2 and
    // e2.mkv with current 2 and file_step 1. `completed` stays 0 in all of them, because no rename
    // is finished while checks are still running.
    const auto verifying = [](int i, int step, const char* detail) {
        return event(R"({"phase":"verifying","target_id":"id)" + std::to_string(i) + R"(","filename":"e)" +
                     std::to_string(i) + R"(.mkv","current":)" + std::to_string(i) + R"(,"total":2,"detail":")" +
                     detail + R"(","elapsed_ms":0,"file_step":)" + std::to_string(step) +
                     R"(,"file_step_total":4,"completed":0})");
    };
    std::vector<std::string> expected = {
        event(R"({"phase":"confirming","filename":"Waiting for native confirmation","current":0,"total":2})")};
    // All three checks of both files, six events, come before the first rename. A change to the
    // last file is therefore found while nothing has moved yet.
    for (int i = 1; i <= 2; ++i) {
        expected.push_back(verifying(i, 1, "Rechecking source location after approval"));
        expected.push_back(verifying(i, 2, "Rechecking source file size after approval"));
        expected.push_back(verifying(i, 3, "Rechecking destination after approval"));
    }
    expected.push_back(event(
        R"({"phase":"renaming","target_id":"id1","filename":"e1.mkv","current":1,"total":2,"detail":"Renaming filename in place","elapsed_ms":0,"file_step":4,"file_step_total":4,"completed":0})"));
    expected.push_back(event(
        R"({"phase":"renamed","target_id":"id1","filename":"e1.mkv","current":1,"total":2,"detail":"Filename renamed","file_step":4,"file_step_total":4,"completed":1})"));
    // A file that keeps its name is checked like the others but has no "renaming" event. It goes
    // straight to "renamed", without elapsed_ms, and still raises `completed` to 2.
    expected.push_back(event(
        R"({"phase":"renamed","target_id":"id2","filename":"e2.mkv","current":2,"total":2,"detail":"Renaming filename in place","file_step":4,"file_step_total":4,"completed":2})"));
    EXPECT_EQ(engine_events(), expected);

    const auto records = read_timing_records(log_path());
    std::vector<std::string> steps;
    // Every record of a batch carries the same job and the same total, which is what ties the
    // lines of the log together.
    for (const auto& record : records) {
        steps.push_back(record.operation + " " + record.status);
        EXPECT_EQ(record.job, records[0].job);
        EXPECT_EQ(record.total, 2u);
    }
    std::vector<std::string> expected_steps = {"native_confirmation started",
                                               "native_confirmation approved_window_closed"};
    // Each check leaves a started and a finished record. With two confirmation records, twelve for
    // the checks and two for the single real rename, the log holds sixteen; the unchanged second
    // file adds no rename records.
    for (int i = 1; i <= 2; ++i) {
        for (const char* check :
             {"post_approval_source_path", "post_approval_source_size", "post_approval_destination"}) {
            expected_steps.push_back(std::string(check) + " started");
            expected_steps.push_back(std::string(check) + " finished");
        }
    }
    expected_steps.push_back("rename started");
    expected_steps.push_back("rename finished");
    EXPECT_EQ(steps, expected_steps);
    // The confirmation concerns the whole batch, so its record names no file. Record 2 is the
    // first one after the confirmation pair and belongs to the first check of id1.
    EXPECT_FALSE(records[0].target_id.has_value());
    EXPECT_EQ(records[0].filename, "");
    EXPECT_EQ(records[2].target_id, "id1");
}

TEST_F(Engine, WithoutStreamingNothingIsEmittedAndAllElseIsTheSame) {
    const auto outcome = run(request(2), false);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->succeeded.size(), 2u);
    EXPECT_TRUE(recorder.events.empty());
    // Two records for the confirmation, twelve for two files with three checks each, and four for
    // the two renames. The log is written even when no progress is streamed.
    EXPECT_EQ(read_timing_records(log_path()).size(), 2u + 12u + 4u);
}

TEST_F(Engine, ADeclinedBatchTouchesNothing) {
    recorder.approve = false;
    // Keeps the dialog open for a known time, so that the elapsed time in its closing record has a
    // lower bound to be tested against.
    recorder.while_dialog_open = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    const auto outcome = run(request(3));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "The rename was canceled in the native confirmation window.");
    EXPECT_TRUE(all_sources_in_place(3));
    const auto records = read_timing_records(log_path());
    // Only the start and the end of the confirmation are logged: after a refusal not even the
    // first check begins.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].operation, "native_confirmation");
    EXPECT_EQ(records[1].status, "canceled_window_closed");
    EXPECT_GE(records[1].elapsed_ms, 30u);
    EXPECT_EQ(records[1].total, 3u);
}

TEST_F(Engine, ChangesAfterTheApprovalAreCaughtBeforeAnyRename) {
    struct Case {
        const char* name;
        std::function<void(Engine&)> change;
        std::string error;
        int appeared = 0;  // the destination the change itself created
    };
    // Each change leaves the plan outdated in a different way: size, destination, file type, a
    // missing source, or the folder itself. Only the missing source is reported as a failed call;
    // the others give the general message.
    const Case cases[] = {
        {"last source grew", [](Engine& t) { write_file(t.source(3), "e3 and more"); }, kChanged},
        {"first source grew", [](Engine& t) { write_file(t.source(1), "longer"); }, kChanged},
        {"destination appeared", [](Engine& t) { write_file(t.destination(2), "other"); }, kChanged, 2},
        {"source became a link",
         [](Engine& t) {
             // The link leads to a file with the expected content, so a check that followed links
             // would see a regular file with the right size. The check has to look at the link
             // itself.
             write_file(t.season() + "/elsewhere.mkv", "e2");
             ::unlink(t.source(2).c_str());
             EXPECT_EQ(::symlink("elsewhere.mkv", t.source(2).c_str()), 0);
         },
         kChanged},
        {"source vanished", [](Engine& t) { ::unlink(t.source(3).c_str()); },
         "Could not recheck e3.mkv: No such file or directory (os error 2). No files were renamed."},
        // Another folder of the same name, holding the same files.
        {"season folder swapped",
         [](Engine& t) {
             // Hard links keep the device and inode of the files, so the check of each file's
             // identity and size would still pass. Only the identity of the season folder shows
             // that it is a different one.
             const std::string moved = t.season() + " before";
             ASSERT_EQ(::rename(t.season().c_str(), moved.c_str()), 0);
             make_folders(t.season());
             for (int i = 1; i <= 3; ++i) {
                 const std::string name = "/e" + std::to_string(i) + ".mkv";
                 ASSERT_EQ(::link((moved + name).c_str(), (t.season() + name).c_str()), 0);
             }
         },
         kChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have changed or removed a source or left a file at a destination, so
        // contents and names are set up again before the next batch is planned.
        for (int i = 1; i <= 3; ++i) write_file(source(i), "e" + std::to_string(i));
        for (int i = 1; i <= 3; ++i) ::unlink(destination(i).c_str());
        // The change runs while the dialog is open, which is after planning has recorded sizes and
        // identities and before the checks that compare against them.
        recorder.while_dialog_open = [&] { c.change(*this); };
        const auto outcome = run(request(3));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.error);
        // `appeared` is 0 where the change creates no destination, and no `i` equals 0, so none
        // may exist. In the case with 2, the file at that destination is the one the change wrote,
        // not a renamed video.
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(exists(destination(i)), i == c.appeared) << i;
        ::unlink((season() + "/elsewhere.mkv").c_str());
    }
}

// A folder of hard links to the same files, mounted over the season folder
// while the dialog is open, must not receive the renames.
TEST_F(Engine, AFolderMountedOnTheWayAfterPlanningIsAChange) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Bind mounts need root.";
    }
    // The folder lies in the same temporary folder as the season, since hard links cannot cross
    // file systems. Its entries share the inodes of the planned files.
    const std::string links = temporary.at("links");
    make_folders(links);
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "/e" + std::to_string(i) + ".mkv";
        ASSERT_EQ(::link(source(i).c_str(), (links + name).c_str()), 0);
    }
    // Whether bind mounts are allowed shows only when one is tried inside the dialog, so the
    // result is kept here and the test decides afterwards whether to skip.
    bool mounted = false;
    recorder.while_dialog_open = [&] {
        mounted = ::mount(links.c_str(), season().c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    const auto outcome = run(request(3));
    // Unmounting comes before anything is asserted about the outcome. A failing ASSERT leaves the
    // test at once, and the mount would then still cover the season folder when the temporary
    // folder is cleaned up.
    if (mounted) {
        ASSERT_EQ(::umount2(season().c_str(), 0), 0);
    }
    if (!mounted) {
        GTEST_SKIP() << "This machine refuses bind mounts.";
    }

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), kChanged);
    // With the mount gone, both folders can be looked at separately: the one that was mounted
    // still has its old names, and so does the real season folder below it.
    EXPECT_EQ(testing::folder_entries(links), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(read_file(source(i)), "e" + std::to_string(i));
}

TEST_F(Engine, AFailedRenamePutsTheEarlierOnesBackInReverseOrder) {
    struct Case {
        const char* name;
        int failing;           // the rename that finds a newcomer at its destination
        bool block_undo_of_2;  // a file also appears where entry 2 came from
        std::string tail;
    };
    const Case cases[] = {
        {"third of five", 3, false, " Previous renames were rolled back."},
        {"first of five", 1, false, " Previous renames were rolled back."},
        {"undo blocked", 3, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own log, because the rollback records are counted at the end and
        // those of an earlier case would be added to them.
        TemporaryFolder fresh_log;
        recorder.events.clear();
        recorder.environment.timing_log_path = fresh_log.at("log.jsonl");
        // The "renaming" event comes after all checks have passed and before the move. A file
        // created at this moment is therefore seen by no check and can be stopped only by the
        // exclusive rename.
        recorder.on_event = [&](const Progress& progress) {
            if (progress.phase != "renaming" || progress.current != static_cast<std::uint64_t>(c.failing)) return;
            write_file(destination(c.failing), "newcomer");
            // Entry 2 has already moved by now, so its old name is free. The blocker takes it and
            // makes the undo of that entry fail.
            if (c.block_undo_of_2) write_file(source(2), "blocker");
        };
        const auto outcome = run(request(5));
        ASSERT_FALSE(outcome.has_value());
        // The text for a blocked undo contains a path in the temporary folder, which is not known
        // in the table of cases, so it is put together here.
        const std::string tail =
            c.block_undo_of_2 ? " Rollback also failed: " + destination(2) + ": File exists (os error 17)" : c.tail;
        EXPECT_EQ(outcome.error(), "Could not rename " + source(c.failing) + ": File exists (os error 17)." + tail);
        EXPECT_EQ(read_file(destination(c.failing)), "newcomer");
        for (int i = 1; i <= 5; ++i) {
            if (i == c.failing) continue;
            // The blocked entry stays at its new name and the blocker is left untouched. Entry 1,
            // which is undone after it, must still get its old name back: one failed undo does not
            // end the rollback.
            if (c.block_undo_of_2 && i == 2) {
                EXPECT_EQ(read_file(source(2)), "blocker");
                EXPECT_EQ(read_file(destination(2)), "e2");
                continue;
            }
            EXPECT_EQ(read_file(source(i)), "e" + std::to_string(i)) << i;
            EXPECT_FALSE(exists(destination(i))) << i;
        }
        std::vector<std::string> rollbacks;
        for (const Progress& progress : recorder.events) {
            if (progress.phase != "rolling_back") continue;
            // Rollback events describe the batch and not a step of one file, so the fields for
            // target and steps are absent. The total counts only the renames to undo, such as 2
            // when the third fails.
            EXPECT_FALSE(progress.target_id || progress.file_step || progress.file_step_total || progress.completed);
            EXPECT_EQ(progress.total, static_cast<std::uint64_t>(c.failing - 1));
            rollbacks.push_back(std::to_string(progress.current) + " " + progress.filename);
        }
        std::vector<std::string> expected;
        // When the third rename fails, this gives "1 Show - S01E02.mkv" and then "2 Show -
        // S01E01.mkv": the counter goes up while the entries go backwards, each under its new
        // name. When the first fails, the list is empty.
        for (int i = c.failing - 1, k = 1; i >= 1; --i, ++k) {
            expected.push_back(std::to_string(k) + " Show - S01E0" + std::to_string(i) + ".mkv");
        }
        EXPECT_EQ(rollbacks, expected);
        std::size_t rollback_records = 0;
        for (const auto& record : read_timing_records(fresh_log.at("log.jsonl"))) {
            rollback_records += record.operation == "rollback_rename";
        }
        // Each attempted undo leaves two records, the blocked one included, so a failure at the
        // third rename gives four.
        EXPECT_EQ(rollback_records, 2u * static_cast<std::size_t>(c.failing - 1));

        // Back to five episodes at their sources for the next case.
        for (int i = 1; i <= 5; ++i) {
            ::unlink(destination(i).c_str());
            write_file(source(i), "e" + std::to_string(i));
        }
    }
}

TEST_F(Engine, ALetterCaseOnlyRenameLeavesNoTemporaryFile) {
    ExecuteRequest batch = request(1);
    // Only the letter case differs from e1.mkv, so this rename passes through a temporary name in
    // the season folder.
    batch.operations[0].new_name = "E1.MKV";
    const auto outcome = run(batch);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(read_file(season() + "/E1.MKV"), "e1");
    std::vector<std::string> names;
    // The iterator also returns names that begin with a dot, so a leftover temporary file would
    // appear in the list. Its order is unspecified, which is why the names are sorted; capital
    // letters come first.
    for (const auto& entry : std::filesystem::directory_iterator(season())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"E1.MKV", "e2.mkv", "e3.mkv", "e4.mkv", "e5.mkv"}));
}

TEST_F(Engine, MetadataIsAnnouncedWrittenAndNeverFailsTheBatch) {
    ExecuteRequest batch = request(3);
    batch.operations[0].episode_nfo = "<episodedetails/>";
    batch.operations[2].episode_nfo = "<episodedetails/>";
    batch.metadata =
        MetadataPlan{"<tvshow/>",
                     {{"poster.jpg", "https://image.tmdb.org/p.jpg"}, {"fanart.jpg", "https://image.tmdb.org/f.jpg"}},
                     false};
    // The number of metadata files is shown before the user answers, so a declined run is enough
    // to read it, and the same batch can be run again afterwards.
    recorder.approve = false;
    (void)run(batch);
    ASSERT_EQ(recorder.dialogs.size(), 1u);
    // The show NFO, two episode NFOs and the poster: "fanart.jpg" is no
    // artwork name the batch may write, so it is not promised.
    EXPECT_EQ(recorder.dialogs[0].metadata_files, 4u);

    // The show NFO's place is taken by a folder: reported, not fatal.
    batch.metadata->artwork.clear();
    batch.metadata->overwrite = true;
    make_folders(temporary.at("show/tvshow.nfo"));
    recorder.approve = true;
    const auto outcome = run(batch);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->succeeded, (std::vector<std::string>{"id1", "id2", "id3"}));
    // The two episode files are written although the show's file failed before the batch ended.
    // The second operation carries no episode NFO and so counts neither as written nor as failed.
    EXPECT_EQ(outcome->metadata.written, 2u);
    ASSERT_EQ(outcome->metadata.failed.size(), 1u);
    EXPECT_EQ(outcome->metadata.failed[0].name, "tvshow.nfo");
    // The NFO takes its name from the renamed video, not from e1.mkv.
    EXPECT_EQ(read_file(season() + "/Show - S01E01.nfo"), "<episodedetails/>");
    EXPECT_EQ(read_file(season() + "/Show - S01E03.nfo"), "<episodedetails/>");
}

TEST(EngineInputs, APlanWithoutAFolderEndsBeforeTheWindow) {
    TemporaryFolder temporary;
    RecordingEnvironment recorder(temporary.at("log.jsonl"));
    ExecuteRequest request;
    // The second plan has an entry, but its names have no folder part, so there is no folder to
    // show or open. It ends with the same message as the empty plan.
    for (const auto& plan :
         {std::vector<PlannedRename>{}, std::vector<PlannedRename>{{"x", "a.mkv", "b.mkv", std::nullopt, 1}}}) {
        EXPECT_EQ(execute_plan(plan, request, ShowFolder::at("/x"), true, recorder.environment).error(),
                  "No files were found in the saved media libraries.");
    }
    EXPECT_TRUE(recorder.dialogs.empty());
}

}  // namespace
}  // namespace cinderwick
