/*
 * Runs whole preparations against small media folders built in a temporary folder, then compares
 * the returned counts and index with the tree on disk and with the index, status and preparation
 * files. Most tests share one fixture whose helpers make an unbounded, a bounded or a refresh-only
 * call on the same index path, so each call starts from the files the previous one left. A test
 * changes folders, dates or stored records between calls to force or prevent reading. The
 * fixture's fake clock decides how far a bounded call gets: small ticks let it finish, ticks of
 * ten seconds pause it after one folder. The last test covers the text of elapsed times and needs
 * no files.
 */
#include "library_index/preparation/index_preparation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::index_listing;
using testing::kLongAgo;
using testing::LibraryShape;
using testing::make_folders;
using testing::make_library;
using testing::read_file;
using testing::set_modified;
using testing::SteppingClock;
using testing::TemporaryFolder;
using testing::tree_listing;
using testing::write_file;

using Paths = std::vector<std::string>;

// Expected for both limits, files and folders, as the returned error and as the message recorded
// in the status file.
constexpr std::string_view kTooLarge =
    "The File Index is too large. Select media folders rather than an entire computer or system drive. No files "
    "were renamed.";

// What identifies one version of a file: a replacement gets a new inode.
struct FileVersion {
    ino_t inode = 0;
    std::string content;
    bool operator==(const FileVersion&) const = default;
};

// Two equal versions show that the file was neither rewritten with other content nor replaced by
// an identical copy, since a replacement changes the inode. A failed stat marks the test as failed
// but still returns a value, with inode 0.
FileVersion version_of(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return FileVersion{info.st_ino, read_file(path)};
}

// Adds up the files listed directly in each folder of the tree; child folders are not counted.
std::uint64_t file_count(const std::map<std::string, testing::Listing>& tree) {
    std::uint64_t files = 0;
    for (const auto& entry : tree) files += entry.second.files.size();
    return files;
}

// Inside the unnamed namespace this name hides the header's struct IndexPreparation. A test that
// needs the struct has to write cinderwick::IndexPreparation.
class IndexPreparation : public ::testing::Test {
protected:
    // Together the two libraries give the 12 folders and 19 files that the counts below are built
    // on. Changing a shape here means recalculating those numbers.
    void SetUp() override {
        make_folders(config);
        make_library(tv);                                   // 9 folders, 16 files
        make_library(films, LibraryShape{1, 1, 2, false});  // 3 folders, 3 files
    }

    // The settings are a copy, so filling in the clock leaves the caller's object alone. The call
    // is unbounded unless the settings carry a budget.
    std::expected<PreparedIndex, std::string> prepare(const Paths& roots, PreparationSettings settings = {}) {
        if (settings.clock == nullptr) settings.clock = &clock;
        return prepare_file_index(index_path, roots, settings);
    }
    // With the default tick of 1 ms, twelve folders use far less than the budget of two seconds,
    // so one step finishes the walk.
    std::expected<PreparedIndex, std::string> step(const Paths& roots) {
        PreparationSettings settings;
        settings.budget = kPreparationStepBudget;
        return prepare(roots, settings);
    }
    // Unbounded, and refused unless a finished index for exactly these roots exists with no step
    // paused.
    std::expected<PreparedIndex, std::string> refresh(const Paths& roots) {
        PreparationSettings settings;
        settings.require_prepared_index = true;
        return prepare(roots, settings);
    }

    std::optional<SavedStatus> status() const { return load_saved_status(index_path); }
    std::string preparation_file() const { return preparation_file_path(index_path); }
    // Gives a value only for the roots the preparation was stored with; ChangedRootsStartAfresh
    // relies on this to tell which preparation is on disk.
    std::optional<Preparation> stored_preparation(const Paths& roots) const {
        return load_preparation(index_path, roots);
    }

    // Must stay the first member: the paths below are initialised from it in declaration order,
    // and index_path and both in turn use members declared before them.
    TemporaryFolder home;
    std::string config = home.at("config");
    std::string index_path = config + "/library-index.json";
    std::string tv = home.at("media/TV");
    std::string films = home.at("media/Films");
    // The walk takes the last pending folder first, so TV is visited before Films. The expected
    // stacks and partial counts of the paused steps depend on this order.
    Paths both{films, tv};
    SteppingClock clock{1ms};
};

