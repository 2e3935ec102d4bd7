// What the confirmation dialog shows of a batch, read back from the window of
// the real executable on a virtual X display, with a picture of it kept in
// the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"
#include "native_ui/window_dump.h"

namespace cinderwick::testing {
namespace {

// Checks what the confirmation and undo windows display by having the executable dump its window's
// texts and size into a folder, then comparing them with exact expected text. In the fixture,
// start launches the host with dumping turned on and dialog_dump waits for the result; a test then
// answers the window with a key and reads the response and the files on disk. Dumps of both
// windows share the name "confirmation", so a test that opens several windows needs a separate
// folder or must delete the previous dump first.
constexpr const char* kDialogTitle = kConfirmationWindowTitle;
// The UTF-8 bytes of a right arrow, with two spaces before it and one after, exactly as the list
// puts it between the old and the new name.
const std::string kArrow = "  \xe2\x86\x92 ";

// At most about nine tenths of the 1280x1024 screen.
constexpr int kWidestWindow = 1152;
// Nine tenths of 1024 is 921.6, rounded up here; nine tenths of 1280 is exactly 1152.
constexpr int kTallestWindow = 922;

// The line under the list: the detail of its first folder, selected.
const std::string kSeasonDetail = "label: ~/show/Season 1\n";

// Lines as the list holds them: folders and files indented.
std::string rename_line(int i) {
    // The zero is fixed text and not padding: 3 gives "Show - S01E03.mkv" and 12 gives "Show -
    // S01E012.mkv". The 500-file test relies on this matching the names the batch asks for.
    return "      e" + std::to_string(i) + ".mkv" + kArrow + "Show - S01E0" + std::to_string(i) + ".mkv";
}

// Covers batches that stay inside Season 1 and replace no metadata. A batch over several seasons,
// or one that overwrites, has a different text, which its test spells out.
std::string informative_text(int files, int metadata_files) {
    return "Cinderwick wants to rename " + std::to_string(files) + " file(s) and write " +
           std::to_string(metadata_files) +
           " metadata file(s) for \"Show\" inside:\n\nSeason 1\n\nVideo contents will not be copied or uploaded. "
           "Existing video files will not be replaced.";
}

class ConfirmationWindow : public ::testing::Test {
protected:
    void SetUp() override { start_display_or_skip(display); }

    // Starts the host on the display with `request` and waits until the
    // dialog has been drawn.
    std::unique_ptr<ProgramOnDisplay> start(const ApprovedHome& approved, const std::string& request) {
        HostOptions options;
        options.home = approved.home.path();
        // The dump folder must be set in the options before the host is constructed, since the
        // host is started with them.
        dump_windows_into(options, dumps.path());
        // Returns as soon as the host object exists; dialog_dump is the call that waits for the
        // window. The caller owns the host and must keep it until the dialog is answered and
        // finish has been called.
        return std::make_unique<ProgramOnDisplay>(*display, frame(request), options);
    }

    // Gives an empty optional when no dump is found, so callers assert has_value before they read
    // it. A dump left by an earlier window in the same folder would satisfy the wait too.
    std::optional<WindowDump> dialog_dump() { return wait_for_window_dump(dumps.path(), "confirmation"); }

