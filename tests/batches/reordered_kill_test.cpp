// Kill loops for a batch whose files move onto each other's names: a
// season shifted by one with its subtitles, a swap and a rotation of three.
// The batch is killed after each of its name changes on disk (each
// companion's rename and each move through a temporary name among them),
// then its recovery after each of its own; and "cinderwick undo" of the
// finished batch after each of its own. After the next request every file
// has exactly its old or its new name, all of them the old ones or all the
// new ones (the old ones after an undo), no temporary name is left and no
// journal stays live.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "batches/probe_runs.h"

namespace cinderwick::testing {
namespace {

constexpr int kMostKillPoints = 40;

struct Move {
    const char* from;
    const char* to;
};

// Videos by old and new name, then their companions, which move with them;
// each file holds its old name.
constexpr std::size_t kVideos = 7;
constexpr Move kMoves[] = {{"e1.mkv", "e2.mkv"}, {"e2.mkv", "e3.mkv"},       {"s1.mkv", "s2.mkv"},
                           {"s2.mkv", "s1.mkv"}, {"r1.mkv", "r2.mkv"},       {"r2.mkv", "r3.mkv"},
                           {"r3.mkv", "r1.mkv"}, {"e1.en.srt", "e2.en.srt"}, {"e2.en.srt", "e3.en.srt"}};

class ReorderedSite {
public:
    ReorderedSite() {
        for (const Move& move : kMoves) write_file(at(move.from), move.from);
    }
    std::string at(const std::string& name) const { return approved.season() + "/" + name; }

    HostRun batch(const std::optional<std::string>& faults) const {
        std::vector<Operation> operations;
        for (std::size_t i = 0; i < kVideos; ++i) {
            const Move& move = kMoves[i];
            operations.push_back(
                {std::string("id-") + move.from, std::string("Season 1/") + move.from, move.from, move.to, 0});
        }
        return run_host(execute_request(operations, false),
                        probe_options(FOLDER_BATCH_PROBE,
                                      {approved.show(), approved.timing_log(), approved.configuration()}, faults));
    }
    HostRun undo(const std::optional<std::string>& faults) const {
        return run_host("", probe_options(UNDO_PROBE, {approved.configuration()}, faults));
    }
    HostRun request() const {
        HostOptions options = probe_options({}, {}, std::nullopt);
        options.home = approved.home.path();
        return run_request(R"({"action":"list_roots","protocol":1})", options);
    }
    HostRun request_killed_after(int change) const {
        HostOptions options = probe_options({}, {}, kill_after(change));
        options.home = approved.home.path();
        return run_request(R"({"action":"list_roots","protocol":1})", options);
    }

    // Every file under exactly its old or its new name, all of them under
    // the old ones or all under the new ones (with `old_names`, the old
    // ones), nothing else in the folder, no journal left live.
    void expect_settled(const std::string& where, bool old_names) const {
        std::size_t old_ones = 0;
        for (const Move& move : kMoves) {
            const bool at_old = exists(at(move.from)) && read_file(at(move.from)) == move.from;
            const bool at_new = exists(at(move.to)) && read_file(at(move.to)) == move.from;
            EXPECT_NE(at_old, at_new) << where << ": " << move.from;
            old_ones += at_old ? 1 : 0;
        }
        EXPECT_TRUE(old_ones == std::size(kMoves) || (old_ones == 0 && !old_names)) << where << ": " << old_ones;
        EXPECT_EQ(names_in(approved.season()).size(), std::size(kMoves)) << where;
        for (const std::string& name : names_in(approved.season())) {
            EXPECT_FALSE(name.starts_with(".cinderwick-")) << where << ": " << name;
        }
        EXPECT_EQ(names_in(approved.configuration() + "/rename-journals"), std::vector<std::string>{}) << where;
    }
    void expect_new_names() const {
        for (const Move& move : kMoves) EXPECT_EQ(read_file(at(move.to)), move.from) << move.to;
    }

