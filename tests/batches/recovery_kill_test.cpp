// Kill loops: a batch with one letter-case rename and plain ones is killed
// after each of its name changes on disk, then its recovery (the real host)
// after each of its own, then one more request runs; and the same for
// "cinderwick undo", also with a move that fails so that the undo puts its
// own moves back. After that last request every file has exactly its old
// or its new name, no temporary name is left, and no journal is left in
// the live journal folder. The batch runs in folder_batch_probe and the
// undo in undo_probe (their questions answered "Yes" in-process) under the
// fault-injection shim, whose "raise-after-change" rule kills the process
// right after its Nth rename, link or unlink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

constexpr int kFiles = 4;
// Kill loops stop at the first run that finishes; a loop longer than this
// means that run never came.
constexpr int kMostKillPoints = 40;

std::string kill_after(int change) { return "raise-after-change:" + std::to_string(change) + ":9"; }

// One approved folder with e1.mkv ... e4.mkv, renamed by a batch: e1.mkv to
// E1.mkv (letter case only), the others to "Show - S01E0i.mkv".
class KillSite {
public:
    std::string new_name(int i) const { return i == 1 ? approved.season() + "/E1.mkv" : approved.destination(i); }
    std::vector<Operation> operations() const {
        std::vector<Operation> operations = approved.episodes(kFiles);
        operations[0].new_name = "E1.mkv";
        return operations;
    }

    // With `metadata`, each file gets an episode NFO and the show NFO
    // replaces the one there.
    HostRun batch(const std::optional<std::string>& faults, bool metadata = false) const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
        options.faults = faults;
        add_sanitizer_order(options);
        std::vector<Operation> planned = operations();
        if (!metadata) return run_host(execute_request(planned, false), options);
        for (Operation& operation : planned) operation.episode_nfo = "<episodedetails/>";
        return run_host(execute_request(planned, false, "root-1", "Show", RequestMetadata{"<tvshow/>", true}), options);
    }
    HostRun undo(const std::optional<std::string>& faults) const {
        HostOptions options;
        options.executable = UNDO_PROBE;
        options.arguments = {approved.configuration()};
        options.faults = faults;
        add_sanitizer_order(options);
        return run_host("", options);
    }
    HostRun request(const std::optional<std::string>& faults) const {
        HostOptions options;
        options.home = approved.home.path();
        options.faults = faults;
        add_sanitizer_order(options);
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
    static void add_sanitizer_order(HostOptions& options) {
        // The shim comes before the sanitizer's runtime in sanitizer builds.
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        options.environment.emplace_back(
            "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
    }
};

TEST(KillLoop, EveryBatchKillAndEveryRecoveryKillIsSettledByTheNextRequest) {
    int batch_points = 0;
    int recovery_points = 0;
    for (int k = 1; k <= kMostKillPoints; ++k) {
        // The batch killed after its k-th change; a batch that finishes
        // marks the end of the loop.
        {
            const KillSite site;
            const HostRun killed = site.batch(kill_after(k));
            if (killed.signal != 9) {
                EXPECT_NE(killed.response().find(R"("ok":true)"), std::string::npos) << killed.response();
                break;
            }
        }
        ++batch_points;
        for (int j = 1; j <= kMostKillPoints; ++j) {
            const KillSite site;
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
    // The journal placed, the two moves of the letter-case rename, three
    // plain renames, the journal into the history.
    EXPECT_EQ(batch_points, 7);
    EXPECT_GT(recovery_points, batch_points);
    std::cout << "kill points: batch " << batch_points << ", recovery " << recovery_points << "\n";
}

// Which move of the undo fails (shim rule), so that it puts its own moves
// back; "" for none.
struct UndoFault {
    const char* name;
    std::string fails;
};

void PrintTo(const UndoFault& c, std::ostream* out) { *out << c.name; }

class UndoKillLoop : public ::testing::TestWithParam<UndoFault> {};

TEST_P(UndoKillLoop, EveryUndoKillIsSettledByTheNextRequest) {
    const UndoFault& fault = GetParam();
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site;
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
// name in its record: its undo still takes all of them back. (The
// temporary files of NFOs not yet in place stay, as after any kill there.)
TEST(KillLoop, ABatchKilledInItsMetadataIsTakenBackWholeByItsUndo) {
    const std::string show_nfo = "<tvshow>as it was</tvshow>";
    int metadata_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site;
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

// The undo of a batch with metadata also removes its episode NFOs and puts
// its show NFO back, and a kill between any two of those changes is
// finished by the next request too.
TEST(KillLoop, EveryKillOfAnUndoWithMetadataIsSettledByTheNextRequest) {
    const std::string show_nfo = "<tvshow>as it was</tvshow>";
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const KillSite site;
        write_file(site.approved.show() + "/tvshow.nfo", show_nfo);
        ASSERT_NE(site.batch(std::nullopt, true).response().find(R"("written":5)"), std::string::npos);
        const HostRun undo = site.undo(kill_after(j));
        const std::string where = "undo with metadata killed after change " + std::to_string(j);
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
    std::cout << "kill points: undo with metadata " << undo_points << "\n";
}

// The undo's renameat2 calls (the journal moves with rename): the files go
// back last rename first: e4 (1), e3 (2), e2 (3), and E1 through its hop
// (4, 5).
INSTANTIATE_TEST_SUITE_P(Faults, UndoKillLoop,
                         ::testing::Values(UndoFault{"NoFailure", ""}, UndoFault{"PlainMoveFails", "renameat2:3:5"},
                                           UndoFault{"LetterCaseMoveFails", "renameat2:5:5"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick::testing
