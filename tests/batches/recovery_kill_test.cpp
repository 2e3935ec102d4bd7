// Kill loops: a batch with one letter-case rename and plain ones is killed
// after each of its name changes on disk, then its recovery (the real host)
// after each of its own, then one more request runs; and the same for
// "cinderwick undo", also with a move that fails so that the undo puts its
// own moves back. After that last request every file has exactly its old
// or its new name, no temporary name is left, and no journal is left in
// the live journal folder. The batch runs in folder_batch_probe and the
// undo in undo_probe (their questions answered "Yes" in-process) under the
// fault-injection shim, whose "raise-after-change" rule kills the process
// right after its Nth rename, link or unlink. Each loop runs twice: on a
// file system that renames without replacing, and with the exclusive rename
// refused (EINVAL, as on many FUSE and network file systems), so that every
// move is a link and an unlink, killed between the two too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "batches/probe_runs.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

constexpr int kFiles = 4;
// Kill loops stop at the first run that finishes; a loop longer than this
// means that run never came.
constexpr int kMostKillPoints = 40;

// One approved folder with e1.mkv ... e4.mkv, renamed by a batch: e1.mkv to
// E1.mkv (letter case only), the others to "Show - S01E0i.mkv".
class KillSite {
public:
    // `refusal`: shim rules added to every run ("" for none).
    explicit KillSite(std::string refusal = "") : refusal_(std::move(refusal)) {}

    std::string new_name(int i) const { return i == 1 ? approved.season() + "/E1.mkv" : approved.destination(i); }
    std::vector<Operation> operations() const {
        std::vector<Operation> operations = approved.episodes(kFiles);
        operations[0].new_name = "E1.mkv";
        return operations;
    }

    // With `metadata`, each file gets an episode NFO and the show NFO
    // replaces the one there.
    HostRun batch(const std::optional<std::string>& faults, bool metadata = false, bool overwrite = true) const {
        const HostOptions options =
            probe_options(FOLDER_BATCH_PROBE, {approved.show(), approved.timing_log(), approved.configuration()},
                          with_refusal(faults));
        std::vector<Operation> planned = operations();
        if (!metadata) return run_host(execute_request(planned, false), options);
        for (Operation& operation : planned) operation.episode_nfo = "<episodedetails/>";
        return run_host(execute_request(planned, false, "root-1", "Show", RequestMetadata{"<tvshow/>", overwrite}),
                        options);
    }
    HostRun undo(const std::optional<std::string>& faults) const {
        return run_host("", probe_options(UNDO_PROBE, {approved.configuration()}, with_refusal(faults)));
    }
    HostRun request(const std::optional<std::string>& faults) const {
        HostOptions options = probe_options({}, {}, with_refusal(faults));
        options.home = approved.home.path();
        return run_request(R"({"action":"list_roots","protocol":1})", options);
    }

    // Every file under exactly its old or its new name, no temporary name,
    // no journal left live; `where` names the case.
    void expect_settled(const std::string& where) const {
        for (int i = 1; i <= kFiles; ++i) {
            const bool old_name = exists(approved.source(i));
            const bool new_name_there = exists(new_name(i));
            EXPECT_NE(old_name, new_name_there) << where << ": file " << i;
            const std::string path = old_name ? approved.source(i) : new_name(i);
            if (old_name || new_name_there) {
                EXPECT_EQ(read_file(path), "e" + std::to_string(i)) << where;
            }
        }
        for (const std::string& name : names_in(approved.season())) {
            EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
        }
        EXPECT_EQ(names_in(approved.configuration() + "/rename-journals"), std::vector<std::string>{}) << where;
    }
    // No episode NFO left, the show NFO as it was, no temporary file, and
    // nothing of the batch in the history but, once undone, its journal
    // marked so.
    void expect_metadata_taken_back(const std::string& where, const std::string& show_nfo) const {
        for (const std::string& name : names_in(approved.season())) {
            EXPECT_FALSE(name.ends_with(".nfo")) << where << ": " << name;
        }
        for (const std::string& name : names_in(approved.show())) {
            EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
        }
        EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), show_nfo) << where;
        for (const std::string& name : names_in(approved.configuration() + "/rename-history")) {
            EXPECT_TRUE(name.ends_with(".undone")) << where << ": " << name;
        }
    }
    bool all_old_names() const {
        for (int i = 1; i <= kFiles; ++i) {
            if (!exists(approved.source(i))) return false;
        }
        return true;
    }

    ApprovedHome approved{kFiles};

