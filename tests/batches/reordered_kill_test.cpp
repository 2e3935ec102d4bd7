// Kill loops for a batch whose files move onto each other's names: a
// season shifted by one with its subtitles, a swap with its thumbnails and
// a rotation of three. The batch is killed after each of its name changes
// on disk (each companion's rename and each move through a temporary name
// among them), then its recovery after each of its own; a batch whose
// rename fails inside the rotation after each change of its rollback; and
// "cinderwick undo" of the finished batch after each of its own. After the
// next request every file has exactly its old or its new name, all of them
// the old ones or all the new ones (the old ones after an undo), no
// temporary name is left and no journal stays live. Each loop runs on a
// file system that renames without replacing and with the exclusive rename
// refused, where every move is a link and an unlink, killed between the
// two too.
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

constexpr int kMostKillPoints = 60;

struct Move {
    const char* from;
    const char* to;
};

// Videos by old and new name, then their companions, which move with them;
// each file holds its old name.
constexpr std::size_t kVideos = 7;
constexpr Move kMoves[] = {{"e1.mkv", "e2.mkv"},
                           {"e2.mkv", "e3.mkv"},
                           {"s1.mkv", "s2.mkv"},
                           {"s2.mkv", "s1.mkv"},
                           {"r1.mkv", "r2.mkv"},
                           {"r2.mkv", "r3.mkv"},
                           {"r3.mkv", "r1.mkv"},
                           {"e1.en.srt", "e2.en.srt"},
                           {"e2.en.srt", "e3.en.srt"},
                           {"s1-thumb.jpg", "s2-thumb.jpg"},
                           {"s2-thumb.jpg", "s1-thumb.jpg"}};

// How the file system moves files: the shim rule that refuses the
// exclusive rename ("" for none), and the kill points a whole batch and a
// whole undo then have.
struct MoveWay {
    const char* name;
    std::string refusal;
    int batch_points;
    int undo_points;
};

void PrintTo(const MoveWay& c, std::ostream* out) { *out << c.name; }

// The batch: the journal placed; the shift (two videos, two subtitles);
// the swap and its thumbnails' swap, each with a move to a temporary name
// (three moves each); the rotation (four); the journal into the history.
// The undo: the journal's move (a plain rename), the same fourteen moves
// back, the journal's removal. Where the exclusive rename is refused, each
// move is a link and an unlink, the journal's placement too.
const MoveWay kMoveWays[] = {{"ExclusiveRename", "", 1 + 4 + 3 + 3 + 4 + 1, 1 + 14 + 1},
                             {"LinkAndUnlink", kRefuseExclusiveRenames, 2 + 2 * 14 + 1, 1 + 2 * 14 + 1}};

class ReorderedSite {
public:
    explicit ReorderedSite(std::string refusal) : refusal_(std::move(refusal)) {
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
        return run_host(
            execute_request(operations, false),
            probe_options(FOLDER_BATCH_PROBE, {approved.show(), approved.timing_log(), approved.configuration()},
                          with_refusal(refusal_, faults)));
    }
    HostRun undo(const std::optional<std::string>& faults) const {
        return run_host("", probe_options(UNDO_PROBE, {approved.configuration()}, with_refusal(refusal_, faults)));
    }
    HostRun request() const { return request_with(std::nullopt); }
    HostRun request_killed_after(int change) const { return request_with(kill_after(change)); }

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
    // The request after a kill ends well, settles everything without saying
    // that it could not, and leaves the folder as expect_settled wants it.
    void expect_next_request_settles(const std::string& where, bool old_names) const {
        const HostRun next = request();
        EXPECT_EQ(next.exit_status, 0) << where << next.errors;
        EXPECT_EQ(next.errors.find("not all"), std::string::npos) << where << next.errors;
        expect_settled(where, old_names);
    }
    void expect_new_names() const {
        for (const Move& move : kMoves) EXPECT_EQ(read_file(at(move.to)), move.from) << move.to;
    }

