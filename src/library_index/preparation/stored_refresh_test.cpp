/*
 * Tests the refresh from the stored index in two stages. The first turns small indexes into
 * compact text, scans them and checks the tree built from the records: the parent of each record,
 * the holes where a listed folder has no record, and the tables that are refused. The second works
 * on a library on disk: a walk saves an index, the disk or the index is changed, and the index is
 * loaded, checked and refreshed. The last tests compare that result with a walk over random trees.
 */
#include "library_index/preparation/stored_refresh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/preparation/listing_invalidation.h"
#include "library_index/store/stored_tree.h"
#include "library_index/walk/folder_listing.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/byte_path.h"
#include "support/compact_text.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using namespace std::chrono_literals;
using testing::compact_text;
using testing::make_folders;
using testing::SteppingClock;
using testing::TemporaryFolder;
using testing::write_file;

constexpr std::uint32_t kRoot = StoredTree::kRoot;

// /m holds a (which holds c) and b; /n is a second root.
LibraryIndex small_tree() {
    LibraryIndex index;
    // The roots are given out of path order on purpose, while the records are numbered in path
    // order: /m is 0, /m/a is 1, /m/a/c is 2, /m/b is 3 and /n is 4. The expected parents below
    // are these numbers.
    index.roots = {"/n", "/m"};
    index.folders["/m"] = Folder{{}, {"x.mkv"}, {"a", "b"}};
    index.folders["/m/a"] = Folder{{}, {}, {"c"}};
    index.folders["/m/a/c"] = Folder{{}, {"y.mkv"}, {}};
    index.folders["/m/b"] = Folder{{}, {}, {}};
    index.folders["/n"] = Folder{{}, {}, {}};
    return index;
}

// Passes the index through its compact text, because the tree is built from a scanned table and
// the text it was scanned from. The roots are given apart from the index's own, so a case can ask
// for others. A text that does not scan gives nothing, just like a table that is no tree.
std::optional<StoredTree> tree_of(const LibraryIndex& index, const std::vector<std::string>& roots) {
    const std::string text = compact_text(index);
    const auto table = scan_compact_index(text);
    if (!table) return std::nullopt;
    return stored_tree(*table, text, roots);
}

TEST(StoredTree, FollowsTheListsFromTheRoots) {
    const auto tree = tree_of(small_tree(), {"/n", "/m"});
    ASSERT_TRUE(tree.has_value());
    // By record: /m is a root, /m/a lies in 0, /m/a/c in 1, /m/b in 0 again, and /n is a root.
    EXPECT_EQ(tree->parent, (std::vector<std::uint32_t>{kRoot, 0, 1, 0, kRoot}));
}

// Folders listed (or roots) without records of their own are the tree's
// holes, in the table's order, with the records below them.
TEST(StoredTree, KeepsAHoleWhereAListedFolderHasNoRecord) {
    struct Case {
        const char* what;
        // Only the records of these paths are erased. The lists of their parents still name them,
        // and that is what makes a hole instead of a folder that is gone.
        std::vector<std::string> dropped;
        std::vector<std::string> roots;
        std::vector<std::uint32_t> parents;
        // Each hole: its path, parent, the record after it and its children.
        std::vector<StoredTree::Hole> holes;
    };
    // Parents that are holes are numbered from here, so kHole is the first hole of a tree and
    // kHole + 1 the second.
    constexpr std::uint32_t kHole = StoredTree::kFirstHole;
    // Erasing a record renumbers those after it. Without /m/a the records are /m 0, /m/a/c 1, /m/b
    // 2 and /n 3: /m/a/c now hangs from the first hole, which stands before record 1 and has
    // record 0 as its parent. Without /m as well, /m/a/c is 0 and /m/b is 1; /m is the first hole,
    // /m/a the second with the first as its parent, and both stand before record 0. The hole for
    // /q comes after all five records, so its next record is 5, the table's end.
    const Case cases[] = {
        {"a leaf", {"/m/b"}, {"/n", "/m"}, {kRoot, 0, 1, kRoot}, {{"/m/b", 0, 3, {}}}},
        {"a folder with a record below", {"/m/a"}, {"/n", "/m"}, {kRoot, kHole, 0, kRoot}, {{"/m/a", 0, 1, {"c"}}}},
        {"two on the way",
         {"/m", "/m/a"},
         {"/n", "/m"},
         {kHole + 1, kHole, kRoot},
         {{"/m", kRoot, 0, {"a", "b"}}, {"/m/a", kHole, 0, {"c"}}}},
        {"a root", {"/n"}, {"/n", "/m"}, {kRoot, 0, 1, 0}, {{"/n", kRoot, 4, {}}}},
        {"a root no record lies below", {}, {"/n", "/m", "/q"}, {kRoot, 0, 1, 0, kRoot}, {{"/q", kRoot, 5, {}}}},
    };
    for (const Case& c : cases) {
        LibraryIndex index = small_tree();
        for (const std::string& path : c.dropped) index.folders.erase(path);
        const auto tree = tree_of(index, c.roots);
        ASSERT_TRUE(tree.has_value()) << c.what;
        EXPECT_EQ(tree->parent, c.parents) << c.what;
        // Stops the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(tree->holes.size(), c.holes.size()) << c.what;
        for (std::size_t i = 0; i < c.holes.size(); ++i) {
            EXPECT_EQ(tree->holes[i].path, c.holes[i].path) << c.what;
            EXPECT_EQ(tree->holes[i].parent, c.holes[i].parent) << c.what;
            EXPECT_EQ(tree->holes[i].next_record, c.holes[i].next_record) << c.what;
            EXPECT_EQ(tree->holes[i].children, c.holes[i].children) << c.what;
        }
    }
}

