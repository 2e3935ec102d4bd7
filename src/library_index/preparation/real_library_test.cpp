// What real libraries bring: folders that vanish while their parent's stamp
// stays, the system and recycle folders of NAS systems and drives, and
// temporary files left by a killed preparation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/byte_path.h"
#include "support/system_folders.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::index_listing;
using testing::kLongAgo;
using testing::make_folders;
using testing::make_library;
using testing::set_modified;
using testing::SteppingClock;
using testing::TemporaryFolder;
using testing::tree_listing;
using testing::write_file;

// One synthetic library and a configuration folder, both inside a temporary folder of the test's
// own. Tests that need several libraries build theirs beside it under the same home.
class RealLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        make_folders(config);
        make_library(tv);  // 9 folders, 16 files
    }

    // Prepares the fixture's library and discards what is printed to standard error meanwhile. The
    // settings are a copy, so putting in the fixture's clock does not change the caller's.
    std::expected<PreparedIndex, std::string> prepare(PreparationSettings settings = {}) {
        settings.clock = &clock;
        ::testing::internal::CaptureStderr();
        auto prepared = prepare_file_index(index_path, {tv}, settings);
        (void)::testing::internal::GetCapturedStderr();
        return prepared;
    }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    TemporaryFolder home;
    std::string config = home.at("config");
    std::string index_path = config + "/library-index.json";
    std::string tv = home.at("TV");
    SteppingClock clock{1ms};
};

// Removes `folder` with everything in it, then puts its parent's time back.
void remove_under_unchanged_parent(const std::string& folder) {
    // The removal itself changes the parent's modification time, so the time can only be put back
    // afterwards.
    std::filesystem::remove_all(folder);
    set_modified(std::filesystem::path(folder).parent_path(), kLongAgo);
}

TEST_F(RealLibrary, AFolderGoneUnderAnUnchangedParentIsDroppedAndItsParentReadAgain) {
    // The folders in `gone` are relative to the library's root. With no readers the folders are
    // walked in place, with some they are read ahead; `from_stored` chooses the refresh that
    // starts from the stored index.
    struct Case {
        const char* name;
        std::vector<std::string> gone;
        bool from_stored;
        std::size_t readers;
    };
    const Case cases[] = {
        {"one season, walked in place", {"Show 1/Season 2"}, false, 0},
        {"one season, read ahead", {"Show 1/Season 2"}, false, 4},
        {"one season, from the stored index", {"Show 1/Season 2"}, true, 4},
        {"two seasons of one show", {"Show 2/Season 1", "Show 2/Season 2"}, false, 0},
        {"a show with its seasons", {"Show 1"}, true, 0},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A library and an index of its own: a folder made again could get
        // the inode and the stamp of one removed before.
        const std::string root = home.at("case " + std::to_string(++number));
        const std::string index = config + "/" + std::to_string(number) + ".json";
        make_library(root);
        PreparationSettings settings;
        settings.clock = &clock;
        settings.refresh_from_stored = c.from_stored;
        settings.folder_readers = c.readers;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_file_index(index, {root}, settings).has_value());
        // The parent differs by case: it is the show when seasons go, and the root itself when
        // "Show 1" goes.
        for (const std::string& gone : c.gone) remove_under_unchanged_parent(join_path(root, gone));

        // Set only now, since the first preparation had no index to start from.
        settings.require_prepared_index = true;
        auto healed = prepare_file_index(index, {root}, settings);
        // Run straight after the healing one with nothing changed on disk, so it shows whether the
        // healed index was saved in a state that can be reused.
        auto again = prepare_file_index(index, {root}, settings);
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(healed.has_value()) << healed.error();
        // The healed index has to match what is on disk now, not merely lack the removed folders.
        EXPECT_EQ(index_listing(healed->index->folders), tree_listing({root}));
        EXPECT_EQ(healed->counts.refreshed, 1u);  // the parent, once
        EXPECT_FALSE(load_saved_status(index)->error.has_value());
        // Nothing sticks: the next refresh reuses everything.
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(again->counts.refreshed, 0u);
    }
}

