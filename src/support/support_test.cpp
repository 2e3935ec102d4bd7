// Tests of the small shared helpers: UTF-8, byte paths, UUIDs, OS error text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "support/byte_path.h"
#include "support/os_error.h"
#include "support/platform.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace cinderwick {
namespace {

// Each row runs both functions on the same bytes: valid text must come back unchanged, and invalid
// text with one U+FFFD for each maximal invalid part. C0 AF gives two, because C0 cannot lead a
// sequence and AF cannot stand alone. E2 82 before "a" gives one, because the two bytes are a
// proper start of a three-byte sequence.
TEST(Utf8, ValidityAndLossyReplacement) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82"
         "a",
         false,
         "\xEF\xBF\xBD"
         "a"},                                                                            // truncated: one replacement
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
    }
}

// The text holds one code point of each encoded length, one to four bytes, and then U+10FFFF, the
// highest there is. Encoding the decoded values must give back the same bytes.
TEST(Utf8, DecodesAndEncodesEveryLength) {
    const std::string text = "a\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    const std::vector<char32_t> codes = decode_utf8(text);
    EXPECT_EQ(codes, (std::vector<char32_t>{U'a', 0xE9, 0x2192, 0x1F600, 0x10FFFF}));
    std::string encoded;
    for (const char32_t code : codes) append_utf8(encoded, code);
    EXPECT_EQ(encoded, text);
}

TEST(SystemCalls, FindTheExecutableAndTheMainThread) {
    const auto path = executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->starts_with("/")) << *path;
    // Holds only while the test binary is named support_test.
    EXPECT_TRUE(path->ends_with("/support_test")) << *path;
    EXPECT_TRUE(on_main_thread());
    // Starts as true so that the last check fails if the thread does not assign it.
    bool elsewhere = true;
    // join() ends the thread before the value is read, so a plain bool is enough.
    std::thread([&] { elsewhere = on_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

// The C library's realpath serves as the reference: for each path, real_path must give the same
// text or the same errno value.
TEST(SystemCalls, RealPathResolvesAsRealpathDoes) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array; afterwards
    // it holds the name of the new folder.
    char pattern[] = "/tmp/cinderwick-real-path-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string at = pattern;
    std::filesystem::create_directories(at + "/dir/sub");
    std::ofstream(at + "/file").put('x');
    // Covers an absolute and a relative target, a link to a link, a missing target, two links that
    // form a loop, a parent folder with a trailing slash, and a link to a file.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"abs", at + "/dir"}, {"rel", "dir/sub"}, {"chain", "rel"}, {"dangling", "missing"},
        {"loop", "loop2"},    {"loop2", "loop"},  {"up", "../"},    {"to_file", "file"}};
    for (const auto& [name, target] : links) {
        const std::string link = (at + "/").append(name);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    }

    for (const std::string& path :
         {at, at + "/dir/../file", at + "//dir///sub/", at + "/abs/sub/..", at + "/rel", at + "/chain/..", at + "/up/",
          at + "/to_file", at + "/dangling", at + "/loop", at + "/file/", at + "/missing/x", at + "/to_file/x",
          std::string("/"), std::string(".."), std::string("")}) {
        errno = 0;
        char* const expected = ::realpath(path.c_str(), nullptr);
        // Saved at once, because the call to real_path below may change errno.
        const int expected_error = errno;
        const auto resolved = real_path(path.c_str());
        if (expected == nullptr) {
            EXPECT_EQ(resolved, std::unexpected(expected_error)) << path;
        } else {
            EXPECT_EQ(resolved, std::string(expected)) << path;
        }
        // With a null buffer realpath allocates its result, which the caller must free. On failure
        // the pointer is null and free does nothing.
        std::free(expected);
    }
    std::filesystem::remove_all(at);
}

TEST(BytePath, ComponentWiseComparison) {
    EXPECT_TRUE(paths_equal("/a/b", "/a//b/"));
    EXPECT_TRUE(paths_equal("/a/./b", "/a/b"));
    EXPECT_FALSE(paths_equal("/a/b", "a/b"));
    // ".." counts as a component of its own and is not folded away, so this path has three
    // components and "/b" has one.
    EXPECT_FALSE(paths_equal("/a/../b", "/b"));
    // Component order differs from plain text order: "/a/b" < "/a-b" as text
    // would put '-' (0x2D) before '/' (0x2F).
    EXPECT_LT(compare_paths("/a/b", "/a-b"), 0);
    EXPECT_LT(compare_paths("/a", "/a/b"), 0);
    EXPECT_GT(compare_paths("/b", "/a/z"), 0);

    EXPECT_TRUE(path_starts_with("/a/b/c", "/a/b"));
    EXPECT_TRUE(path_starts_with("/a/b", "/a/b/"));
    // Prefixes match by whole components: "/a/b" is the start of the text "/a/bc", but "bc" is a
    // different name from "b".
    EXPECT_FALSE(path_starts_with("/a/bc", "/a/b"));
    EXPECT_TRUE(path_starts_with("/a", "/"));

    EXPECT_TRUE(has_dot_component("/a/../b"));
    EXPECT_TRUE(has_dot_component("/a/."));
    // A name that merely begins with dots is an ordinary name.
    EXPECT_FALSE(has_dot_component("/a/..b/.c"));
}

