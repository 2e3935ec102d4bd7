/*
 * Runs rename_exclusive() against the real file system: each test gets a fresh folder under /tmp,
 * sets up names in it, and compares both the returned errno value and what is left on disk
 * afterwards.
 */
#include "support/exclusive_rename.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cinderwick {
namespace {

class ExclusiveRenameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/cinderwick-rename-XXXXXX";
        // mkdtemp() writes the chosen name over the X's in place, so the pattern has to be a
        // writable string and is copied to folder_ afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string at(const std::string& name) const { return folder_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const { std::ofstream(at(name)) << content; }
    std::string read(const std::string& name) const {
        std::stringstream content;
        content << std::ifstream(at(name)).rdbuf();
        return content.str();
    }

    std::string folder_;
};

TEST_F(ExclusiveRenameTest, NeverReplacesWhatIsThere) {
    write("a", "a");
    write("b", "b");
    // The link's target does not exist, so a check that follows links would take this name for
    // free.
    ASSERT_EQ(::symlink("missing", at("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    for (const std::string target : {"b", "dangling", "folder"}) {
        const auto moved = rename_exclusive(at("a"), at(target));
        ASSERT_FALSE(moved) << target;
        EXPECT_EQ(moved.error(), EEXIST) << target;
    }
    EXPECT_EQ(read("b"), "b");
    EXPECT_EQ(read("a"), "a");

    // The source survived three refusals, so the same file can now show the move to a free name.
    ASSERT_TRUE(rename_exclusive(at("a"), at("c")));
    EXPECT_EQ(read("c"), "a");
    EXPECT_FALSE(std::filesystem::exists(at("a")));
}

TEST_F(ExclusiveRenameTest, ReportsOtherFailuresAsTheyAre) {
    const auto moved = rename_exclusive(at("missing"), at("c"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), ENOENT);
}

}  // namespace
}  // namespace cinderwick