private:
    std::optional<std::string> with_refusal(const std::optional<std::string>& faults) const {
        return cinderwick::testing::with_refusal(refusal_, faults);
    }

    std::string refusal_;
};

// How the file system moves files: the shim rule that refuses the
// exclusive rename, and the kill points a whole batch then has.
struct MoveWay {
    const char* name;
    std::string refusal;
    int batch_points;
};

void PrintTo(const MoveWay& c, std::ostream* out) { *out << c.name; }

// The journal placed, the two moves of the letter-case rename, three plain
// renames, the journal into the history: one change each where the
// exclusive rename works, a link and an unlink each (the last one a plain
// rename) where it is refused.
const MoveWay kMoveWays[] = {{"ExclusiveRename", "", 7}, {"LinkAndUnlink", kRefuseExclusiveRenames, 13}};

class KillLoop : public ::testing::TestWithParam<MoveWay> {};

TEST_P(KillLoop, EveryBatchKillAndEveryRecoveryKillIsSettledByTheNextRequest) {
    const std::string& refusal = GetParam().refusal;
    int batch_points = 0;
    int recovery_points = 0;
    for (int k = 1; k <= kMostKillPoints; ++k) {
        // The batch killed after its k-th change; a batch that finishes
        // marks the end of the loop.
        {
            const KillSite site(refusal);
            const HostRun killed = site.batch(kill_after(k));
            if (killed.signal != 9) {
                EXPECT_NE(killed.response().find(R"("ok":true)"), std::string::npos) << killed.response();
                break;
            }
        }
        ++batch_points;
        for (int j = 1; j <= kMostKillPoints; ++j) {
            const KillSite site(refusal);
            ASSERT_EQ(site.batch(kill_after(k)).signal, 9);
            const HostRun recovery = site.request(kill_after(j));
            const std::string where =
                "batch killed after change " + std::to_string(k) + ", recovery after " + std::to_string(j);
            if (recovery.signal != 9) {
                EXPECT_EQ(recovery.exit_status, 0) << where << recovery.errors;
                site.expect_settled(where);
                break;
            }
            ++recovery_points;
            const HostRun next = site.request(std::nullopt);
            EXPECT_EQ(next.exit_status, 0) << where << next.errors;
            EXPECT_EQ(next.errors.find("no longer there"), std::string::npos) << where << next.errors;
            site.expect_settled(where);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(batch_points, GetParam().batch_points);
    EXPECT_GT(recovery_points, batch_points);
    std::cout << "kill points: batch " << batch_points << ", recovery " << recovery_points << "\n";
}

// A batch whose fourth exclusive rename fails puts its earlier moves back;
// killed after any change of that rollback too, the next request leaves
// every file under its old name alone.
TEST_P(KillLoop, EveryKillOfARollbackIsSettledByTheNextRequest) {
    int rollback_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site(GetParam().refusal);
        const HostRun batch = site.batch("renameat2:4:5," + kill_after(j));
        const std::string where = "failing batch killed after change " + std::to_string(j);
        if (batch.signal != 9) {
            EXPECT_NE(batch.response().find("Previous renames were rolled back."), std::string::npos)
                << where << batch.response();
            site.expect_settled(where);
            EXPECT_TRUE(site.all_old_names()) << where;
            break;
        }
        ++rollback_points;
        const HostRun next = site.request(std::nullopt);
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        site.expect_settled(where);
        EXPECT_TRUE(site.all_old_names()) << where << next.errors;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(rollback_points, 4);
    std::cout << "kill points: failing batch and its rollback " << rollback_points << "\n";
}

// Which move of the undo fails (shim rule), so that it puts its own moves
// back; "" for none.
struct UndoFault {
    const char* name;
    std::string fails;
};

void PrintTo(const UndoFault& c, std::ostream* out) { *out << c.name; }

class UndoKillLoop : public ::testing::TestWithParam<std::tuple<MoveWay, UndoFault>> {};

TEST_P(UndoKillLoop, EveryUndoKillIsSettledByTheNextRequest) {
    const std::string& refusal = std::get<0>(GetParam()).refusal;
    const UndoFault& fault = std::get<1>(GetParam());
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site(refusal);
        ASSERT_NE(site.batch(std::nullopt).response().find(R"("ok":true)"), std::string::npos);
        const std::string faults = fault.fails.empty() ? kill_after(j) : fault.fails + "," + kill_after(j);
        const HostRun undo = site.undo(faults);
        const std::string where = "undo killed after change " + std::to_string(j);
        if (undo.signal != 9) {
            site.expect_settled(where);
            break;
        }
        ++undo_points;
        const HostRun next = site.request(std::nullopt);
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        site.expect_settled(where);
        // An undo killed once it began is finished by the recovery; one
        // that was putting its own moves back may end either way.
        if (fault.fails.empty()) {
            EXPECT_TRUE(site.all_old_names()) << where << next.errors;
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(undo_points, 6);
    std::cout << "kill points: undo (" << fault.name << ") " << undo_points << "\n";
}

// A batch killed while it writes its metadata has every file that took its
// name in its record: its undo still takes all of them back.
TEST_P(KillLoop, ABatchKilledInItsMetadataIsTakenBackWholeByItsUndo) {
    const std::string show_nfo = "<tvshow>as it was</tvshow>";
    int metadata_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site(GetParam().refusal);
        write_file(site.approved.show() + "/tvshow.nfo", show_nfo);
        const HostRun batch = site.batch(kill_after(j), true);
        const std::string where = "batch with metadata killed after change " + std::to_string(j);
        if (batch.signal != 9) {
            EXPECT_NE(batch.response().find(R"("written":5)"), std::string::npos) << where;
            break;
        }
        const HostRun next = site.request(std::nullopt);
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        // Killed before its names stood: the next request put them back.
        if (!site.all_old_names()) {
            ++metadata_points;
            const HostRun undo = site.undo(std::nullopt);
            EXPECT_EQ(undo.exit_status, 0) << where << undo.output;
        }
        EXPECT_TRUE(site.all_old_names()) << where;
        for (const std::string& name : names_in(site.approved.season())) {
            EXPECT_FALSE(name.ends_with(".nfo")) << where << ": " << name;
        }
        EXPECT_EQ(read_file(site.approved.show() + "/tvshow.nfo"), show_nfo) << where;
        for (const std::string& name : names_in(site.approved.configuration() + "/rename-history")) {
            EXPECT_TRUE(name.ends_with(".undone")) << where << ": " << name;
        }
        EXPECT_EQ(names_in(site.approved.configuration() + "/rename-journals"), std::vector<std::string>{}) << where;
        if (::testing::Test::HasFailure()) return;
    }
    // The journal's retirement and each of the five files taking its name.
    EXPECT_GE(metadata_points, 6);
    std::cout << "kill points: batch with metadata, after its names stood " << metadata_points << "\n";
}

// NFO files that take new names (no overwrite) move like the videos: by a
// link and an unlink where the exclusive rename is refused. A batch killed
// after any of them leaves, after the next request, each NFO under its own
// name or none and no temporary name; its undo then takes all of them back.
TEST_P(KillLoop, ABatchKilledWhileItsNfoFilesTakeTheirNamesLeavesNoTemporaryName) {
    int metadata_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site(GetParam().refusal);
        const HostRun batch = site.batch(kill_after(j), true, false);
        const std::string where = "batch with new NFO files killed after change " + std::to_string(j);
        if (batch.signal != 9) {
            EXPECT_NE(batch.response().find(R"("written":5)"), std::string::npos) << where << batch.response();
            break;
        }
        const HostRun next = site.request(std::nullopt);
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        site.expect_settled(where);
        for (const std::string& folder : {site.approved.season(), site.approved.show()}) {
            for (const std::string& name : names_in(folder)) {
                EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
            }
        }
        if (!site.all_old_names()) {
            ++metadata_points;
            const HostRun undo = site.undo(std::nullopt);
            EXPECT_EQ(undo.exit_status, 0) << where << undo.output;
            EXPECT_TRUE(site.all_old_names()) << where;
            EXPECT_FALSE(exists(site.approved.show() + "/tvshow.nfo")) << where;
            for (const std::string& name : names_in(site.approved.season())) {
                EXPECT_FALSE(name.ends_with(".nfo")) << where << ": " << name;
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(metadata_points, 6);
    std::cout << "kill points: batch with new NFO files, after its names stood " << metadata_points << "\n";
}

// The undo of a batch with metadata also removes its episode NFOs and puts
// its show NFO back, and a kill between any two of those changes is
// finished by the next request too.
TEST_P(KillLoop, EveryKillOfAnUndoWithMetadataIsSettledByTheNextRequest) {
    const std::string show_nfo = "<tvshow>as it was</tvshow>";
    // With the batch's show NFO removed by hand, the one it replaced comes
    // back where nothing is: never replacing, by a link where the exclusive
    // rename is refused.
    for (const bool removed_by_hand : {false, true}) {
        int undo_points = 0;
        for (int j = 1; j <= kMostKillPoints; ++j) {
            const KillSite site(GetParam().refusal);
            write_file(site.approved.show() + "/tvshow.nfo", show_nfo);
            ASSERT_NE(site.batch(std::nullopt, true).response().find(R"("written":5)"), std::string::npos);
            if (removed_by_hand) {
                ASSERT_EQ(::unlink((site.approved.show() + "/tvshow.nfo").c_str()), 0);
            }
            const HostRun undo = site.undo(kill_after(j));
            const std::string where = "undo with metadata" + std::string(removed_by_hand ? ", show NFO removed," : "") +
                                      " killed after change " + std::to_string(j);
            if (undo.signal != 9) {
                EXPECT_EQ(undo.exit_status, 0) << where << undo.output;
                site.expect_settled(where);
                site.expect_metadata_taken_back(where, show_nfo);
                break;
            }
            ++undo_points;
            const HostRun next = site.request(std::nullopt);
            EXPECT_EQ(next.exit_status, 0) << where << next.errors;
            site.expect_settled(where);
            EXPECT_TRUE(site.all_old_names()) << where << next.errors;
            site.expect_metadata_taken_back(where, show_nfo);
            if (::testing::Test::HasFailure()) return;
        }
        // Five moves and the journal's, four removals and the show NFO's
        // return, the record's removal and its copy's, the journal's removal.
        EXPECT_GE(undo_points, 12);
        std::cout << "kill points: undo with metadata" << (removed_by_hand ? ", show NFO removed: " : ": ")
                  << undo_points << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KillLoop, ::testing::ValuesIn(kMoveWays),
                         [](const auto& test) { return std::string(test.param.name); });

// The undo's renameat2 calls (the journal moves with rename): the files go
// back last rename first: e4 (1), e3 (2), e2 (3), and E1 through its hop
// (4, 5). Where renameat2 is refused, its links fail in the same order.
INSTANTIATE_TEST_SUITE_P(
    Faults, UndoKillLoop,
    ::testing::Combine(::testing::ValuesIn(kMoveWays),
                       ::testing::Values(UndoFault{"NoFailure", ""}, UndoFault{"PlainMoveFails", "renameat2:3:5"},
                                         UndoFault{"LetterCaseMoveFails", "renameat2:5:5"})),
    [](const auto& test) { return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name; });

}  // namespace
}  // namespace cinderwick::testing