// compare_paths skips the bytes two paths share; it must order exactly as
// comparing their component lists does, whatever separators and dots occur.
TEST(BytePath, ComparisonAgreesWithComponentLists) {
    // Orders absolute paths before relative ones, then compares the lists name by name. It returns
    // exactly -1, 0 or 1 and the checks below use ASSERT_EQ, so compare_paths must return these
    // values too, not just the right sign.
    const auto reference = [](std::string_view a, std::string_view b) {
        const PathComponents left = path_components(a), right = path_components(b);
        if (left.absolute != right.absolute) return left.absolute ? -1 : 1;
        if (left.names == right.names) return 0;
        return left.names < right.names ? -1 : 1;
    };
    // The fixed seed repeats the same paths in every run, so a failing pair can be reproduced.
    std::mt19937 random(5);
    // The slash appears twice among six characters, so about a third of each path is separators
    // and runs such as "//" and "/./" come up often.
    const std::string alphabet = "/./a-b";
    const auto random_path = [&] {
        // The length runs from 0 to 20, so empty paths are compared as well.
        std::string path(random() % 21, ' ');
        for (char& c : path) c = alphabet[random() % alphabet.size()];
        return path;
    };
    for (int round = 0; round < 200'000; ++round) {
        const std::string a = random_path();
        // Odd rounds start b with a random piece of a, from nothing up to the whole of it.
        // Independent random paths would seldom share a long beginning, which is the part
        // compare_paths skips.
        const std::string b = round % 2 == 0 ? random_path() : a.substr(0, random() % (a.size() + 1)) + random_path();
        ASSERT_EQ(compare_paths(a, b), reference(a, b)) << '"' << a << "\" vs \"" << b << '"';
        ASSERT_EQ(compare_paths(b, a), reference(b, a)) << '"' << b << "\" vs \"" << a << '"';
    }
}

TEST(BytePath, JoinParentAndFinalComponent) {
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("/", "b"), "/b");
    EXPECT_EQ(parent_path("/a/b"), "/a");
    EXPECT_EQ(parent_path("/a/b/"), "/a");
    EXPECT_EQ(parent_path("/a"), "/");
    EXPECT_EQ(parent_path("/"), "");
    EXPECT_EQ(parent_path("name"), "");
    EXPECT_EQ(final_component("/a/b.mkv"), "b.mkv");
    EXPECT_EQ(final_component("/a/b/"), "b");
    EXPECT_EQ(final_component("/"), "");
}

// Folders are compared by whole components, so "Season 1" and "Season 10" meet in "/tv/Show"
// although one text begins with the other. Files with nothing else in common still share the root
// when both are absolute.
TEST(BytePath, CommonFolderIsTheDeepestHoldingEveryFile) {
    struct Case {
        std::vector<std::string_view> files;
        std::string folder;
    };
    const Case cases[] = {
        {{"/tv/Show/Season 1/a.mkv", "/tv/Show/Season 1/b.mkv"}, "/tv/Show/Season 1"},
        // One folder keeps its spelling, as parent_path() gives it.
        {{"/tv//Show/a.mkv", "/tv/Show/b.mkv"}, "/tv//Show"},
        {{"/tv/Show/Season 2/a.mkv", "/tv/Show/Season 6/b.mkv", "/tv/Show/Season 4/c.mkv"}, "/tv/Show"},
        {{"/tv/Show/Season 1/a.mkv", "/tv/Show/Season 1/Extras/b.mkv"}, "/tv/Show/Season 1"},
        {{"/tv/Show/Season 1/a.mkv", "/tv/Show/Season 10/b.mkv"}, "/tv/Show"},
        {{"/lib/one/Show/a.mkv", "/media/two/Show/b.mkv"}, "/"},
        {{"/a.mkv"}, "/"},
        {{"a.mkv"}, ""},
        {{"/tv/a.mkv", "tv/b.mkv"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(common_folder(c.files), c.folder) << c.files.size() << " files";
}

TEST(Uuid, VersionFourLowerCaseAndFresh) {
    // The third group must begin with the version digit 4. The fourth begins with 8, 9, a or b,
    // the four digits whose top bits are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = random_uuid();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so 64 entries mean that no identifier was repeated.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(OsError, SystemTextWithCode) {
    // The number in the text is the errno value itself, 2 for ENOENT and 28 for ENOSPC on Linux
    // and macOS alike.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace cinderwick
