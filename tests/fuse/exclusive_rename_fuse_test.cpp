// The exclusive rename on file systems that cannot rename exclusively,
// through the test file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fuse/mounted_test_file_system.h"
#include "support/exclusive_rename.h"

namespace cinderwick::testing {
namespace {

// Runs rename_exclusive against a mounted test file system that answers EINVAL to a rename with
// flags, so a move has to succeed by other means or be refused. The fixture joins a test's own
// options with those of the case, so each test runs once for each case at the bottom. Files are
// made and moved through the mount, then checked in the backing folder, where the stored names and
// contents show.
struct FileSystemCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const FileSystemCase& c, std::ostream* out) { *out << c.name; }

class WithoutExclusiveRename : public ::testing::TestWithParam<FileSystemCase> {
protected:
    // The file system of the case, with `extra` options.
    static std::vector<std::string> options(std::vector<std::string> extra) {
        // For LetterCaseFolded, options({"--refuse-links"}) gives --refuse-links,
        // --refuse-noreplace, --fold-case.
        extra.insert(extra.end(), GetParam().options.begin(), GetParam().options.end());
        return extra;
    }
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and `name` must stay
// mounted until the test body ends.
#define MOUNT_OR_SKIP(name, options)                   \
    MountedTestFileSystem name(options);               \
    if (const auto& why = (name).unavailable(); why) { \
        GTEST_SKIP() << *why;                          \
    }                                                  \
    static_assert(true, "a statement follows")

TEST_P(WithoutExclusiveRename, MovesAFileAndNeverReplacesWhatIsThere) {
    MOUNT_OR_SKIP(fs, options({}));
    write_file(fs.mounted() + "/a", "a");
    write_file(fs.mounted() + "/b", "b");

    const auto refused = rename_exclusive(fs.mounted() + "/a", fs.mounted() + "/b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EEXIST);
    ASSERT_TRUE(rename_exclusive(fs.mounted() + "/a", fs.mounted() + "/c"));
    EXPECT_EQ(folder_entries(fs.backing()), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(read_file(fs.backing() + "/b"), "b");
    EXPECT_EQ(read_file(fs.backing() + "/c"), "a");
}

TEST_P(WithoutExclusiveRename, KeepsAFileThatAppearsAtTheTargetJustBeforeTheMove) {
    // The newcomer is created inside the file system's link call, so a check for "/c" made
    // beforehand by the caller would still find the name free.
    MOUNT_OR_SKIP(fs, options({"--appear-before-move=c"}));
    write_file(fs.mounted() + "/a", "a");

    const auto moved = rename_exclusive(fs.mounted() + "/a", fs.mounted() + "/c");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), EEXIST);
    EXPECT_EQ(read_file(fs.backing() + "/c"), "newcomer");
    EXPECT_EQ(read_file(fs.backing() + "/a"), "a");
}

TEST_P(WithoutExclusiveRename, RefusesWhenHardLinksAreRefusedToo) {
    MOUNT_OR_SKIP(fs, options({"--refuse-links"}));
    write_file(fs.mounted() + "/a", "a");

    const auto moved = rename_exclusive(fs.mounted() + "/a", fs.mounted() + "/c");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), ENOTSUP);
    EXPECT_EQ(exclusive_rename_error_text(moved.error()),
              "The file system can neither rename without replacing nor link files: Operation not supported (os "
              "error 95)");
    EXPECT_EQ(folder_entries(fs.backing()), (std::vector<std::string>{"a"}));
}

TEST_P(WithoutExclusiveRename, LeavesFoldersWhereTheyAre) {
    MOUNT_OR_SKIP(fs, options({}));
    make_folders(fs.mounted() + "/folder");

    // Folders cannot be hard-linked, so no link can stand in for the rename. The expected EINVAL
    // is also what the file system answers to a rename with flags.
    const auto moved = rename_exclusive(fs.mounted() + "/folder", fs.mounted() + "/moved");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), EINVAL);
    EXPECT_EQ(folder_entries(fs.backing()), (std::vector<std::string>{"folder"}));
}

// EveryRenameRefused also answers EPERM to plain renames, so a move that fell back on one would
// fail there. The lambda's names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileSystems, WithoutExclusiveRename,
                         ::testing::Values(FileSystemCase{"NoReplaceRefused", {"--refuse-noreplace"}},
                                           FileSystemCase{"EveryRenameRefused", {"--refuse-renames"}},
                                           FileSystemCase{"LetterCaseFolded", {"--refuse-noreplace", "--fold-case"}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick::testing