TEST_F(IndexPreparation, FirstPreparationIndexesEveryFolder) {
    ::testing::internal::CaptureStderr();
    auto prepared = prepare(both);
    // The capture ends before the first ASSERT, because an early return would otherwise leave
    // standard error captured for the tests that follow.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ASSERT_TRUE(prepared->index.has_value());

    const auto tree = tree_listing(both);
    ASSERT_EQ(tree.size(), 12u);
    ASSERT_EQ(file_count(tree), 19u);
    EXPECT_EQ(index_listing(prepared->index->folders), tree);
    EXPECT_EQ(prepared->index->roots, both);
    // The order is files, folders checked, listings refreshed. Nothing was stored before, so all
    // 12 folders had to be read.
    EXPECT_EQ(prepared->counts, (IndexProgress{19, 12, 12}));
    EXPECT_EQ(load_library_index(index_path), prepared->index);
    EXPECT_EQ(status(), (SavedStatus{both, true, 19, 12, std::nullopt}));
    EXPECT_FALSE(exists(preparation_file()));

    const std::string season = tv + "/Show 1/Season 2";
    EXPECT_EQ(prepared->index->folders.at(season).stamp, folder_stamp(season).value());
    // The whole captured text must match, so a second line on standard error fails the test too.
    // The time varies, hence the pattern for number and unit; the bytes C2 B5 are the UTF-8 form
    // of the micro sign.
    EXPECT_TRUE(std::regex_match(errors, std::regex("Cinderwick file index: 19 files, 12 folders checked, 12 folder "
                                                    "listings refreshed in [0-9]+(\\.[0-9]+)?(s|ms|\xC2\xB5s|ns)\n")))
        << errors;
}

TEST_F(IndexPreparation, UnchangedLibraryReusesEveryListingAndKeepsTheIndexFile) {
    ASSERT_TRUE(prepare(both).has_value());
    const FileVersion index_before = version_of(index_path);
    // Plants a status that is not ready and carries an error, so the later check proves that a
    // step which reads no folder still writes a fresh status.
    ASSERT_TRUE(write_saved_status(index_path, both, false, 0, 0, std::string("stale")).has_value());

    auto again = step(both);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->index.has_value());
    EXPECT_EQ(again->counts, (IndexProgress{19, 12, 0}));
    EXPECT_EQ(index_listing(again->index->folders), tree_listing(both));
    // The inode is compared as well, so even saving an identical index would fail here.
    EXPECT_EQ(version_of(index_path), index_before);
    EXPECT_EQ(status(), (SavedStatus{both, true, 19, 12, std::nullopt}));

    // A stored path spelled otherwise is still found, component by component.
    LibraryIndex respelled = *again->index;
    // Taking the node out of the map allows its key to be changed while the folder record, stamp
    // included, stays as it was.
    auto node = respelled.folders.extract(tv + "/Show 1/Season 2");
    node.key() = tv + "//Show 1/./Season 2/";
    respelled.folders.insert(std::move(node));
    ASSERT_TRUE(save_library_index(index_path, respelled).has_value());
    auto found = step(both);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->counts.refreshed, 0u);

    // A stored folder that no longer exists below the roots is dropped even
    // though no listing was read.
    LibraryIndex stale = *again->index;
    // No listing of TV names this folder, so a walk from the roots never reaches it. Dropping it
    // is a change in itself: the index has to be saved although no folder was read.
    stale.folders.emplace(tv + "/Gone", Folder{Stamp{StampTime{kLongAgo, 0}, 1, 2, 3}, {"x.mkv"}, {}});
    ASSERT_TRUE(save_library_index(index_path, stale).has_value());
    auto cleaned = prepare(both);
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(cleaned->counts.refreshed, 0u);
    EXPECT_EQ(load_library_index(index_path), cleaned->index);
    EXPECT_EQ(index_listing(load_library_index(index_path)->folders), tree_listing(both));
}

