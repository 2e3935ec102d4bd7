/*
 * Checks the batch description on plans made up in memory, with no renames carried out. The cases
 * follow the count of announced metadata files against the list of writes, since the two may
 * differ, and the choice of the folder that a batch is named by.
 */
#include "engine/batch_description.h"

#include <gtest/gtest.h>

#include "protocol/constants.h"

namespace cinderwick {
namespace {

// An expected write of a file that does not exist yet.
MetadataFileWrite created(std::string folder, std::string name) {
    return {std::move(folder), std::move(name), MetadataFileWrite::Effect::creates, ""};
}

std::vector<PlannedRename> two_episodes() {
    // Only the first episode carries NFO text, so the pair yields one episode NFO and not two.
    return {{"id1", "/tv/Show/Season 1/a.mkv", "/tv/Show/Season 1/Show S01E01.mkv", "<one/>", 1},
            {"id2", "/tv/Show/Season 2/b.mkv", "/tv/Show/Season 2/Show S02E01.mkv", std::nullopt, 2}};
}

TEST(BatchDescription, CarriesEveryRenameAndTheMetadataFilesInWritingOrder) {
    ExecuteRequest request;
    request.root_id = "root-1";
    request.show_name = "Show";
    request.metadata = MetadataPlan{"<tvshow/>", {{"poster.jpg", "https://image.tmdb.org/p.jpg"}}, false};

    const BatchConfirmation batch =
        describe_batch("/tv/Show/Season 1", request, two_episodes(), ShowFolder::at("/tv/Show"));
    // The folder is taken over as given: batch_folder() would answer "/tv/Show" for these two
    // episodes.
    EXPECT_EQ(batch.folder_path, "/tv/Show/Season 1");
    EXPECT_EQ(batch.show_name, "Show");
    // One show NFO, one episode NFO and one poster make three. The list below also fixes their
    // order: show, episode, artwork.
    EXPECT_EQ(batch.metadata_files, 3u);
    ASSERT_EQ(batch.renames.size(), 2u);
    EXPECT_EQ(batch.renames[1].source, "/tv/Show/Season 2/b.mkv");
    EXPECT_EQ(batch.renames[1].destination, "/tv/Show/Season 2/Show S02E01.mkv");
    EXPECT_EQ(batch.writes, (std::vector<MetadataFileWrite>{created("/tv/Show", "tvshow.nfo"),
                                                            created("/tv/Show/Season 1", "Show S01E01.nfo"),
                                                            created("/tv/Show", "poster.jpg")}));
}

TEST(BatchDescription, TheBatchFolderHoldsEveryPlannedSource) {
    EXPECT_EQ(batch_folder(two_episodes()), "/tv/Show");
    std::vector<PlannedRename> seasons;
    // Five sources in the sibling folders "Season 2" to "Season 6" share no folder deeper than the
    // show's.
    for (int season = 2; season <= 6; ++season) {
        const std::string folder = "/tv/The Expanse/Season " + std::to_string(season);
        seasons.push_back({"id", folder + "/a.mkv", folder + "/b.mkv", std::nullopt, 1});
    }
    EXPECT_EQ(batch_folder(seasons), "/tv/The Expanse");
    // With a single source left, the deepest common folder is that source's own.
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
    // The show NFO is announced but cannot be written without a show folder.
    EXPECT_EQ(batch.metadata_files, 2u);
    EXPECT_EQ(batch.writes, std::vector<MetadataFileWrite>{created("/tv/Show/Season 1", "Show S01E01.nfo")});

    // Even with a usable show folder and NFO text in the plan, a request without metadata lists no
    // writes.
    request.metadata.reset();
    const ShowFolder show = ShowFolder::at("/tv/Show");
    EXPECT_TRUE(describe_batch("/tv/Show/Season 1", request, two_episodes(), show).writes.empty());
}

}  // namespace
}  // namespace cinderwick
