// "execute" and "execute_stream" through the real executable, where no
// window is needed: batches that fail before the dialog, and the dialog
// that cannot show without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "batches/batch_requests.h"
#include "batches/timing_records.h"
#include "support/byte_path.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

class HostBatch : public ::testing::Test {
protected:
    HostRun run(const std::string& request) const {
        HostOptions options;
        options.home = approved.home.path();
        return run_request(request, options);
    }
    bool all_sources_in_place(int count) const {
        for (int i = 1; i <= count; ++i) {
            if (!exists(approved.source(i)) || exists(approved.destination(i))) return false;
        }
        return true;
    }

    ApprovedHome approved{5};
};

TEST_F(HostBatch, OneFailingOperationAnswersAtOnceWithoutWindowOrTimingRecord) {
    std::vector<Operation> operations = approved.episodes(5);
    for (int i = 6; i <= 10; ++i) operations.push_back(approved.episodes(1)[0]);
    for (int i = 6; i <= 10; ++i) {
        operations[i - 1].id = "id" + std::to_string(i);
        operations[i - 1].new_name = "copy " + std::to_string(i) + ".mkv";
    }
    operations[6].original_name = "missing.mkv";
    operations[6].source_path = "missing.mkv";
    // Operations 6 and 8 to 10 are fine on their own; 7 is not found.
    const HostRun host = run(execute_request(operations));

    const auto frames = host.frames();
    ASSERT_EQ(frames.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i], progress_frame(R"({"phase":"checking","target_id":"id)" + std::to_string(i + 1) +
                                            R"(","filename":")" + operations[i].original_name + R"(","current":)" +
                                            std::to_string(i + 1) + R"(,"total":10})"));
    }
    // Only the operation that failed is listed.
    EXPECT_EQ(
        frames[10],
        success_response(R"({"failed":[{"id":"id7","message":"missing.mkv was not found in the approved folder."}],)"
                         R"("metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})"));
    EXPECT_EQ(host.errors, "");  // no attempt at a dialog
    EXPECT_EQ(host.exit_status, 0);
    EXPECT_FALSE(exists(approved.timing_log()));
    EXPECT_TRUE(all_sources_in_place(5));
}

// A batch that does not run answers with exactly the operations that failed,
// in request order: planning failures, then metadata that would land on a
// file of the batch. The good operations are in neither list.
TEST_F(HostBatch, ABatchThatDoesNotRunListsExactlyItsFailures) {
    write_file(approved.season() + "/e1 extended.mp4", "x");
    const auto with = [](Operation operation, auto change) {
        change(operation);
        return operation;
    };
    const std::vector<Operation> good = approved.episodes(3);
    const Operation missing{"gone", "Season 1/gone.mkv", "gone.mkv", "Show - S01E09.mkv", 2};
    const Operation wrong_extension = with(good[1], [](Operation& o) { o.new_name = "Show - S01E02.avi"; });
    const Operation nfo_twin = with(good[0], [](Operation& o) {
        o.id = "twin";
        o.source_path = "Season 1/e1 extended.mp4";
        o.original_name = "e1 extended.mp4";
        o.new_name = "Show - S01E01.mp4";
        o.size = 1;
        o.episode_nfo = "<episodedetails/>";
    });
    const Operation first_with_nfo = with(good[0], [](Operation& o) { o.episode_nfo = "<episodedetails/>"; });
    const std::string not_found = R"({"id":"gone","message":"gone.mkv was not found in the approved folder."})";
    const std::string nfo_taken = "Another file of this batch already uses the NFO name Show - S01E01.nfo.";
    struct Case {
        const char* name;
        std::vector<Operation> operations;
        std::string failed;
    };
    const Case cases[] = {
        {"one failure among three good ones", {good[0], missing, good[1], good[2]}, not_found},
        {"every operation fails",
         {missing, wrong_extension},
         not_found + R"(,{"id":"id2","message":"Changing the video extension is not allowed."})"},
        {"a metadata collision after a planning failure",
         {first_with_nfo, missing, nfo_twin},
         not_found + R"(,{"id":"id1","message":")" + nfo_taken + R"("},{"id":"twin","message":")" + nfo_taken +
             R"("})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun host = run(execute_request(c.operations, false, "root-1", "Show", RequestMetadata{}));
        EXPECT_EQ(host.frames(), std::vector<std::string>{success_response(
                                     R"({"failed":[)" + c.failed +
                                     R"(],"metadata":{"failed":[],"skipped":0,"written":0},"succeeded":[]})")});
        EXPECT_EQ(host.errors, "");
        EXPECT_TRUE(all_sources_in_place(3));
        EXPECT_FALSE(exists(approved.timing_log()));
    }
}

