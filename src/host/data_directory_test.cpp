/*
 * Checks the rules for finding the state folders and the creation of missing folders on a real
 * temporary directory. The path rules are tested by changing HOME and XDG_DATA_HOME for the whole
 * process, with scoped objects that put the old values back. The expected paths are those of the
 * Linux layout.
 */
#include "host/data_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace cinderwick {
namespace {

// Sets or clears an environment variable for one test, restoring it after.
class ScopedVariable {
public:
    // Copies the old value, because the pointer from getenv may not stay valid once the variable
    // is changed. The name is kept as a bare pointer, so it must outlive the object; the tests
    // pass literals.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Objects for the same variable may be nested: they are destroyed in reverse order, so each
    // restores the value its predecessor had set.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Looks up independently the value that home_folder falls back to; a missing record or folder
// gives an empty string.
std::string user_record_home() {
    const passwd* record = ::getpwuid(::getuid());
    return record && record->pw_dir ? record->pw_dir : "";
}

TEST(DataDirectory, HomeAndXdgRules) {
    // Cleared for the whole test, so that a value from the developer's session cannot hide the
    // HOME rules.
    ScopedVariable xdg("XDG_DATA_HOME", nullptr);
    {
        ScopedVariable home("HOME", "/home/someone");
        EXPECT_EQ(data_directory(), "/home/someone/.local/share");
        ScopedVariable absolute("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(data_directory(), "/data/xdg");
        // A relative value is ignored rather than resolved, so the result goes back to the folder
        // under HOME.
        ScopedVariable relative("XDG_DATA_HOME", "relative/xdg");
        EXPECT_EQ(data_directory(), "/home/someone/.local/share");
    }
    {
        // An empty HOME falls back to the user record, as does an unset one.
        ScopedVariable empty("HOME", "");
        const std::string expected = user_record_home();
        // Without a home in the user record there is nothing left to fall back to, so no directory
        // is the right answer.
        if (expected.empty()) {
            EXPECT_FALSE(data_directory().has_value());
        } else {
            EXPECT_EQ(data_directory(), expected + "/.local/share");
        }
    }
    {
        // The byte 0xFF never occurs in UTF-8; the path must come back with it unchanged.
        ScopedVariable raw("HOME", "/home/\xFF");
        EXPECT_EQ(home_folder(), "/home/\xFF");
    }
}

TEST(DataDirectory, CreatesMissingParents) {
    char pattern[] = "/tmp/cinderwick-dd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    // Neither "a" nor "b" exists yet, so the call below has to create three levels.
    const std::string folder = configuration_folder(base + "/a/b");
    EXPECT_EQ(folder, base + "/a/b/Cinderwick");
    EXPECT_TRUE(create_folder_with_parents(folder).has_value());
    EXPECT_TRUE(create_folder_with_parents(folder).has_value());  // existing is fine
    struct stat info{};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(approved_folders_file(folder), folder + "/approved-roots.json");

    // A file in the way is a failure with the system's text.
    const std::string blocked = base + "/file";
    ::close(::open(blocked.c_str(), O_CREAT | O_WRONLY, 0600));
    // The parent is a regular file, so creating a folder in it fails with ENOTDIR, which is error
    // 20.
    const auto failed = create_folder_with_parents(blocked + "/Cinderwick");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace cinderwick