// One way to spoil the small tree: a change to its records, a set of roots that does not fit it,
// or both kept harmless but for one point. The change is a plain function pointer, so its lambdas
// cannot capture anything.
struct NotATree {
    const char* what;
    void (*change)(LibraryIndex&);
    std::vector<std::string> roots;
};

class StoredTreeRefuses : public ::testing::TestWithParam<NotATree> {};

TEST_P(StoredTreeRefuses, AnyOtherTable) {
    LibraryIndex index = small_tree();
    GetParam().change(index);
    EXPECT_FALSE(tree_of(index, GetParam().roots).has_value());
}

// The cases on roots leave the records alone and vary only the roots asked for. With /n left out,
// its record is reached from no root and no list; with /m/a added, a folder would be both a root
// and a child of /m.
INSTANTIATE_TEST_SUITE_P(Cases, StoredTreeRefuses,
                         ::testing::Values(NotATree{"record no list names",
                                                    [](LibraryIndex& i) { i.folders["/m/z"] = Folder{}; },
                                                    {"/m", "/n"}},
                                           NotATree{"path not joined below a hole",
                                                    [](LibraryIndex& i) {
                                                        // With /m/a and /m/a/c erased below, this record can
                                                        // only hang from holes, and its doubled separator is
                                                        // not how a parent's path and a name are joined.
                                                        i.folders["/m/a/c//d"] = i.folders["/m/a/c"];
                                                        i.folders.erase("/m/a/c");
                                                        i.folders.erase("/m/a");
                                                    },
                                                    {"/m", "/n"}},
                                           NotATree{"root left out", [](LibraryIndex&) {}, {"/m"}},
                                           NotATree{"root repeated", [](LibraryIndex&) {}, {"/m", "/n", "/m"}},
                                           NotATree{"root inside a root", [](LibraryIndex&) {}, {"/m", "/n", "/m/a"}},
                                           NotATree{"name with a separator",
                                                    [](LibraryIndex& i) {
                                                        // A child's name has to be a single component, and
                                                        // this one carries a separator.
                                                        i.folders["/m/a"].children = {"c/"};
                                                        i.folders["/m/a/c/"] = i.folders["/m/a/c"];
                                                        i.folders.erase("/m/a/c");
                                                    },
                                                    {"/m", "/n"}}),
                         [](const ::testing::TestParamInfo<NotATree>& param) {
                             // GoogleTest accepts no spaces in the name of a case, so "root left
                             // out" becomes root_left_out.
                             std::string name;
                             for (const char c : std::string(param.param.what)) name += c == ' ' ? '_' : c;
                             return name;
                         });

// A library on disk, prepared once by a walk, then refreshed from its
// stored index directly.
class RefreshFromStored : public ::testing::Test {
protected:
    // Leaves six folders (the root, Other, Show, Season 1, Subs and Season 2) and one file, with
    // an index of them. The wall clock is put a day ahead because a record is reused only when its
    // stamp would be stored unchanged at the present time.
    void SetUp() override {
        make_folders(root + "/Show/Season 1/Subs");
        make_folders(root + "/Show/Season 2");
        make_folders(root + "/Other");
        write_file(root + "/Show/Season 1/e1.mkv", "");
        // Every change made here is long settled by then.
        clock.wall = StampTime{static_cast<std::uint64_t>(::time(nullptr)) + 86'400, 0};
        PreparationSettings settings;
        settings.clock = &clock;
        // The index to start from is made by the walk, so the refresh under test has no part in
        // it.
        settings.refresh_from_stored = false;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_index(index_path, {root}, settings).has_value());
        (void)::testing::internal::GetCapturedStderr();
    }

