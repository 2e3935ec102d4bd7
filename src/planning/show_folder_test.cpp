/*
 * Checks the season folder rule on plain strings and the decision for a whole batch against a
 * temporary library. The videos in the plans are never created: resolve_show_folder looks up only
 * the library roots on disk and works on the sources as paths.
 */
#include "planning/show_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace cinderwick {
namespace {

TEST(ShowFolderOf, SeasonAndSpecialsFoldersLeadToTheirParent) {
    // The no-break space case is split into two literals because a hex escape takes in every hex
    // digit that follows, so "\xA02" would be read as one escape.
    const std::pair<std::string, std::string> cases[] = {
        {"/tv/Show/Season 1", "/tv/Show"},
        {"/tv/Show/season01", "/tv/Show"},
        {"/tv/Show/SEASON 12", "/tv/Show"},
        {"/tv/Show/Season  7 ", "/tv/Show"},
        {"/tv/Show/Season\xC2\xA0"
         "2\xE3\x80\x80",
         "/tv/Show"},  // no-break and ideographic spaces
        {"/tv/Show/Specials", "/tv/Show"},
        {"/tv/Show/Season 1 (2019)", "/tv/Show/Season 1 (2019)"},
        {"/tv/Show/Season", "/tv/Show/Season"},
        {"/tv/Show/Season ", "/tv/Show/Season "},
        {"/tv/Show/Staffel 1", "/tv/Show/Staffel 1"},
        {"/tv/Show/Series 2", "/tv/Show/Series 2"},
        {"/tv/Show/Season \xFF", "/tv/Show/Season \xFF"},
        {"/tv/Show", "/tv/Show"},
        {"/", "/"},
    };
    for (const auto& [folder, show] : cases) EXPECT_EQ(show_folder_of(folder), show) << folder;
}

class ResolveShowFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/cinderwick-show-XXXXXX";
        base_ = ::mkdtemp(pattern);
        library_ = base_ + "/library";
        std::filesystem::create_directories(library_);
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    // Only the source matters to these tests. The fields after the size keep their default values.
    static PlannedRename entry(const std::string& source) {
        return PlannedRename{"id", source, source + ".new", {}, 1};
    }

    std::string base_;
    std::string library_;
};

TEST_F(ResolveShowFolder, OneShowAcrossSeasons) {
    const auto show = resolve_show_folder(
        {library_}, {entry(library_ + "/Show/Season 1/a.mkv"), entry(library_ + "/Show/Season 2/b.mkv"),
                     entry(library_ + "/Show/Specials/c.mkv")});
    EXPECT_FALSE(show.reason.has_value());
    EXPECT_EQ(show.path, library_ + "/Show");
}

TEST_F(ResolveShowFolder, NoSingleShow) {
    const std::string no_single(kNoSingleShowFolder);
    // In order: two different shows, a video directly in the root, a folder that is not a season
    // and so stands for itself against /Show, and a source outside the library.
    const std::vector<std::vector<PlannedRename>> plans = {
        {entry(library_ + "/Show/Season 1/a.mkv"), entry(library_ + "/Other Show/Season 1/b.mkv")},
        {entry(library_ + "/a.mkv")},
        {entry(library_ + "/Show/Extras/a.mkv"), entry(library_ + "/Show/Season 3/b.mkv")},
        {entry(base_ + "/elsewhere/Show/a.mkv")},
    };
    for (const auto& plan : plans) {
        const auto show = resolve_show_folder({library_}, plan);
        EXPECT_EQ(show.reason, no_single) << plan.front().source;
    }
}

TEST_F(ResolveShowFolder, UnavailableRootOrEmptyPlan) {
    // The missing root decides the result although the source lies in a library that exists,
    // because roots are resolved before the plan is read.
    EXPECT_EQ(resolve_show_folder({base_ + "/missing"}, {entry(library_ + "/Show/a.mkv")}).reason,
              "The media library is unavailable.");
    EXPECT_EQ(resolve_show_folder({library_}, {}).reason, "No show folder was resolved.");
}

}  // namespace
}  // namespace cinderwick
