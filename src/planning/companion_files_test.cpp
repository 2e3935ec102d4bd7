/*
 * Checks which files beside a video follow its rename and which keep their names, first on bare
 * names and then on real files in a temporary folder. The name table runs companion_suffix against
 * one fixed stem. The folder tests write files, build plan entries from what lstat reports, pass
 * the plan to attach_companions and compare the result as a map from old name to new name or
 * reason. The last test feeds entries built the same way to settle_taken_destinations, which
 * judges the videos' own destinations by path.
 */
#include "planning/companion_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "planning/batch_destinations.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::make_folders;
using testing::TemporaryFolder;
using testing::write_file;

struct NameCase {
    const char* name;
    const char* file;
    const char* suffix;  // nullptr: no companion of "Show.S01E01"
};

// GoogleTest finds this by argument-dependent lookup, so a failing parameter is shown by its case
// name.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class CompanionName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompanionName, FollowsTheStemAndASeparator) {
    const NameCase& c = GetParam();
    const auto suffix = companion_suffix(c.file, "Show.S01E01");
    if (c.suffix == nullptr) {
        // The streamed part is evaluated only when the expectation fails, so an empty suffix is
        // never dereferenced.
        EXPECT_FALSE(suffix.has_value()) << *suffix;
    } else {
        EXPECT_EQ(suffix, std::optional<std::string_view>(c.suffix));
    }
}

// The stem is 11 bytes long, so "Show.S01E01." has 12 and falls short of the 13 that a separator
// and one more byte need. "Show.S01E010.srt" fails because "0" follows the stem, and "-notes.txt"
// because a dash needs an image extension at the end. Extensions ignore letter case but the stem
// does not: "-thumb.PNG" fits, "show.s01e01.en.srt" does not.
INSTANTIATE_TEST_SUITE_P(Names, CompanionName,
                         ::testing::Values(NameCase{"Subtitle", "Show.S01E01.en.srt", ".en.srt"},
                                           NameCase{"ForcedSubtitle", "Show.S01E01.eng.forced.srt", ".eng.forced.srt"},
                                           NameCase{"HearingImpaired", "Show.S01E01.en.sdh.srt", ".en.sdh.srt"},
                                           NameCase{"Styled", "Show.S01E01.ass", ".ass"},
                                           NameCase{"Index", "Show.S01E01.idx", ".idx"},
                                           NameCase{"Subpicture", "Show.S01E01.sub", ".sub"},
                                           NameCase{"Thumbnail", "Show.S01E01-thumb.jpg", "-thumb.jpg"},
                                           NameCase{"ThumbnailUpperCase", "Show.S01E01-thumb.PNG", "-thumb.PNG"},
                                           NameCase{"EpisodeNfo", "Show.S01E01.nfo", ".nfo"},
                                           NameCase{"TrickPlay", "Show.S01E01-320-10.bif", "-320-10.bif"},
                                           NameCase{"DigitAfterTheStem", "Show.S01E010.srt", nullptr},
                                           NameCase{"TwoAfterTheStem", "Show.S01E012.srt", nullptr},
                                           NameCase{"DashWithoutAnImage", "Show.S01E01-notes.txt", nullptr},
                                           NameCase{"DotAlone", "Show.S01E01.", nullptr},
                                           NameCase{"AnotherEpisode", "Show.S01E02.en.srt", nullptr},
                                           NameCase{"SharedPrefixOnly", "Show.S01.en.srt", nullptr},
                                           NameCase{"AVideoItself", "Show.S01E01.sample.mkv", nullptr},
                                           NameCase{"AVideoInUpperCase", "Show.S01E01.extended.MP4", nullptr},
                                           NameCase{"ByteCaseMatters", "show.s01e01.en.srt", nullptr}),
                         [](const auto& test) { return std::string(test.param.name); });

// A folder with two videos and what lies beside them.
class CompanionFolder : public ::testing::Test {
protected:
    // One stem begins with another on purpose: a name that starts with "Show.S01E01.extended."
    // fits both videos, and the tests below depend on the longer one winning.
    CompanionFolder() {
        make_folders(folder());
        for (const char* name : {"Show.S01E01.mkv", "Show.S01E01.extended.mkv", "Show.S01E02.mkv"}) {
            write_file(at(name), name);
        }
    }
    std::string folder() const { return temporary.at("Season 1"); }
    std::string at(const std::string& name) const { return folder() + "/" + name; }

    // A planned rename of `from` to `to` in the folder, found as planning
    // finds it.
    PlannedRename planned(const std::string& from, const std::string& to) const {
        // The file must already exist, because its identity and size are read from disk. The check
        // is an EXPECT since GoogleTest's ASSERT macros do not compile in a function that returns
        // a value.
        PlannedRename entry;
        entry.operation_id = from;
        entry.source = at(from);
        entry.destination = at(to);
        struct stat info{};
        EXPECT_EQ(::lstat(entry.source.c_str(), &info), 0);
        entry.source_identity = identity_of(info);
        entry.size_at_planning = static_cast<std::uint64_t>(info.st_size);
        return entry;
    }

