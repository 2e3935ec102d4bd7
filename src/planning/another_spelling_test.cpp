// Spellings judged on a file system that keeps letter case apart, where
// two spellings of one name can be two files: none of them is taken for
// another spelling of the other. (A file system that folds letter case and
// numbers each spelling apart is the test file system's, tests/fuse.)
#include "planning/another_spelling.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/owned_fd.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::TemporaryFolder;
using testing::write_file;

struct SpellingCase {
    const char* name;
    std::vector<const char*> files;  // each holds "same", with one modification time
    const char* first;
    const char* second;
};

const SpellingCase kCases[] = {
    {"TwoFilesSpelledApart", {"e1.mkv", "E1.mkv"}, "e1.mkv", "E1.mkv"},
    {"TheOtherSpellingMissing", {"e1.mkv"}, "e1.mkv", "E1.mkv"},
    {"OneSpellingItself", {"e1.mkv"}, "e1.mkv", "e1.mkv"},
    {"NamesThatDifferBeyondLetterCase", {"e1.mkv", "e2.mkv"}, "e1.mkv", "E2.mkv"},
    {"TheNameMissing", {"E1.mkv"}, "e1.mkv", "E1.mkv"},
};

class AnotherSpelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(AnotherSpelling, IsNeverAnotherFile) {
    const TemporaryFolder folder;
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    for (const char* file : GetParam().files) {
        write_file(folder.at(file), "same");
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.at(file).c_str(), times, 0), 0);
    }
    const OwnedFd opened(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(opened.is_open());
    EXPECT_FALSE(is_another_spelling(opened.get(), GetParam().first, GetParam().second));
    EXPECT_FALSE(is_another_spelling(folder.at(GetParam().first), folder.at(GetParam().second)));
}

INSTANTIATE_TEST_SUITE_P(Folders, AnotherSpelling, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick
