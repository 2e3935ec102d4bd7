// Rename batches on file systems that cannot rename exclusively or that
// ignore letter case, through the test file system: folder_batch_probe
// runs the batch (the dialog answered "Yes") in the mounted folder, and
// undo_probe its undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "approved_folders/grant_store.h"
#include "batches/batch_requests.h"
#include "fuse/mounted_test_file_system.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

// Each test mounts a season folder of three small files, sends one batch to the probe process
// through run(), and compares the whole response as well as the names and contents left behind.
// The files are created and inspected in the backing folder while the probe works on the mounted
// one, so the refusals chosen by the options meet only the probe's calls. mount() has to come
// first, because the other helpers that touch the show folder dereference fs_.
const std::string kNoMetadata = R"("metadata":{"failed":[],"skipped":0,"written":0})";

class BatchOnFuse : public ::testing::Test {
protected:
    // Mounts the file system with `options` over a show folder with e1.mkv
    // to e3.mkv in "Season 1"; false (the test then skips) without FUSE.
    bool mount(const std::vector<std::string>& options) {
        // When mounting fails, fs_ still holds the object, which is where MOUNT_OR_SKIP reads the
        // reason from.
        fs_.emplace(options);
        if (fs_->unavailable()) return false;
        make_folders(fs_->backing() + "/show/Season 1");
        for (int i = 1; i <= 3; ++i) {
            // The content repeats the number ("e2" in e2.mkv), so a test can tell which file ended
            // up under a new name.
            write_file(fs_->backing() + "/show/Season 1/e" + std::to_string(i) + ".mkv", "e" + std::to_string(i));
        }
        return true;
    }
    // The path goes through the mount because the probe's error messages name the file that way.
    std::string source(int i) const { return fs_->mounted() + "/show/Season 1/e" + std::to_string(i) + ".mkv"; }
    // The names in the season folder as they are stored.
    std::vector<std::string> stored_names() const { return folder_entries(fs_->backing() + "/show/Season 1"); }
    // Reading from the backing folder needs the exact stored spelling; through a mount that folds
    // case, "e1.mkv" would open E1.mkv too.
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

    // rename(1, "E1.mkv") has the id "id1" and the path "Season 1/e1.mkv", relative to the show
    // folder given to the probe.
    static Operation rename(int i, const std::string& new_name) {
        const std::string name = "e" + std::to_string(i) + ".mkv";
        return {"id" + std::to_string(i), "Season 1/" + name, name, new_name, 2};
    }

    std::optional<MountedTestFileSystem> fs_;
    TemporaryFolder state_;  // the probe's configuration folder
};

// The macro is variadic because braces do not shield commas from the preprocessor:
// {"--refuse-noreplace", "--fold-case"} arrives as two arguments.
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
    // With folding, a link from e1.mkv to E1.mkv gets EEXIST, since the new name matches the file
    // itself. A plain rename is still accepted and changes the spelling.
    MOUNT_OR_SKIP({"--refuse-noreplace", "--fold-case"});
    EXPECT_EQ(run({rename(1, "E1.mkv"), rename(2, "Show - S01E02.MKV")}),
              success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1","id2"]})"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"E1.mkv", "Show - S01E02.MKV", "e3.mkv"}));
    EXPECT_EQ(stored("E1.mkv"), "e1");
}

// exFAT through FUSE numbers "e1.mkv" and "E1.mkv" apart; the folder's
// listing still shows they are one file, with or without an exclusive
// rename.
class LetterCaseWithAnInodeForEachSpelling : public BatchOnFuse,
                                             public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(LetterCaseWithAnInodeForEachSpelling, ChangesTheVideoAndItsSubtitle) {
    MOUNT_OR_SKIP(GetParam());
    write_file(fs_->backing() + "/show/Season 1/e1.en.srt", "e1 en");
    EXPECT_EQ(run({rename(1, "E1.mkv"), rename(2, "Show - S01E02.mkv")}),
              success_response(R"({"failed":[],)" + kNoMetadata + R"(,"succeeded":["id1","id2"]})"));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"E1.en.srt", "E1.mkv", "Show - S01E02.mkv", "e3.mkv"}));
    EXPECT_EQ(stored("E1.mkv"), "e1");
    EXPECT_EQ(stored("E1.en.srt"), "e1 en");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LetterCaseWithAnInodeForEachSpelling,
                         ::testing::Values(std::vector<std::string>{"--fold-case", "--number-each-spelling"},
                                           std::vector<std::string>{"--refuse-noreplace", "--fold-case",
                                                                    "--number-each-spelling"}),
                         [](const auto& test) { return test.index == 0 ? "ExclusiveRename" : "Linking"; });

TEST_F(BatchOnFuse, PutsALetterCaseChangeBackWhenALaterRenameFails) {
    // Late.mkv appears only during the move of e2.mkv, so the failure comes from the move itself
    // and not from a name that was there at the start.
    MOUNT_OR_SKIP({"--refuse-noreplace", "--fold-case", "--appear-before-move=Late.mkv"});
    EXPECT_EQ(run({rename(1, "E1.mkv"), rename(2, "Late.mkv")}),
              error_response("Could not rename " + source(2) +
                             ": File exists (os error 17). Previous renames were rolled back."));
    // The undo must restore the lower-case spelling of e1.mkv and leave the newcomer alone.
    // Capitals sort first in these lists.
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"Late.mkv", "e1.mkv", "e2.mkv", "e3.mkv"}));
    EXPECT_EQ(stored("Late.mkv"), "newcomer");
    EXPECT_EQ(stored("e1.mkv"), "e1");
}

TEST_F(BatchOnFuse, RefusesWhereNeitherExclusiveRenamesNorLinksExist) {
    MOUNT_OR_SKIP({"--refuse-noreplace", "--refuse-links"});
    // The sentence about the rollback is expected even though no rename came before the one that
    // failed.
    EXPECT_EQ(run({rename(1, "Show - S01E01.mkv")}),
              error_response("Could not rename " + source(1) +
                             ": The file system can neither rename without replacing nor link files: Operation not "
                             "supported (os error 95). Previous renames were rolled back."));
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"e1.mkv", "e2.mkv", "e3.mkv"}));
}

// A batch whose files move in a folder of the file system: each file, in
// "Season 1", holds its old name and gets its new one; the first `videos`
// are the operations, the others the files named after them, which move
// with them.
struct LinkedBatch {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::size_t videos;
    int least_kill_points;
};

void PrintTo(const LinkedBatch& c, std::ostream* out) { *out << c.name; }

// Two plain renames: the journal placed, then a refused rename, a link and
// an unlink for each of the three moves. A shifted pair of episodes with
// their subtitles and a swap with its thumbnails: the journal placed, ten
// moves (the swaps through a temporary name), each a link and an unlink.
const LinkedBatch kLinkedBatches[] = {{"PlainRenames", {{"e1.mkv", "E1.mkv"}, {"e2.mkv", "Show - S01E02.mkv"}}, 2, 10},
                                      {"OntoEachOthersNamesWithCompanions",
                                       {{"e1.mkv", "e2.mkv"},
                                        {"e2.mkv", "e3.mkv"},
                                        {"s1.mkv", "s2.mkv"},
                                        {"s2.mkv", "s1.mkv"},
                                        {"e1.en.srt", "e2.en.srt"},
                                        {"e2.en.srt", "e3.en.srt"},
                                        {"s1-thumb.jpg", "s2-thumb.jpg"},
                                        {"s2-thumb.jpg", "s1-thumb.jpg"}},
                                       4,
                                       2 + 2 * 10}};

class LinkedBatchOnFuse : public BatchOnFuse, public ::testing::WithParamInterface<LinkedBatch> {
protected:
    // A fresh show folder and configuration for one run.
    void set_up_site() {
        std::filesystem::remove_all(fs_->backing() + "/show");
        make_folders(fs_->backing() + "/show/Season 1");
        for (const auto& [old_name, new_name] : GetParam().files) write_file(backing_at(old_name), old_name);
        home_.emplace();
        make_folders(configuration());
        ASSERT_TRUE(
            save_grants(configuration() + "/approved-roots.json", {{"root-1", "Show", fs_->mounted() + "/show", false}})
                .has_value());
    }
    std::string configuration() const { return home_->at(".local/share/Cinderwick"); }
    std::string backing_at(const std::string& name) const { return fs_->backing() + "/show/Season 1/" + name; }

