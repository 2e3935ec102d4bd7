// Batches that move files onto each other's names, and the files named
// after each video that move with it, with the dialog answered in-process.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "batches/folder_batch.h"
#include "batches/recording_environment.h"
#include "journal/journal_store.h"
#include "support/byte_path.h"
#include "support/file_io.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::make_folders;
using testing::read_file;
using testing::RecordingEnvironment;
using testing::TemporaryFolder;
using testing::write_file;

using Files = std::map<std::string, std::string>;  // name in the season folder -> content

// Both are bare file names in the season folder; run() adds the folder to the source.
struct Rename {
    std::string from;
    std::string to;
};

struct BatchCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    Files before;
    std::vector<Rename> renames;
    Files after;
};

// GoogleTest finds this through the namespace of BatchCase and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

// A season folder on disk with a recorder in place of the user's dialog. A test fills it in the
// constructor, sets the recorder's hooks if it needs to act in mid-batch, calls run() and compares
// files() with what it expects.
class SeasonFolder {
public:
    explicit SeasonFolder(const Files& files) : recorder(temporary.at("rename-diagnostics.jsonl")) {
        make_folders(season());
        for (const auto& [name, content] : files) write_file(season() + "/" + name, content);
        // The configuration also lies in the temporary folder, and live_journal() looks for the
        // journal under it.
        recorder.environment.configuration_folder = temporary.at("configuration");
    }
    std::string season() const { return temporary.at("show/Season 1"); }

    // With `metadata`, each operation carries the episode NFO "<new/>".
    std::expected<ExecuteOutcome, std::string> run(const std::vector<Rename>& renames,
                                                   std::optional<MetadataPlan> metadata = std::nullopt) {
        // The ids count from one in the order of `renames`, so the second rename is "id2" in the
        // outcome.
        ExecuteRequest request;
        request.show_name = "Show";
        for (std::size_t i = 0; i < renames.size(); ++i) {
            request.operations.push_back({"id" + std::to_string(i + 1), "Season 1/" + renames[i].from, renames[i].from,
                                          renames[i].to, 0,
                                          metadata ? std::optional<std::string>("<new/>") : std::nullopt});
        }
        // The loop above still asks whether there is metadata, so it is handed over after the
        // operations are built.
        request.metadata = std::move(metadata);
        return run_folder_batch(temporary.at("show"), request, true, recorder.environment);
    }
    // Reads the folder back in the form of the expectations, so one comparison catches missing,
    // surplus and changed files alike.
    Files files() const {
        Files found;
        for (const std::string& name : testing::folder_entries(season()))
            found[name] = read_file(season() + "/" + name);
        return found;
    }
    // The journal of the running batch, as on disk.
    RenameJournal live_journal() const {
        const std::string folder = live_journal_folder(*recorder.environment.configuration_folder);
        const auto names = journal_names(folder, kJournalSuffix);
        // ASSERT_EQ cannot be used in a function that returns a value. If there is no journal,
        // at(0) below throws and ends the test.
        EXPECT_EQ(names.size(), 1u);
        auto bytes = read_whole_file(folder + "/" + names.at(0));
        auto journal = parse_journal(bytes.value());
        EXPECT_TRUE(journal.has_value());
        return *journal;
    }

    // Must stay above `recorder`, whose constructor argument is a path in this folder; members are
    // built in the order of declaration.
    TemporaryFolder temporary;
    RecordingEnvironment recorder;
};

class ReorderedBatch : public ::testing::TestWithParam<BatchCase> {};

