#include "library_index/walk/stamp_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"
#include "library_index/walk/early_stamp_check.h"
#include "library_index/walk/folder_listing.h"
#include "library_index_prepare/synthetic_library.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::make_library;
using testing::TemporaryFolder;

const std::function<bool()> kAlways = [] { return true; };

// A library of 37 folders with its index file, prepared by a walk.
class StampCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_library(root, {.shows = 6, .seasons = 4, .episodes = 3, .extras = true});
        PreparationSettings settings;
        settings.refresh_from_stored = false;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_index(index_path, roots, settings).has_value());
        (void)::testing::internal::GetCapturedStderr();
    }

    // Each record's stamp as folder_stamp takes it now.
    static CheckedStamps stamps_now(const StoredIndex& index) {
        CheckedStamps stamps;
        for (const StoredFolder& folder : index.table.folders) {
            auto stamp = folder_stamp(std::string(folder.path));
            stamps.push_back(stamp ? std::optional<Stamp>(*stamp) : std::nullopt);
        }
        return stamps;
    }

    TemporaryFolder home;
    std::string root = home.at("TV");
    std::vector<std::string> roots{root};
    std::string index_path = home.at("library-index.json");
};

TEST_F(StampCheckTest, TakesEachRecordOnceItIsPublished) {
    const auto index = load_stored_index(index_path);
    ASSERT_TRUE(index);
    const auto tree = stored_tree(index->table, index->text(), roots);
    ASSERT_TRUE(tree);
    // A folder gone with the folders below it: none of them has a stamp.
    std::filesystem::remove_all(root + "/Show 2");
    const std::vector<StoredFolder>& records = index->table.folders;
    ASSERT_EQ(records.size(), 37u);
    const CheckedStamps expected = stamps_now(*index);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), std::nullopt), 6);

    StampCheck check(records.data(), tree->parent.data(), records.size(), 4);
    for (std::uint32_t count = 0; count < records.size(); count += 5) check.publish(count);
    check.publish(static_cast<std::uint32_t>(records.size()));
    EXPECT_EQ(check.finish(kAlways), expected);

    StampCheck stopped(records.data(), tree->parent.data(), records.size(), 4);
    stopped.publish(static_cast<std::uint32_t>(records.size()));
    EXPECT_FALSE(stopped.finish([] { return false; }));
    // Sealed, then stopped: nothing, whatever the helpers gathered.
    StampCheck sealed(records.data(), tree->parent.data(), records.size(), 4);
    sealed.publish(static_cast<std::uint32_t>(records.size()));
    sealed.seal();
    EXPECT_FALSE(sealed.finish([] { return false; }));
    // Destroyed while its workers wait for records that never come.
    StampCheck waiting(records.data(), tree->parent.data(), records.size(), 4);
    waiting.publish(3);
}

// Many records coming in batches of every size: the pool grows as they
// pile up, and each record is taken exactly once, whatever the pool's size.
TEST_F(StampCheckTest, TakesEveryRecordOnceWhateverThePoolAndTheBatches) {
    const auto stamp = folder_stamp(root);
    ASSERT_TRUE(stamp.has_value());
    constexpr std::uint32_t kRecords = 5'000;
    StoredFolder the_root;
    the_root.path = root;
    const std::vector<StoredFolder> records(kRecords, the_root);
    const std::vector<std::uint32_t> parents(kRecords, StoredTree::kRoot);
    const CheckedStamps expected(kRecords, *stamp);
    for (const std::size_t workers : {1u, 2u, 7u, 16u}) {
        for (const std::uint32_t batch : {1u, 97u, 1'024u, kRecords}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, batches of " + std::to_string(batch));
            StampCheck check(records.data(), parents.data(), kRecords, workers);
            for (std::uint32_t count = batch; count < kRecords; count += batch) check.publish(count);
            check.publish(kRecords);
            // Sealed early, the helpers gather the stamps by themselves.
            if (batch == 97u) check.seal();
            EXPECT_EQ(check.finish(kAlways), expected);
        }
    }
    // All published before the workers start.
    StampCheck published(records.data(), parents.data(), kRecords, 8, kRecords);
    EXPECT_EQ(published.finish(kAlways), expected);
}

// Either load, whole or lean (in order or in pieces), with an early check.
using Load = std::shared_ptr<const StoredIndex> (*)(const std::string&, ScanObserver*);
class EarlyStampCheckTest : public StampCheckTest, public ::testing::WithParamInterface<Load> {};

TEST_P(EarlyStampCheckTest, GivesWhatTheCheckOfTheLoadedIndexGives) {
    const Load load = GetParam();
    const auto whole = check_stored_tree(*load_stored_index(index_path), roots, 1, kAlways);
    ASSERT_TRUE(whole);

    EarlyStampCheck early(roots, 4);
    const auto index = load(index_path, &early);
    ASSERT_TRUE(index);
    ASSERT_TRUE(early.checks(*index));
    const auto checked = early.finish(kAlways);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->tree.parent, whole->tree.parent);
    EXPECT_EQ(checked->stamps, whole->stamps);

    // Other roots: the records are not their tree, and a record that breaks
    // it ends the check at once. A root without records is a hole of the
    // tree, found at the end.
    const std::vector<std::string> inner_root{root + "/Show 1"};
    EarlyStampCheck inner(inner_root, 4);
    EXPECT_FALSE(inner.checks(*load(index_path, &inner)));
    const std::vector<std::string> one_more_root{root, home.at("Zz")};
    EarlyStampCheck one_more(one_more_root, 4);
    const auto one_more_index = load(index_path, &one_more);
    ASSERT_TRUE(one_more.checks(*one_more_index));
    const auto with_hole = one_more.finish(kAlways);
    ASSERT_TRUE(with_hole);
    EXPECT_EQ(with_hole->tree.parent, whole->tree.parent);
    ASSERT_EQ(with_hole->tree.holes.size(), 1u);
    EXPECT_EQ(with_hole->tree.holes[0].path, home.at("Zz"));

    // A damaged file: the load fails, and the check stops before the
    // records it read are gone.
    std::filesystem::resize_file(index_path, std::filesystem::file_size(index_path) - 2);
    EarlyStampCheck damaged(roots, 4);
    EXPECT_FALSE(load(index_path, &damaged));
}

std::shared_ptr<const StoredIndex> load_whole(const std::string& path, ScanObserver* early) {
    return load_stored_index(path, early);
}
std::shared_ptr<const StoredIndex> load_lean(const std::string& path, ScanObserver* early) {
    return load_lean_stored_index(path, early, 1);
}
std::shared_ptr<const StoredIndex> load_lean_in_pieces(const std::string& path, ScanObserver* early) {
    return load_lean_stored_index(path, early, 7);
}

INSTANTIATE_TEST_SUITE_P(Loads, EarlyStampCheckTest, ::testing::Values(&load_whole, &load_lean, &load_lean_in_pieces));

}  // namespace
}  // namespace cinderwick
