#include "library_index/preparation/stored_refresh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"
#include "library_index/store/stored_tree.h"
#include "library_index/walk/folder_listing.h"
#include "library_index_prepare/synthetic_library.h"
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
    index.roots = {"/n", "/m"};
    index.folders["/m"] = Folder{{}, {"x.mkv"}, {"a", "b"}};
    index.folders["/m/a"] = Folder{{}, {}, {"c"}};
    index.folders["/m/a/c"] = Folder{{}, {"y.mkv"}, {}};
    index.folders["/m/b"] = Folder{{}, {}, {}};
    index.folders["/n"] = Folder{{}, {}, {}};
    return index;
}

std::optional<StoredTree> tree_of(const LibraryIndex& index, const std::vector<std::string>& roots) {
    const std::string text = compact_text(index);
    const auto table = scan_compact_index(text);
    if (!table) return std::nullopt;
    return stored_tree(*table, text, roots);
}

TEST(StoredTree, FollowsTheListsFromTheRoots) {
    const auto tree = tree_of(small_tree(), {"/n", "/m"});
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->parent, (std::vector<std::uint32_t>{kRoot, 0, 1, 0, kRoot}));
}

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

INSTANTIATE_TEST_SUITE_P(Cases, StoredTreeRefuses,
                         ::testing::Values(NotATree{"record no list names",
                                                    [](LibraryIndex& i) { i.folders["/m/z"] = Folder{}; },
                                                    {"/m", "/n"}},
                                           NotATree{"listed folder missing",
                                                    [](LibraryIndex& i) { i.folders["/m"].children.push_back("d"); },
                                                    {"/m", "/n"}},
                                           NotATree{"root without a record", [](LibraryIndex&) {}, {"/m", "/n", "/q"}},
                                           NotATree{"root left out", [](LibraryIndex&) {}, {"/m"}},
                                           NotATree{"root repeated", [](LibraryIndex&) {}, {"/m", "/n", "/m"}},
                                           NotATree{"root inside a root", [](LibraryIndex&) {}, {"/m", "/n", "/m/a"}},
                                           NotATree{"name with a separator",
                                                    [](LibraryIndex& i) {
                                                        i.folders["/m/a"].children = {"c/"};
                                                        i.folders["/m/a/c/"] = i.folders["/m/a/c"];
                                                        i.folders.erase("/m/a/c");
                                                    },
                                                    {"/m", "/n"}}),
                         [](const ::testing::TestParamInfo<NotATree>& param) {
                             std::string name;
                             for (const char c : std::string(param.param.what)) name += c == ' ' ? '_' : c;
                             return name;
                         });

// A library on disk, prepared once by a walk, then refreshed from its
// stored index directly.
class RefreshFromStored : public ::testing::Test {
protected:
    void SetUp() override {
        make_folders(root + "/Show/Season 1/Subs");
        make_folders(root + "/Show/Season 2");
        make_folders(root + "/Other");
        write_file(root + "/Show/Season 1/e1.mkv", "");
        // Every change made here is long settled by then.
        clock.wall = StampTime{static_cast<std::uint64_t>(::time(nullptr)) + 86'400, 0};
        PreparationSettings settings;
        settings.clock = &clock;
        settings.refresh_from_stored = false;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_index(index_path, {root}, settings).has_value());
        (void)::testing::internal::GetCapturedStderr();
    }

    std::optional<StoredRefresh> refresh(
        const std::function<bool()>& keep_going = [] { return true; }, const BetweenStamps& between_stamps = {}) {
        const auto stored = load_stored_index(index_path);
        if (!stored) return std::nullopt;
        const StoredListings listings(stored);
        auto checked = check_stored_tree(*stored, {root}, 2, keep_going);
        if (!checked) return std::nullopt;
        return refresh_from_stored(listings, std::move(*checked), between_stamps, clock, keep_going);
    }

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
    EXPECT_FALSE(refresh([] { return false; }).has_value());
    // A changed folder that keeps changing while it is read: the walk is to
    // meet that failure and report it.
    write_file(root + "/Other/new.mkv", "");
    int changes = 0;
    const auto keeps_changing = [&](const std::string& path) {
        write_file(path + "/part" + std::to_string(++changes), "");
    };
    EXPECT_FALSE(refresh([] { return true; }, keeps_changing).has_value());
    EXPECT_EQ(changes, kListingAttempts);
    EXPECT_TRUE(refresh().has_value());
}

}  // namespace
}  // namespace cinderwick
