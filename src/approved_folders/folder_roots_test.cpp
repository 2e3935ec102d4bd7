// Choosing, listing, removing and resolving approved folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "approved_folders/grant_store.h"
#include "approved_folders/grant_targets.h"
#include "approved_folders/root_choice.h"
#include "approved_folders/root_listing.h"
#include "approved_folders/root_resolution.h"
#include "library_index/store/index_files.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::TemporaryFolder;

// Runs the approved-folder functions against real files in a fresh temporary tree per test,
// comparing their results, exact error texts and the bytes they leave on disk. The fixture
// supplies the paths, a scripted folder picker and a reader of the saved grants; most tests write
// a grant list, change the folders or links under it, then call the function under test. Listing
// builds on the same fixture with three saved grants and the roots an index status must be
// recorded for. State passes between calls only through the files below the temporary folder, so
// the order of the steps in a test matters.
class FolderRoots : public ::testing::Test {
protected:
    // Declared before the two paths because members are initialised in declaration order and both
    // initialisers call home.at(). It is also destroyed after them.
    TemporaryFolder home;
    std::string approved = home.at("config/approved-roots.json");
    std::string index_path = home.at("config/library-index.json");

    // Creates the folders but no grant file, so a test that saves nothing starts from the state
    // before any folder was approved.
    void SetUp() override {
        testing::make_folders(home.at("config"));
        testing::make_folders(home.at("media/tv/Show"));
        testing::make_folders(home.at("media/films"));
    }

    // A picker that answers `path` and remembers the title it was shown with.
    FolderPicker picker(const std::optional<std::string>& path) {
        // The callable copies `path`, since the argument is often a temporary, but holds a plain
        // pointer to the fixture. It appends to `titles` without a lock, so it must stay on one
        // thread.
        return [this, path](std::string_view title) {
            titles.emplace_back(title);
            return path;
        };
    }

    std::vector<RootGrant> grants() {
        // A failed load marks the test as failed but still returns an empty list, so the
        // comparison in the caller runs and shows what was expected.
        auto loaded = load_grants(approved);
        EXPECT_TRUE(loaded.has_value());
        return loaded.value_or(std::vector<RootGrant>{});
    }

    std::vector<std::string> titles;
};

TEST_F(FolderRoots, ChoosingAddsOnceAndOnlyEverWidensToLibrary) {
    // The result has two layers: the outer one holds an error text, the inner one is empty when
    // the user cancels. Both are checked before the double dereference.
    auto first = choose_root_folder(approved, false, picker(home.at("media/tv/Show")));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    const RootEntry entry = **first;
    EXPECT_EQ(entry.label, "Show");
    EXPECT_TRUE(entry.available);
    EXPECT_FALSE(entry.library);
    EXPECT_FALSE(entry.index.has_value());
    // The identifier has the text form of a version 4 UUID: 36 characters, with the version digit
    // after 8 + 1 + 4 + 1 = 14 others, hence index 14.
    EXPECT_EQ(entry.id.size(), 36u);
    EXPECT_EQ(entry.id[14], '4');
    EXPECT_EQ(titles, std::vector<std::string>{"Authorize the source show folder"});

    // Again as a library root, through a path with "." and "..": same grant, now a library.
    auto again = choose_root_folder(approved, true, picker(home.at("media/./films/../tv/Show")));
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->id, entry.id);
    EXPECT_TRUE((*again)->library);
    EXPECT_EQ(titles.back(), "Choose your media library root (includes all shows and seasons)");

    // As a show folder once more: it stays a library root.
    auto third = choose_root_folder(approved, false, picker(home.at("media/tv/Show")));
    ASSERT_TRUE(third.has_value() && third->has_value());
    EXPECT_TRUE((*third)->library);
    // Three choices of one folder leave one grant. Its identifier is still the first one, and the
    // library flag set by the second choice survives the third, which asked for false.
    EXPECT_EQ(grants(), (std::vector<RootGrant>{{entry.id, "Show", home.at("media/tv/Show"), true}}));

    auto other = choose_root_folder(approved, false, picker(home.at("media/films")));
    ASSERT_TRUE(other.has_value() && other->has_value());
    EXPECT_NE((*other)->id, entry.id);
    // A new folder is appended behind the existing grants, which is why the last entry is the one
    // checked for the label.
    EXPECT_EQ(grants().size(), 2u);
    EXPECT_EQ(grants().back().label, "films");
}

