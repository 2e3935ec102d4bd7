// The undo of a batch that wrote artwork: a new image is removed, a replaced
// one gets its old bytes back, and an image changed by hand since the batch
// is kept and reported; the question lists each of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "artwork/artwork_test_server.h"
#include "batches/folder_batch.h"
#include "journal/batch_undo.h"
#include "support/byte_path.h"
#include "support/temporary_folder.h"

namespace cinderwick {
namespace {

using testing::SharedArtworkServer;
using testing::TemporaryFolder;

// The parameter tells whether background.jpg is edited between the batch and its undo. The server
// is shared by the suite, while each test gets its own `home`, so no batch or history carries
// over.
class ArtworkUndo : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { server_.start(); }
    static void TearDownTestSuite() { server_.stop(); }
    void SetUp() override {
        // Checked before the server itself, which is also absent when a tool is missing; the other
        // order would turn a skip into a failure.
        if (server_.tools_missing()) GTEST_SKIP() << "python3 or openssl is not installed";
        ASSERT_TRUE(server_) << server_.failure();
        testing::make_folders(home.at("show/Season 1"));
        testing::write_file(home.at("show/Season 1/e1.mkv"), "e1");
        // Only poster.jpg exists beforehand, so the batch replaces one image and creates the
        // other.
        testing::write_file(home.at("show/poster.jpg"), "the old poster");
    }

    // A batch renaming e1.mkv that replaces poster.jpg and writes background.jpg.
    void run_batch() {
        ExecuteRequest request;
        request.protocol = 1;
        request.root_id = "root-1";
        request.show_name = "Show";
        // The 2 is the true size of the file, whose content is "e1".
        request.operations = {{"id1", "Season 1/e1.mkv", "e1.mkv", "Show - S01E01.mkv", 2, std::nullopt}};
        const std::string image = server_->url("image.tmdb.org", "/art?type=image/jpeg&size=300");
        // Both images come from one URL and get the same 300 bytes; only what was there before
        // tells them apart in the undo.
        request.metadata = MetadataPlan{std::nullopt, {{"poster.jpg", image}, {"background.jpg", image}}, true};
        BatchEnvironment environment;
        // Stands in for the user's "Yes", so the batch runs without a dialog.
        environment.confirm = [](const BatchConfirmation&) { return true; };
        environment.pump_events = [] {};
        environment.timing_log_path = home.at("timing.jsonl");
        environment.configuration_folder = home.at("config");
        environment.artwork = server_->client_settings();
        const auto outcome = run_folder_batch(show(), std::move(request), false, environment);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        // Two images and no NFO, so exactly two files are written.
        ASSERT_EQ(outcome->metadata.written, 2u)
            << (outcome->metadata.failed.empty() ? "" : outcome->metadata.failed[0].message);
        // Proves the old poster is really gone; without this, finding it after the undo would show
        // nothing.
        ASSERT_EQ(testing::read_file(show() + "/poster.jpg"), testing::artwork_test_body(300));
    }

    std::string show() const { return home.at("show"); }

    TemporaryFolder home;
    static inline SharedArtworkServer server_;
};

TEST_P(ArtworkUndo, TakesBackWhatTheBatchWroteAndKeepsWhatWasChangedSince) {
    const bool background_edited = GetParam();
    run_batch();
    if (background_edited) testing::write_file(show() + "/background.jpg", "edited by hand");

    UndoQuestion asked;
    // The first callback supplies the show folder, the second keeps a copy of the question for the
    // checks below and accepts it.
    const CommandOutcome undone = undo_last_batch(
        home.at("config"), [this] { return std::vector<std::string>{show()}; },
        [&asked](const UndoQuestion& question) -> Answer {
            asked = question;
            return true;
        });

    using Action = MetadataTakeback::Action;
    const std::string kept_reason = "it was changed or replaced after the batch";
    EXPECT_NE(asked.text.find("The metadata files and artwork listed below are taken back as shown."),
              std::string::npos)
        << asked.text;
    // Entries follow the order of the plan, poster.jpg first. Only the entry that is kept carries
    // a reason.
    EXPECT_EQ(asked.metadata, (std::vector<MetadataTakeback>{
                                  {show(), "poster.jpg", Action::restores, ""},
                                  {show(), "background.jpg", background_edited ? Action::keeps : Action::removes,
                                   background_edited ? kept_reason : ""}}));
    // Keeping an edited file is not a failure: the status is 0 in both cases.
    EXPECT_EQ(undone.status, 0);
    // The edit moves background.jpg from the removed count, 1 to 0, to a line of its own. The
    // count put back stays 1, because poster.jpg is never edited.
    EXPECT_EQ(undone.output,
              "Cinderwick gave 1 file(s) their old names again.\n"
              "Cinderwick removed " +
                  std::string(background_edited ? "0" : "1") +
                  " metadata file(s) the batch created and put back 1 it replaced.\n" +
                  (background_edited ? "Cinderwick kept " + show() + "/background.jpg: " + kept_reason + ".\n" : ""));
    EXPECT_EQ(testing::read_file(show() + "/poster.jpg"), "the old poster");
    // The file survives only if it was edited, and the next check makes sure its edited bytes were
    // left alone.
    EXPECT_EQ(testing::exists(show() + "/background.jpg"), background_edited);
    if (background_edited) {
        EXPECT_EQ(testing::read_file(show() + "/background.jpg"), "edited by hand");
    }
    // The rename is undone as well, whether or not an image was kept.
    EXPECT_TRUE(testing::exists(show() + "/Season 1/e1.mkv"));
}

// Bool() runs the test with false and true; the names replace the bare parameter index in the test
// list.
INSTANTIATE_TEST_SUITE_P(Edits, ArtworkUndo, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "BackgroundEditedByHand" : "AsTheBatchLeftIt"; });

}  // namespace
}  // namespace cinderwick
