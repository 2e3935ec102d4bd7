/*
 * Writes metadata files into a temporary folder made for each test, and checks the returned result
 * together with what is then on disk. The plain tests cover permissions, overwriting and
 * destinations that cannot be written; the parameterized one runs a table of things already at the
 * destination, each with overwrite off and on. Both kinds share one fixture, whose teardown looks
 * for leftover temporary files, so every outcome here, failures included, is also a cleanup check.
 */
#include "metadata/metadata_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::read_file;
using testing::write_file;

class MetadataWriterTest : public ::testing::Test {
protected:
    // Runs before folder_ is destroyed, while there is still a folder to list, and also after a
    // failed ASSERT has ended the test body.
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".cinderwick-")) << entry.path();
        }
    }

    std::string destination() const { return folder_.at("tvshow.nfo"); }

    // lstat does not follow links, so a symbolic link to a regular file gives false. That is how
    // the tests tell a link that was kept from one that was replaced.
    static bool is_regular_file(const std::string& path) {
        struct stat info{};
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    testing::TemporaryFolder folder_;
};

TEST_F(MetadataWriterTest, CreatesANewFileWithTheUsualPermissions) {
    // The umask belongs to the whole process, so it is put back before the first assertion: a
    // failing ASSERT returns at once and would leave it changed for later tests.
    const mode_t saved = ::umask(027);
    const auto result = write_metadata_file(destination(), "<tvshow/>", false);
    ::umask(saved);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, MetadataWrite::written);
    EXPECT_EQ(read_file(destination()), "<tvshow/>");
    struct stat info{};
    ASSERT_EQ(::stat(destination().c_str(), &info), 0);
    // 0666 less 027 leaves 0640; the mask 0777 drops the file type bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0640U);
}

TEST_F(MetadataWriterTest, KeepsAnExistingFileUnlessAskedToOverwrite) {
    write_file(destination(), "old");
    const auto kept = write_metadata_file(destination(), "new", false);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, MetadataWrite::skipped);
    EXPECT_EQ(read_file(destination()), "old");

    // Starts from the file the skipped write left alone, so the same destination goes through both
    // flags.
    const auto replaced = write_metadata_file(destination(), "new", true);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, MetadataWrite::written);
    EXPECT_EQ(read_file(destination()), "new");
}

// What is at the destination before the write, and what each flag makes of it.
enum class Existing { link_to_file, dangling_link, folder };

struct ExistingCase {
    Existing existing;
    bool overwrite;
    std::optional<MetadataWrite> result;  // nothing: fails with `failure`
    std::string failure;
};

// The array is indexed by the value of Existing, so its order must follow the enumerators:
// dangling_link is 1, which with overwrite on gives "DanglingLinkOverwrite". GoogleTest needs the
// names to be unique within the suite.
std::string case_name(const ::testing::TestParamInfo<ExistingCase>& param) {
    const char* names[] = {"LinkToFile", "DanglingLink", "Folder"};
    return names[static_cast<int>(param.param.existing)] + std::string(param.param.overwrite ? "Overwrite" : "Keep");
}

class MetadataWriterExistingTest : public MetadataWriterTest, public ::testing::WithParamInterface<ExistingCase> {
protected:
    void arrange(Existing existing) {
        switch (existing) {
            case Existing::link_to_file:
                write_file(folder_.at("target.nfo"), "target");
                // A relative link target is resolved from the folder that holds the link, so this
                // leads to the file written just above.
                ASSERT_EQ(::symlink("target.nfo", destination().c_str()), 0);
                break;
            case Existing::dangling_link:
                ASSERT_EQ(::symlink("missing.nfo", destination().c_str()), 0);
                break;
            case Existing::folder:
                ASSERT_EQ(::mkdir(destination().c_str(), 0755), 0);
                break;
        }
    }
};

// The result is compared first, then the disk. The second switch ignores the overwrite flag,
// because each kind of existing thing ends in the same state with either one.
TEST_P(MetadataWriterExistingTest, DecidesByWhatIsThere) {
    const ExistingCase& c = GetParam();
    arrange(c.existing);
    const auto result = write_metadata_file(destination(), "new", c.overwrite);
    if (c.result) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, *c.result);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
    }
    switch (c.existing) {
        case Existing::link_to_file:
            // Skipped or refused, the link stays a link and the file behind it keeps its contents.
            EXPECT_EQ(read_file(folder_.at("target.nfo")), "target");
            EXPECT_FALSE(is_regular_file(destination()));
            break;
        case Existing::dangling_link:
            // The link itself is replaced; nothing appears where it pointed.
            EXPECT_TRUE(is_regular_file(destination()));
            EXPECT_EQ(read_file(destination()), "new");
            EXPECT_FALSE(exists(folder_.at("missing.nfo")));
            break;
        case Existing::folder:
            EXPECT_TRUE(std::filesystem::is_directory(destination()));
            break;
    }
}

constexpr const char* kNotRegular = "The existing metadata path is not a regular file.";

// With overwrite on, a link to a file is refused because the writer inspects the link itself,
// which is not a regular file. A dangling link passes the first check with either flag, since
// following it finds nothing.
INSTANTIATE_TEST_SUITE_P(Destinations, MetadataWriterExistingTest,
                         ::testing::Values(ExistingCase{Existing::link_to_file, false, MetadataWrite::skipped, ""},
                                           ExistingCase{Existing::link_to_file, true, std::nullopt, kNotRegular},
                                           ExistingCase{Existing::dangling_link, false, MetadataWrite::written, ""},
                                           ExistingCase{Existing::dangling_link, true, MetadataWrite::written, ""},
                                           ExistingCase{Existing::folder, false, MetadataWrite::skipped, ""},
                                           ExistingCase{Existing::folder, true, std::nullopt, kNotRegular}),
                         case_name);

TEST_F(MetadataWriterTest, FailsWithoutAFolderToWriteIn) {
    // A bare name has no parent part, which the writer refuses for a path before it creates
    // anything. Its existence check comes earlier, so the test relies on there being no tvshow.nfo
    // in the current folder.
    const auto no_parent = write_metadata_file("tvshow.nfo", "x", false);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "The metadata destination is invalid.");

    // The missing folder looks like a free destination to the existence check; the error comes
    // from creating the temporary file, hence the prefix.
    const auto missing_folder = write_metadata_file(folder_.at("missing/tvshow.nfo"), "x", false);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(),
              "Could not create a temporary metadata file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace cinderwick