    TemporaryFolder dumps;
    std::unique_ptr<VirtualDisplay> display;
};

TEST_F(ConfirmationWindow, ThreeRenamesAndTheirMetadataShowAtOnceAndReturnApproves) {
    ApprovedHome approved{3};
    // Each operation with episode NFO text, and a show NFO.
    std::string request = execute_request(approved.episodes(3), false);
    // Adds an NFO text to each operation by editing the request. The search text is 9 characters
    // long, and the replacement has a comma where the search text has its closing brace, so an
    // edited operation is not matched a second time.
    for (std::size_t at = 0; (at = request.find(R"("size":2})", at)) != std::string::npos;) {
        request.replace(at, 9, R"("size":2,"episode_nfo":"<episodedetails/>"})");
        at += 9;
    }
    // Removes the brace that closes the request so that a metadata member can be appended; the two
    // braces at the end of the added text close the metadata and then the request.
    request.pop_back();
    request += R"(,"metadata":{"show_nfo":"<tvshow/>","artwork":[],"overwrite":false}})";

    const auto host = start(approved, request);
    const auto dump = dialog_dump();
    ASSERT_TRUE(dump.has_value());
    const std::string kept = keep_picture(*dump, "confirmation-3-renames.png");
    // The whole dump is compared, so an additional label or a changed order fails as well. The
    // count of 4 metadata files is three episode NFOs plus the show NFO. Focus on Yes is what lets
    // Return approve. The show folder lies above Season 1, the folder the batch is named by, and
    // is therefore listed with its full path.
    EXPECT_EQ(dump->texts,
              "title: Confirm Cinderwick rename\n"
              "focus: Yes\n"
              "label: Confirm Cinderwick rename\n"
              "label: " +
                  informative_text(3, 4) +
                  "\n"
                  "scrolled list: Files to rename\n"
                  "  Season 1\n" +
                  rename_line(1) + "\n" + rename_line(2) + "\n" + rename_line(3) + "\n" +
                  "Metadata files to write\n"
                  "  " +
                  approved.show() + "\n" +
                  "      tvshow.nfo\n"
                  "  Season 1\n"
                  "      Show - S01E01.nfo\n"
                  "      Show - S01E02.nfo\n"
                  "      Show - S01E03.nfo\n" +
                  kSeasonDetail +
                  "label: Yes\n"
                  "label: No\n");
    // The path of the kept picture is printed when a limit is exceeded, so the window can be
    // looked at after a failure.
    EXPECT_LE(dump->width, kWidestWindow) << kept;
    EXPECT_LE(dump->height, kTallestWindow) << kept;

    EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Return"}));
    const HostRun run = host->finish();
    EXPECT_EQ(run.response(), success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":0,"written":4},)"
                                               R"("succeeded":["id1","id2","id3"]})"));
    EXPECT_EQ(read_file(approved.destination(3)), "e3");
    EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), "<tvshow/>");
}

// Each video's rename line is followed by the files that move with it and
// then by those that keep their names, with why; the episode NFO the batch
// would write meets the NFO that moved with its video and is listed as not
// written, and is not written.
TEST_F(ConfirmationWindow, ListsTheFilesNamedAfterEachVideoUnderItsRename) {
    ApprovedHome approved{2};
    for (const char* name : {"e1.en.srt", "e1-thumb.jpg", "e1.nfo", "e1.de.srt"}) {
        // Each file contains its own old name, so reading a file after the batch tells where it
        // came from.
        write_file(approved.season() + "/" + name, name);
    }
    // Occupies the name e1.de.srt would move to. The batch has to leave both files alone: this one
    // keeps its content, and the subtitle keeps its old name.
    write_file(approved.season() + "/Show - S01E01.de.srt", "not the batch's");
    std::vector<Operation> operations = approved.episodes(2);
    // Only the first operation brings an NFO, and e1.nfo moves to exactly the name it would be
    // written under. The file that moved wins, and the batch's own text is reported as skipped.
    operations[0].episode_nfo = "<episodedetails/>";
    const auto host =
        start(approved, execute_request(operations, false, "root-1", "Show", RequestMetadata{"<tvshow/>", false}));
    const auto dump = dialog_dump();
    ASSERT_TRUE(dump.has_value());
    const std::string kept = keep_picture(*dump, "confirmation-companions.png");
    const std::string list = dump->texts.substr(dump->texts.find("scrolled list: "));
    // Only the list and its detail line are compared here. Companion files are indented by ten
    // spaces, four more than their video, with those that move before the one that stays.
    EXPECT_EQ(list.substr(0, list.find("label: Yes")),
              "scrolled list: Files to rename\n"
              "  Season 1\n" +
                  rename_line(1) + "\n" + "          e1-thumb.jpg" + kArrow + "Show - S01E01-thumb.jpg\n" +
                  "          e1.en.srt" + kArrow + "Show - S01E01.en.srt\n" + "          e1.nfo" + kArrow +
                  "Show - S01E01.nfo\n" +
                  "          e1.de.srt \xe2\x80\x94 keeps its name: its new name Show - S01E01.de.srt is taken\n" +
                  rename_line(2) + "\n" +
                  "Metadata files to write\n"
                  "  " +
                  approved.show() + "\n" +
                  "      tvshow.nfo\n"
                  "Metadata files not written\n"
                  "  Season 1\n"
                  "      Show - S01E01.nfo \xe2\x80\x94 will not be written: a file with this name exists\n" +
                  kSeasonDetail)
        << kept;
#ifndef CINDERWICK_TEST_GNUSTEP
    // The AppKit module's dump tells no accessible names.
    EXPECT_NE(std::ranges::find(dump->spoken, "e1.en.srt, moves with its video and becomes Show - S01E01.en.srt"),
              dump->spoken.end());
    // The accessible text uses words where the visible line uses a dash, so that the reason a file
    // keeps its name can also be heard.
    EXPECT_NE(std::ranges::find(dump->spoken, "e1.de.srt, keeps its name: its new name Show - S01E01.de.srt is taken"),
              dump->spoken.end());
#endif

    EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Return"}));
    const HostRun run = host->finish();
    // The single written file is tvshow.nfo; the single skipped one is the episode NFO whose name
    // was taken by e1.nfo.
    EXPECT_EQ(run.response(), success_response(R"({"failed":[],"metadata":{"failed":[],"skipped":1,"written":1},)"
                                               R"("succeeded":["id1","id2"]})"));
    // The content "e1.nfo" shows that this is the file moved with its video, not the text sent in
    // the request.
    EXPECT_EQ(read_file(approved.season() + "/Show - S01E01.nfo"), "e1.nfo");
    EXPECT_EQ(read_file(approved.season() + "/Show - S01E01.en.srt"), "e1.en.srt");
    EXPECT_EQ(read_file(approved.season() + "/e1.de.srt"), "e1.de.srt");
    EXPECT_EQ(read_file(approved.season() + "/Show - S01E01.de.srt"), "not the batch's");
}