    // Each companion's old and new name, and each staying one with why.
    static std::map<std::string, std::string> moves_of(const PlannedRename& entry) {
        // Keyed by the old name, so comparisons do not depend on the order of either list. The
        // "stays: " prefix keeps a reason from passing for a new name.
        std::map<std::string, std::string> moves;
        for (const CompanionFile& companion : entry.companions) {
            moves[companion.source.substr(companion.source.rfind('/') + 1)] =
                companion.destination.substr(companion.destination.rfind('/') + 1);
        }
        for (const StayingCompanion& companion : entry.staying_companions) {
            moves[companion.source.substr(companion.source.rfind('/') + 1)] = "stays: " + companion.reason;
        }
        return moves;
    }

    // Initialised before the constructor's body runs, which already needs it through folder() and
    // at().
    TemporaryFolder temporary;
};

TEST_F(CompanionFolder, ARegularFileNamedAfterTheVideoFollowsItAndNothingElseDoes) {
    for (const char* name : {"Show.S01E01.en.srt", "Show.S01E01-thumb.jpg", "Show.S01E01.extended.en.srt",
                             "Show.S01E010.srt", "Show.S01E02.en.srt", "Show.S01E01.sample.mkv"}) {
        write_file(at(name), name);
    }
    // The name alone would fit with the suffix ".subs"; only being a folder rules it out.
    make_folders(at("Show.S01E01.subs"));
    // The link's name fits as well. It is dropped by its directory entry type or, where the file
    // system reports none, by the fstatat that does not follow links.
    ASSERT_EQ(::symlink("Show.S01E01.en.srt", at("Show.S01E01.de.srt").c_str()), 0);

    std::vector<PlannedRename> plan = {planned("Show.S01E01.mkv", "Show - S01E01 - Pilot.mkv")};
    attach_companions(plan);
    // The longest stem wins: the extended cut's subtitle stays its own.
    EXPECT_EQ(moves_of(plan[0]),
              (std::map<std::string, std::string>{{"Show.S01E01-thumb.jpg", "Show - S01E01 - Pilot-thumb.jpg"},
                                                  {"Show.S01E01.en.srt", "Show - S01E01 - Pilot.en.srt"}}));
    ASSERT_EQ(plan[0].companions.size(), 2u);
    struct stat info{};
    ASSERT_EQ(::lstat(at("Show.S01E01.en.srt").c_str(), &info), 0);
    // Found by source instead of by position: names are handled in byte order, where "-" sorts
    // before ".", so the thumbnail comes ahead of the subtitle.
    const auto subtitle = std::ranges::find(plan[0].companions, at("Show.S01E01.en.srt"), &CompanionFile::source);
    ASSERT_NE(subtitle, plan[0].companions.end());
    EXPECT_EQ(subtitle->identity, identity_of(info));
    EXPECT_EQ(subtitle->size, static_cast<std::uint64_t>(info.st_size));
}

TEST_F(CompanionFolder, ATakenNewNameStaysUnlessItsFileMovesAway) {
    for (const char* name :
         {"Show.S01E01.en.srt", "Show.S01E01.nfo", "Show.S01E02.en.srt", "Show.S01E02.nfo", "Show.S01E03.nfo"}) {
        write_file(at(name), name);
    }
    // E01 moves onto E02's name, E02 onto E03's: E02's subtitle leaves the
    // name E01's needs, but E03.nfo is nobody's to move.
    std::vector<PlannedRename> plan = {planned("Show.S01E01.mkv", "Show.S01E02.mkv"),
                                       planned("Show.S01E02.mkv", "Show.S01E03.mkv")};
    // E01.nfo is judged first and accepted for now, since E02.nfo, which holds its new name, is
    // itself a candidate to move. E02.nfo then stays because nothing moves E03.nfo away. The
    // repeated pass over the candidates sees that E01.nfo's holder stays and makes it stay too,
    // with the other reason. E03.en.srt does not exist, so both subtitles can move.
    attach_companions(plan);
    EXPECT_EQ(moves_of(plan[0]),
              (std::map<std::string, std::string>{
                  {"Show.S01E01.en.srt", "Show.S01E02.en.srt"},
                  {"Show.S01E01.nfo", "stays: its new name Show.S01E02.nfo is taken by a file that keeps its name"}}));
    EXPECT_EQ(moves_of(plan[1]), (std::map<std::string, std::string>{
                                     {"Show.S01E02.en.srt", "Show.S01E03.en.srt"},
                                     {"Show.S01E02.nfo", "stays: its new name Show.S01E03.nfo is taken"}}));
    const auto subtitle = std::ranges::find(plan[0].companions, at("Show.S01E01.en.srt"), &CompanionFile::source);
    ASSERT_NE(subtitle, plan[0].companions.end());
    // The holder is the file now lying at the new name, which is the second video's only moving
    // companion.
    EXPECT_EQ(subtitle->destination_holder, plan[1].companions[0].identity);
}