TEST_F(FolderRoots, ChoosingThroughALinkFindsTheGrantOfItsTarget) {
    // The grant was stored under a link; choosing the target matches it by
    // resolving the stored path, and stores the canonical path from then on.
    ASSERT_EQ(::symlink(home.at("media/tv").c_str(), home.at("tv-link").c_str()), 0);
    // The link's name differs from its target's, so comparing stored path text with the chosen
    // path would find no match and add a second grant. Keeping "g1" shows that the existing grant
    // was updated in place.
    ASSERT_TRUE(save_grants(approved, {{"g1", "tv", home.at("tv-link"), false}}).has_value());
    auto chosen = choose_root_folder(approved, false, picker(home.at("media/tv")));
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->id, "g1");
    EXPECT_EQ(grants(), (std::vector<RootGrant>{{"g1", "tv", home.at("media/tv"), false}}));
}

TEST_F(FolderRoots, CancelAndBadChoicesTouchNothing) {
    // Cancelling is a success with nothing inside, not an error, and it does not even create the
    // grant file.
    auto cancelled = choose_root_folder(approved, true, picker(std::nullopt));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->has_value());
    EXPECT_FALSE(testing::exists(approved));

    auto missing = choose_root_folder(approved, false, picker(home.at("media/nothing")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Could not open the selected folder: No such file or directory (os error 2)");

    testing::write_file(home.at("media/file.mkv"), "x");
    auto file = choose_root_folder(approved, false, picker(home.at("media/file.mkv")));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "The selected path is not a folder.");
    EXPECT_FALSE(testing::exists(approved));

    // An unreadable grant file must stop the choice. Treating it as empty would save a list
    // holding only the new folder and lose whatever the file held, so its bytes are compared
    // afterwards.
    testing::write_file(approved, "{");
    auto broken = choose_root_folder(approved, false, picker(home.at("media/films")));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(),
              "Approved folder configuration is invalid: EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(testing::read_file(approved), "{");
}

// Choices and removals from many processes at once (threads here, each with
// its own lock descriptor, which flock treats alike) are applied one after
// another: none is lost.
TEST_F(FolderRoots, ConcurrentChoicesAndRemovalsAreAllKept) {
    // Twenty removals and twenty additions run in 40 threads. If two of them read the same list
    // and each saved its own version, the later save would undo the earlier one: an old path would
    // reappear or a new one would be missing.
    constexpr int kEach = 20;
    std::vector<RootGrant> start;
    for (int i = 0; i < kEach; ++i) {
        testing::make_folders(home.at("old/" + std::to_string(i)));
        testing::make_folders(home.at("new/" + std::to_string(i)));
        start.push_back({"old" + std::to_string(i), "Old", home.at("old/" + std::to_string(i)), false});
    }
    ASSERT_TRUE(save_grants(approved, start).has_value());

    std::vector<std::thread> workers;
    for (int i = 0; i < kEach; ++i) {
        workers.emplace_back([this, i] { EXPECT_TRUE(remove_root(approved, "old" + std::to_string(i)).has_value()); });
        workers.emplace_back([this, i] {
            // Uses a picker of its own instead of picker(), whose shared `titles` vector would be
            // changed by several threads at once.
            std::string folder = home.at("new/" + std::to_string(i));
            EXPECT_TRUE(choose_root_folder(approved, false, [folder](std::string_view) { return folder; }).has_value());
        });
    }
    for (std::thread& worker : workers) worker.join();

    // Compared as sets of paths because the order of the additions depends on thread scheduling
    // and the identifiers are generated.
    std::set<std::string> paths;
    for (const RootGrant& grant : grants()) paths.insert(grant.path);
    std::set<std::string> expected;
    for (int i = 0; i < kEach; ++i) expected.insert(home.at("new/" + std::to_string(i)));
    EXPECT_EQ(paths, expected);
}

TEST_F(FolderRoots, TheFileSystemRootIsLabelledGenerically) {
    // The root path has no last component to take a label from, so a fixed text stands in for it.
    auto chosen = choose_root_folder(approved, false, picker("/"));
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_EQ((*chosen)->label, "Approved folder");
    EXPECT_EQ(grants().front().path, "/");
}

TEST_F(FolderRoots, ResolvingOneFolder) {
    testing::write_file(home.at("media/file.mkv"), "x");
    // Covers a path that needs normalising, a missing folder, a plain file and an identifier of 64
    // bytes, the longest accepted. The first is returned without its "." and trailing slash.
    ASSERT_TRUE(save_grants(approved, {{"show", "S", home.at("media/tv/./Show/"), false},
                                       {"gone", "G", home.at("media/gone"), false},
                                       {"file", "F", home.at("media/file.mkv"), false},
                                       {std::string(64, 'x'), "L", home.at("media/films"), false}})
                    .has_value());
    EXPECT_EQ(resolve_root(approved, "show"), home.at("media/tv/Show"));
    EXPECT_EQ(resolve_root(approved, std::string(64, 'x')), home.at("media/films"));
    // Differs from the stored identifier "show" only in case, so this shows that the lookup is
    // exact.
    EXPECT_EQ(resolve_root(approved, "Show"),
              std::unexpected("That folder is not approved. Choose the show folder again."));
    EXPECT_EQ(resolve_root(approved, "gone"), std::unexpected("The approved folder is no longer available."));
    EXPECT_EQ(resolve_root(approved, "file"), std::unexpected("The approved path is no longer a folder."));

    // 65 bytes are refused before the file is read, even a broken one.
    testing::write_file(approved, "broken");
    EXPECT_EQ(resolve_root(approved, std::string(65, 'x')),
              std::unexpected("The approved folder identifier is invalid."));
}

// A stored path through a symbolic link is followed while it leads to the
// folder the grant was approved or first used with, and refused once it
// leads elsewhere.
TEST_F(FolderRoots, ALinkedGrantIsFollowedWhileItLeadsToTheApprovedFolder) {
    constexpr std::string_view kNotApproved = "That folder is not approved. Choose the show folder again.";
    const std::string show = home.at("media/tv/Show");
    ASSERT_EQ(::symlink(show.c_str(), home.at("show-alias").c_str()), 0);

    // An alias stored in place of the path of a folder approved in the picker.
    auto chosen = choose_root_folder(approved, false, picker(show));
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    const std::string approved_id = (*chosen)->id;
    // Rewrites the grant file directly, keeping the identifier from the picker. The target
    // remembered by that choice therefore still applies to the first grant, while "by-hand" and
    // "films" have none until they are first resolved.
    ASSERT_TRUE(save_grants(approved, {{approved_id, "Show", home.at("show-alias"), false},
                                       {"by-hand", "Show", home.at("show-alias"), false},
                                       {"films", "Films", home.at("media/films"), false}})
                    .has_value());
    // Resolving may record where a grant leads, but must leave the grant file itself byte for byte
    // as it was; this copy is compared after the accepted and again after the refused calls.
    const std::string stored = testing::read_file(approved);
    EXPECT_EQ(resolve_root(approved, approved_id), show);
    // An alias stored by hand, first used now, and again later.
    EXPECT_EQ(resolve_root(approved, "by-hand"), show);
    EXPECT_EQ(resolve_root(approved, "by-hand"), show);
    EXPECT_EQ(resolve_root(approved, "films"), home.at("media/films"));
    EXPECT_EQ(testing::read_file(approved), stored);

    // The folders replaced by links to another folder after their use.
    ASSERT_EQ(::unlink(home.at("show-alias").c_str()), 0);
    ASSERT_EQ(::symlink(home.at("media/films").c_str(), home.at("show-alias").c_str()), 0);
    // The films folder keeps its contents but moves, and a link takes its old name. Its resolved
    // path is now media/films-moved instead of media/films, so the grant is refused although it
    // reaches the same directory. The alias now goes through this link too.
    ASSERT_EQ(::rename(home.at("media/films").c_str(), home.at("media/films-moved").c_str()), 0);
    ASSERT_EQ(::symlink(home.at("media/films-moved").c_str(), home.at("media/films").c_str()), 0);
    for (const std::string& id : {approved_id, std::string("by-hand"), std::string("films")}) {
        EXPECT_EQ(resolve_root(approved, id), std::unexpected(std::string(kNotApproved))) << id;
    }
    EXPECT_EQ(testing::read_file(approved), stored);
}

// A grant bound at its first use whose record is then damaged is refused
// from then on, also once its link leads elsewhere, until it is approved
// anew; it never binds again to where the link leads.
TEST_F(FolderRoots, ADamagedRecordOfWhereAGrantLedRefusesIt) {
    constexpr std::string_view kNotApproved = "That folder is not approved. Choose the show folder again.";
    const std::string targets = home.at("config/approved-folder-targets");
    const std::string record = targets + "/616c696173";  // "alias" in hexadecimal
    const std::string films = home.at("media/films");
    // Each case damages the record in its own way. The lambdas capture the local paths by
    // reference, so they must run while this test's locals exist, as the loop below does.
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"emptied", [&] { testing::write_file(record, ""); }},
        {"garbage", [&] { testing::write_file(record, std::string("\x01\0garbage", 9)); }},
        {"a folder", [&] { ASSERT_EQ(::unlink(record.c_str()) | ::mkdir(record.c_str(), 0700), 0); }},
        {"a link to a record of the films",
         [&] {
             // The planted file names exactly the folder the alias will lead to afterwards. A
             // reader that followed the link would find a match and accept the grant, so a refusal
             // shows that the link itself is rejected.
             testing::write_file(home.at("elsewhere"), films);
             ASSERT_EQ(::unlink(record.c_str()) | ::symlink(home.at("elsewhere").c_str(), record.c_str()), 0);
         }},
        {"its folder a file",
         [&] {
             // With a plain file in place of the folder, no record can be opened below it. That
             // must count as damage, not as a grant that was never used and may still bind.
             std::filesystem::remove_all(targets);
             testing::write_file(targets, "");
         }},
        {"its folder a link to records of the films",
         [&] {
             // The same trap one level up: the record below the linked folder is an ordinary file
             // with the matching path, so checking the record alone would not notice.
             testing::make_folders(home.at("other-targets"));
             testing::write_file(home.at("other-targets/616c696173"), films);
             std::filesystem::remove_all(targets);
             ASSERT_EQ(::symlink(home.at("other-targets").c_str(), targets.c_str()), 0);
         }},
    };
    const std::string show = home.at("media/tv/Show");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, whether a file or a folder, so that the next resolve
        // counts as a first use. On the first pass there is nothing to remove, which remove_all
        // accepts.
        std::filesystem::remove_all(targets);
        (void)::unlink(home.at("show-alias").c_str());
        ASSERT_EQ(::symlink(show.c_str(), home.at("show-alias").c_str()), 0);
        ASSERT_TRUE(save_grants(approved, {{"alias", "Show", home.at("show-alias"), false}}).has_value());
        // This first use writes the record, which holds the bare resolved path without a line end.
        // Both are hard assertions because the damage steps need an existing, correct record to
        // work on.
        ASSERT_EQ(resolve_root(approved, "alias"), show);
        ASSERT_EQ(testing::read_file(record), show);

        c.damage();
        ASSERT_EQ(::unlink(home.at("show-alias").c_str()) | ::symlink(films.c_str(), home.at("show-alias").c_str()), 0);
        // Asked twice because a refusal that also wrote a new record would bind the grant to the
        // films, and the second call would then succeed.
        EXPECT_EQ(resolve_root(approved, "alias"), std::unexpected(std::string(kNotApproved)));
        EXPECT_EQ(resolve_root(approved, "alias"), std::unexpected(std::string(kNotApproved)));
        // In the list of all approved folders a refused grant is left out; it does not turn the
        // list into an error.
        EXPECT_EQ(approved_folder_paths(approved), std::vector<std::string>{});
        // Approved anew, it leads where it was approved.
        remember_target(approved, "alias", films);
        // Succeeds after every case, so remember_target must be able to replace each damaged form,
        // including a file or link standing where the records' folder belongs.
        EXPECT_EQ(resolve_root(approved, "alias"), films);
    }
}

