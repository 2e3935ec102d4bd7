#include "native_ui/name_difference.h"

#include <gtest/gtest.h>

#include <string>

namespace cinderwick {
namespace {

// The changed parts of both names, each as the text it covers.
std::pair<std::string, std::string> changed_texts(const std::string& current, const std::string& next) {
    const NameDifference difference = name_difference(current, next);
    return {current.substr(difference.current.from, difference.current.to - difference.current.from),
            next.substr(difference.next.from, difference.next.to - difference.next.from)};
}

TEST(NameDifference, IsWhatIsLeftBetweenTheSharedStartAndEnd) {
    using Texts = std::pair<std::string, std::string>;
    EXPECT_EQ(changed_texts("Show S01E04.mkv", "Show S01E05.mkv"), (Texts{"4", "5"}));
    EXPECT_EQ(changed_texts("show.s01e04.1080p.mkv", "Show - S01E04 - Pilot.mkv"),
              (Texts{"show.s01e04.1080p", "Show - S01E04 - Pilot"}));
    EXPECT_EQ(changed_texts("a.mkv", "a.mkv"), (Texts{"", ""}));
    EXPECT_EQ(changed_texts("aa.mkv", "aaa.mkv"), (Texts{"", "a"}));
    // Characters, not bytes: "é" and "è" share their first byte.
    EXPECT_EQ(changed_texts("caf\u00e9.mkv", "caf\u00e8.mkv"), (Texts{"\u00e9", "\u00e8"}));
}

TEST(ShortenedText, KeepsNamesUpToTheLimitWhole) {
    const std::string name(250, 'x');
    ChangedPart kept{10, 20};
    EXPECT_EQ(shortened_text(name, kept), name);
    EXPECT_EQ(kept, (ChangedPart{10, 20}));
}

TEST(ShortenedText, KeepsWhatDiffersTheEpisodeCodeAndTheExtension) {
    const std::string shared_start(300, 'a');
    const std::string shared_end(300, 'z');
    const std::string text = shared_start + ".S02E07." + shared_start + "-CHANGED-" + shared_end + ".mkv";
    const std::size_t changed_at = text.find("-CHANGED-");
    ChangedPart kept{changed_at, changed_at + 9};
    const std::string shown = shortened_text(text, kept);
    EXPECT_LE(shown.size(), kLongestWholeText + 3 * 2);
    EXPECT_NE(shown.find("S02E07"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with(std::string(4, 'z') + ".mkv")) << shown;
    EXPECT_EQ(shown.substr(kept.from, kept.to - kept.from), "-CHANGED-") << shown;
    EXPECT_TRUE(shown.starts_with("aaaa")) << shown;
    EXPECT_NE(shown.find("\u2026"), std::string::npos);
}

}  // namespace
}  // namespace cinderwick
