/*
 * Runs preview_batch_metadata and write_batch_metadata against a real temporary folder and checks
 * the tally, the bytes on disk and the encoded progress events against one another. The fixture
 * builds renames that point into that folder, runs the batch with a sink that stores events, and
 * scans for leftovers after each test. With a show folder, the order pinned here is show NFO,
 * episode NFOs in plan order, then artwork, in the preview as in the run. Each artwork entry is
 * expected to fail, so the written counts come from NFO files alone.
 */
#include "metadata/batch_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/byte_path.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::exists;
using testing::read_file;
using testing::write_file;

// Given to ShowFolder::unavailable and expected back word for word as the message of each
// show-level failure.
constexpr const char* kNoShowFolder =
    "Shared show metadata was not written because this batch has no single show subfolder. Episode NFO files "
    "remain beside their videos.";

// Reduces the preview to full paths in preview order, dropping effect and reason, so that a test
// can compare the order of attempts by itself.
std::vector<std::string> previewed_paths(const ShowFolder& show, const MetadataPlan& plan,
                                         std::span<const PlannedRename> renames) {
    std::vector<std::string> paths;
    for (const MetadataFileWrite& write : preview_batch_metadata(show, plan, renames)) {
        paths.push_back(join_path(write.folder, write.name));
    }
    return paths;
}

class BatchMetadataTest : public ::testing::Test {
protected:
    // Runs while folder_ still exists, because the fixture is destroyed only after TearDown. The
    // scan is recursive, so a leftover in a subfolder fails the test too, whether the run wrote,
    // skipped or refused its files.
    void TearDown() override {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".cinderwick-")) << entry.path();
        }
    }

    // Neither the old nor the new video is created on disk; only the paths matter here. The NFO
    // name follows from the new one, so "Show - S01E01.mkv" leads to "Show - S01E01.nfo", and a
    // null nfo means that the video gets no NFO file.
    PlannedRename rename(const std::string& id, const std::string& video, std::optional<std::string> nfo) const {
        return PlannedRename{id, folder_.at("old-" + id), folder_.at(video), std::move(nfo), 0};
    }

    // Runs the batch and keeps the encoded progress events.
    MetadataOutcome run(const ShowFolder& show, const MetadataPlan& plan, const std::vector<PlannedRename>& renames,
                        bool stream = true) {
        MetadataRunOptions options;
        options.stream_progress = stream;
        options.progress_sink = [this](const Progress& progress) {
            auto encoded = encode_progress_event(progress);
            // A failed ASSERT returns from this lambda only, so the test is marked as failed but
            // the run carries on without storing that event.
            ASSERT_TRUE(encoded) << encoded.error();
            events_.push_back(*encoded);
        };
        return write_batch_metadata(show, plan, renames, options);
    }

    // Spells out the whole envelope, since events are compared as exact strings, key order
    // included. Version and build are literals and have to change together with what the encoder
    // emits.
    static std::string event(const std::string& data) {
        return R"({"event":"progress","protocol":1,"version":"0.2.1","build":"159","data":)" + data + "}";
    }

    testing::TemporaryFolder folder_;
    // Encoded events in order of arrival; stays empty when a run does not stream.
    std::vector<std::string> events_;
};

// Three renames and two show-level files make four attempts, not five, because "b" has no NFO and
// is left out of the total.
TEST_F(BatchMetadataTest, WritesShowThenEpisodesThenArtworkAndReportsEach) {
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    plan.artwork = {{"fanart.jpg", "https://image.tmdb.org/a.jpg"}};
    const std::vector<PlannedRename> renames = {rename("a", "Show - S01E01.mkv", "<one/>"),
                                                rename("b", "Show - S01E02.mkv", std::nullopt),
                                                rename("c", "Show - S01E03.mp4", "<three/>")};

    const std::vector<std::string> attempts = {folder_.at("tvshow.nfo"), folder_.at("Show - S01E01.nfo"),
                                               folder_.at("Show - S01E03.nfo"), folder_.at("fanart.jpg")};
    EXPECT_EQ(previewed_paths(ShowFolder::at(folder_.path()), plan, renames), attempts);

    const MetadataOutcome outcome = run(ShowFolder::at(folder_.path()), plan, renames);

    // The refused artwork counts as failed and not as skipped; the tally of 3 is the show NFO plus
    // the episodes "a" and "c".
    EXPECT_EQ(outcome.written, 3U);
    EXPECT_EQ(outcome.skipped, 0U);
    ASSERT_EQ(outcome.failed.size(), 1U);
    EXPECT_EQ(outcome.failed[0].name, "fanart.jpg");
    EXPECT_EQ(outcome.failed[0].message, "The artwork filename is not an approved Lantrel asset name.");
    EXPECT_EQ(read_file(folder_.at("tvshow.nfo")), "<tvshow/>");
    EXPECT_EQ(read_file(folder_.at("Show - S01E01.nfo")), "<one/>");
    EXPECT_EQ(read_file(folder_.at("Show - S01E03.nfo")), "<three/>");
    EXPECT_FALSE(exists(folder_.at("Show - S01E02.nfo")));
    // Show-level files carry no target_id, while episode files carry the id of their rename. The
    // current value counts attempts and not successes, so the refused fanart.jpg is still reported
    // as 4 of 4.
    EXPECT_EQ(events_,
              (std::vector<std::string>{
                  event(R"({"phase":"metadata","filename":"tvshow.nfo","current":1,"total":4})"),
                  event(R"({"phase":"metadata","target_id":"a","filename":"Show - S01E01.nfo","current":2,"total":4})"),
                  event(R"({"phase":"metadata","target_id":"c","filename":"Show - S01E03.nfo","current":3,"total":4})"),
                  event(R"({"phase":"metadata","filename":"fanart.jpg","current":4,"total":4})"),
              }));
}