TEST_F(FolderRoots, AMediaLibraryThroughALinkIsOneWithItsTarget) {
    ASSERT_EQ(::symlink(home.at("media/tv").c_str(), home.at("tv-alias").c_str()), 0);
    // Both grants resolve to media/tv, so duplicates have to be dropped after links are followed,
    // not by stored path.
    ASSERT_TRUE(save_grants(approved,
                            {{"alias", "TV alias", home.at("tv-alias"), true}, {"tv", "TV", home.at("media/tv"), true}})
                    .has_value());
    EXPECT_EQ(media_library_roots(approved), (std::vector<std::string>{home.at("media/tv")}));
}

TEST_F(FolderRoots, MediaLibraryRootsAreSortedUniqueAndOutermost) {
    testing::make_folders(home.at("media/tv/Show/Season 1"));
    testing::make_folders(home.at("media/tv-extra"));
    EXPECT_EQ(media_library_roots(approved),
              std::unexpected("Choose your media library once on the Local Rename setup page before renaming."));

    // Five grants reduce to two roots: the films are not a library, "media//tv/" equals media/tv,
    // and the season lies inside it. In plain byte order "-" sorts before "/", which would put
    // tv-extra between tv and tv/Show/Season 1, so a check of direct neighbours would miss the
    // nesting.
    ASSERT_TRUE(save_grants(approved, {{"1", "Extra", home.at("media/tv-extra"), true},
                                       {"2", "Season", home.at("media/tv/Show/Season 1"), true},
                                       {"3", "Show folder", home.at("media/films"), false},
                                       {"4", "TV", home.at("media/tv"), true},
                                       {"5", "TV again", home.at("media//tv/"), true}})
                    .has_value());
    // Component order: ".../tv" before ".../tv-extra", the nested season dropped.
    EXPECT_EQ(media_library_roots(approved),
              (std::vector<std::string>{home.at("media/tv"), home.at("media/tv-extra")}));

    // One missing library fails the whole call even though media/tv is there, and the message
    // carries the label unescaped, quotes included.
    ASSERT_TRUE(save_grants(approved, {{"4", "TV", home.at("media/tv"), true},
                                       {"6", "Films \"disk\"", home.at("media/unplugged"), true}})
                    .has_value());
    EXPECT_EQ(media_library_roots(approved),
              std::unexpected("Media library Films \"disk\" is unavailable. Connect its drive and try again. Browser "
                              "Rename was not used."));
}

