/*
 * Tests loading and saving against real files in a temporary folder. The cases cover the exact
 * bytes written, the tolerance for unknown keys and missing flags, the wording and position of
 * each parse fault, and what is left on disk after a failed save. Since whole messages and whole
 * files are compared, a change to wording, indentation or key order shows up here. update_grants
 * and its lock are not exercised.
 */
#include "approved_folders/grant_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::folder_entries;
using testing::TemporaryFolder;

class GrantStore : public ::testing::Test {
protected:
    TemporaryFolder home;
    // Initialized from home, so it must stay declared after it. The two folders in the path do not
    // exist at the start; a test creates them itself or lets save_grants do so.
    std::string file = home.at("config/Cinderwick/approved-roots.json");
};

TEST_F(GrantStore, AbsentFileLoadsEmptyAndSaveCreatesTheFolder) {
    auto loaded = load_grants(file);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
    EXPECT_FALSE(testing::exists(home.at("config")));  // loading creates nothing

    ASSERT_TRUE(save_grants(file, {}).has_value());
    // An empty list stays on one line even in the pretty form, and no newline follows the last
    // brace.
    EXPECT_EQ(testing::read_file(file), "{\n  \"roots\": []\n}");
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits but keeps set-user-ID, set-group-ID and sticky, so those
    // must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // With no grants there is no target to remember, and a direct save_grants takes no lock, so
    // the grants file is the sole entry.
    EXPECT_EQ(folder_entries(home.at("config/Cinderwick")), std::vector<std::string>{"approved-roots.json"});
}

TEST_F(GrantStore, WritesThePrettyFormByteForByteAndReadsItBack) {
    // The values cover a quote, a backslash, a tab and a two-byte UTF-8 letter. The escape \xA9
    // ends before the "r" because that is not a hexadecimal digit.
    const std::vector<RootGrant> grants = {
        {"0f8e4c7a-1b2d-4e3f-8a9b-0c1d2e3f4a5b", "Show \"One\"", "/media/tv/Show One", true},
        {"id-2", "S\xC3\xA9rie", "/media/a\\b\tc", false},
    };
    ASSERT_TRUE(save_grants(file, grants).has_value());
    EXPECT_EQ(testing::read_file(file),
              "{\n"
              "  \"roots\": [\n"
              "    {\n"
              "      \"id\": \"0f8e4c7a-1b2d-4e3f-8a9b-0c1d2e3f4a5b\",\n"
              "      \"label\": \"Show \\\"One\\\"\",\n"
              "      \"path\": \"/media/tv/Show One\",\n"
              "      \"library\": true\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"id-2\",\n"
              "      \"label\": \"S\xC3\xA9rie\",\n"
              "      \"path\": \"/media/a\\\\b\\tc\",\n"
              "      \"library\": false\n"
              "    }\n"
              "  ]\n"
              "}");
    // Compares through RootGrant's defaulted equality, so a field added to the struct is checked
    // here too.
    EXPECT_EQ(load_grants(file), grants);
}

TEST_F(GrantStore, ReadingDefaultsIgnoresUnknownKeysAndAllowsWhitespace) {
    testing::make_folders(home.at("config/Cinderwick"));
    // The keys come in another order than the writer uses, and library is missing. "note" appears
    // twice with different types, which passes because duplicates are tracked for known names
    // alone.
    testing::write_file(file,
                        " \n{\"extra\":[1,{\"x\":null}],\"roots\":[{\"path\":\"/p\",\"label\":\"L\",\"id\":\"a\","
                        "\"note\":\"dropped\",\"note\":2}]}\r\n\t");
    auto loaded = load_grants(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, (std::vector<RootGrant>{{"a", "L", "/p", false}}));

    // The next save drops the unknown keys and writes the default flag.
    ASSERT_TRUE(save_grants(file, *loaded).has_value());
    EXPECT_EQ(testing::read_file(file),
              "{\n  \"roots\": [\n    {\n      \"id\": \"a\",\n      \"label\": \"L\",\n"
              "      \"path\": \"/p\",\n      \"library\": false\n    }\n  ]\n}");
}

// One malformed file and the reader's message for it, without the prefix that load_grants puts in
// front.
struct InvalidDocument {
    const char* content;
    const char* fault;
};

// Takes the folder and path from GrantStore and adds the parameter, so each document runs in a
// fresh temporary folder.
class GrantStoreInvalid : public GrantStore, public ::testing::WithParamInterface<InvalidDocument> {};