// The sink is installed here as well, so an empty list shows that the flag alone silences the
// events while the file is still written.
TEST_F(BatchMetadataTest, EmitsNothingWhenNotStreaming) {
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    const MetadataOutcome outcome = run(ShowFolder::at(folder_.path()), plan, {}, false);
    EXPECT_EQ(outcome.written, 1U);
    EXPECT_TRUE(events_.empty());
}

TEST_F(BatchMetadataTest, HonoursTheOverwriteFlagForEveryFile) {
    for (const bool overwrite : {false, true}) {
        // Both rounds share one folder, so the old contents are put back at the start of each;
        // otherwise the second would depend on what the first left behind.
        write_file(folder_.at("tvshow.nfo"), "old show");
        write_file(folder_.at("Show - S01E01.nfo"), "old episode");
        MetadataPlan plan;
        plan.show_nfo = "new show";
        plan.overwrite = overwrite;
        const MetadataOutcome outcome =
            run(ShowFolder::at(folder_.path()), plan, {rename("a", "Show - S01E01.mkv", "new episode")}, false);
        // Existing files that are kept count as skipped and not as failed: 0 written and 2 skipped
        // without the flag, 2 and 0 with it.
        EXPECT_EQ(outcome.written, overwrite ? 2U : 0U);
        EXPECT_EQ(outcome.skipped, overwrite ? 0U : 2U);
        EXPECT_EQ(read_file(folder_.at("tvshow.nfo")), overwrite ? "new show" : "old show");
        EXPECT_EQ(read_file(folder_.at("Show - S01E01.nfo")), overwrite ? "new episode" : "old episode");
    }
}

// The limit is inclusive: 1,048,576 bytes (1024 * 1024) are written and 1,048,577 are refused. It
// holds for show and episode NFOs alike, and a refusal does not stop the files after it.
TEST_F(BatchMetadataTest, WritesOneMebibyteButNotOneByteMore) {
    MetadataPlan plan;
    plan.show_nfo = std::string(1'048'577, 'x');
    const std::vector<PlannedRename> renames = {rename("a", "Show - S01E01.mkv", std::string(1'048'576, 'y')),
                                                rename("b", "Show - S01E02.mkv", std::string(1'048'577, 'z'))};
    const MetadataOutcome outcome = run(ShowFolder::at(folder_.path()), plan, renames, false);
    EXPECT_EQ(outcome.written, 1U);
    EXPECT_EQ(read_file(folder_.at("Show - S01E01.nfo")).size(), 1'048'576U);
    ASSERT_EQ(outcome.failed.size(), 2U);
    // Failures are listed in the order of the attempts, so the show NFO comes before the second
    // episode.
    EXPECT_EQ(outcome.failed[0].name, "tvshow.nfo");
    EXPECT_EQ(outcome.failed[0].message, "The NFO file is too large.");
    EXPECT_EQ(outcome.failed[1].name, "Show - S01E02.nfo");
    EXPECT_EQ(outcome.failed[1].message, "The NFO file is too large.");
    EXPECT_FALSE(exists(folder_.at("tvshow.nfo")));
    EXPECT_FALSE(exists(folder_.at("Show - S01E02.nfo")));
}

