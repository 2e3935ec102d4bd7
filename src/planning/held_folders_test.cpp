/*
 * Checks which folders HeldFolders holds and what it records of them, on real folders in a
 * temporary place. The fixture lays out two library roots and one folder outside both; each test
 * then builds a HeldFolders from roots and wanted folders and asks find() about single paths.
 * Expected identities come from a separate stat of the same path, so a handle opened on the wrong
 * folder shows up as a mismatch.
 */
#include "planning/held_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::TemporaryFolder;

// Uses EXPECT_EQ because the fatal ASSERT_EQ cannot stand in a function that returns a value;
// after a failed stat the zeroed status is still turned into an identity.
FileIdentity identity_at(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return identity_of(info);
}

class HeldFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // HeldFolders expects canonical roots, and a temporary folder may itself be reached
        // through a symbolic link, as /tmp is on macOS.
        char* resolved = ::realpath(temporary.path().c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        base = resolved;
        ::free(resolved);
        root = base + "/TV";
        other_root = base + "/Films";
        for (const std::string& folder :
             {root + "/Show/Season 1", root + "/Show/Season 2", other_root + "/Film", base + "/Outside"}) {
            testing::make_folders(folder);
        }
        testing::write_file(root + "/Show/Season 1/a.mkv", "a");
    }

    TemporaryFolder temporary;
    std::string base, root, other_root;
};

TEST_F(HeldFoldersTest, HoldsEachFolderWithItsRootAndTheFoldersOnItsWay) {
    const HeldFolders held({root, other_root}, {root + "/Show/Season 1", root + "/Show/Season 2", other_root + "/Film"},
                           3);
    const HeldFolder* season = held.find(root + "/Show/Season 1");
    ASSERT_NE(season, nullptr);
    EXPECT_EQ(season->root, identity_at(root));
    // The chain leaves out the root, which has its own field: a folder two levels down has two
    // entries, outermost first.
    EXPECT_EQ(season->chain,
              (std::vector<FileIdentity>{identity_at(root + "/Show"), identity_at(root + "/Show/Season 1")}));
    // Looks the file up by its bare name through the handle, as candidate_map does; SetUp wrote
    // one byte into it.
    struct stat info{};
    EXPECT_EQ(::fstatat(season->handle.get(), "a.mkv", &info, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(info.st_size, 1);

    for (const std::string& path : {root, root + "/Show", root + "/Show/Season 2"}) {
        EXPECT_NE(held.find(path), nullptr) << path;
    }
    const HeldFolder* film = held.find(other_root + "/Film");
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->root, identity_at(other_root));
    EXPECT_EQ(held.find(root + "/Show/Season 3"), nullptr);
}

// What cannot be reached from a root without following a link, or lies
// outside every root, is not held: it is checked by path instead.
TEST_F(HeldFoldersTest, NothingThroughALinkOrOutsideTheRootsIsHeld) {
    ASSERT_EQ(::symlink((base + "/Outside").c_str(), (root + "/Linked").c_str()), 0);
    ASSERT_EQ(::mkdir((base + "/Outside/Season 1").c_str(), 0755), 0);
    const HeldFolders held({root}, {root + "/Linked/Season 1", root + "/Gone/Season 1", base + "/Outside"}, 2);
    for (const std::string& path :
         {root + "/Linked", root + "/Linked/Season 1", root + "/Gone", root + "/Gone/Season 1", base + "/Outside"}) {
        EXPECT_EQ(held.find(path), nullptr) << path;
    }
    // The root is still held, since it opened one level before the folders that failed.
    EXPECT_NE(held.find(root), nullptr);
}

TEST_F(HeldFoldersTest, HoldsNoMoreThanItsLimitAndEachFolderWithItsWay) {
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < kMostHeldFolders; ++i) {
        folders.push_back(root + "/Show/Extra " + std::to_string(i));
        ASSERT_EQ(::mkdir(folders.back().c_str(), 0755), 0);
    }
    const HeldFolders held({root}, folders, 4);
    // The root and the show folder take two places, so the last two extras
    // are not held.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The first extra takes three places (itself, the show folder, the root) and each later
        // one takes one, so extra i brings the count to i + 3: with a limit of 256, extra 253 fits
        // and 254 does not.
        EXPECT_EQ(held.find(folders[i]) != nullptr, i + 2 < kMostHeldFolders) << folders[i];
    }
}

}  // namespace
}  // namespace cinderwick