TEST_F(IndexPreparation, ChangedFoldersAreReadAgainAndNothingElse) {
    ASSERT_TRUE(prepare(both).has_value());
    // Adding a file changes the date of Season 2 alone, not of its parents, so one listing is read
    // again and the files go from 19 to 20.
    write_file(tv + "/Show 1/Season 2/Show 1 - S02E04.mkv", "");
    auto added = step(both);
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(added->counts, (IndexProgress{20, 12, 1}));
    EXPECT_EQ(index_listing(load_library_index(index_path)->folders), tree_listing(both));

    // A removed folder: only its parent is read again.
    ASSERT_EQ(::unlink((tv + "/Show 2/Extras/Behind the scenes.mkv").c_str()), 0);
    ASSERT_EQ(::rmdir((tv + "/Show 2/Extras").c_str()), 0);
    // Sets a date that surely differs from the stored one, without relying on when the removal
    // took place.
    set_modified(tv + "/Show 2", kLongAgo + 100);
    set_modified(tv + "/Show 1/Season 2", kLongAgo);  // the earlier change has settled
    auto removed = step(both);
    ASSERT_TRUE(removed.has_value());
    // The two refreshed listings are Show 2, which lost a child, and Season 2, whose date was just
    // moved back and no longer matches its stored stamp. One file and one folder are gone: 20
    // becomes 19 and 12 becomes 11.
    EXPECT_EQ(removed->counts, (IndexProgress{19, 11, 2}));
    EXPECT_EQ(index_listing(load_library_index(index_path)->folders), tree_listing(both));
}

// A stored listing is reused only when each of its names, read as a path,
// is exactly one ordinary component.
TEST_F(IndexPreparation, StoredNamesMustBeSingleComponents) {
    struct Case {
        std::string name;
        bool reused;
    };
    // A trailing slash or a trailing "/." adds no component when a name is read as a path, so
    // those names still count as one. A leading "./" does not pass, nor does an empty name.
    const Case cases[] = {
        {"Show 1 - S01E09.mkv", true},
        {"trailing/", true},
        {"dot/.", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"./a", false},
        {"a/..", false},
    };
    const std::string season = tv + "/Show 1/Season 1";
    ASSERT_TRUE(prepare(both).has_value());
    const LibraryIndex clean = *load_library_index(index_path);
    for (const Case& c : cases) {
        LibraryIndex stored = clean;
        // The folder on disk and its stored stamp stay untouched, so the added name is the only
        // thing that can make the listing be read again.
        stored.folders.at(season).files.push_back(c.name);
        ASSERT_TRUE(save_library_index(index_path, stored).has_value());
        auto prepared = step(both);
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
        EXPECT_EQ(prepared->counts.refreshed, c.reused ? 0u : 1u) << '"' << c.name << '"';
        const auto& files = prepared->index->folders.at(season).files;
        // The name exists only in the stored index. It survives when the listing is reused and
        // disappears when the folder is read from disk.
        EXPECT_EQ(std::find(files.begin(), files.end(), c.name) != files.end(), c.reused) << '"' << c.name << '"';
    }
}

TEST_F(IndexPreparation, FolderDatedBefore1970IsReadEveryTime) {
    const std::string old_season = tv + "/Show 2/Season 1";
    // About eleven and a half days before the start of 1970.
    set_modified(old_season, -1'000'000);
    ASSERT_TRUE(prepare(both).has_value());
    for (int round = 0; round < 2; ++round) {
        auto again = step(both);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->counts.refreshed, 1u) << round;
        // Such a folder is stored without a modification time, so no later stamp can prove it
        // unchanged. Its parent keeps a time and is reused, which leaves one read per round.
        EXPECT_FALSE(again->index->folders.at(old_season).stamp.modified.has_value());
        EXPECT_TRUE(again->index->folders.at(tv + "/Show 2").stamp.modified.has_value());
    }
}