class Listing : public FolderRoots {
protected:
    // The base version must run first, since it creates the config folder the grants are saved in.
    // `roots` is in sorted order, films before tv, unlike the grants, because it stands for the
    // list a saved status is matched against.
    void SetUp() override {
        FolderRoots::SetUp();
        ASSERT_TRUE(save_grants(approved, {{"show", "Show", home.at("media/tv/Show"), false},
                                           {"tv", "TV", home.at("media/tv"), true},
                                           {"films", "Films", home.at("media/films"), true}})
                        .has_value());
        roots = {home.at("media/films"), home.at("media/tv")};
    }
    // The summary of one listed entry as text, "none" without one.
    std::string summary_of(std::size_t entry) {
        // `entry` counts in stored order: 0 is the show, 1 the TV library, 2 the films. A list
        // that is too short gives "no entry", which no expected text equals.
        auto entries = list_root_entries(approved);
        EXPECT_TRUE(entries.has_value());
        if (!entries || entries->size() <= entry) return "no entry";
        return describe((*entries)[entry].index);
    }
    static std::string describe(const std::optional<IndexSummary>& summary) {
        if (!summary) return "none";
        return std::to_string(summary->files) + " files, " + std::to_string(summary->folders) + " folders, " +
               (summary->ready ? "ready" : "not ready") + (summary->error ? ", error: " + *summary->error : "");
    }
    std::vector<std::string> roots;
};