TEST_F(HostBatch, WholeRequestFailuresComeBeforeAnyPlanning) {
    struct Case {
        std::string request;
        std::string message;
    };
    std::vector<Operation> too_many;
    for (int i = 0; i < 501; ++i) too_many.push_back(approved.episodes(1)[0]);
    const Case cases[] = {
        {execute_request(approved.episodes(1), true, "unknown"),
         "That folder is not approved. Choose the show folder again."},
        {execute_request(too_many), "A rename batch must contain between 1 and 500 files."},
        {execute_request(approved.episodes(1), false, "root-1", ""), "The show name is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const HostRun host = run(c.request);
        const auto frames = host.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], error_response(c.message));
    }
    EXPECT_TRUE(all_sources_in_place(5));
}

// The approved folder's path now holds a symbolic link to another folder
// with the same files: that folder was never approved.
TEST_F(HostBatch, AnApprovedFolderReplacedByALinkIsNotFollowed) {
    ASSERT_EQ(::rename(approved.show().c_str(), approved.home.at("elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink(approved.home.at("elsewhere").c_str(), approved.show().c_str()), 0);
    const HostRun host = run(execute_request(approved.episodes(1), false));
    EXPECT_EQ(host.frames(),
              std::vector<std::string>{error_response("That folder is not approved. Choose the show folder again.")});
    EXPECT_TRUE(exists(approved.home.at("elsewhere/Season 1/e1.mkv")));
}

TEST_F(HostBatch, WithoutADisplayNoWindowShowsAndNothingIsRenamed) {
    const HostRun host = run(execute_request(approved.episodes(2), false));
    EXPECT_EQ(host.response(), error_response("Cinderwick could not show its confirmation window: no display is "
                                              "available. No files were renamed."));
    EXPECT_TRUE(host.errors.starts_with("Cinderwick declined the rename because it cannot ask for confirmation: "))
        << host.errors;
    EXPECT_TRUE(all_sources_in_place(2));
    const auto records = read_timing_records(approved.timing_log());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].status, "canceled_window_closed");
    struct stat info{};
    ASSERT_EQ(::stat(approved.timing_log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// In a sandbox without /proc the host still finds its window module beside
// itself: with a display nobody listens on, the toolkit is what fails.
TEST_F(HostBatch, WithoutProcTheWindowModuleIsStillFound) {
    const std::string unshare = "/usr/bin/unshare";
    if (std::system((unshare + " -rm sh -c 'mount -t tmpfs none /proc' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this system allows no mount namespace with an empty /proc";
    }
    if (!exists(parent_path(CINDERWICK_EXECUTABLE) + "/" + CINDERWICK_UI_MODULE_FILE_NAME)) {
        GTEST_SKIP() << "no window module is built";
    }
    HostOptions options;
    options.home = approved.home.path();
    options.executable = unshare;
    options.arguments = {"-rm", "sh", "-c", R"(mount -t tmpfs none /proc && exec "$0" "$@")", CINDERWICK_EXECUTABLE};
    options.environment.emplace_back("DISPLAY", ":65000");
    const HostRun host = run_request(execute_request(approved.episodes(2), false), options);
    EXPECT_EQ(host.response(), error_response("Cinderwick could not show its confirmation window: the window toolkit "
                                              "could not start. No files were renamed."))
        << host.errors;
    EXPECT_TRUE(all_sources_in_place(2));
}

// Every "id" comes back in the response, escaped: up to six bytes per byte.
// A batch whose response a browser would drop is refused before the dialog;
// one just within reach goes on to it.
TEST(HostBatchResponseSize, IdsThatCouldNotComeBackAreRefusedBeforeTheDialog) {
    ApprovedHome approved(400);
    const auto run_with_ids_of = [&](std::size_t controls) {
        std::vector<Operation> operations = approved.episodes(400);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            operations[i].id = std::to_string(i) + std::string(controls, '\x01');  // each written as \u0001
            operations[i].size = 0;                                                // e10.mkv and later hold three bytes
        }
        HostOptions options;
        options.home = approved.home.path();
        return run_request(execute_request(operations, false), options);
    };

    const HostRun refused = run_with_ids_of(500);  // about 1.2 MB of ids
    const std::string too_long =
        error_response("The batch's operation identifiers and file names are too long for one browser message.");
    EXPECT_TRUE(refused.response() == too_long) << refused.response().substr(0, 300);
    EXPECT_EQ(refused.errors, "");  // no attempt at a dialog
    EXPECT_FALSE(exists(approved.timing_log()));

    const HostRun asked = run_with_ids_of(400);  // about 0.96 MB
    const std::string declined = error_response(
        "Cinderwick could not show its confirmation window: no display is available. No files were renamed.");
    EXPECT_TRUE(asked.response() == declined) << asked.response().substr(0, 300);
    for (int i = 1; i <= 400; ++i) EXPECT_TRUE(exists(approved.source(i)));
}

}  // namespace
}  // namespace cinderwick::testing