    // Loads the saved index, checks its tree and stamps, and refreshes from it. Nothing is
    // returned when any of these steps gives up. The index file is not written, so every call in a
    // test compares the disk with the index that SetUp saved.
    std::optional<StoredRefresh> refresh(
        const std::function<bool()>& keep_going = [] { return true; }, const BetweenStamps& between_stamps = {}) {
        const auto stored = load_stored_index(index_path);
        if (!stored) return std::nullopt;
        const StoredListings listings(stored);
        auto checked = check_stored_tree(*stored, {root}, 2, keep_going);
        if (!checked) return std::nullopt;
        return refresh_from_stored(listings, std::move(*checked), between_stamps, clock, keep_going);
    }

    // Must stay ahead of the two paths, which are built from it.
    TemporaryFolder home;
    std::string root = home.at("TV");
    std::string index_path = home.at("library-index.json");
    SteppingClock clock{1ms};
};

TEST_F(RefreshFromStored, ReadsOnlyWhatChanged) {
    auto unchanged = refresh();
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(unchanged->counts.folders, 6u);
    EXPECT_EQ(unchanged->counts.files, 1u);
    EXPECT_EQ(unchanged->counts.refreshed, 0u);
    EXPECT_TRUE(unchanged->folders.empty());
    EXPECT_EQ(unchanged->kept, std::vector<bool>(6, true));

    // A file added, a folder gone, a new folder with one inside it.
    write_file(root + "/Show/Season 2/e1.mkv", "");
    std::filesystem::remove(root + "/Show/Season 1/Subs");
    make_folders(root + "/Other/New/Deeper");
    auto changed = refresh();
    ASSERT_TRUE(changed.has_value());
    // Six folders less Subs, plus New and Deeper, make 7. Five are read: Season 2 for its file,
    // Season 1 for the lost Subs, Other for the gained New, and the two new ones. The root and
    // Show are kept, as changes further down leave their own stamps alone. Subs is neither kept
    // nor read, because Season 1 no longer lists it.
    EXPECT_EQ(changed->counts.folders, 7u);
    EXPECT_EQ(changed->counts.files, 2u);
    EXPECT_EQ(changed->counts.refreshed, 5u);
    std::vector<std::string> read;
    for (const auto& [path, folder] : changed->folders) read.push_back(path.substr(root.size()));
    EXPECT_EQ(read, (std::vector<std::string>{"/Other", "/Other/New", "/Other/New/Deeper", "/Show/Season 1",
                                              "/Show/Season 2"}));
    // Records in path order: the root, Other, Show, Season 1, Subs, Season 2.
    EXPECT_EQ(changed->kept, (std::vector<bool>{true, false, true, false, false, false}));
}

TEST_F(RefreshFromStored, LeavesToTheWalkWhatItCannotSettle) {
    // The same callback serves the stamp check and the refresh, and a refusal in either leaves no
    // result.
    EXPECT_FALSE(refresh([] { return false; }).has_value());
    // A changed folder that keeps changing while it is read: the walk is to
    // meet that failure and report it.
    write_file(root + "/Other/new.mkv", "");
    int changes = 0;
    // Adds a file under a new name at each call, so the folder's stamp differs before and after
    // every attempt to list it.
    const auto keeps_changing = [&](const std::string& path) {
        write_file(path + "/part" + std::to_string(++changes), "");
    };
    EXPECT_FALSE(refresh([] { return true; }, keeps_changing).has_value());
    // One change for each attempt at Other, the only folder that had to be read; the refresh gives
    // up there without trying another.
    EXPECT_EQ(changes, kListingAttempts);
    // Once the folder stays still the same refresh succeeds, files added meanwhile included.
    EXPECT_TRUE(refresh().has_value());
}

// The index file's text for `index`.
std::string written(const WalkedIndex& index) {
    std::string text;
    JsonWriter writer(text);
    index.write(writer);
    writer.flush();
    return text;
}

// Listings dropped from the index (as a batch that renamed in those folders
// leaves it): the refresh reads them, and what it finds is what a walk
// finds, over random trees, random dropped folders (the root among them)
// and random changes on disk.
class RefreshWithDroppedListings : public RefreshFromStored, public ::testing::WithParamInterface<unsigned> {};