// A batch over two seasons is named by the show folder; with overwrite on,
// the existing show NFO it replaces is marked, and artwork from a host that
// is not allowed is listed apart as not written.
TEST_F(ConfirmationWindow, ListsWhatHappensToEachFileUnderTheFolderHoldingThemAll) {
    ApprovedHome approved{1};
    make_folders(approved.show() + "/Season 2");
    write_file(approved.show() + "/Season 2/f1.mkv", "f1");
    write_file(approved.show() + "/tvshow.nfo", "<edited by hand/>");
    std::vector<Operation> operations = approved.episodes(1);
    // The second operation lies in another season, so the nearest folder holding both files is the
    // show folder. The window then names "show", and the list labels the seasons "show/Season 1"
    // and "show/Season 2".
    operations.push_back({"id2", "Season 2/f1.mkv", "f1.mkv", "Show - S02E01.mkv", 2});
    std::string request = execute_request(operations, false);
    request.pop_back();
    // Overwrite is on while a tvshow.nfo already exists, which brings in the replacement sentence
    // and the mark on its line. The artwork is refused because of its host and does not count as a
    // file to write, so the text says 1 and not 2.
    request += R"(,"metadata":{"show_nfo":"<tvshow/>","overwrite":true,)"
               R"("artwork":[{"url":"https://example.com/b.jpg","filename":"banner.jpg"}]}})";

    const auto host = start(approved, request);
    const auto dump = dialog_dump();
    ASSERT_TRUE(dump.has_value());
    const std::string kept = keep_picture(*dump, "confirmation-seasons-replaced-and-refused.png");
    const std::string dash = " \xe2\x80\x94 ";
    EXPECT_EQ(dump->texts,
              "title: Confirm Cinderwick rename\n"
              "focus: Yes\n"
              "label: Confirm Cinderwick rename\n"
              "label: Cinderwick wants to rename 2 file(s) and write 1 metadata file(s) for \"Show\" inside:\n\n"
              "show\n\nVideo contents will not be copied or uploaded. Existing video files will not be replaced. "
              "1 existing metadata file(s) will be replaced, as marked below.\n"
              "scrolled list: Files to rename\n"
              "  show/Season 1\n" +
                  rename_line(1) + "\n" + "  show/Season 2\n" + "      f1.mkv" + kArrow +
                  "Show - S02E01.mkv\n"
                  "Metadata files to write\n"
                  "  show\n"
                  "      tvshow.nfo" +
                  dash +
                  "replaces the existing file\n"
                  "Metadata files not written\n"
                  "  show\n"
                  "      banner.jpg" +
                  dash + "will not be written: the artwork host is not approved\n" + kSeasonDetail +
                  "label: Yes\n"
                  "label: No\n")
        << kept;

    EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Escape"}));
    EXPECT_EQ(host->finish().response(), error_response("The rename was canceled in the native confirmation window."));
    // The replacement was only announced in the window; after Escape the content edited by hand
    // must still be there.
    EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), "<edited by hand/>");
}