    ApprovedHome approved{0};

private:
    HostRun request_with(const std::optional<std::string>& faults) const {
        HostOptions options = probe_options({}, {}, with_refusal(refusal_, faults));
        options.home = approved.home.path();
        return run_request(R"({"action":"list_roots","protocol":1})", options);
    }

    std::string refusal_;
};

class ReorderedKillLoop : public ::testing::TestWithParam<MoveWay> {};

TEST_P(ReorderedKillLoop, EveryBatchKillAndEveryRecoveryKillEndsUnderOneSetOfNames) {
    int batch_points = 0;
    int recovery_points = 0;
    for (int k = 1; k <= kMostKillPoints; ++k) {
        {
            const ReorderedSite site(GetParam().refusal);
            const HostRun killed = site.batch(kill_after(k));
            if (killed.signal != 9) {
                EXPECT_NE(killed.response().find(R"("ok":true)"), std::string::npos) << killed.response();
                site.expect_new_names();
                break;
            }
        }
        ++batch_points;
        for (int j = 1; j <= kMostKillPoints; ++j) {
            const ReorderedSite site(GetParam().refusal);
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
            site.expect_next_request_settles(where, false);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_EQ(batch_points, GetParam().batch_points);
    EXPECT_GT(recovery_points, batch_points);
    std::cout << "kill points: batch " << batch_points << ", recovery " << recovery_points << "\n";
}

TEST_P(ReorderedKillLoop, EveryKillOfTheUndoEndsUnderTheOldNames) {
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const ReorderedSite site(GetParam().refusal);
        ASSERT_NE(site.batch(std::nullopt).response().find(R"("ok":true)"), std::string::npos);
        const HostRun undo = site.undo(kill_after(j));
        const std::string where = "undo killed after change " + std::to_string(j);
        if (undo.signal != 9) {
            EXPECT_EQ(undo.exit_status, 0) << where << undo.output;
            EXPECT_NE(undo.output.find("Cinderwick gave 11 file(s) their old names again."), std::string::npos)
                << undo.output;
            site.expect_settled(where, true);
            break;
        }
        ++undo_points;
        site.expect_next_request_settles(where, true);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(undo_points, GetParam().undo_points);
    std::cout << "kill points: undo " << undo_points << "\n";
}

// A batch whose thirteenth exclusive rename fails (the journal's placement
// is the first; the thirteenth is the rotation's second move, with r1
// parked under its temporary name) puts every earlier move back, r1 from
// its temporary name too; killed after any change of that rollback, the
// next request leaves every file under its old name.
TEST_P(ReorderedKillLoop, EveryKillOfARollbackEndsUnderTheOldNames) {
    int rollback_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const ReorderedSite site(GetParam().refusal);
        const HostRun batch = site.batch("renameat2:13:5," + kill_after(j));
        const std::string where = "failing batch killed after change " + std::to_string(j);
        if (batch.signal != 9) {
            EXPECT_EQ(batch.response(), error_response("Could not rename " + site.at("r3.mkv") +
                                                       ": Input/output error (os error 5). Previous renames were "
                                                       "rolled back."))
                << where;
            site.expect_settled(where, true);
            break;
        }
        ++rollback_points;
        site.expect_next_request_settles(where, true);
        if (::testing::Test::HasFailure()) return;
    }
    // Twelve changes before the failure, eleven moves back.
    EXPECT_GE(rollback_points, 12 + 11);
    std::cout << "kill points: failing batch and its rollback " << rollback_points << "\n";
}

// An undo whose move fails part-way (the sixth, inside the thumbnails'
// swap) takes its own moves back, through the temporary names too, and
// a kill at each of those steps is settled by the next request.
TEST_P(ReorderedKillLoop, AnUndoThatFailsPartWayTakesItsMovesBack) {
    const std::string fails = "renameat2:6:5";
    int undo_points = 0;
    for (int j = 1; j <= kMostKillPoints; ++j) {
        const ReorderedSite site(GetParam().refusal);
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

INSTANTIATE_TEST_SUITE_P(Ways, ReorderedKillLoop, ::testing::ValuesIn(kMoveWays),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace cinderwick::testing