// Builds a random tree, saves an index of it by a walk, drops some listings and changes the disk.
// The refresh from the stored index and a walk then start from the same file and must agree on
// folders, listings and counts. The seed is the test's parameter, so a failing tree can be made
// again.
TEST_P(RefreshWithDroppedListings, FindsWhatTheWalkFinds) {
    std::mt19937 random(GetParam());
    // Gives a position from 0 to count - 1, both included. The count must not be zero, as the
    // upper bound would wrap around.
    const auto pick = [&](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    // The folders made by SetUp, with the root first; the choice of the folder to remove relies on
    // that place.
    std::vector<std::string> folders{
        root,           root + "/Show", root + "/Show/Season 1", root + "/Show/Season 1/Subs", root + "/Show/Season 2",
        root + "/Other"};
    for (int i = 0; i < 14; ++i) {
        // Each new folder can be the parent of later ones, so the trees grow in depth as well as
        // width. The number in the name keeps it from meeting one made before.
        const std::string folder = folders[pick(folders.size())] + "/f" + std::to_string(i);
        make_folders(folder);
        folders.push_back(folder);
    }
    for (int i = 0; i < 20; ++i) write_file(folders[pick(folders.size())] + "/e" + std::to_string(i) + ".mkv", "");
    PreparationSettings walk;
    walk.clock = &clock;
    walk.refresh_from_stored = false;
    ::testing::internal::CaptureStderr();
    // The index from SetUp does not know the folders just added, so the walk saves a new one
    // before anything is dropped.
    ASSERT_TRUE(prepare_index(index_path, {root}, walk).has_value());

    // A file and a folder added, a folder gone (with what it held), and in
    // every other tree the listing of the gone folder's parent dropped.
    const std::string gone = folders[1 + pick(folders.size() - 1)];
    std::vector<std::string> dropped;
    if (GetParam() % 2 == 0) dropped.push_back(parent_path(gone));
    // One to four more folders, where repeats and the removed folder itself may come up.
    for (std::size_t i = 1 + pick(4); i > 0; --i) dropped.push_back(folders[pick(folders.size())]);
    ASSERT_TRUE(invalidate_folder_listings(index_path, dropped).has_value());
    write_file(folders[pick(folders.size())] + "/new.mkv", "");
    make_folders(folders[pick(folders.size())] + "/New/Deeper");
    // Removed last, since the new file and folders may have been put inside it. The other way
    // round, they could be written into a folder that no longer exists or bring it back.
    std::filesystem::remove_all(gone);

    const auto stored = load_stored_index(index_path);
    ASSERT_TRUE(stored);
    const StoredListings listings(stored);
    auto checked = check_stored_tree(*stored, {root}, 2, [] { return true; });
    ASSERT_TRUE(checked.has_value());
    auto refreshed = refresh_from_stored(listings, std::move(*checked), {}, clock, [] { return true; });
    ASSERT_TRUE(refreshed.has_value());
    // Joins the folders read from disk with the stored records marked as kept. Only those two
    // members are moved out, so the counts can still be compared below.
    const LibraryIndex from_stored =
        WalkedIndex({root}, std::move(refreshed->folders), stored, std::move(refreshed->kept)).materialise();

    const std::string kept_copy = index_path + ".dropped";
    // The walk saves its own index over this file, and the preparations further down need the one
    // with the dropped listings.
    std::filesystem::copy_file(index_path, kept_copy);
    auto walked = prepare_index(index_path, {root}, walk);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(refreshed->counts.folders, walked->counts.folders);
    EXPECT_EQ(refreshed->counts.files, walked->counts.files);
    // Equal counts here mean that the refresh read as many folders as the walk did, not only that
    // it found the same ones.
    EXPECT_EQ(refreshed->counts.refreshed, walked->counts.refreshed);
    EXPECT_EQ(from_stored.folders, walked->index->materialise().folders);

    // The same through a whole preparation, its stamps taken while the index
    // is read, lean and whole.
    for (const bool lean : {false, true}) {
        // Put back for each round, because the preparation before it has saved a complete index.
        std::filesystem::copy_file(kept_copy, index_path, std::filesystem::copy_options::overwrite_existing);
        PreparationSettings settings;
        settings.clock = &clock;
        settings.lean_index = lean;
        auto prepared = prepare_index(index_path, {root}, settings);
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->counts.refreshed, walked->counts.refreshed) << lean;
        // Compares the text that each index writes, so the order and the stamps have to agree too,
        // whether the index is lean or whole.
        EXPECT_EQ(written(*prepared->index), written(*walked->index)) << lean;
    }
    (void)::testing::internal::GetCapturedStderr();
}

// The upper end is left out, so the seeds are 1 to 24, and the twelve even ones drop the listing
// of the removed folder's parent.
INSTANTIATE_TEST_SUITE_P(Seeds, RefreshWithDroppedListings, ::testing::Range(1u, 25u));

}  // namespace
}  // namespace cinderwick
