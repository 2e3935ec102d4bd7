// Rename batches on file systems that cannot rename exclusively or that
// ignore letter case, through the test file system: folder_batch_probe
// runs the batch (the dialog answered "Yes") in the mounted folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "batches/batch_requests.h"
#include "fuse/mounted_test_file_system.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

const std::string kNoMetadata = R"("metadata":{"failed":[],"skipped":0,"written":0})";

class BatchOnFuse : public ::testing::Test {
protected:
    // Mounts the file system with `options` over a show folder with e1.mkv
    // to e3.mkv in "Season 1"; false (the test then skips) without FUSE.
    bool mount(const std::vector<std::string>& options) {
        fs_.emplace(options);
        if (fs_->unavailable()) return false;
        make_folders(fs_->backing() + "/show/Season 1");
        for (int i = 1; i <= 3; ++i) {
            write_file(fs_->backing() + "/show/Season 1/e" + std::to_string(i) + ".mkv", "e" + std::to_string(i));
        }
        return true;
    }
    std::string source(int i) const { return fs_->mounted() + "/show/Season 1/e" + std::to_string(i) + ".mkv"; }
    // The names in the season folder as they are stored.
    std::vector<std::string> stored_names() const { return folder_entries(fs_->backing() + "/show/Season 1"); }
    std::string stored(const std::string& name) const { return read_file(fs_->backing() + "/show/Season 1/" + name); }

    std::string run(const std::vector<Operation>& operations) const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {fs_->mounted() + "/show", state_.at("rename-diagnostics.jsonl"), state_.path()};
        const HostRun host = run_host(execute_request(operations, false), options);
        EXPECT_EQ(host.exit_status, 0) << host.errors;
        const std::string response = host.response();
        expect_whole_outcome(response, operations);
        return response;
    }

    static Operation rename(int i, const std::string& new_name) {
        const std::string name = "e" + std::to_string(i) + ".mkv";
        return {"id" + std::to_string(i), "Season 1/" + name, name, new_name, 2};
    }

    std::optional<MountedTestFileSystem> fs_;
    TemporaryFolder state_;  // the probe's configuration folder
};

#define MOUNT_OR_SKIP(...)                   \
    if (!mount(__VA_ARGS__)) {               \
        GTEST_SKIP() << *fs_->unavailable(); \
    }                                        \
    static_assert(true, "a statement follows")

TEST_F(BatchOnFuse, RenamesWithoutAnyRenameCallAtAll) {
    MOUNT_OR_SKIP({"--refuse-renames"});
    EXPECT_EQ(run({rename(1, "Show - S01E01.mkv"), rename(2, "E2.mkv"), rename(3, "Show - S01E03.mkv")}),
              success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1","id2","id3"]})"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"E2.mkv", "Show - S01E01.mkv", "Show - S01E03.mkv"}));
    EXPECT_EQ(stored("E2.mkv"), "e2");
}

TEST_F(BatchOnFuse, ChangesLetterCaseWhereLetterCaseIsIgnored) {
    MOUNT_OR_SKIP({"--refuse-noreplace", "--fold-case"});
    EXPECT_EQ(run({rename(1, "E1.mkv"), rename(2, "Show - S01E02.MKV")}),
              success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1","id2"]})"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"E1.mkv", "Show - S01E02.MKV", "e3.mkv"}));
    EXPECT_EQ(stored("E1.mkv"), "e1");
}

TEST_F(BatchOnFuse, PutsALetterCaseChangeBackWhenALaterRenameFails) {
    MOUNT_OR_SKIP({"--refuse-noreplace", "--fold-case", "--appear-before-move=Late.mkv"});
    EXPECT_EQ(run({rename(1, "E1.mkv"), rename(2, "Late.mkv")}),
              error_response("Could not rename " + source(2) +
                             ": File exists (os error 17). Previous renames were rolled back."));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"Late.mkv", "e1.mkv", "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(stored("Late.mkv"), "newcomer");
    EXPECT_EQ(stored("e1.mkv"), "e1");
}

TEST_F(BatchOnFuse, RefusesWhereNeitherExclusiveRenamesNorLinksExist) {
    MOUNT_OR_SKIP({"--refuse-noreplace", "--refuse-links"});
    EXPECT_EQ(run({rename(1, "Show - S01E01.mkv")}),
              error_response("Could not rename " + source(1) +
                             ": The file system can neither rename without replacing nor link files: Operation not "
                             "supported (os error 95). Previous renames were rolled back."));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
}

// Where renames with flags are refused, every move is a link and an
// unlink; a batch killed after any change (the shim's raise-after-change)
// is finished by the next request: each file under exactly its old or its
// new name, no temporary name, no journal left live.
TEST_F(BatchOnFuse, EveryKillOfALinkedMoveIsSettledByTheNextRequest) {
    MOUNT_OR_SKIP({"--refuse-noreplace"});
    const std::string names[][2] = {{"e1.mkv", "E1.mkv"}, {"e2.mkv", "Show - S01E02.mkv"}};
    int kill_points = 0;
    for (int k = 1; k <= 40; ++k) {
        const std::string where = "killed after change " + std::to_string(k);
        std::filesystem::remove_all(fs_->backing() + "/show");
        make_folders(fs_->backing() + "/show/Season 1");
        for (int i = 1; i <= 2; ++i) {
            write_file(fs_->backing() + "/show/Season 1/e" + std::to_string(i) + ".mkv", "e" + std::to_string(i));
        }
        const TemporaryFolder home;
        const std::string configuration = home.at(".local/share/Cinderwick");
        make_folders(configuration);
        ASSERT_TRUE(
            save_grants(configuration + "/approved-roots.json", {{"root-1", "Show", fs_->mounted() + "/show", false}})
                .has_value());
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {fs_->mounted() + "/show", home.at("timing.jsonl"), configuration};
        options.faults = "raise-after-change:" + std::to_string(k) + ":9";
        const HostRun batch =
            run_host(execute_request({rename(1, "E1.mkv"), rename(2, "Show - S01E02.mkv")}, false), options);
        if (batch.signal != 9) {
            EXPECT_NE(batch.response().find(R"("ok":true)"), std::string::npos) << where << batch.response();
            break;
        }
        ++kill_points;
        HostOptions next;
        next.home = home.path();
        const HostRun recovery = run_request(R"({"action":"list_roots","protocol":1})", next);
        EXPECT_EQ(recovery.exit_status, 0) << where << recovery.errors;
        const std::vector<std::string> stored = stored_names();
        for (const auto& [old_name, new_name] : names) {
            const bool old_there = std::ranges::find(stored, old_name) != stored.end();
            const bool new_there = std::ranges::find(stored, new_name) != stored.end();
            EXPECT_NE(old_there, new_there) << where << ": " << old_name;
        }
        for (const std::string& name : stored) EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
        EXPECT_EQ(folder_entries(configuration + "/rename-journals"), std::vector<std::string>{}) << where;
        if (::testing::Test::HasFailure()) return;
    }
    // The journal placed, then a refused rename, a link and an unlink for
    // each of the three moves.
    EXPECT_GE(kill_points, 10);
}

}  // namespace
}  // namespace cinderwick::testing