// Runs one case and compares the whole folder afterwards. The journal is read during the batch,
// from the progress hook, because the entries have to be on disk before files start to move.
TEST_P(ReorderedBatch, EveryFileEndsUnderItsNewNameWithItsCompanions) {
    const BatchCase& c = GetParam();
    SeasonFolder folder(c.before);
    // Before the first rename the journal names every file's move, and a
    // temporary name for each file that waits in a cycle.
    std::optional<RenameJournal> journal;
    folder.recorder.on_event = [&](const Progress& progress) {
        // Keeps the journal of the first "renaming" event; later events leave it alone.
        if (progress.phase == "renaming" && !journal) journal = folder.live_journal();
    };
    const auto outcome = folder.run(c.renames);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->failed.empty());
    EXPECT_EQ(outcome->succeeded.size(), c.renames.size());
    EXPECT_EQ(folder.files(), c.after);
    // Also fails when no "renaming" event came at all.
    ASSERT_TRUE(journal.has_value());
    // A file counts as moved unless `after` has the same name with the same content. In the Swap
    // case the four names are the same before and after but the contents differ, so four entries
    // are expected. In RotationOfFive it is six: five videos and the NFO.
    std::size_t moving = 0;
    for (const auto& [name, content] : c.before)
        moving += c.after.contains(name) && c.after.at(name) == content ? 0 : 1;
    EXPECT_EQ(journal->entries.size(), moving);
    for (const JournalEntry& entry : journal->entries) {
        // A file that moves straight to its new name has no intermediate, so the form of the name
        // is checked where there is one.
        if (entry.intermediate) {
            EXPECT_TRUE(final_component(*entry.intermediate).starts_with(".cinderwick-")) << *entry.intermediate;
        }
    }
}