TEST_F(IndexPreparation, StampsTooFreshToTrustAreStoredWithoutTheirTime) {
    struct Round {
        StampTime wall;
        std::uint64_t refreshed;  // by this round's preparation
        bool stored_with_time;
    };
    // The rounds run in order on one index file, each judging what the previous one stored. The
    // first is one nanosecond short of three seconds after the folders' date, the third exactly
    // three seconds. The third still reads all 12, because the second stored no times; the fourth
    // is the first that can reuse them.
    const Round rounds[] = {
        {{kLongAgo + 2, 999'999'999}, 12, false},  // every folder changed under three seconds ago
        {{kLongAgo - 60, 0}, 12, false},           // dated in the future
        {{kLongAgo + 3, 0}, 12, true},             // settled: trusted from now on
        {{kLongAgo + 3, 0}, 0, true},
    };
    for (const Round& round : rounds) {
        clock.wall = round.wall;
        auto prepared = step(both);
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
        EXPECT_EQ(prepared->counts.refreshed, round.refreshed) << round.wall.seconds;
        const auto stored = load_library_index(index_path);
        ASSERT_TRUE(stored.has_value());
        for (const auto& [path, folder] : stored->folders) {
            EXPECT_EQ(folder.stamp.modified.has_value(), round.stored_with_time) << path;
        }
    }
}

TEST_F(IndexPreparation, LinksAndNamesThatAreNotUtf8StayOutOfTheIndex) {
    const std::string season = tv + "/Show 1/Season 1";
    ASSERT_EQ(::symlink((season + "/Show 1 - S01E01.mkv").c_str(), (season + "/link.mkv").c_str()), 0);
    ASSERT_EQ(::symlink(films.c_str(), (season + "/Films").c_str()), 0);
    // The bytes FF and FE never occur in valid UTF-8.
    write_file(season + "/bad \xFF.mkv", "");
    // The folder inside has an ordinary name but must stay out as well, because its path runs
    // through the unreadable one. The counts therefore remain 16 files and 9 folders, those of TV
    // alone.
    make_folders(season + "/bad \xFE folder/inner");
    write_file(season + "/bad \xFE folder/inner/hidden.mkv", "");
    set_modified(season, kLongAgo);

    auto prepared = prepare({tv});
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const Folder& listing = prepared->index->folders.at(season);
    EXPECT_EQ(listing.files, (Paths{"Show 1 - S01E01.mkv", "Show 1 - S01E02.mkv", "Show 1 - S01E03.mkv"}));
    EXPECT_TRUE(listing.children.empty());
    EXPECT_EQ(index_listing(prepared->index->folders), tree_listing({tv}));
    EXPECT_EQ(prepared->counts, (IndexProgress{16, 9, 9}));

    // A root that is itself a link is refused.
    const std::string linked_root = home.at("media/TV link");
    ASSERT_EQ(::symlink(tv.c_str(), linked_root.c_str()), 0);
    auto refused = prepare({linked_root});
    ASSERT_FALSE(refused.has_value());
    const std::string message =
        "Media folder " + linked_root + " is no longer a regular directory. No files were renamed.";
    EXPECT_EQ(refused.error(), message);
    // The refusal comes after the first status write, so the status names the refused root, with
    // zero counts and the error.
    EXPECT_EQ(status(), (SavedStatus{{linked_root}, false, 0, 0, message}));
}

// The limits count across steps, so a stored preparation's counts let a
// tiny library stand at the edge of them.
TEST_F(IndexPreparation, LimitsAreFiveMillionFilesAndHalfAMillionFolders) {
    struct Case {
        IndexProgress stored;  // films adds 3 files and 3 folders
        bool accepted;
    };
    // The limits themselves are allowed: limit - 3 plus the 3 of Films lands exactly on the limit
    // and passes, while limit - 2 ends one above it and fails.
    const Case cases[] = {
        {{kPreparationFileLimit - 3, 10, 0}, true},
        {{kPreparationFileLimit - 2, 10, 0}, false},
        {{10, kPreparationFolderLimit - 3, 0}, true},
        {{10, kPreparationFolderLimit - 2, 0}, false},
    };
    for (const Case& c : cases) {
        // The stored index is empty and Films is still pending, so the step resumes with the
        // invented counts and adds all of Films to them.
        Preparation stored{LibraryIndex{1, {films}, {}}, {films}, c.stored};
        ASSERT_TRUE(save_preparation(index_path, stored).has_value());
        auto prepared = step({films});
        const IndexProgress reached{c.stored.files + 3, c.stored.folders + 3, 0};
        if (c.accepted) {
            ASSERT_TRUE(prepared.has_value()) << prepared.error();
            EXPECT_EQ(prepared->counts.files, reached.files);
            EXPECT_EQ(prepared->counts.folders, reached.folders);
            EXPECT_EQ(status(), (SavedStatus{{films}, true, reached.files, reached.folders, std::nullopt}));
        } else {
            ASSERT_FALSE(prepared.has_value());
            EXPECT_EQ(prepared.error(), kTooLarge);
            // The status of a refused step holds the counts that went over the limit, not the last
            // ones within it.
            EXPECT_EQ(status(), (SavedStatus{{films}, false, reached.files, reached.folders, std::string(kTooLarge)}));
        }
        EXPECT_FALSE(exists(preparation_file()));
    }
}