TEST_F(RealLibrary, SystemAndRecycleFoldersAreNeverIndexed) {
    std::vector<std::string> skipped(kSystemFolderNames.begin(), kSystemFolderNames.end());
    // Added by hand to stand against ".Trash-" and ".Trash-me" below, which share its prefix but
    // have no number after it and must stay.
    skipped.emplace_back(".Trash-1000");
    // Near misses are ordinary folders.
    const std::vector<std::string> kept = {"#Recycle", "recycle",    ".Trash-",      ".Trash-me",
                                           "@eaDir2",  "Lost+Found", "System Volume"};
    const std::string show = join_path(tv, "Show 1");
    const auto in_show = [&](const std::string& name) { return join_path(show, name); };
    for (const std::string& name : skipped) make_folders(in_show(name));
    for (const std::string& name : kept) make_folders(in_show(name));
    // A file in each folder shows that a skipped name stays out of the index even when it holds an
    // episode.
    for (const std::string& name : skipped) write_file(join_path(in_show(name), "Show 1 - S01E01.mkv"), "");
    for (const std::string& name : kept) write_file(join_path(in_show(name), "Show 1 - S01E01.mkv"), "");
    // The times are set last, because making the folders changed the show's time and writing the
    // files changed theirs. The skipped folders need none, as no listing of them is kept.
    set_modified(show, kLongAgo);
    for (const std::string& name : kept) set_modified(in_show(name), kLongAgo);

    auto prepared = prepare();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    const FolderMap& folders = prepared->index->folders;
    for (const std::string& name : skipped) EXPECT_FALSE(folders.contains(in_show(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(folders.contains(in_show(name))) << name;
    // Seven near misses and three folders of the library make 10 children; a skipped name left in
    // the list would show here even without a record of its own.
    const auto& children = folders.at(show).children;
    EXPECT_EQ(children.size(), kept.size() + 3);  // with the two seasons and "Extras"

    // An index stored before they were skipped: the parent that lists one is
    // read again and the folder dropped.
    LibraryIndex stored = *prepared->index;
    // Any valid listing would do for the forged folder, so the one of a season is borrowed.
    const Folder recycled = stored.folders.at(in_show("Season 1"));
    stored.folders.at(show).children.push_back("#recycle");
    // Children are kept ascending, which the binary searches over a listing rely on, so the added
    // name must be sorted into its place.
    std::ranges::sort(stored.folders.at(show).children);
    stored.folders.emplace(in_show("#recycle"), recycled);
    ASSERT_TRUE(save_library_index(index_path, stored).has_value());
    auto cleaned = prepare();
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error();
    // Only the show is read again. The recycle folder drops out with its record and is not counted
    // as read.
    EXPECT_EQ(cleaned->counts.refreshed, 1u);
    EXPECT_EQ(cleaned->index->folders, prepared->index->folders);
}

TEST_F(RealLibrary, TemporaryFilesOfAKilledWriterGoOnceTheLockIsHeld) {
    const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    const std::vector<std::string> abandoned = {
        "library-index." + uuid + ".tmp", "library-index.status." + uuid + ".tmp",
        "library-index.building." + uuid + ".tmp", "library-index.mounts." + uuid + ".tmp"};
    // Each name misses the pattern in one way: no identifier, another file's prefix, an extra
    // ending after ".tmp", and a middle word that is none of those above.
    const std::vector<std::string> others = {"library-index.draft.tmp", "approved-roots." + uuid + ".tmp",
                                             "library-index." + uuid + ".tmp.keep", "library-index.x." + uuid + ".tmp"};
    for (const auto* names : {&abandoned, &others}) {
        for (const std::string& name : *names) write_file(config + "/" + name, "partial");
    }
    {
        // Another preparation holds the lock: its files may be in use.
        auto held = lock_file_index(index_path);
        ASSERT_TRUE(held.has_value());
        // The preparation has to give up at the lock before it removes anything.
        EXPECT_FALSE(prepare().has_value());
        for (const std::string& name : abandoned) EXPECT_TRUE(exists(config + "/" + name)) << name;
    }
    // The end of the block has released the lock, so this preparation gets it and may clear the
    // abandoned files.
    ASSERT_TRUE(prepare().has_value());
    for (const std::string& name : abandoned) EXPECT_FALSE(exists(config + "/" + name)) << name;
    for (const std::string& name : others) EXPECT_TRUE(exists(config + "/" + name)) << name;
}

}  // namespace
}  // namespace cinderwick