// The cases cover a chain that ends at a free name, a cycle of two, a cycle of five, and a mixture
// with a change of letter case. The renames are listed from the front of the chain, where each
// target is still occupied by the next file, so carrying them out in list order would collide. In
// the mixture, chain and swap are also interleaved.
INSTANTIATE_TEST_SUITE_P(
    Seasons, ReorderedBatch,
    ::testing::Values(
        BatchCase{"ShiftByOneWithSubtitles",
                  {{"S01E02.mkv", "2"},
                   {"S01E02.en.srt", "2en"},
                   {"S01E03.mkv", "3"},
                   {"S01E03.en.srt", "3en"},
                   {"S01E03-thumb.jpg", "3jpg"}},
                  {{"S01E02.mkv", "S01E03.mkv"}, {"S01E03.mkv", "S01E04.mkv"}},
                  {{"S01E03.mkv", "2"},
                   {"S01E03.en.srt", "2en"},
                   {"S01E04.mkv", "3"},
                   {"S01E04.en.srt", "3en"},
                   {"S01E04-thumb.jpg", "3jpg"}}},
        BatchCase{"Swap",
                  {{"a.mkv", "a"}, {"a.en.srt", "a-en"}, {"b.mkv", "b"}, {"b.en.srt", "b-en"}},
                  {{"a.mkv", "b.mkv"}, {"b.mkv", "a.mkv"}},
                  {{"b.mkv", "a"}, {"b.en.srt", "a-en"}, {"a.mkv", "b"}, {"a.en.srt", "b-en"}}},
        BatchCase{"RotationOfFive",
                  {{"1.mkv", "1"}, {"2.mkv", "2"}, {"3.mkv", "3"}, {"4.mkv", "4"}, {"5.mkv", "5"}, {"5.nfo", "5n"}},
                  {{"1.mkv", "2.mkv"}, {"2.mkv", "3.mkv"}, {"3.mkv", "4.mkv"}, {"4.mkv", "5.mkv"}, {"5.mkv", "1.mkv"}},
                  {{"2.mkv", "1"}, {"3.mkv", "2"}, {"4.mkv", "3"}, {"5.mkv", "4"}, {"1.mkv", "5"}, {"1.nfo", "5n"}}},
        BatchCase{"ChainBesideASwapAndALetterCaseChange",
                  {{"c1.mkv", "c1"},
                   {"c2.mkv", "c2"},
                   {"s1.mkv", "s1"},
                   {"s2.mkv", "s2"},
                   {"e.mkv", "e"},
                   {"e.en.srt", "e-en"}},
                  {{"c1.mkv", "c2.mkv"},
                   {"s1.mkv", "s2.mkv"},
                   {"c2.mkv", "c3.mkv"},
                   {"s2.mkv", "s1.mkv"},
                   {"e.mkv", "E.mkv"}},
                  {{"c2.mkv", "c1"},
                   {"c3.mkv", "c2"},
                   {"s2.mkv", "s1"},
                   {"s1.mkv", "s2"},
                   {"E.mkv", "e"},
                   {"E.en.srt", "e-en"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The progress events tell of the videos only, one "renamed" each in plan
// order of their arrival; the timing log has every step under its own
// name: the companions' checks and renames, and a video's move onto its
// temporary name apart from its renames.
TEST(ReorderedBatchSteps, EventsTellOfTheVideosAndTheLogNamesEveryStep) {
    // A swap is the smallest cycle, so one video and one subtitle have to step aside onto a
    // temporary name.
    SeasonFolder folder({{"a.mkv", "a"}, {"a.en.srt", "a-en"}, {"b.mkv", "b"}, {"b.en.srt", "b-en"}});
    const auto outcome = folder.run({{"a.mkv", "b.mkv"}, {"b.mkv", "a.mkv"}});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    std::vector<std::uint64_t> renamed;
    for (const Progress& progress : folder.recorder.events) {
        // An event without a count becomes 0 and so fails the comparison with {1, 2} below.
        if (progress.phase == "renamed") renamed.push_back(progress.completed.value_or(0));
        // Two videos, although four files move.
        EXPECT_EQ(progress.total, 2u) << progress.phase;
    }
    EXPECT_EQ(renamed, (std::vector<std::uint64_t>{1, 2}));

    std::map<std::string, int> finished;
    std::map<std::string, int> started;
    // The recorder was given this same path in the constructor of SeasonFolder.
    const std::string log = read_file(folder.temporary.at("rename-diagnostics.jsonl"));
    for (std::size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        const std::string record = log.substr(at, end - at);
        // 13 is the length of the text searched for, so `name` is where the value begins. For
        // "operation":"rename" the next line cuts out rename, up to the closing quote.
        const std::size_t name = record.find(R"("operation":")") + 13;
        const std::string step = record.substr(name, record.find('"', name) - name);
        if (record.find(R"("status":"started")") != std::string::npos) ++started[step];
        if (record.find(R"("status":"finished")") != std::string::npos) ++finished[step];
    }
    // Two videos in a cycle need three moves: one onto the temporary name and two onto final
    // names. The two subtitles need three as well, but theirs are all logged as companion_rename.
    // Comparing whole maps also catches a finished step under a name not listed here.
    EXPECT_EQ(finished, (std::map<std::string, int>{{"companion_rename", 3},
                                                    {"post_approval_companion", 2},
                                                    {"post_approval_destination", 2},
                                                    {"post_approval_source_path", 2},
                                                    {"post_approval_source_size", 2},
                                                    {"rename", 2},
                                                    {"rename_to_temporary_name", 1}}));
    // A step that finished without a start record reads as 0 here and fails.
    for (const auto& [step, count] : finished) EXPECT_EQ(started[step], count) << step;
}

TEST(ReorderedBatchRefusal, AChainIntoAForeignFileIsRefusedAtThatOperationAndNothingRuns) {
    const Files before = {{"S01E01.mkv", "1"}, {"S01E02.mkv", "2"}, {"S01E03.mkv", "not ours"}};
    SeasonFolder folder(before);
    const auto outcome = folder.run({{"S01E01.mkv", "S01E02.mkv"}, {"S01E02.mkv", "S01E03.mkv"}});
    // A refusal comes back as an outcome with a failed operation, not as the error of the call.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_EQ(outcome->failed.size(), 1u);
    EXPECT_EQ(outcome->failed[0].id, "id2");
    EXPECT_EQ(outcome->failed[0].message, "S01E03.mkv already exists.");
    EXPECT_TRUE(outcome->succeeded.empty());
    // The user is not asked about a batch that is refused.
    EXPECT_TRUE(folder.recorder.dialogs.empty());
    EXPECT_EQ(folder.files(), before);
}

TEST(ReorderedBatchCompanions, TheWindowShowsThemAndOneTakenAfterTheAnswerStays) {
    // The two subtitles meet different obstacles. E01.de.srt exists from the start, so e1.de.srt
    // is known to stay before the window opens. The name E01.en.srt is still free then, so
    // e1.en.srt is planned to move.
    SeasonFolder folder({{"e1.mkv", "1"}, {"e1.en.srt", "en"}, {"e1.de.srt", "de"}, {"E01.de.srt", "other"}});
    // A file appears under a companion's new name while the window is open.
    folder.recorder.while_dialog_open = [&] { write_file(folder.season() + "/E01.en.srt", "appeared"); };
    const auto outcome = folder.run({{"e1.mkv", "E01.mkv"}});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // A companion that has to stay does not fail its video.
    EXPECT_EQ(outcome->succeeded, std::vector<std::string>{"id1"});
    // The file that appeared keeps its content, and e1.en.srt keeps its old name beside it.
    EXPECT_EQ(folder.files(), (Files{{"E01.mkv", "1"},
                                     {"E01.en.srt", "appeared"},
                                     {"e1.en.srt", "en"},
                                     {"e1.de.srt", "de"},
                                     {"E01.de.srt", "other"}}));
    ASSERT_EQ(folder.recorder.dialogs.size(), 1u);
    // This is what the window was given before the new file appeared, so it still lists e1.en.srt
    // as moving.
    const BatchConfirmation& shown = folder.recorder.dialogs[0].batch;
    EXPECT_EQ(shown.renames.size(), 1u);
    ASSERT_EQ(shown.companions.size(), 1u);
    ASSERT_EQ(shown.companions[0].moving.size(), 1u);
    EXPECT_EQ(shown.companions[0].moving[0].destination, folder.season() + "/E01.en.srt");
    EXPECT_EQ(shown.companions[0].staying,
              (std::vector<StayingFile>{{folder.season() + "/e1.de.srt", "its new name E01.de.srt is taken"}}));
}

// Unlike a refusal up front, this failure comes after files have moved, so the batch has something
// to undo.
TEST(ReorderedBatchCompanions, AFailedVideoRenamePutsTheCompanionsBackToo) {
    SeasonFolder folder({{"e1.mkv", "1"}, {"e1.en.srt", "1en"}, {"e2.mkv", "2"}, {"e2.en.srt", "2en"}});
    // A file takes the second video's new name once the first has moved.
    folder.recorder.on_event = [&](const Progress& progress) {
        if (progress.phase == "renamed" && progress.current == 1) write_file(folder.season() + "/E2.mkv", "late");
    };
    const auto outcome = folder.run({{"e1.mkv", "E1.mkv"}, {"e2.mkv", "E2.mkv"}});
    // A failure in the middle of the batch is the error of the call, with the rollback told at the
    // end of its message.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().ends_with(" Previous renames were rolled back.")) << outcome.error();
    // The first video and its subtitle are back under their old names, and the late file is left
    // as it was. Both e2.mkv and E2.mkv are expected, so the temporary folder must be on a file
    // system that tells letter case apart.
    EXPECT_EQ(
        folder.files(),
        (Files{{"e1.mkv", "1"}, {"e1.en.srt", "1en"}, {"e2.mkv", "2"}, {"e2.en.srt", "2en"}, {"E2.mkv", "late"}}));
}

// The episode NFO meets the old NFO that moved with its video: replaced
// with overwrite, else kept, and the window says which.
TEST(ReorderedBatchCompanions, TheEpisodeNfoMeetsTheMovedOneAsAnExistingFile) {
    // Each pass builds its own folder, because the batch changes the files.
    for (const bool overwrite : {false, true}) {
        SeasonFolder folder({{"e1.mkv", "1"}, {"e1.nfo", "<old/>"}});
        // Passing a plan makes run() give the operation the text "<new/>", while e1.nfo moves to
        // E01.nfo as a companion. Both therefore claim the same name.
        const auto outcome = folder.run({{"e1.mkv", "E01.mkv"}}, MetadataPlan{std::nullopt, {}, overwrite});
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        // The one NFO is counted either as written or as skipped.
        EXPECT_EQ(outcome->metadata.written, overwrite ? 1u : 0u);
        EXPECT_EQ(outcome->metadata.skipped, overwrite ? 0u : 1u);
        EXPECT_EQ(folder.files(), (Files{{"E01.mkv", "1"}, {"E01.nfo", overwrite ? "<new/>" : "<old/>"}}));
        ASSERT_EQ(folder.recorder.dialogs.size(), 1u);
        const BatchConfirmation& shown = folder.recorder.dialogs[0].batch;
        ASSERT_EQ(shown.writes.size(), 1u);
        // The window has to announce the same result that the folder shows above.
        EXPECT_EQ(shown.writes[0].effect,
                  overwrite ? MetadataFileWrite::Effect::replaces : MetadataFileWrite::Effect::keeps);
    }
}

}  // namespace
}  // namespace cinderwick