TEST_F(ConfirmationWindow, FiveHundredRenamesAreAllInTheListAndEscapeDeclines) {
    ApprovedHome approved{500};
    std::vector<Operation> operations = approved.episodes(500);
    // The contents run from "e1" to "e500", 2 to 4 bytes long, so a single expected size would not
    // suit all the files.
    for (Operation& operation : operations) operation.size = 0;  // any size

    const auto host = start(approved, execute_request(operations, false));
    const auto dump = dialog_dump();
    ASSERT_TRUE(dump.has_value());
    const std::string kept = keep_picture(*dump, "confirmation-500-renames.png");

    std::string expected =
        "title: Confirm Cinderwick rename\n"
        "focus: Yes\n"
        "label: Confirm Cinderwick rename\n"
        "label: " +
        informative_text(500, 0) +
        "\n"
        "scrolled list: Files to rename\n"
        "  Season 1\n";
    // All 500 lines must be in the dumped list, including those that are scrolled out of view.
    for (int i = 1; i <= 500; ++i) expected += rename_line(i) + "\n";
    expected += kSeasonDetail + "label: Yes\nlabel: No\n";
    EXPECT_EQ(dump->texts, expected);
    EXPECT_LE(dump->width, kWidestWindow) << kept;
    // With 500 lines the window must stay within the same limit as with three: the list has to
    // scroll and not stretch the window.
    EXPECT_LE(dump->height, kTallestWindow) << kept;

    EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Escape"}));
    const HostRun run = host->finish();
    EXPECT_EQ(run.response(), error_response("The rename was canceled in the native confirmation window."));
    EXPECT_EQ(read_file(approved.source(500)), "e500");
}

// The undo window lists what becomes of each metadata file of the batch:
// the NFO files it created are removed, the show NFO it replaced is put
// back, and an NFO edited since stays.
TEST_F(ConfirmationWindow, TheUndoWindowListsTheMetadataItTakesBack) {
    ApprovedHome approved{2};
    write_file(approved.show() + "/tvshow.nfo", "<old/>");
    std::vector<Operation> operations = approved.episodes(2);
    for (Operation& operation : operations) operation.episode_nfo = "<episodedetails/>";
    {
        // The inner block ends the batch's host before the undo is started, so only one of the two
        // programs is on the display at a time.
        const auto batch =
            start(approved, execute_request(operations, false, "root-1", "Show", RequestMetadata{"<tvshow/>", true}));
        ASSERT_TRUE(dialog_dump().has_value());
        EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Return"}));
        // Three files are written: two episode NFOs and the show NFO, which replaces the existing
        // "<old/>".
        ASSERT_NE(batch->finish().response().find(R"("written":3)"), std::string::npos);
    }
    // Changes one NFO after the batch wrote it. Undo must notice that the content is no longer its
    // own and keep the file, while it removes the untouched NFO of the first episode.
    write_file(approved.season() + "/Show - S01E02.nfo", "<episodedetails>edited</episodedetails>");

    // The undo window's dump is also called "confirmation". With a folder of its own, the wait
    // cannot be satisfied by the dump of the batch dialog.
    TemporaryFolder undo_dumps;
    HostOptions options;
    options.home = approved.home.path();
    options.arguments = {"undo"};
    dump_windows_into(options, undo_dumps.path());
    ProgramOnDisplay undo(*display, "", options);
    const auto dump = wait_for_window_dump(undo_dumps.path(), "confirmation");
    ASSERT_TRUE(dump.has_value());
    const std::string kept = keep_picture(*dump, "undo-with-metadata.png");
    // Undo lists the videos in reverse, the second episode first. The three metadata files then
    // fall into three groups: created and unchanged is removed, replaced is put back, edited since
    // is kept.
    const std::string list =
        "scrolled list: Files to rename back\n"
        "  Season 1\n"
        "      Show - S01E02.mkv" +
        kArrow +
        "e2.mkv\n"
        "      Show - S01E01.mkv" +
        kArrow +
        "e1.mkv\n"
        "Metadata files to remove\n"
        "  Season 1\n"
        "      Show - S01E01.nfo\n"
        "Metadata files to put back\n"
        "  " +
        approved.show() +
        "\n"
        "      tvshow.nfo\n"
        "Metadata files kept\n"
        "  Season 1\n"
        "      Show - S01E02.nfo \xe2\x80\x94 it was changed or replaced after the batch\n" +
        kSeasonDetail + "label: Yes\n";
    EXPECT_NE(dump->texts.find("The metadata files and artwork listed below are taken back as shown."),
              std::string::npos)
        << dump->texts;
    EXPECT_NE(dump->texts.find(list), std::string::npos) << dump->texts;
    EXPECT_LE(dump->height, kTallestWindow) << kept;

    EXPECT_TRUE(answer_window(*display, kUndoWindowTitle, {"Return"}));
    const HostRun run = undo.finish();
    // The counts follow the groups in the window: one file removed, one put back, and the edited
    // one named in full with the reason it stays.
    EXPECT_EQ(run.output,
              "Cinderwick gave 2 file(s) their old names again.\n"
              "Cinderwick removed 1 metadata file(s) the batch created and put back 1 it replaced.\n"
              "Cinderwick kept " +
                  approved.season() + "/Show - S01E02.nfo: it was changed or replaced after the batch.\n");
    EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), "<old/>");
    EXPECT_EQ(read_file(approved.source(1)), "e1");
}