// Without a show folder the show-level files are not attempted at all. They are added to the
// failures after the episodes, each with the folder's reason.
TEST_F(BatchMetadataTest, AShowLevelReasonFailsShowFilesAfterEverythingAttempted) {
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    plan.artwork = {{"poster.jpg", "https://image.tmdb.org/p.jpg"}, {"banner.jpg", "https://image.tmdb.org/b.jpg"}};
    const std::vector<PlannedRename> renames = {rename("a", "Show - S01E01.mkv", "<one/>"),
                                                rename("b", "Show - S01E02.mkv", std::string(1'048'577, 'x'))};

    // The preview leaves the show-level files out, so only the two episode NFOs remain of five
    // possible files.
    EXPECT_EQ(previewed_paths(ShowFolder::unavailable(kNoShowFolder), plan, renames),
              (std::vector<std::string>{folder_.at("Show - S01E01.nfo"), folder_.at("Show - S01E02.nfo")}));

    const MetadataOutcome outcome = run(ShowFolder::unavailable(kNoShowFolder), plan, renames);

    EXPECT_EQ(outcome.written, 1U);
    EXPECT_EQ(read_file(folder_.at("Show - S01E01.nfo")), "<one/>");
    // The oversized episode comes first because it was really attempted; the show NFO and the
    // artwork follow in plan order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Show - S01E02.nfo", "The NFO file is too large."},
        {"tvshow.nfo", kNoShowFolder},
        {"poster.jpg", kNoShowFolder},
        {"banner.jpg", kNoShowFolder},
    };
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(outcome.failed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcome.failed[i].name, expected[i].first);
        EXPECT_EQ(outcome.failed[i].message, expected[i].second);
    }
    // The total is 2 because the three show-level files raise no event; the refused episode still
    // does.
    ASSERT_EQ(events_.size(), 2U);
    EXPECT_EQ(events_[1],
              event(R"({"phase":"metadata","target_id":"b","filename":"Show - S01E02.nfo","current":2,"total":2})"));
}

// Before the window: what each file will be, so that the window lists only
// what happens.
TEST_F(BatchMetadataTest, PreviewTellsReplacedKeptAndRefusedFilesApart) {
    using Effect = MetadataFileWrite::Effect;
    // These are the only two targets present beforehand, so only their effect depends on the
    // overwrite flag.
    write_file(folder_.at("tvshow.nfo"), "<edited by hand/>");
    write_file(folder_.at("Show - S01E01.nfo"), "<old/>");
    MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    // Each entry trips a different check: the first has an accepted name but the wrong host, the
    // second an accepted host but a bad name, the third an unusable URL.
    plan.artwork = {{"banner.jpg", "https://example.com/b.jpg"},
                    {"../../x.sh", "https://image.tmdb.org/x.jpg"},
                    {"clearlogo.png", "not a url"}};
    const std::vector<PlannedRename> renames = {rename("a", "Show - S01E01.mkv", "<one/>"),
                                                rename("b", "Show - S01E02.mkv", std::string(1'048'577, 'x')),
                                                rename("c", "Show - S01E03.mkv", "<three/>")};
    const std::string folder = folder_.path();
    // Sets the flag on the shared plan itself, so the last call decides what the run below uses.
    // preview(false) comes last, hence that run does not overwrite.
    const auto preview = [&](bool overwrite) {
        plan.overwrite = overwrite;
        return preview_batch_metadata(ShowFolder::at(folder), plan, renames);
    };

    // Preview reasons start in lower case and have no full stop, unlike the messages of a run, so
    // the two texts cannot be compared directly.
    EXPECT_EQ(preview(true),
              (std::vector<MetadataFileWrite>{
                  {folder, "tvshow.nfo", Effect::replaces, ""},
                  {folder, "Show - S01E01.nfo", Effect::replaces, ""},
                  {folder, "Show - S01E02.nfo", Effect::refused, "the NFO file is too large"},
                  {folder, "Show - S01E03.nfo", Effect::creates, ""},
                  {folder, "banner.jpg", Effect::refused, "the artwork host is not approved"},
                  {folder, "../../x.sh", Effect::refused, "the artwork filename is not an approved Lantrel asset name"},
                  {folder, "clearlogo.png", Effect::refused, "the artwork URL is invalid"},
              }));
    // Clearing the flag turns "replaces" into "keeps"; a file that does not exist yet is still
    // created.
    const std::vector<MetadataFileWrite> kept = preview(false);
    ASSERT_EQ(kept.size(), 7U);
    EXPECT_EQ(kept[0].effect, Effect::keeps);
    EXPECT_EQ(kept[1].effect, Effect::keeps);
    EXPECT_EQ(kept[3].effect, Effect::creates);

    // The run does what the preview said.
    const MetadataOutcome outcome = run(ShowFolder::at(folder), plan, renames, false);
    // The seven previewed entries split into 1 written (the third episode), 2 skipped (the files
    // already there) and 4 failed.
    EXPECT_EQ(outcome.written, 1U);
    EXPECT_EQ(outcome.skipped, 2U);
    std::vector<std::string> failed(outcome.failed.size());
    std::ranges::transform(outcome.failed, failed.begin(), &MetadataFailure::name);
    EXPECT_EQ(failed, (std::vector<std::string>{"Show - S01E02.nfo", "banner.jpg", "../../x.sh", "clearlogo.png"}));
    EXPECT_EQ(read_file(folder_.at("tvshow.nfo")), "<edited by hand/>");
}

}  // namespace
}  // namespace cinderwick
