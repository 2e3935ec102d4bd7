/*
 * Saves small indexes built by hand, invalidates listings in them and looks at the file left
 * behind. The cases cover a dropped folder, a missing index and an index that is locked by someone
 * else.
 */
#include "library_index/preparation/listing_invalidation.h"

#include <gtest/gtest.h>

#include "library_index/store/index_files.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::TemporaryFolder;

class ListingInvalidation : public ::testing::Test {
protected:
    std::string index_path() const { return home.at("library-index.json"); }
    TemporaryFolder home;
};

TEST_F(ListingInvalidation, DropsExactlyTheNamedFoldersAndKeepsTheRest) {
    LibraryIndex index;
    index.roots = {"/tv"};
    index.folders["/tv"] = Folder{{}, {}, {"Show"}};
    index.folders["/tv/Show"] = Folder{{}, {}, {"Season 1"}};
    index.folders["/tv/Show/Season 1"] = Folder{{}, {"a.mkv"}, {}};
    ASSERT_TRUE(save_library_index(index_path(), index).has_value());

    // Another spelling of the same path counts; an unknown folder is no fault.
    ASSERT_TRUE(invalidate_folder_listings(index_path(), {"/tv/Show//Season 1/", "/elsewhere"}).has_value());
    const auto saved = load_library_index(index_path());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->roots, index.roots);
    ASSERT_EQ(saved->folders.size(), 2u);
    EXPECT_TRUE(saved->folders.contains("/tv"));
    EXPECT_TRUE(saved->folders.contains("/tv/Show"));

    // The listings kept are the bytes an index without the dropped one has.
    const std::string invalidated = testing::read_file(index_path());
    // Only the record goes: "/tv/Show" still lists "Season 1" in both versions. The invalidated
    // text has to be read before this save, which overwrites the same file.
    index.folders.erase("/tv/Show/Season 1");
    ASSERT_TRUE(save_library_index(index_path(), index).has_value());
    EXPECT_EQ(invalidated, testing::read_file(index_path()));
}

TEST_F(ListingInvalidation, NothingToDoWithoutAnIndex) {
    EXPECT_TRUE(invalidate_folder_listings(index_path(), {"/tv"}).has_value());
    // Doing nothing must also mean that no empty index appears.
    EXPECT_FALSE(testing::exists(index_path()));
}

TEST_F(ListingInvalidation, FailsAtOnceWhileTheIndexIsLocked) {
    // No index is saved here, yet the call must fail: the lock is asked for before the index is
    // looked for, so a held lock wins over having nothing to do.
    auto held = lock_file_index(index_path());
    ASSERT_TRUE(held.has_value());
    const auto result = invalidate_folder_listings(index_path(), {"/tv"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "The local File Index is already being prepared by another job. Wait for it to finish; no files were "
              "renamed.");
}

}  // namespace
}  // namespace cinderwick
