/*
 * Checks the folder a batch is named by and the contents of its confirmation, above all that the
 * announced number of metadata files agrees with the list. The first tests use fixed paths under
 * /tv. The parameterised one works in a temporary folder, because its outcome depends on whether
 * an episode NFO already exists on disk.
 */
#include "engine/batch_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/constants.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

MetadataFileWrite created(std::string folder, std::string name) {
    return {std::move(folder), std::move(name), MetadataFileWrite::Effect::creates, ""};
}

// Two videos in different season folders. Only the first carries an episode NFO text, so the tests
// below expect one episode NFO from two renames.
std::vector<PlannedRename> two_episodes() {
    return {{"id1", "/tv/Show/Season 1/a.mkv", "/tv/Show/Season 1/Show S01E01.mkv", "<one/>", 1},
            {"id2", "/tv/Show/Season 2/b.mkv", "/tv/Show/Season 2/Show S02E01.mkv", std::nullopt, 2}};
}

TEST(BatchDescription, CarriesEveryRenameAndTheMetadataFilesInWritingOrder) {
    ExecuteRequest request;
    request.root_id = "root-1";
    request.show_name = "Show";
    request.metadata = MetadataPlan{"<tvshow/>", {{"poster.jpg", "https://image.tmdb.org/p.jpg"}}, false};

    // The dialog folder differs on purpose from what batch_folder() gives for this plan,
    // "/tv/Show", so the check below shows that it is passed through unchanged.
    const BatchConfirmation batch =
        describe_batch("/tv/Show/Season 1", request, two_episodes(), ShowFolder::at("/tv/Show"));
    EXPECT_EQ(batch.folder_path, "/tv/Show/Season 1");
    EXPECT_EQ(batch.show_name, "Show");
    // The show NFO, one episode NFO and the poster: 1 + 1 + 1 = 3.
    EXPECT_EQ(batch.metadata_files, 3u);
    ASSERT_EQ(batch.renames.size(), 2u);
    EXPECT_EQ(batch.renames[1].source, "/tv/Show/Season 2/b.mkv");
    EXPECT_EQ(batch.renames[1].destination, "/tv/Show/Season 2/Show S02E01.mkv");
    // Vectors compare in order, so this also fixes the sequence: show NFO, episode NFO, then
    // artwork.
    EXPECT_EQ(batch.writes, (std::vector<MetadataFileWrite>{created("/tv/Show", "tvshow.nfo"),
                                                            created("/tv/Show/Season 1", "Show S01E01.nfo"),
                                                            created("/tv/Show", "poster.jpg")}));
}

TEST(BatchDescription, TheBatchFolderHoldsEveryPlannedSource) {
    EXPECT_EQ(batch_folder(two_episodes()), "/tv/Show");
    std::vector<PlannedRename> seasons;
    // Five sources, one in each of the folders Season 2 to Season 6, share nothing deeper than the
    // show's folder.
    for (int season = 2; season <= 6; ++season) {
        const std::string folder = "/tv/The Expanse/Season " + std::to_string(season);
        seasons.push_back({"id", folder + "/a.mkv", folder + "/b.mkv", std::nullopt, 1});
    }
    EXPECT_EQ(batch_folder(seasons), "/tv/The Expanse");
    // With one source left, the result is that file's own folder and no longer the show's.
    seasons.resize(1);
    EXPECT_EQ(batch_folder(seasons), "/tv/The Expanse/Season 2");
    EXPECT_EQ(batch_folder({}), "");
}

TEST(BatchDescription, AMediaLibraryBatchAnnouncesOnlyFilesItCanWrite) {
    ExecuteRequest request;
    request.root_id = std::string(kMediaLibrariesRootId);
    request.show_name = "Show";
    request.metadata = MetadataPlan{"<tvshow/>", {}, false};

    const BatchConfirmation batch = describe_batch("/tv/Show/Season 1", request, two_episodes(),
                                                   ShowFolder::unavailable("No show folder was resolved."));
    // Without a show folder, the show NFO is neither written nor promised.
    EXPECT_EQ(batch.metadata_files, 1u);
    EXPECT_EQ(batch.writes, std::vector<MetadataFileWrite>{created("/tv/Show/Season 1", "Show S01E01.nfo")});

    // The plan still carries an episode NFO text and a show folder is given, yet without metadata
    // in the request nothing is listed.
    request.metadata.reset();
    const ShowFolder show = ShowFolder::at("/tv/Show");
    EXPECT_TRUE(describe_batch("/tv/Show/Season 1", request, two_episodes(), show).writes.empty());
}

// The count in the text is the files the list shows as written: refused
// artwork and existing files kept with overwrite off are not promised.
struct CountCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool episode_nfo_exists;
    bool overwrite;
    const char* artwork_url;
    // How many of the three listed files count as written.
    std::uint64_t announced;
};

using testing::make_folders;
using testing::TemporaryFolder;
using testing::write_file;

class AnnouncedCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(AnnouncedCount, IsTheFilesListedAsWritten) {
    TemporaryFolder show;
    make_folders(show.at("Season 1"));
    // The name has to be that of the planned destination with ".nfo" as its extension; otherwise
    // the preview would find no existing file and the case would test nothing.
    if (GetParam().episode_nfo_exists) write_file(show.at("Season 1/Show S01E01.nfo"), "<old/>");
    ExecuteRequest request;
    request.root_id = "root-1";
    request.show_name = "Show";
    request.metadata = MetadataPlan{"<tvshow/>", {{"poster.jpg", GetParam().artwork_url}}, GetParam().overwrite};
    const std::vector<PlannedRename> plan{
        {"id1", show.at("Season 1/a.mkv"), show.at("Season 1/Show S01E01.mkv"), "<one/>", 1}};
    const BatchConfirmation batch = describe_batch(show.at("Season 1"), request, plan, ShowFolder::at(show.path()));
    const auto written = std::ranges::count_if(batch.writes, [](const MetadataFileWrite& write) {
        return write.effect == MetadataFileWrite::Effect::creates ||
               write.effect == MetadataFileWrite::Effect::replaces;
    });
    // Refused and kept files stay in the list with another effect, so it has three entries in each
    // case and only the count changes.
    EXPECT_EQ(batch.writes.size(), 3u);
    EXPECT_EQ(batch.metadata_files, GetParam().announced);
    // The check above compares with a fixed number; this one ties the count to the effects in the
    // list itself.
    EXPECT_EQ(batch.metadata_files, static_cast<std::uint64_t>(written));
}

constexpr const char* kApprovedArtwork = "https://image.tmdb.org/p.jpg";
constexpr const char* kRefusedArtwork = "https://example.com/p.jpg";

// Each case starts from three files: a refused poster takes one away, and so does an episode NFO
// that is kept. With both, 3 - 1 - 1 = 1 is left. Overwriting turns the kept file into a replaced
// one, which counts again.
INSTANTIATE_TEST_SUITE_P(Batches, AnnouncedCount,
                         ::testing::Values(CountCase{"EverythingNew", false, false, kApprovedArtwork, 3},
                                           CountCase{"RefusedArtwork", false, false, kRefusedArtwork, 2},
                                           CountCase{"ExistingFileKept", true, false, kApprovedArtwork, 2},
                                           CountCase{"ExistingFileReplaced", true, true, kApprovedArtwork, 3},
                                           CountCase{"RefusedArtworkAndExistingFileKept", true, false, kRefusedArtwork,
                                                     1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace cinderwick
