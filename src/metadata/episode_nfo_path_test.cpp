/*
 * Pins how the NFO path is derived from a video path, and the fallback name for bytes that are not
 * valid text.
 */
#include "metadata/episode_nfo_path.h"

#include <gtest/gtest.h>

namespace cinderwick {
namespace {

struct NfoCase {
    std::string video;
    std::string nfo;
};

class EpisodeNfoPathTest : public ::testing::TestWithParam<NfoCase> {};

TEST_P(EpisodeNfoPathTest, ReplacesTheExtension) { EXPECT_EQ(episode_nfo_path(GetParam().video), GetParam().nfo); }

// In "..twice" the last dot is at position 1, so the stem is "." and the result "..nfo". The
// "Show.2024" case shows that a dot in a folder name is ignored.
INSTANTIATE_TEST_SUITE_P(Names, EpisodeNfoPathTest,
                         ::testing::Values(NfoCase{"/tv/Show/Show - S01E02.mkv", "/tv/Show/Show - S01E02.nfo"},
                                           NfoCase{"/tv/Show/Show.S01E02.720p.mp4", "/tv/Show/Show.S01E02.720p.nfo"},
                                           NfoCase{"/tv/Show/episode", "/tv/Show/episode.nfo"},
                                           NfoCase{"/tv/Show/.hidden", "/tv/Show/.hidden.nfo"},
                                           NfoCase{"/tv/Show/..twice", "/tv/Show/..nfo"},
                                           NfoCase{"/tv/Show/trailing.", "/tv/Show/trailing.nfo"},
                                           NfoCase{"/tv/Show.2024/episode", "/tv/Show.2024/episode.nfo"}));

TEST(EpisodeNfoDisplayNameTest, IsTheFileNameWhenItIsValidText) {
    EXPECT_EQ(episode_nfo_display_name("/tv/Show/Café - S01E02.nfo"), "Café - S01E02.nfo");
    // The byte E9 opens a three-byte UTF-8 sequence, but a dot follows, so the name is invalid.
    EXPECT_EQ(episode_nfo_display_name("/tv/Show/Caf\xe9.nfo"), "episode.nfo");
}

}  // namespace
}  // namespace cinderwick