    HostRun batch(const std::optional<std::string>& faults) const {
        std::vector<Operation> operations;
        for (std::size_t i = 0; i < GetParam().videos; ++i) {
            const auto& [old_name, new_name] = GetParam().files[i];
            operations.push_back({"id" + std::to_string(i + 1), "Season 1/" + old_name, old_name, new_name, 0});
        }
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {fs_->mounted() + "/show", home_->at("timing.jsonl"), configuration()};
        options.faults = faults;
        return run_host(execute_request(operations, false), options);
    }
    HostRun undo(const std::optional<std::string>& faults) const {
        HostOptions options;
        options.executable = UNDO_PROBE;
        options.arguments = {configuration()};
        options.faults = faults;
        return run_host("", options);
    }
    HostRun request() const {
        HostOptions next;
        next.home = home_->path();
        return run_request(R"({"action":"list_roots","protocol":1})", next);
    }

    // Every file under exactly its old or its new name, all under the old
    // ones or (unless `old_names`) all under the new ones, no temporary
    // name, no journal left live.
    void expect_settled(const std::string& where, bool old_names) const {
        std::size_t at_old_names = 0;
        for (const auto& [old_name, new_name] : GetParam().files) {
            const bool at_old = exists(backing_at(old_name)) && read_file(backing_at(old_name)) == old_name;
            const bool at_new = exists(backing_at(new_name)) && read_file(backing_at(new_name)) == old_name;
            EXPECT_NE(at_old, at_new) << where << ": " << old_name;
            at_old_names += at_old ? 1 : 0;
        }
        EXPECT_TRUE(at_old_names == GetParam().files.size() || (at_old_names == 0 && !old_names))
            << where << ": " << at_old_names << " under their old names";
        const std::vector<std::string> stored = stored_names();
        EXPECT_EQ(stored.size(), GetParam().files.size()) << where;
        for (const std::string& name : stored) EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
        EXPECT_EQ(folder_entries(configuration() + "/rename-journals"), std::vector<std::string>{}) << where;
    }

    std::optional<TemporaryFolder> home_;
};

// Where renames with flags are refused, every move is a link and an
// unlink; a batch killed after any change (the shim's raise-after-change)
// is finished by the next request.
TEST_P(LinkedBatchOnFuse, EveryKillOfALinkedMoveIsSettledByTheNextRequest) {
    MOUNT_OR_SKIP({"--refuse-noreplace"});
    int kill_points = 0;
    for (int k = 1; k <= 60; ++k) {
        const std::string where = "killed after change " + std::to_string(k);
        set_up_site();
        const HostRun killed = batch("raise-after-change:" + std::to_string(k) + ":9");
        if (killed.signal != 9) {
            EXPECT_NE(killed.response().find(R"("ok":true)"), std::string::npos) << where << killed.response();
            break;
        }
        ++kill_points;
        const HostRun recovery = request();
        EXPECT_EQ(recovery.exit_status, 0) << where << recovery.errors;
        expect_settled(where, false);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(kill_points, GetParam().least_kill_points);
}

// The undo of the finished batch, killed after any change, is finished by
// the next request: every file under its old name.
TEST_P(LinkedBatchOnFuse, EveryKillOfTheUndoEndsUnderTheOldNames) {
    MOUNT_OR_SKIP({"--refuse-noreplace"});
    int kill_points = 0;
    for (int k = 1; k <= 60; ++k) {
        const std::string where = "undo killed after change " + std::to_string(k);
        set_up_site();
        ASSERT_NE(batch(std::nullopt).response().find(R"("ok":true)"), std::string::npos);
        const HostRun killed = undo("raise-after-change:" + std::to_string(k) + ":9");
        if (killed.signal != 9) {
            EXPECT_EQ(killed.exit_status, 0) << where << killed.output;
            expect_settled(where, true);
            break;
        }
        ++kill_points;
        const HostRun next = request();
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        expect_settled(where, true);
        if (::testing::Test::HasFailure()) return;
    }
    // Its journal's move, and each move back as a link and an unlink.
    EXPECT_GE(kill_points, 1 + 2 * static_cast<int>(GetParam().files.size()));
}

INSTANTIATE_TEST_SUITE_P(Batches, LinkedBatchOnFuse, ::testing::ValuesIn(kLinkedBatches),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick::testing
