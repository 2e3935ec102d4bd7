// "cinderwick undo" and "cinderwick history" as a person uses them: the undo
// takes the batch's metadata back too (created files removed, replaced ones
// put back, a file edited since kept and reported), asks on the terminal
// when no window can be shown, or not at all with --yes; the history names
// each batch's local time, show and folder and marks the one undo takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

// Runs rename batches through a probe program and then the real host's commands in child
// processes, and judges them by printed text, exit status and the files left on disk. Both work on
// one temporary home: the probe is handed its folders as arguments, while the host finds the same
// configuration through its home. A batch has to come first, because it writes the journal,
// metadata record and kept copies that undo and history read. The parameterised suites then damage
// one of those entries, or vary the typed answer, before running the undo.
const std::string kOldShowNfo = "<tvshow><title>Old</title></tvshow>";

class UndoCommand : public ::testing::Test {
protected:
    // The old show NFO has to exist before the batch runs. That makes the batch's show NFO a
    // replacement rather than a creation, which is why the undo reports one file put back.
    void SetUp() override { write_file(show_nfo(), kOldShowNfo); }

    // A batch renaming e1 ... e3, with an episode NFO beside each and the
    // show NFO replacing the one there.
    HostRun batch_with_metadata(const std::string& show_name = "Show") const {
        std::vector<Operation> operations = approved.episodes(3);
        // Three episode NFOs plus the one show NFO give the "written":4 that several tests require
        // before going on.
        for (Operation& operation : operations) operation.episode_nfo = "<episodedetails/>";
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
        return run_host(execute_request(operations, false, "root-1", show_name,
                                        RequestMetadata{"<tvshow><title>New</title></tvshow>", true}),
                        options);
    }
    // Leaves the executable at its default, so the host itself runs. Without `typed`, standard
    // input is no terminal and the undo cannot ask; with it, the text is the person's answer,
    // newline included.
    HostRun command(std::vector<std::string> arguments, std::optional<std::string> typed = std::nullopt,
                    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) const {
        HostOptions options;
        options.home = approved.home.path();
        options.arguments = std::move(arguments);
        options.typed_on_terminal = std::move(typed);
        options.environment = std::move(environment);
        return run_host("", options);
    }
    std::string show_nfo() const { return approved.show() + "/tvshow.nfo"; }
    std::string episode_nfo(int i) const { return approved.season() + "/Show - S01E0" + std::to_string(i) + ".nfo"; }
    std::string history() const { return approved.configuration() + "/rename-history"; }
    // The paths of the history's entries whose names end in `suffix`.
    std::vector<std::string> history_entries(std::string_view suffix) const {
        // An empty result is not a failure here. Callers that need an entry check for one
        // themselves, and loops over the result simply do nothing when no name matches.
        std::vector<std::string> paths;
        for (const std::string& name : names_in(history())) {
            if (name.ends_with(suffix)) paths.push_back(history() + "/" + name);
        }
        return paths;
    }
    // The batch is as it was before: old names, no episode NFO, the old
    // show NFO.
    void expect_undone() const {
        // The whole listing is compared, so a leftover episode NFO fails this as surely as a name
        // not given back. The show NFO lies one folder up and needs its own check.
        EXPECT_EQ(names_in(approved.season()), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
        EXPECT_EQ(read_file(show_nfo()), kOldShowNfo);
    }
    // The full prompt for an untouched batch. Videos are listed from the last renamed to the
    // first, metadata files in ascending order. The show NFO lies outside the season folder, so
    // its folder appears as a full path. `kept_section` goes just before the final question. Call
    // this while the batch is still waiting to be undone, as the start time comes from its
    // journal's name.
    std::string question(const std::string& kept_section = "") const {
        return "Give 3 file(s) renamed on " + started_text() + " their old names again, inside: " + approved.season() +
               "\n\nThe metadata files and artwork listed below are taken back as shown.\n\n"
               "Files to rename back:\n"
               "  Season 1\n"
               "    Show - S01E03.mkv  \xe2\x86\x92  e3.mkv\n"
               "    Show - S01E02.mkv  \xe2\x86\x92  e2.mkv\n"
               "    Show - S01E01.mkv  \xe2\x86\x92  e1.mkv\n"
               "\nMetadata files to remove:\n"
               "  Season 1\n"
               "    Show - S01E01.nfo\n"
               "    Show - S01E02.nfo\n"
               "    Show - S01E03.nfo\n"
               "\nMetadata files to put back:\n"
               "  " +
               approved.show() +
               "\n"
               "    tvshow.nfo\n" +
               kept_section + "\nUndo this batch? [y/N] ";
    }
    // The start of the only batch in the history, as the host words it in
    // UTC (the tests' hosts run without TZ).
    std::string started_text() const { return local_time(started_ms(0), "UTC0"); }
    // Start of a batch not yet undone, counted back from the newest. The first 20 characters of a
    // journal's name are the start in milliseconds, and the code relies on `names_in` listing
    // names in ascending order. With two journals, 0 picks kept[1] and 1 picks kept[0]. An undone
    // batch ends in ".undone" and is no longer counted, so the same index can mean another batch
    // after an undo.
    std::uint64_t started_ms(std::size_t newest_first) const {
        std::vector<std::string> kept;
        for (const std::string& name : names_in(history())) {
            if (name.ends_with(".journal")) kept.push_back(name);
        }
        EXPECT_GT(kept.size(), newest_first);
        // EXPECT_GT only records the failure and lets the function run on. Without this return the
        // unsigned subtraction below would wrap round and index far outside the vector.
        if (kept.size() <= newest_first) return 0;
        return std::stoull(kept[kept.size() - 1 - newest_first].substr(0, 20));
    }
    // Words a time as the host does by switching this process's own time zone for the conversion
    // and restoring it afterwards. For example, 0 ms in "XYZ-3" gives "1970-01-01 03:00:00 XYZ",
    // since in a TZ value a minus sign means ahead of UTC.
    static std::string local_time(std::uint64_t ms, const char* zone) {
        const char* before = std::getenv("TZ");
        // Copied before setenv, because the pointer getenv returned may not survive a change to
        // that variable. The null check is kept apart so that an unset TZ is unset again, not left
        // as an empty string.
        const std::string kept_zone = before != nullptr ? before : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
        // Integer division drops the milliseconds: 1999 ms becomes second 1. The host's text shows
        // whole seconds, so nothing finer is needed.
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm parts{};
        char text[64] = "";
        ::localtime_r(&seconds, &parts);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
        if (before != nullptr) {
            ::setenv("TZ", kept_zone.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        return text;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own home holding
    // e1, e2 and e3 and an empty past.
    ApprovedHome approved{3};
};

TEST_F(UndoCommand, TakesBackTheMetadataAndKeepsAFileEditedSince) {
    const HostRun batch = batch_with_metadata();
    ASSERT_NE(batch.response().find(R"("written":4)"), std::string::npos) << batch.response();
    ASSERT_EQ(read_file(episode_nfo(2)), "<episodedetails/>");
    // Edited after the batch and before the undo, so of the three created NFOs only two may be
    // removed. The file replaced by the batch is unaffected, hence the counts 2 and 1 below.
    write_file(episode_nfo(2), "<episodedetails>edited by hand</episodedetails>");

    const HostRun undo = command({"undo", "--yes"});
    EXPECT_EQ(undo.exit_status, 0) << undo.errors;
    EXPECT_EQ(undo.output,
              "Cinderwick gave 3 file(s) their old names again.\n"
              "Cinderwick removed 2 metadata file(s) the batch created and put back 1 it replaced.\n"
              "Cinderwick kept " +
                  episode_nfo(2) + ": it was changed or replaced after the batch.\n");
    EXPECT_EQ(names_in(approved.season()),
              (std::vector<std::string>{"Show - S01E02.nfo", "e1.mkv", "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(read_file(episode_nfo(2)), "<episodedetails>edited by hand</episodedetails>");
    EXPECT_EQ(read_file(show_nfo()), kOldShowNfo);
    // Only the journal is left in the history, marked undone: no record, no
    // copies.
    const std::vector<std::string> left = names_in(history());
    // Must be an ASSERT: the next line reads left[0], which does not exist if the history is
    // empty.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".undone")) << left[0];
    // An undone journal stays in the history but is not a candidate, so a second undo finds
    // nothing instead of repeating the first.
    EXPECT_EQ(command({"undo", "--yes"}).output, "Cinderwick has no rename batch to undo.\n");
}

TEST_F(UndoCommand, AFolderNoLongerApprovedSaysHowToApproveItAgain) {
    ASSERT_NE(batch_with_metadata().response().find(R"("ok":true)"), std::string::npos);
    ASSERT_EQ(command({"forget", "root-1"}).exit_status, 0);
    const HostRun undo = command({"undo", "--yes"});
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.output, "Cinderwick cannot undo the last rename batch: its folder " + approved.season() +
                               " is no longer approved (\"cinderwick forget\" or the extension stopped approving it). "
                               "Approve that folder, or one that holds it, again from the browser extension, then run "
                               "\"cinderwick undo\" again. No files were renamed.\n");
    // Three renamed videos and their three episode NFOs: the refusal comes before either names or
    // metadata are touched.
    EXPECT_EQ(names_in(approved.season()).size(), 6u) << "nothing renamed back";
}

TEST_F(UndoCommand, ABatchWithoutARecordTakesBackNamesOnly) {
    ASSERT_NE(batch_with_metadata().response().find(R"("ok":true)"), std::string::npos);
    // As a batch of the previous version left it.
    for (const std::string& record : history_entries(".metadata")) ASSERT_EQ(::unlink(record.c_str()), 0);
    // With no record at all the undo says nothing about metadata. That differs from a record that
    // is present but damaged, which is reported and ends with exit status 1.
    const HostRun undo = command({"undo", "--yes"});
    EXPECT_EQ(undo.output, "Cinderwick gave 3 file(s) their old names again.\n");
    EXPECT_EQ(names_in(approved.season()),
              (std::vector<std::string>{"Show - S01E01.nfo", "Show - S01E02.nfo", "Show - S01E03.nfo", "e1.mkv",
                                        "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(read_file(show_nfo()), "<tvshow><title>New</title></tvshow>");
}

TEST_F(UndoCommand, AReplacedFileOverTheCapIsNotKeptAndTheUndoSaysSo) {
    // 17 MiB is 17,825,792 bytes, just over the cap of 16 MiB, or 16,777,216 bytes. One file is
    // therefore enough to exceed what a batch may keep.
    const std::string large(std::size_t{17} * 1024 * 1024, 'x');
    write_file(show_nfo(), large);
    ASSERT_NE(batch_with_metadata().response().find(R"("written":4)"), std::string::npos);
    // The two entries are the journal and the metadata record. A batch that does keep a replaced
    // file adds a third, the folder ending in ".kept".
    EXPECT_EQ(names_in(history()).size(), 2u) << "no copy is kept";

    const HostRun undo = command({"undo", "--yes"});
    // A metadata file that has to stay does not make the undo fail; it is named in the output and
    // the status remains 0.
    EXPECT_EQ(undo.exit_status, 0) << undo.errors;
    EXPECT_EQ(undo.output,
              "Cinderwick gave 3 file(s) their old names again.\n"
              "Cinderwick removed 3 metadata file(s) the batch created and put back 0 it replaced.\n"
              "Cinderwick kept " +
                  show_nfo() +
                  ": the file it replaced was not kept: the undo keeps at most 16 MiB of replaced files per "
                  "batch.\n");
    EXPECT_EQ(read_file(show_nfo()), "<tvshow><title>New</title></tvshow>");
    EXPECT_EQ(names_in(approved.season()), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
}

struct TypedCase {
    const char* name;
    std::string typed;
    bool undoes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// instead of the raw bytes of the struct.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class TerminalUndo : public UndoCommand, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TerminalUndo, AsksOnTheTerminalWithoutADisplayAndNoIsTheDefault) {
    ASSERT_NE(batch_with_metadata().response().find(R"("ok":true)"), std::string::npos);
    // Built before the undo runs: the question contains the batch's start, read from a name ending
    // in ".journal", and a successful undo leaves only a name ending in ".undone".
    const std::string expected_question = question();
    const HostRun undo = command({"undo"}, GetParam().typed);
    // The question goes to standard error and the result to standard output, so the two can be
    // compared separately and in full.
    EXPECT_EQ(undo.errors, expected_question);
    if (GetParam().undoes) {
        EXPECT_EQ(undo.exit_status, 0);
        EXPECT_EQ(undo.output,
                  "Cinderwick gave 3 file(s) their old names again.\n"
                  "Cinderwick removed 3 metadata file(s) the batch created and put back 1 it replaced.\n");
        expect_undone();
    } else {
        // Declining counts as not done, so the status is 1, and a bare Enter takes this path just
        // as "n" does.
        EXPECT_EQ(undo.exit_status, 1);
        EXPECT_EQ(undo.output, "Cinderwick undid nothing: the undo was declined.\n");
        EXPECT_EQ(read_file(episode_nfo(1)), "<episodedetails/>");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalUndo,
                         ::testing::Values(TypedCase{"Yes", "y\n", true}, TypedCase{"Enter", "\n", false},
                                           TypedCase{"No", "n\n", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UndoCommand, TheTerminalListsWhatItKeeps) {
    ASSERT_NE(batch_with_metadata().response().find(R"("ok":true)"), std::string::npos);
    write_file(episode_nfo(3), "edited");
    const HostRun undo = command({"undo"}, "n\n");
    std::string expected = question(
        "\nMetadata files kept:\n"
        "  Season 1\n"
        "    Show - S01E03.nfo \xe2\x80\x94 it was changed or replaced after the batch\n");
    const std::string listed_removal = "    Show - S01E03.nfo\n";
    // The edited NFO moves from the removal list to the kept list, so its line is taken out of the
    // standard text. The search string ends in a newline right after ".nfo", and the kept line
    // goes on with a reason there, so only the removal line matches. Were it missing, erase would
    // throw for the position npos.
    expected.erase(expected.find(listed_removal), listed_removal.size());
    EXPECT_EQ(undo.errors, expected);
}

TEST_F(UndoCommand, WithoutDisplayOrTerminalOnlyYesUndoes) {
    ASSERT_NE(batch_with_metadata().response().find(R"("ok":true)"), std::string::npos);
    const HostRun refused = command({"undo"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.output,
              "Cinderwick undid nothing: it cannot ask for confirmation: no display is available (neither DISPLAY "
              "nor WAYLAND_DISPLAY is set), and standard input is not a terminal; \"cinderwick undo --yes\" undoes "
              "without asking. No files were renamed.\n");
    EXPECT_EQ(names_in(approved.season()),
              (std::vector<std::string>{"Show - S01E01.mkv", "Show - S01E01.nfo", "Show - S01E02.mkv",
                                        "Show - S01E02.nfo", "Show - S01E03.mkv", "Show - S01E03.nfo"}));
    // The refusal must leave the batch as it was, so the same batch can still be undone completely
    // right after it.
    const HostRun undone = command({"undo", "--yes"});
    EXPECT_EQ(undone.exit_status, 0) << undone.errors;
    expect_undone();
}

// How a batch's metadata record is damaged, and what the undo says of it.
struct DamagedRecord {
    const char* name;
    std::function<void(const std::string& record)> damage;
    // The reason in brackets, without the sentence around it. The history, the question and the
    // undo's two output streams all have to give this same text.
    std::string why;
};

void PrintTo(const DamagedRecord& c, std::ostream* out) { *out << c.name; }

class DamagedRecordUndo : public UndoCommand, public ::testing::WithParamInterface<DamagedRecord> {};

// The undo never guesses from a damaged record: it says so before the
// answer (on standard error with --yes), gives the names back, leaves every
// metadata file as the batch made it and ends as partial; the history shows
// the damage.
TEST_P(DamagedRecordUndo, SaysSoBeforeTheAnswerAndLeavesTheMetadata) {
    ASSERT_NE(batch_with_metadata().response().find(R"("written":4)"), std::string::npos);
    std::string record;
    for (const std::string& path : history_entries(".metadata")) record = path;
    // Stops before `damage` could be given an empty path when the batch left no record.
    ASSERT_FALSE(record.empty());
    GetParam().damage(record);
    const std::string said = "The metadata record of that batch cannot be read (" + GetParam().why +
                             "): its metadata files and artwork stay as they are.";

    EXPECT_EQ(command({"history"}).output, started_text() + "  Show  3 file(s) in " + approved.season() +
                                               "  (its metadata record is damaged: " + GetParam().why +
                                               ")  (next for \"cinderwick undo\")\n");
    // Declining first shows the warning in the question while leaving the batch in place for the
    // real undo below.
    const HostRun declined = command({"undo"}, "n\n");
    EXPECT_NE(declined.errors.find("\n\n" + said + "\n\nFiles to rename back:\n"), std::string::npos)
        << declined.errors;
    const HostRun undo = command({"undo", "--yes"});
    // The names do come back, but the metadata does not, so this partial result has status 1,
    // unlike an undo that merely keeps single files.
    EXPECT_EQ(undo.exit_status, 1);
    EXPECT_EQ(undo.errors, "Cinderwick: " + said + "\n");
    EXPECT_EQ(undo.output,
              "Cinderwick gave 3 file(s) their old names again.\n"
              "Cinderwick left the metadata files of that batch as they are: " +
                  said + "\n");
    EXPECT_EQ(names_in(approved.season()),
              (std::vector<std::string>{"Show - S01E01.nfo", "Show - S01E02.nfo", "Show - S01E03.nfo", "e1.mkv",
                                        "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(read_file(show_nfo()), "<tvshow><title>New</title></tvshow>");
}

// Each case pairs a way to spoil the record with the reason expected for it. The binary case gives
// its length of 3 explicitly: built from a plain C string it would stop at the leading zero byte
// and be the same as the empty case. The garbage case names a line number, so that text depends on
// how many lines the batch writes.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedRecordUndo,
    ::testing::Values(
        DamagedRecord{"GarbageAppended",
                      [](const std::string& record) { write_file(record, read_file(record) + "garbage"); },
                      "line 7: not a metadata file"},
        DamagedRecord{"BinaryBytes",
                      [](const std::string& record) { write_file(record, std::string("\0\xff\x01", 3)); },
                      "unknown format"},
        DamagedRecord{"Empty", [](const std::string& record) { write_file(record, ""); }, "unknown format"},
        DamagedRecord{"ALinkInItsPlace",
                      [](const std::string& record) {
                          // The link's target is a complete, valid record. The undo must therefore
                          // refuse because of the link itself and not because of what it would
                          // read through it.
                          write_file(record + ".elsewhere", read_file(record));
                          ASSERT_EQ(
                              ::unlink(record.c_str()) | ::symlink((record + ".elsewhere").c_str(), record.c_str()), 0);
                      },
                      "Too many levels of symbolic links (os error 40)"},
        DamagedRecord{"AFolderInItsPlace",
                      [](const std::string& record) {
                          // The name still exists, so this is not the case of a batch without a
                          // record: the undo has to report the folder, not pass over it in
                          // silence.
                          ASSERT_EQ(::unlink(record.c_str()), 0);
                          make_folders(record);
                      },
                      "Is a directory (os error 21)"}),
    [](const auto& test) { return std::string(test.param.name); });

// What an undo finds in place of the kept copy of the replaced show NFO, or
// of the folder of kept copies.
struct KeptDamage {
    const char* name;
    // Receives the batch's folder of kept copies and a folder outside the history, whose file "1"
    // has the same name as the kept copy.
    std::function<void(const std::string& kept_folder, const std::string& outside)> damage;
};

void PrintTo(const KeptDamage& c, std::ostream* out) { *out << c.name; }

class KeptCopyUndo : public UndoCommand, public ::testing::WithParamInterface<KeptDamage> {};

// The undo follows no link in its own history: whatever is not the copy the
// batch kept is never copied into the show folder; that file stays as the
// batch made it, and the undo says so.
TEST_P(KeptCopyUndo, UsesOnlyTheCopyTheBatchKept) {
    ASSERT_NE(batch_with_metadata().response().find(R"("written":4)"), std::string::npos);
    std::string kept_folder;
    for (const std::string& path : history_entries(".kept")) kept_folder = path;
    // One file was replaced, so there is one copy, named "1". The cases below depend on that name.
    ASSERT_EQ(names_in(kept_folder), std::vector<std::string>{"1"});
    const std::string outside = approved.home.at("outside");
    make_folders(outside);
    // The same name as the kept copy, so an undo that followed a linked folder would find a file
    // there and put this text into the show folder. The different content makes that visible.
    write_file(outside + "/1", "<tvshow>from outside</tvshow>");
    GetParam().damage(kept_folder, outside);

    const HostRun undo = command({"undo", "--yes"});
    EXPECT_EQ(undo.exit_status, 0) << undo.errors;
    EXPECT_EQ(undo.output,
              "Cinderwick gave 3 file(s) their old names again.\n"
              "Cinderwick removed 3 metadata file(s) the batch created and put back 0 it replaced.\n"
              "Cinderwick kept " +
                  show_nfo() + ": its kept copy in the history is not the one the batch left there.\n");
    EXPECT_EQ(read_file(show_nfo()), "<tvshow><title>New</title></tvshow>");
    // The outside file has to stay unchanged as well: the undo may neither use it nor clean it up
    // as if it were the history's own copy.
    EXPECT_EQ(read_file(outside + "/1"), "<tvshow>from outside</tvshow>");
}

INSTANTIATE_TEST_SUITE_P(Damages, KeptCopyUndo,
                         ::testing::Values(KeptDamage{"TheFolderALink",
                                                      [](const std::string& kept, const std::string& outside) {
                                                          std::filesystem::remove_all(kept);
                                                          ASSERT_EQ(::symlink(outside.c_str(), kept.c_str()), 0);
                                                      }},
                                           KeptDamage{"TheCopyALink",
                                                      [](const std::string& kept, const std::string& outside) {
                                                          ASSERT_EQ(::unlink((kept + "/1").c_str()) |
                                                                        ::symlink((outside + "/1").c_str(),
                                                                                  (kept + "/1").c_str()),
                                                                    0);
                                                      }},
                                           KeptDamage{"TheCopyAnotherFile",
                                                      [](const std::string& kept, const std::string& outside) {
                                                          // A hard link is an ordinary file, so refusing
                                                          // symbolic links does not catch it. The undo has to
                                                          // notice that the file under the name "1" is not the
                                                          // one the batch left.
                                                          ASSERT_EQ(::unlink((kept + "/1").c_str()) |
                                                                        ::link((outside + "/1").c_str(),
                                                                               (kept + "/1").c_str()),
                                                                    0);
                                                      }},
                                           KeptDamage{"TheCopyAFolder",
                                                      [](const std::string& kept, const std::string&) {
                                                          // The outside folder plays no part here; a folder
                                                          // called "1" takes the copy's place, and the undo
                                                          // must treat it as no copy.
                                                          ASSERT_EQ(::unlink((kept + "/1").c_str()), 0);
                                                          make_folders(kept + "/1");
                                                      }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UndoCommand, HistoryShowsLocalTimeShowFolderAndWhatUndoTakes) {
    ASSERT_NE(batch_with_metadata("Older Show").response().find(R"("ok":true)"), std::string::npos);
    // The second batch renames e1 again, in a folder of its own.
    make_folders(approved.show() + "/Extras");
    write_file(approved.show() + "/Extras/x.mkv", "x");
    // This request carries no metadata and touches a file the first batch did not. Its folder is
    // Extras, so the two history lines differ in folder, show and file count.
    Operation extra{"x", "Extras/x.mkv", "x.mkv", "Show - Extra.mkv", 1};
    HostOptions options;
    options.executable = FOLDER_BATCH_PROBE;
    options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
    ASSERT_NE(
        run_host(execute_request({extra}, false, "root-1", "Newer Show"), options).response().find(R"("ok":true)"),
        std::string::npos);

    // Three hours ahead of UTC under a made-up name. A POSIX zone like this needs no time zone
    // database, and a host that ignored TZ would print both another hour and another name.
    const char* zone = "XYZ-3";
    const HostRun listed = command({"history"}, std::nullopt, {{"TZ", zone}});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.output, local_time(started_ms(0), zone) + "  Newer Show  1 file(s) in " + approved.show() +
                                 "/Extras  (next for \"cinderwick undo\")\n" + local_time(started_ms(1), zone) +
                                 "  Older Show  3 file(s) in " + approved.season() + "\n");

    // Once undone, a batch stays listed with when it was undone, and the
    // one before is next.
    const std::uint64_t newer = started_ms(0);
    // Both starts are read before the undo. Afterwards the newer journal is no longer counted, and
    // index 0 would give the older batch.
    const std::uint64_t older = started_ms(1);
    ASSERT_EQ(command({"undo", "--yes"}).exit_status, 0);
    struct stat undone{};
    for (const std::string& mark : history_entries(".undone")) ASSERT_EQ(::stat(mark.c_str(), &undone), 0);
    // The time of undoing is taken from the modification time of the ".undone" file. Whole seconds
    // are enough, as `local_time` divides by 1000 again and shows nothing finer.
    const std::uint64_t undone_ms = static_cast<std::uint64_t>(undone.st_mtim.tv_sec) * 1000U;
    const HostRun after = command({"history"}, std::nullopt, {{"TZ", zone}});
    EXPECT_EQ(after.output, local_time(newer, zone) + "  Newer Show  1 file(s) in " + approved.show() +
                                "/Extras  (undone " + local_time(undone_ms, zone) + ")\n" + local_time(older, zone) +
                                "  Older Show  3 file(s) in " + approved.season() +
                                "  (next for \"cinderwick undo\")\n");
    const HostRun json = command({"history", "--json"}, std::nullopt, {{"TZ", zone}});
    EXPECT_EQ(json.exit_status, 0);
    // Looks for the state and the start on adjacent lines, which ties the undone state to the
    // newer batch and not merely to some batch in the output.
    EXPECT_NE(json.output.find(R"("state": "undone",)"
                               "\n"
                               R"(    "started": ")" +
                               local_time(newer, zone) + "\""),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find(R"("undone": ")" + local_time(undone_ms, zone) + "\""), std::string::npos);
    EXPECT_NE(json.output.find(R"("renamed": 3,)"), std::string::npos);
    // Programs read it as JSON: one object per batch, newest first.
    HostOptions parser;
    parser.executable = "/usr/bin/python3";
    parser.arguments = {"-c",
                        "import json, sys\n"
                        "for b in json.load(sys.stdin):\n"
                        "    print(b['state'], b['show'], b['renamed'], b['next_for_undo'], 'undone' in b)"};
    // The host's JSON becomes the standard input of a Python interpreter, so a syntax error fails
    // here even if the text searches above succeed. The last value printed tells whether the
    // "undone" key exists at all: a batch not undone has to leave it out.
    const HostRun parsed = run_host(json.output, parser);
    EXPECT_EQ(parsed.output, "undone Newer Show 1 False True\nfinished Older Show 3 True False\n") << parsed.errors;
}

}  // namespace
}  // namespace cinderwick::testing
