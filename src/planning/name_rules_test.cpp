/*
 * Holds the file name and source path rules to two tables of cases, and tries source resolution on
 * real folders and symbolic links. In both tables one field decides which way a case must go: a
 * missing reason, or a non-empty component list, means the input must be accepted, and otherwise
 * the refusal text must match. Messages are compared in full, so rewording one in the rules breaks
 * these tests. The on-disk tests share a fixture that builds a fresh tree for each test, with one
 * folder acting as the approved one and a sibling lying outside it.
 */
#include "planning/name_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::make_folders;
using testing::TemporaryFolder;
using testing::write_file;

constexpr const char* kLength = "The filename length is invalid.";
constexpr const char* kTrailing = "Filenames cannot end in a dot or space.";
constexpr const char* kReserved = "The filename contains an operating-system-reserved character.";

struct NameCase {
    const char* name;
    std::string file_name;
    std::optional<std::string> reason;  // nothing: accepted
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class FileNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameRule, AcceptsOrGivesTheReason) {
    const auto result = validate_file_name(GetParam().file_name);
    if (GetParam().reason) {
        // Fatal on purpose: error() may only be read when the result holds no value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *GetParam().reason);
    } else {
        // The streamed text is evaluated only when the expectation fails, so error() is not
        // touched on an accepted name.
        EXPECT_TRUE(result.has_value()) << result.error();
    }
}

// Builds names whose byte count and character count differ, which std::string(n, c) cannot do for
// a multi-byte character.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// The limit counts bytes: 251 + 4 = 255 passes, 252 + 4 = 256 does not, and 100 euro signs fail
// because they take 300 bytes. "." and ".." must give the length message although they also end in
// a dot, so that check has to win over the trailing one. The NUL case passes its length, 7,
// because a plain literal would end after the "a". Case names become test names, so they keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameRule,
    ::testing::Values(NameCase{"plain", "Show - S01E01.mkv", std::nullopt},
                      NameCase{"hidden", ".hidden.mkv", std::nullopt},
                      NameCase{"leading_space", " a.mkv", std::nullopt},
                      NameCase{"exactly_255_bytes", std::string(251, 'a') + ".mkv", std::nullopt},
                      NameCase{"unicode", "Épisode ünicode ✓.mkv", std::nullopt}, NameCase{"empty", "", kLength},
                      NameCase{"dot", ".", kLength}, NameCase{"dot_dot", "..", kLength},
                      NameCase{"256_bytes", std::string(252, 'a') + ".mkv", kLength},
                      NameCase{"100_three_byte_characters", repeat("€", 100), kLength},
                      NameCase{"trailing_dot", "Episode 1.", kTrailing},
                      NameCase{"trailing_space", "Episode 1.mkv ", kTrailing}, NameCase{"tab", "a\tb.mkv", kReserved},
                      NameCase{"colon", "a:b.mkv", kReserved}, NameCase{"question_mark", "a?.mkv", kReserved},
                      NameCase{"slash", "a/b.mkv", kReserved}, NameCase{"backslash", "a\\b.mkv", kReserved},
                      NameCase{"delete", "a\x7F.mkv", kReserved}, NameCase{"c1_control", "a\xC2\x85.mkv", kReserved},
                      NameCase{"nul", std::string("a\0b.mkv", 7), kReserved}),
    [](const auto& test) { return std::string(test.param.name); });

struct SourceCase {
    const char* name;
    std::string source_path;
    std::vector<std::string> components;  // empty: `message` expected
    std::string message;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class RelativeSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RelativeSource, SplitsOrRefuses) {
    const auto result = split_relative_source(GetParam().source_path);
    // An empty list stands for refusal, so this table cannot express a path that is accepted with
    // no components.
    if (GetParam().components.empty()) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), GetParam().message);
    } else {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, GetParam().components);
    }
}

constexpr const char* kTraversal = "Absolute paths and parent traversal are not allowed.";