TEST_F(IndexPreparation, BoundedStepsResumeFromTheStoredStackAndCounts) {
    clock.tick = 10s;  // every step runs out of time after its first folder
    auto first = step(both);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->index.has_value());
    EXPECT_EQ(first->counts, (IndexProgress{0, 1, 1}));
    auto stored = stored_preparation(both);
    ASSERT_TRUE(stored.has_value());
    // TV was taken off the top of the stack and its two shows were put in its place, above Films.
    EXPECT_EQ(stored->pending, (Paths{films, tv + "/Show 1", tv + "/Show 2"}));  // last one next
    EXPECT_EQ(index_listing(stored->index.folders),
              (std::map<std::string, testing::Listing>{{tv, {{}, {"Show 1", "Show 2"}}}}));
    EXPECT_EQ(status(), (SavedStatus{both, false, 0, 1, std::nullopt}));

    auto second = step(both);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->counts, (IndexProgress{1, 2, 2}));
    EXPECT_TRUE(stored_preparation(both)->index.folders.contains(tv + "/Show 2"));

    int steps = 2;
    std::expected<PreparedIndex, std::string> last = second;
    // The cap of 20 steps ends the loop if a step never finishes the walk.
    while (last.has_value() && !last->index && steps < 20) {
        last = step(both);
        ++steps;
    }
    ASSERT_TRUE(last.has_value()) << last.error();
    ASSERT_TRUE(last->index.has_value());
    // The step that visits the twelfth folder also finishes the index: with nothing left pending
    // it does not pause, even though its time is used up.
    EXPECT_EQ(steps, 12);  // one folder per step
    EXPECT_EQ(last->counts, (IndexProgress{19, 12, 12}));
    EXPECT_EQ(index_listing(load_library_index(index_path)->folders), tree_listing(both));
    EXPECT_EQ(status(), (SavedStatus{both, true, 19, 12, std::nullopt}));
    EXPECT_FALSE(exists(preparation_file()));
}

TEST_F(IndexPreparation, AResumedStepWalksTheStoredStack) {
    clock.tick = 10s;
    ASSERT_TRUE(step(both).has_value());
    Preparation stored = *stored_preparation(both);
    // TV is already in the stored index, so it is passed over without being read or counted again,
    // and its shows are not found a second time.
    stored.pending = {films, tv};  // the two shows are forgotten; TV was visited already
    stored.counts = IndexProgress{100, 50, 7};
    ASSERT_TRUE(save_preparation(index_path, stored).has_value());

    clock.tick = 1ms;
    auto finished = step(both);
    ASSERT_TRUE(finished.has_value());
    ASSERT_TRUE(finished->index.has_value());
    // Films adds 3 to each stored count: 100, 50 and 7 become 103, 53 and 10. The invented numbers
    // show that the counts are carried over, not worked out again from the index.
    EXPECT_EQ(finished->counts, (IndexProgress{103, 53, 10}));
    auto expected = tree_listing({films});
    // The stored listing of TV is kept as it is, still naming two shows that have no entry of
    // their own.
    expected[tv] = {{}, {"Show 1", "Show 2"}};
    EXPECT_EQ(index_listing(finished->index->folders), expected);
}