// The undo window says what it cannot take back from a damaged history: a
// metadata record that cannot be read (every metadata file stays, the undo
// is partial), or a kept copy replaced by a link (that file stays).
TEST_F(ConfirmationWindow, TheUndoWindowSaysWhatADamagedHistoryKeeps) {
    struct Case {
        const char* name;
        // Appended to the path of the batch's journal without its extension, so ".metadata" and
        // ".kept/1" lead to entries that belong to that same batch.
        const char* damaged;  // the entry of the history replaced by a link to a file outside
        std::string shown;    // in the window
        // The expected exit status: 1 when the record is unreadable and the undo is only partial,
        // 0 when a single file stays but the rest of the undo is carried out.
        int status;
        std::string last_line;  // of the outcome
    };
    const Case cases[] = {
        {"the record", ".metadata",
         "The metadata record of that batch cannot be read (Too many levels of symbolic links (os error 40)): its "
         "metadata files and artwork stay as they are.",
         1,
         "Cinderwick left the metadata files of that batch as they are: The metadata record of that batch cannot be "
         "read (Too many levels of symbolic links (os error 40)): its metadata files and artwork stay as they are.\n"},
        {"the kept copy", ".kept/1",
         "      tvshow.nfo \xe2\x80\x94 its kept copy in the history is not the one the batch left there\n", 0,
         "its kept copy in the history is not the one the batch left there.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the dump of the previous round, since the folder belongs to the fixture and
        // outlives the loop body. In the first round there is nothing to delete, which
        // std::filesystem::remove accepts without an error.
        std::filesystem::remove(dumps.at("confirmation.txt"));
        // A new home for each case, so the damaged history of one round cannot affect the next and
        // the history holds just one batch.
        ApprovedHome approved{1};
        write_file(approved.show() + "/tvshow.nfo", "<old/>");
        {
            const auto batch = start(approved, execute_request(approved.episodes(1), false, "root-1", "Show",
                                                               RequestMetadata{"<tvshow/>", true}));
            ASSERT_TRUE(dialog_dump().has_value());
            EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Return"}));
            ASSERT_NE(batch->finish().response().find(R"("written":1)"), std::string::npos);
        }
        const std::string history = approved.configuration() + "/rename-history";
        std::string stem;
        for (const std::string& name : names_in(history)) {
            // The extension ".journal" has 8 characters; cutting them off leaves the stem the
            // batch's other history entries share.
            if (name.ends_with(".journal")) stem = history + "/" + name.substr(0, name.size() - 8);
        }
        const std::string damaged = stem + c.damaged;
        // The link's target has content of its own. If undo followed the link, that text would end
        // up in tvshow.nfo, and the check after the undo would fail.
        write_file(approved.home.at("outside"), "<from outside/>");
        ASSERT_EQ(::unlink(damaged.c_str()) | ::symlink(approved.home.at("outside").c_str(), damaged.c_str()), 0);

        // The batch dialog has just left its dump in this folder, and without this removal the
        // next wait would return that one and not the undo window's.
        std::filesystem::remove(dumps.at("confirmation.txt"));
        HostOptions options;
        options.home = approved.home.path();
        options.arguments = {"undo"};
        dump_windows_into(options, dumps.path());
        ProgramOnDisplay undo(*display, "", options);
        const auto dump = wait_for_window_dump(dumps.path(), "confirmation");
        ASSERT_TRUE(dump.has_value());
        EXPECT_NE(dump->texts.find(c.shown), std::string::npos) << dump->texts;
        EXPECT_TRUE(answer_window(*display, kUndoWindowTitle, {"Return"}));
        const HostRun run = undo.finish();
        EXPECT_EQ(run.exit_status, c.status) << run.output;
        EXPECT_TRUE(run.output.ends_with(c.last_line)) << run.output;
        // In both cases the show NFO keeps what the batch wrote, while the video still gets its
        // old name back: damage to the metadata history does not block undoing the renames.
        EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), "<tvshow/>");
        EXPECT_EQ(read_file(approved.source(1)), "e1");
    }
}