// Empty parts, an inner "." and a trailing slash vanish, so "Show//Season 1/./a.mkv/" gives three
// components, while a leading "./" is refused. The last two cases fix the order of checks: the
// leftmost bad component picks the message, UTF-8 for "\xFF/../a.mkv" and traversal for "../\xFF".
INSTANTIATE_TEST_SUITE_P(
    Paths, RelativeSource,
    ::testing::Values(SourceCase{"backslash", "Season 1\\a.mkv", {"Season 1", "a.mkv"}, ""},
                      SourceCase{"collapsed", "Show//Season 1/./a.mkv/", {"Show", "Season 1", "a.mkv"}, ""},
                      SourceCase{"exactly_4096_bytes", std::string(4096, 'a'), {std::string(4096, 'a')}, ""},
                      SourceCase{"empty", "", {}, "The relative source path is invalid."},
                      SourceCase{"4097_bytes", std::string(4097, 'a'), {}, "The relative source path is invalid."},
                      SourceCase{"parent", "../a.mkv", {}, kTraversal},
                      SourceCase{"inner_parent", "Show/../a.mkv", {}, kTraversal},
                      SourceCase{"absolute", "/a.mkv", {}, kTraversal},
                      SourceCase{"absolute_by_backslash", "\\a.mkv", {}, kTraversal},
                      SourceCase{"leading_current_folder", "./a.mkv", {}, kTraversal},
                      SourceCase{"invalid_utf8_first", "\xFF/../a.mkv", {}, "The source path is not valid UTF-8."},
                      SourceCase{"traversal_first", "../\xFF", {}, kTraversal}),
    [](const auto& test) { return std::string(test.param.name); });

class SourceInRoot : public ::testing::Test {
protected:
    // A relative link target is resolved from the folder holding the link. From show,
    // "../elsewhere/b.mkv" therefore leads out of the approved folder, although the link's own
    // name lies inside it.
    SourceInRoot() {
        make_folders(at("show/Season 1"));
        make_folders(at("elsewhere"));
        write_file(at("show/Season 1/a.mkv"), "video");
        write_file(at("elsewhere/b.mkv"), "video");
        link("Season 1/a.mkv", "show/inside.mkv");
        link("../elsewhere/b.mkv", "show/outside.mkv");
        link("Season 1", "show/folder.mkv");
    }
    std::string at(const std::string& relative) const { return temporary.at(relative); }
    // A separate void function because ASSERT_EQ returns from the function it stands in and cannot
    // be used in a constructor.
    void link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0);
    }

    // As a member it is ready before the constructor body runs, which calls at() straight away.
    TemporaryFolder temporary;
};

TEST_F(SourceInRoot, ResolvesInsideAndRefusesTheRest) {
    struct Case {
        std::string candidate;
        std::string result;
    };
    const std::string folder = at("show");
    // Each result is either the resolved path or the refusal text. folder.mkv stays inside the
    // approved folder but leads to a directory, so it passes containment and still fails as not
    // being a regular file.
    const Case cases[] = {
        {at("show/Season 1/a.mkv"), at("show/Season 1/a.mkv")},
        {at("show/inside.mkv"), at("show/Season 1/a.mkv")},
        {at("show/outside.mkv"), "The source resolves outside the approved folder."},
        {at("show/folder.mkv"), "Only regular files inside the approved folder can be renamed."},
        {at("show/missing.mkv"),
         "Could not access " + at("show/missing.mkv") + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        const auto result = resolve_source_in_root(folder, c.candidate);
        EXPECT_EQ(result ? result->path : result.error(), c.result);
    }
    // The candidate exists here, so the message must blame the approved folder and not the file.
    EXPECT_EQ(resolve_source_in_root(at("gone"), at("show/Season 1/a.mkv")).error(),
              "Could not access the approved folder: No such file or directory (os error 2)");
}

// Links are followed, so inside.mkv equals its target. A missing file is not even the same as
// itself, because there is no device and inode to compare.
TEST_F(SourceInRoot, SameFileMeansTheSameDeviceAndInode) {
    EXPECT_TRUE(names_same_file(at("show//Season 1/./a.mkv"), at("show/Season 1/a.mkv")));
    EXPECT_TRUE(names_same_file(at("show/inside.mkv"), at("show/Season 1/a.mkv")));
    EXPECT_FALSE(names_same_file(at("show/outside.mkv"), at("show/Season 1/a.mkv")));
    EXPECT_FALSE(names_same_file(at("show/missing.mkv"), at("show/missing.mkv")));
}

}  // namespace
}  // namespace cinderwick