TEST_F(IndexPreparation, ChangedRootsStartAfresh) {
    clock.tick = 10s;
    ASSERT_TRUE(step(both).has_value());
    // The paused preparation for both roots is replaced, not narrowed, so the counts begin again.
    // No finished index exists yet, so TV has to be read once more.
    auto narrower = step({tv});
    ASSERT_TRUE(narrower.has_value());
    EXPECT_EQ(narrower->counts, (IndexProgress{0, 1, 1}));
    EXPECT_TRUE(stored_preparation({tv}).has_value());
    EXPECT_FALSE(stored_preparation(both).has_value());

    auto wider = step(both);
    ASSERT_TRUE(wider.has_value());
    EXPECT_EQ(wider->counts, (IndexProgress{0, 1, 1}));
    EXPECT_EQ(stored_preparation(both)->pending, (Paths{films, tv + "/Show 1", tv + "/Show 2"}));
}

TEST_F(IndexPreparation, StatusIsWrittenAtTheStartAboutOnceASecondAndAtTheEnd) {
    clock.tick = 600ms;  // the clock is read once after each folder
    std::vector<std::uint64_t> reported;
    PreparationSettings settings;
    settings.progress = [&](const IndexProgress& counts) { reported.push_back(counts.folders); };
    ASSERT_TRUE(prepare({tv}, settings).has_value());
    // Two folders take 1.2 seconds of clock time, enough for the next write, so the counts go up
    // in twos. The closing 9 is the write at the end.
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 2, 4, 6, 8, 9}));

    // A paused step reports only at its start; the status says how far it got.
    clock.tick = 10s;
    reported.clear();
    settings.budget = kPreparationStepBudget;
    ASSERT_TRUE(prepare(both, settings).has_value());
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(status(), (SavedStatus{both, false, 0, 1, std::nullopt}));
}

TEST_F(IndexPreparation, RefreshNeedsAFinishedIndexForTheSameRootsAndNoPausedStep) {
    auto before_any = refresh(both);
    ASSERT_FALSE(before_any.has_value());
    EXPECT_EQ(before_any.error(), kIndexNotPrepared);
    // The refusal comes before the first status write, so no file appears.
    EXPECT_FALSE(exists(status_file_path(index_path)));
    EXPECT_FALSE(exists(index_path));

    ASSERT_TRUE(prepare(both).has_value());
    EXPECT_EQ(refresh({tv}).error(), kIndexNotPrepared);

    clock.tick = 10s;
    // The new file makes a walk necessary. An unchanged library could be settled by checking the
    // stored folders at once, leaving nothing to pause.
    write_file(tv + "/Show 1/new.mkv", "");
    ASSERT_TRUE(step(both).has_value());  // paused
    const FileVersion status_paused = version_of(status_file_path(index_path));
    const FileVersion preparation_paused = version_of(preparation_file());
    EXPECT_EQ(refresh(both).error(), kIndexNotPrepared);
    EXPECT_EQ(version_of(status_file_path(index_path)), status_paused);
    EXPECT_EQ(version_of(preparation_file()), preparation_paused);

    // An unbounded preparation neither resumes nor stores a paused step.
    auto whole = prepare(both);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(whole->index.has_value());
    EXPECT_EQ(whole->counts.folders, 12u);
    EXPECT_FALSE(exists(preparation_file()));

    auto refreshed = refresh(both);
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
    ASSERT_TRUE(refreshed->index.has_value());
    EXPECT_EQ(refreshed->counts.folders, 12u);
    EXPECT_FALSE(exists(preparation_file()));
}