TEST_P(GrantStoreInvalid, IsReportedWithTheReadersPosition) {
    testing::make_folders(home.at("config/Cinderwick"));
    testing::write_file(file, GetParam().content);
    auto loaded = load_grants(file);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), std::string("Approved folder configuration is invalid: ") + GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GrantStoreInvalid,
    ::testing::Values(
        InvalidDocument{"", "EOF while parsing a value at line 1 column 0"},
        InvalidDocument{"  \n ", "EOF while parsing a value at line 2 column 1"},
        InvalidDocument{"{}", "missing field `roots` at line 1 column 2"},
        InvalidDocument{"[]", "invalid type: sequence, expected struct GrantFile at line 1 column 0"},
        InvalidDocument{"{\"roots\":[]} x", "trailing characters at line 1 column 14"},
        InvalidDocument{"{\"roots\":[],\"roots\":[]}", "duplicate field `roots` at line 1 column 19"},
        InvalidDocument{"{\"roots\":{}}", "invalid type: map, expected a sequence at line 1 column 9"},
        InvalidDocument{"{\"roots\":[1]}", "invalid type: integer `1`, expected struct RootGrant at line 1 column 11"},
        InvalidDocument{"{\"roots\":[{\"id\":\"a\",\"label\":\"b\"}]}", "missing field `path` at line 1 column 32"},
        InvalidDocument{"{\"roots\":[{\"id\":7,\"label\":\"b\",\"path\":\"/p\"}]}",
                        "invalid type: integer `7`, expected a string at line 1 column 17"},
        InvalidDocument{"{\"roots\":[{\"id\":\"a\",\"label\":\"b\",\"path\":false}]}",
                        "invalid type: boolean `false`, expected path string at line 1 column 44"},
        InvalidDocument{"{\"roots\":[{\"id\":\"a\",\"label\":\"b\",\"path\":\"/p\",\"library\":\"yes\"}]}",
                        "invalid type: string \"yes\", expected a boolean at line 1 column 59"},
        InvalidDocument{"{\"roots\":[{\"id\":\"a\",\"id\":\"b\",\"label\":\"b\",\"path\":\"/p\"}]}",
                        "duplicate field `id` at line 1 column 24"}));

TEST_F(GrantStore, UnreadableFileIsAFailure) {
    testing::make_folders(file);  // a folder where the file should be: stat works, reading does not
    auto loaded = load_grants(file);
    ASSERT_FALSE(loaded.has_value());
    // Error 21 is EISDIR on Linux, so this expectation is tied to that platform's numbers and
    // texts.
    EXPECT_EQ(loaded.error(), "Could not read approved folders: Is a directory (os error 21)");
}

TEST_F(GrantStore, SaveFailuresLeaveTheOldFileAndNoTemporaryFile) {
    // The listing below expects no targets folder, which relies on /a not being a real folder on
    // the test machine; otherwise the save would remember it.
    const std::vector<RootGrant> old_grants = {{"a", "A", "/a", false}};
    ASSERT_TRUE(save_grants(file, old_grants).has_value());
    const std::string old_content = testing::read_file(file);

    // The byte FF cannot occur in UTF-8. The fault is found after the temporary file was created,
    // so this also covers its removal.
    auto invalid_path = save_grants(file, {{"b", "B", "/bad\xFFpath", true}});
    ASSERT_FALSE(invalid_path.has_value());
    EXPECT_EQ(invalid_path.error(), "Could not serialize approved folders: path contains invalid UTF-8 characters");
    EXPECT_EQ(testing::read_file(file), old_content);
    EXPECT_EQ(folder_entries(home.at("config/Cinderwick")), std::vector<std::string>{"approved-roots.json"});

    // None of these contains a file name, so each is refused before a folder is created.
    for (const char* path : {"", "/", "//"}) {
        auto no_parent = save_grants(path, old_grants);
        ASSERT_FALSE(no_parent.has_value()) << path;
        EXPECT_EQ(no_parent.error(), "The companion configuration path is invalid.");
    }

    // An ordinary file stands where a folder is needed, so creating the folders beneath it fails
    // with ENOTDIR, 20 on Linux.
    testing::write_file(home.at("blocker"), "");
    auto blocked = save_grants(home.at("blocker/Cinderwick/approved-roots.json"), old_grants);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), "Could not create the configuration folder: Not a directory (os error 20)");
}

}  // namespace
}  // namespace cinderwick