TEST_F(Listing, EntriesInStoredOrderWithAvailability) {
    // Works because the folder is empty. The grant stays listed at its place and is only marked
    // unavailable, so the user can still see and remove it.
    ASSERT_EQ(::rmdir(home.at("media/films").c_str()), 0);
    auto entries = list_root_entries(approved);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].id, "show");
    EXPECT_TRUE((*entries)[0].available);
    EXPECT_FALSE((*entries)[0].index.has_value());  // show folders carry no summary
    EXPECT_EQ((*entries)[2].id, "films");
    EXPECT_FALSE((*entries)[2].available);
    EXPECT_TRUE((*entries)[2].library);
}

TEST_F(Listing, SavedStatusAppliesOnlyToTheCurrentRoots) {
    // A library without a usable status still carries a summary, with zeros, whereas a show folder
    // carries none at all.
    const std::string none = "0 files, 0 folders, not ready";
    EXPECT_EQ(summary_of(1), none);  // no status file

    // A status that is not ready applies without an index file. Both libraries show the same
    // figures because one status covers all roots together.
    ASSERT_TRUE(write_saved_status(index_path, roots, false, 10, 2, "Stopped.").has_value());
    EXPECT_EQ(summary_of(1), "10 files, 2 folders, not ready, error: Stopped.");
    EXPECT_EQ(summary_of(2), summary_of(1));

    // Ready needs the index file itself.
    ASSERT_TRUE(write_saved_status(index_path, roots, true, 10, 2, std::nullopt).has_value());
    EXPECT_EQ(summary_of(1), none);
    // The text is no valid index, yet the summary becomes ready: the listing needs the file to be
    // there but does not judge its contents.
    testing::write_file(index_path, "anything");
    EXPECT_EQ(summary_of(1), "10 files, 2 folders, ready");

    // Recorded for other roots, or the roots cannot be resolved: not applicable.
    ASSERT_TRUE(write_saved_status(index_path, {roots[1], roots[0]}, true, 10, 2, std::nullopt).has_value());
    EXPECT_EQ(summary_of(1), none);
    // Restores a matching status first, so that the removed films folder is the only reason left
    // for the TV library to lose its figures too.
    ASSERT_TRUE(write_saved_status(index_path, roots, true, 10, 2, std::nullopt).has_value());
    ASSERT_EQ(::rmdir(home.at("media/films").c_str()), 0);
    EXPECT_EQ(summary_of(1), none);

    testing::write_file(home.at("config/library-index.status.json"), "{damaged");
    EXPECT_EQ(summary_of(1), none);
}