TEST_F(IndexPreparation, AFailedStepKeepsThePreviousIndexAndRecordsTheError) {
    ASSERT_TRUE(prepare(both).has_value());
    const FileVersion index_before = version_of(index_path);
    const std::string season = tv + "/Show 2/Season 1";
    write_file(season + "/Show 2 - S01E04.mkv", "");

    clock.tick = 10s;
    // Pauses a step first, so that there is a preparation file for the failure to remove.
    ASSERT_TRUE(step(both).has_value());
    ASSERT_TRUE(exists(preparation_file()));

    clock.tick = 1ms;
    PreparationSettings settings;
    settings.budget = kPreparationStepBudget;
    int attempts = 0;
    // Adds a file between the two stamps taken around each reading, so the folder looks changed
    // every time. Three attempts are made before the step gives up.
    settings.between_stamps = [&](const std::string& path) {
        write_file(path + "/partial " + std::to_string(++attempts), "");
    };
    auto failed = prepare(both, settings);
    ASSERT_FALSE(failed.has_value());
    const std::string message = "Media folder " + season +
                                " is changing while being indexed. Wait for downloads or file moves to finish, then "
                                "prepare the File Index again. No files were renamed.";
    EXPECT_EQ(failed.error(), message);
    EXPECT_EQ(attempts, 3);
    EXPECT_FALSE(exists(preparation_file()));
    const auto recorded = status();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_FALSE(recorded->ready);
    EXPECT_EQ(recorded->error, message);
    EXPECT_EQ(version_of(index_path), index_before);

    // The next step starts afresh and reuses the untouched index.
    auto recovered = step(both);
    ASSERT_TRUE(recovered.has_value());
    ASSERT_TRUE(recovered->index.has_value());
    EXPECT_EQ(index_listing(recovered->index->folders), tree_listing(both));
    // The 23 files are the first 19, the added episode and the three partial files left by the
    // failed attempts.
    EXPECT_EQ(status(), (SavedStatus{both, true, 23, 12, std::nullopt}));
}

TEST_F(IndexPreparation, WriteFailures) {
    // The first status write fails: returned as it is, nothing else written.
    Preparation paused{LibraryIndex{1, both, {}}, {tv}, {}};
    ASSERT_TRUE(save_preparation(index_path, paused).has_value());
    // A folder at the path of the status file makes replacing it fail with "Is a directory",
    // whatever rights the test runs with.
    make_folders(status_file_path(index_path));
    auto first = step(both);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "Could not save the local File Index: Is a directory (os error 21)");
    EXPECT_EQ(stored_preparation(both), paused);
    EXPECT_FALSE(exists(index_path));
    ASSERT_EQ(::rmdir(status_file_path(index_path).c_str()), 0);

    // The index file cannot be replaced: the walk's failure path.
    make_folders(index_path);
    auto saved = prepare(both);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Could not save the local File Index: Is a directory (os error 21)");
    // The walk itself was complete when saving failed, so the status shows the full counts, yet is
    // not ready.
    EXPECT_EQ(status(), (SavedStatus{both, false, 19, 12, saved.error()}));
    EXPECT_FALSE(exists(preparation_file()));
}

TEST_F(IndexPreparation, LockHeldByAnotherProcessFailsAtOnce) {
    // The child reports through the first pipe whether it got the lock, then waits on the second
    // until the parent lets it go.
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = lock_file_index(index_path);
        char byte = lock.has_value() ? 'y' : 'n';
        // The child leaves through _exit, which skips destructors: it must not clean up the
        // temporary folder or carry on with the parent's tests.
        if (::write(locked[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0) ::_exit(1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the attempt below cannot run before the lock is
    // taken.
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto refused = prepare(both);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "The local File Index is already being prepared by another job. Wait for it to finish; no files were "
              "renamed.");
    EXPECT_FALSE(exists(status_file_path(index_path)));
    EXPECT_FALSE(exists(index_path));

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int child_status = 0;
    // Waiting for the child to end makes sure its lock is gone before the last preparation, which
    // never waits for the lock itself.
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
    EXPECT_TRUE(prepare(both).has_value());
}

TEST(ElapsedText, DecimalNumberWithItsUnit) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::string text;
    };
    // Each unit starts at a value of one, so 999 ns stays in nanoseconds and 1000 ns becomes 1 µs.
    // Up to three decimals are kept, rounded and without trailing zeros: 1,234,567,891 ns gives
    // 1.235s and 1500 ns gives 1.5µs. Seconds are the largest unit, so 125 s is not split into
    // minutes.
    const Case cases[] = {
        {0ns, "0ns"},           {999ns, "999ns"}, {1us, "1\xC2\xB5s"},         {1500ns, "1.5\xC2\xB5s"},
        {15'234us, "15.234ms"}, {2s, "2s"},       {1'234'567'891ns, "1.235s"}, {125s, "125s"},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.elapsed), c.text) << c.elapsed.count();
}

}  // namespace
}  // namespace cinderwick