TEST_F(CompanionFolder, AnOperationsSourceIsNeverACompanion) {
    write_file(at("Show.S01E01.extended.en.srt"), "subtitle");
    std::vector<PlannedRename> plan = {planned("Show.S01E01.mkv", "A.mkv"),
                                       planned("Show.S01E01.extended.mkv", "A.extended.mkv")};
    attach_companions(plan);
    // The extended cut's video and its subtitle both begin with "Show.S01E01.", yet neither goes
    // to the shorter stem: a video name is never a companion, and the subtitle belongs to the
    // longer stem.
    EXPECT_TRUE(plan[0].companions.empty());
    EXPECT_EQ(moves_of(plan[1]),
              (std::map<std::string, std::string>{{"Show.S01E01.extended.en.srt", "A.extended.en.srt"}}));
}

// Companions take the new stem: a video that keeps its name, changes only
// its extension, or gets a name without a video extension moves none.
TEST_F(CompanionFolder, AVideoWithoutANewStemMovesNoCompanion) {
    for (const char* name : {"Show.S01E01.en.srt", "Show.S01E02.en.srt", "Show.S01E01.extended.en.srt"}) {
        write_file(at(name), name);
    }
    std::vector<PlannedRename> plan = {planned("Show.S01E01.mkv", "Show.S01E01.mkv"),
                                       planned("Show.S01E02.mkv", "Show.S01E02.mp4"),
                                       planned("Show.S01E01.extended.mkv", "Extended cut")};
    attach_companions(plan);
    // The companions are not listed as staying either. Their stems remain known but have no owner,
    // so the files are passed over before any new name is formed.
    for (const PlannedRename& entry : plan) EXPECT_TRUE(moves_of(entry).empty()) << entry.source;
}

// Destinations judged against the whole batch.
TEST_F(CompanionFolder, ADestinationIsFreeOnlyWhenAnotherOperationMovesItsFileAway) {
    write_file(at("Show.S01E03.mkv"), "third");
    // The flag is set by hand because settle_taken_destinations reads only the flag and the paths
    // and never looks at the disk.
    auto taken = [this](const std::string& from, const std::string& to) {
        PlannedRename entry = planned(from, to);
        entry.destination_taken = true;
        return OperationOutcome(std::move(entry));
    };
    // A chain ending on a file outside the batch fails only there.
    std::vector<OperationOutcome> outcomes = {taken("Show.S01E01.mkv", "Show.S01E02.mkv"),
                                              taken("Show.S01E02.mkv", "Show.S01E03.mkv")};
    // Copied beforehand, because the second outcome turns into a failure below and its planned
    // entry is then gone.
    const FileIdentity second = outcomes[1]->source_identity;
    // Sources are collected before anything is refused, so E02 still counts as moving when E01's
    // destination is looked up, although E02's own operation fails.
    settle_taken_destinations(outcomes);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->destination_holder, second);
    ASSERT_FALSE(outcomes[1].has_value());
    // The failure carries the operation's id, which planned() sets to the old name, while the
    // message gives the new name.
    EXPECT_EQ(outcomes[1].error().id, "Show.S01E02.mkv");
    EXPECT_EQ(outcomes[1].error().message, "Show.S01E03.mkv already exists.");

    // A file that keeps its name frees none.
    outcomes = {taken("Show.S01E01.mkv", "Show.S01E02.mkv"), planned("Show.S01E02.mkv", "Show.S01E02.mkv")};
    // The second entry has equal source and destination, so it is not recorded as a source and the
    // first finds no holder. It is not flagged as taken, so it passes through unchanged.
    settle_taken_destinations(outcomes);
    ASSERT_FALSE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0].error().message, "Show.S01E02.mkv already exists.");

    // A swap is free both ways.
    outcomes = {taken("Show.S01E01.mkv", "Show.S01E02.mkv"), taken("Show.S01E02.mkv", "Show.S01E01.mkv")};
    settle_taken_destinations(outcomes);
    // Both must hold a value before the lines below dereference them.
    ASSERT_TRUE(outcomes[0].has_value() && outcomes[1].has_value());
    EXPECT_EQ(outcomes[0]->destination_holder, outcomes[1]->source_identity);
    EXPECT_EQ(outcomes[1]->destination_holder, outcomes[0]->source_identity);
}

}  // namespace
}  // namespace cinderwick
