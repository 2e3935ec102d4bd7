/*
 * Checks name_difference and shortened_text by turning the byte ranges they report back into
 * readable text. The table cases compare two names, bracket the reported ranges of each through
 * marked and match the result against the expected spelling. The ShortenedText tests hand a text
 * and its ranges in together, then check that the text stays whole or is cut around those ranges,
 * and that the ranges still fit what comes back.
 */
#include "native_ui/name_difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cinderwick {
namespace {

// `name` with each changed part in brackets.
std::string marked(const std::string& name, const ChangedParts& parts) {
    std::string text;
    std::size_t at = 0;
    // Parts must be in ascending order and must not overlap, because part.from - at is unsigned
    // and would wrap. For "a.b.mkv" with the part {1, 2} this adds "a" and "[.]", and the tail
    // from offset 2 gives "a[.]b.mkv".
    for (const ChangedPart& part : parts) {
        text += name.substr(at, part.from - at) + "[" + name.substr(part.from, part.to - part.from) + "]";
        at = part.to;
    }
    return text + name.substr(at);
}

// The marked strings state text and ranges at once: "Show [S01E04].mkv" stands for the single part
// {5, 11}. A string equal to its name expects no parts.
struct DifferenceCase {
    const char* current;
    const char* next;
    const char* current_marked;
    const char* next_marked;
};

class NameDifferences : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(NameDifferences, MarkTheWordsThatDiffer) {
    const NameDifference difference = name_difference(GetParam().current, GetParam().next);
    EXPECT_EQ(marked(GetParam().current, difference.current), GetParam().current_marked);
    EXPECT_EQ(marked(GetParam().next, difference.next), GetParam().next_marked);
}

// In the "[[HDTV]]" case the inner brackets belong to the name and the outer pair comes from
// marked. The accented pair shares its first UTF-8 byte, yet the whole word is expected, so no
// part may begin inside a character.
INSTANTIATE_TEST_SUITE_P(Names, NameDifferences,
                         ::testing::Values(
                             // A release name: what goes away is marked, the code that stays is not.
                             DifferenceCase{"northwind.station.s01e04.1080p.web.h264-grp.mkv",
                                            "Northwind Station - S01E04 - Ghosts of the Inner Belt.mkv",
                                            "northwind.station.s01e04.[1080p.web.h264-grp].mkv",
                                            "Northwind Station - S01E04 - [Ghosts of the Inner Belt].mkv"},
                             // A wrong episode stands out in both names.
                             DifferenceCase{"Show S01E04.mkv", "Show S01E05.mkv", "Show [S01E04].mkv",
                                            "Show [S01E05].mkv"},
                             DifferenceCase{"Show - 1x03 - Salt [HDTV].mkv", "Show - S01E03 - Salt.mkv",
                                            "Show - [1x03] - Salt [[HDTV]].mkv", "Show - [S01E03] - Salt.mkv"},
                             // Only letter case or separators: the characters that differ.
                             DifferenceCase{"show.mkv", "Show.mkv", "[s]how.mkv", "[S]how.mkv"},
                             DifferenceCase{"a.b.mkv", "a b.mkv", "a[.]b.mkv", "a[ ]b.mkv"},
                             DifferenceCase{"caf\u00e9.mkv", "caf\u00e8.mkv", "[caf\u00e9].mkv", "[caf\u00e8].mkv"},
                             DifferenceCase{"same.mkv", "same.mkv", "same.mkv", "same.mkv"}));

TEST(ShortenedText, KeepsNamesUpToTheLimitWhole) {
    const std::string name(250, 'x');
    // The ranges are passed in to be updated in place, so an uncut text must also leave them as
    // they were.
    ChangedParts kept{{10, 20}};
    EXPECT_EQ(shortened_text(name, kept), name);
    EXPECT_EQ(kept, (ChangedParts{{10, 20}}));
}

TEST(ShortenedText, KeepsWhatDiffersTheEpisodeCodeAndTheExtension) {
    const std::string shared_start(300, 'a');
    const std::string shared_end(300, 'z');
    const std::string text = shared_start + ".S02E07." + shared_start + "-CHANGED-" + shared_end + ".mkv";
    // 300 + 8 + 300 bytes come first, so the part starts as {608, 617} in a text of 921 bytes.
    const std::size_t changed_at = text.find("-CHANGED-");
    ChangedParts kept{{changed_at, changed_at + 9}};
    const std::string shown = shortened_text(text, kept);
    EXPECT_LE(shown.size(), kLongestWholeText + 6);  // three ellipses of three bytes each
    EXPECT_NE(shown.find("S02E07"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(std::string(4, 'z') + ".mkv")) << shown;
    // Stops the test here if the part was lost or split, since the next check reads kept[0].
    ASSERT_EQ(kept.size(), 1u);
    // The offsets now count from the start of the shortened text, no longer from the start of the
    // long one.
    EXPECT_EQ(shown.substr(kept[0].from, kept[0].to - kept[0].from), "-CHANGED-") << shown;
    EXPECT_TRUE(shown.starts_with("aaaa")) << shown;
    EXPECT_NE(shown.find("\u2026"), std::string::npos);
}

}  // namespace
}  // namespace cinderwick