    ApprovedHome approved{0};
};

TEST(ReorderedKillLoop, EveryBatchKillAndEveryRecoveryKillEndsUnderOneSetOfNames) {
    int batch_points = 0;
    int recovery_points = 0;
    for (int k = 1; k <= kMostKillPoints; ++k) {
        {
            const ReorderedSite site;
            const HostRun killed = site.batch(kill_after(k));
            if (killed.signal != 9) {
                EXPECT_NE(killed.response().find(R"("ok":true)"), std::string::npos) << killed.response();
                site.expect_new_names();
                break;
            }
        }
        ++batch_points;
        for (int j = 1; j <= kMostKillPoints; ++j) {
            const ReorderedSite site;
            ASSERT_EQ(site.batch(kill_after(k)).signal, 9);
            const HostRun recovery = site.request_killed_after(j);
            const std::string where =
                "batch killed after change " + std::to_string(k) + ", recovery after " + std::to_string(j);
            if (recovery.signal != 9) {
                EXPECT_EQ(recovery.exit_status, 0) << where << recovery.errors;
                EXPECT_EQ(recovery.errors.find("not all"), std::string::npos) << where << recovery.errors;
                site.expect_settled(where, false);
                break;
            }
            ++recovery_points;
            const HostRun next = site.request();
            EXPECT_EQ(next.exit_status, 0) << where << next.errors;
            EXPECT_EQ(next.errors.find("not all"), std::string::npos) << where << next.errors;
            site.expect_settled(where, false);
            if (::testing::Test::HasFailure()) return;
        }
    }
    // The journal placed; the shift (two videos, two subtitles); the swap
    // and the rotation, each with a move to a temporary name; the journal
    // into the history.
    EXPECT_EQ(batch_points, 1 + 4 + 3 + 4 + 1);
    EXPECT_GT(recovery_points, batch_points);
    std::cout << "kill points: batch " << batch_points << ", recovery " << recovery_points << "\n";
}

TEST(ReorderedKillLoop, EveryKillOfTheUndoEndsUnderTheOldNames) {
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const ReorderedSite site;
        ASSERT_NE(site.batch(std::nullopt).response().find(R"("ok":true)"), std::string::npos);
        const HostRun undo = site.undo(kill_after(j));
        const std::string where = "undo killed after change " + std::to_string(j);
        if (undo.signal != 9) {
            EXPECT_EQ(undo.exit_status, 0) << where << undo.output;
            EXPECT_NE(undo.output.find("Cinderwick gave 9 file(s) their old names again."), std::string::npos)
                << undo.output;
            site.expect_settled(where, true);
            break;
        }
        ++undo_points;
        const HostRun next = site.request();
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        EXPECT_EQ(next.errors.find("not all"), std::string::npos) << where << next.errors;
        site.expect_settled(where, true);
        if (::testing::Test::HasFailure()) return;
    }
    // The journal's move, eleven renames back, the journal's removal.
    EXPECT_EQ(undo_points, 1 + 11 + 1);
    std::cout << "kill points: undo " << undo_points << "\n";
}

// An undo whose move fails part-way (the sixth, inside the swap or the
// rotation) takes its own moves back, through the temporary names too, and
// a kill at each of those steps is settled by the next request.
TEST(ReorderedKillLoop, AnUndoThatFailsPartWayTakesItsMovesBack) {
    const std::string fails = "renameat2:6:5";
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const ReorderedSite site;
        ASSERT_NE(site.batch(std::nullopt).response().find(R"("ok":true)"), std::string::npos);
        const HostRun undo = site.undo(fails + "," + kill_after(j));
        const std::string where = "failing undo killed after change " + std::to_string(j);
        if (undo.signal != 9) {
            EXPECT_EQ(undo.exit_status, 1) << where << undo.output;
            EXPECT_NE(undo.output.find("The files it had already put back have their new names again."),
                      std::string::npos)
                << undo.output;
            site.expect_new_names();
            site.expect_settled(where, false);
            break;
        }
        ++undo_points;
        const HostRun next = site.request();
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        site.expect_settled(where, false);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GE(undo_points, 6);
    std::cout << "kill points: failing undo " << undo_points << "\n";
}

}  // namespace
}  // namespace cinderwick::testing