TEST_F(Listing, RemovingKeepsTheOrderOfTheRest) {
    const std::string before = testing::read_file(approved);
    // "TV" is the label and "tv" the identifier; only the identifier selects a grant, and a miss
    // leaves the file untouched.
    EXPECT_EQ(remove_root(approved, "TV"), std::unexpected("That media folder is not saved."));
    EXPECT_EQ(testing::read_file(approved), before);

    auto entries = remove_root(approved, "tv");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].id, "show");
    EXPECT_EQ((*entries)[1].id, "films");
    EXPECT_TRUE((*entries)[1].index.has_value());
    EXPECT_EQ(grants().size(), 2u);
}

// A removal whose answer would be too large for the browser is refused
// before it is saved, so the answer always says what happened.
TEST_F(Listing, ARemovalIsRefusedUnsavedWhenItsListingIsTooLargeForTheBrowser) {
    std::vector<RootGrant> many;
    many.reserve(3500);
    const std::string label(250, 'x');
    // The labels alone take 3,500 × 250 = 875,000 bytes; identifiers, paths and field names push
    // the answer for the remaining 3,499 over the limit. With 3,000 grants the labels take 750,000
    // bytes and the answer fits. The folder need not exist, as unavailable grants are listed too.
    for (int i = 0; i < 3500; ++i) many.push_back({"r" + std::to_string(i), label, home.at("gone"), false});
    ASSERT_TRUE(save_grants(approved, many).has_value());
    const std::string before = testing::read_file(approved);

    EXPECT_EQ(remove_root(approved, "r0"),
              std::unexpected("The companion's response is too large for one browser message."));
    EXPECT_EQ(testing::read_file(approved), before);

    // Once the rest fits, the removal is saved and answered with it.
    many.resize(3000);
    ASSERT_TRUE(save_grants(approved, many).has_value());
    auto entries = remove_root(approved, "r0");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_EQ(entries->size(), 2999u);
    EXPECT_EQ(grants().size(), 2999u);
}

TEST_F(Listing, ALoadFailureIsReported) {
    // The valid document ends at its twelfth character, so the extra brace is reported at column
    // 13. Listing and removing pass on the same load error.
    testing::write_file(approved, "{\"roots\":[]}}");
    EXPECT_EQ(list_root_entries(approved),
              std::unexpected("Approved folder configuration is invalid: trailing characters at line 1 column 13"));
    EXPECT_EQ(remove_root(approved, "tv"),
              std::unexpected("Approved folder configuration is invalid: trailing characters at line 1 column 13"));
}

}  // namespace
}  // namespace cinderwick