// Not a test of time: prints how much longer the dialog of a 500-rename
// batch takes to appear than that of a 1-rename batch, from the request to
// the first drawn frame. Run it with --gtest_also_run_disabled_tests.
TEST_F(ConfirmationWindow, DISABLED_TimeToTheDrawnDialogFor500AgainstOneRename) {
    ApprovedHome approved{500};
    std::vector<Operation> operations = approved.episodes(500);
    for (Operation& operation : operations) operation.size = 0;
    // Taken from the operations after their sizes were cleared, so the two requests differ in the
    // number of renames and not in how a file is described.
    const std::string one = execute_request({operations.front()}, false);
    const std::string many = execute_request(operations, false);

    // Measures a single dialog. The old dump is removed before the clock starts, and the end is
    // the drawing time stored in the dump, so the time spent waiting for and reading the dump is
    // not counted. Escape leaves the files unrenamed, which lets the same request run again in the
    // same home. A missing dialog fails the test and counts as 0.0 ms.
    const auto time_to_dialog = [&](const std::string& request) {
        std::filesystem::remove(dumps.at("confirmation.txt"));
        const auto started = std::chrono::steady_clock::now();
        const auto host = start(approved, request);
        const auto dump = dialog_dump();
        EXPECT_TRUE(dump.has_value());
        EXPECT_TRUE(answer_window(*display, kDialogTitle, {"Escape"}));
        (void)host->finish();
        return dump ? std::chrono::duration<double, std::milli>(dump->drawn - started).count() : 0.0;
    };
    std::vector<double> one_times;
    std::vector<double> many_times;
    constexpr int kRounds = 15;
    // The two sizes take turns, so a machine that slows down during the run affects both series
    // alike and the ratio stays meaningful.
    for (int round = 0; round < kRounds; ++round) {
        one_times.push_back(time_to_dialog(one));
        many_times.push_back(time_to_dialog(many));
    }
    // The fastest run shows the cost itself; the median what a busy machine adds.
    const auto summary = [](std::vector<double> times) {
        // Works on its own copy, so the recorded order is left as it was. With 15 rounds, index 15
        // / 2 = 7 is the eighth of the sorted times, the exact middle.
        std::sort(times.begin(), times.end());
        return std::pair(times.front(), times[times.size() / 2]);
    };
    const auto [one_fastest, one_median] = summary(one_times);
    const auto [many_fastest, many_median] = summary(many_times);
    std::cout << "request to first drawn dialog, " << kRounds << " alternating runs each:\n"
              << "  fastest: 1 rename " << one_fastest << " ms, 500 renames " << many_fastest << " ms, ratio "
              << many_fastest / one_fastest << "\n"
              << "  median:  1 rename " << one_median << " ms, 500 renames " << many_median << " ms, ratio "
              << many_median / one_median << "\n";
}

}  // namespace
}  // namespace cinderwick::testing
