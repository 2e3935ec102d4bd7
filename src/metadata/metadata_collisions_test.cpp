/*
 * Feeds small rename plans to metadata_collisions and compares the ids and messages it returns.
 * Nothing touches the disk: the videos and the show folder are only paths under "/tv/Show". The
 * cases cover clashes with old and new video names, between two NFOs and with show-level files, as
 * well as near misses that must pass.
 */
#include "metadata/metadata_collisions.h"

#include <gtest/gtest.h>

namespace cinderwick {
namespace {

// Only the presence of the NFO text counts for a collision, not its content, so one fixed string
// serves all entries.
PlannedRename video(const std::string& id, const std::string& from, const std::string& to, bool nfo = true) {
    PlannedRename entry;
    entry.operation_id = id;
    entry.source = "/tv/Show/" + from;
    entry.destination = "/tv/Show/" + to;
    if (nfo) entry.episode_nfo = "<episodedetails/>";
    return entry;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CollisionCase {
    const char* name;
    std::vector<PlannedRename> plan;
    MetadataPlan metadata;
    std::vector<std::pair<std::string, std::string>> failures;  // id, message
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const CollisionCase& c, std::ostream* out) { *out << c.name; }

class MetadataCollisions : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(MetadataCollisions, RefuseWhatWouldLandOnTheBatchItself) {
    const CollisionCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> found;
    for (const OperationFailure& failure : metadata_collisions(c.plan, c.metadata, ShowFolder::at("/tv/Show"))) {
        found.emplace_back(failure.id, failure.message);
    }
    // Compares whole lists, so the order of the failures is checked too.
    EXPECT_EQ(found, c.failures);
}

// The check looks at the artwork's file name only; the URL merely fills the field.
MetadataPlan with_artwork(const std::string& name) {
    MetadataPlan plan;
    plan.artwork.push_back({name, "https://image.example/poster.jpg"});
    return plan;
}

MetadataPlan with_show_nfo() {
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    return plan;
}

const char* const kNfoTaken = "Another file of this batch already uses the NFO name Show S01E01.nfo.";

// In the second case the old name "show s01e01.NFO" blocks "Show S01E01.nfo", which shows that
// case is ignored and that names given up by a rename still count. "tvshow.mkv" fails only when
// the plan writes a show NFO. Among the near misses, equal file names in "Season 1" and "Season 2"
// differ by folder, and "Show S01E03b" is not "Show S01E03".
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataCollisions,
    ::testing::Values(
        CollisionCase{"NfoOnAnotherVideosNewName",
                      {video("a", "notes.nfo", "Show S01E01.nfo", false), video("b", "e1.mkv", "Show S01E01.mkv")},
                      {},
                      {{"b", kNfoTaken}}},
        CollisionCase{"NfoOnAVideosOldNameInOtherCase",
                      {video("a", "show s01e01.NFO", "x.NFO", false), video("b", "e1.mkv", "Show S01E01.mkv")},
                      {},
                      {{"b", kNfoTaken}}},
        CollisionCase{"TwoVideosShareOneNfo",
                      {video("a", "e2.mkv", "Show S01E02.mkv"), video("b", "e2b.mp4", "Show S01E02.mp4")},
                      {},
                      {{"a", "Another file of this batch already uses the NFO name Show S01E02.nfo."},
                       {"b", "Another file of this batch already uses the NFO name Show S01E02.nfo."}}},
        CollisionCase{"VideoRenamedToAnArtworkName",
                      {video("a", "e1.mkv", "poster.jpg", false)},
                      with_artwork("poster.jpg"),
                      {{"a", "The metadata file poster.jpg would replace a file of this batch."}}},
        CollisionCase{"VideoNamedLikeTheShowNfo",
                      {video("a", "tvshow.nfo", "Show S01E01.nfo", false)},
                      with_show_nfo(),
                      {{"a", "The metadata file tvshow.nfo would replace a file of this batch."}}},
        CollisionCase{"NfoNamedLikeTheShowNfo",
                      {video("a", "e1.mkv", "tvshow.mkv")},
                      with_show_nfo(),
                      {{"a", "Another file of this batch already uses the NFO name tvshow.nfo."}}},
        CollisionCase{"NfoNamedLikeAnArtworkFileInOtherCase",
                      {video("a", "e1.mkv", "Poster.mkv")},
                      with_artwork("poster.NFO"),
                      {{"a", "Another file of this batch already uses the NFO name Poster.nfo."}}},
        CollisionCase{"NfoNamedLikeTheShowNfoOfNoOtherFilePasses", {video("a", "e1.mkv", "tvshow.mkv")}, {}, {}},
        CollisionCase{"NearMissesPass",
                      {video("a", "Season 1/e1.mkv", "Season 1/Show S01E01.mkv"),
                       video("b", "Season 2/e1.mkv", "Season 2/Show S01E01.mkv"),
                       video("c", "e3.mkv", "Show S01E03.mkv"), video("d", "e4.mkv", "Show S01E03b.mkv")},
                      with_artwork("fanart.jpg"),
                      {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick
