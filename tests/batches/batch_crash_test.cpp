// Crash safety of rename batches: a batch killed at any point is put back by
// the next request, a batch asked to stop rolls back and answers, and the
// journal reaches stable storage before the first rename and leaves only
// after the renamed folders did. The batch runs in folder_batch_probe (the
// dialog answered "Yes" in-process) under the fault-injection shim; the
// recovery runs in the real host.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "batches/batch_observation.h"
#include "batches/batch_requests.h"
#include "batches/timing_records.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

constexpr int kFiles = 50;
// The shim counts every renameat2: the first one moves the finished journal
// into place, so the file renames are calls 2, 3, ...
int renameat2_after_renames(int renames) { return renames + 1; }

class CrashedBatch : public ::testing::Test {
protected:
    // The episodes of `approved`, each with its true size ("e10" is 3 bytes).
    std::vector<Operation> episodes(int count) const {
        std::vector<Operation> operations = approved.episodes(count);
        for (Operation& operation : operations) operation.size = operation.id.size() - 1;
        return operations;
    }

    HostRun run_batch(const std::vector<Operation>& operations, const std::string& faults,
                      std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
                      const std::optional<RequestMetadata>& metadata = std::nullopt) const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
        options.faults = faults;
        options.environment = std::move(environment);
        // The shim comes before the sanitizer's runtime in sanitizer builds.
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        options.environment.emplace_back(
            "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
        return run_host(execute_request(operations, true, "root-1", "Show", metadata), options);
    }
    HostRun next_request() const {
        HostOptions options;
        options.home = approved.home.path();
        const HostRun host = run_request(R"({"action":"list_roots","protocol":1})", options);
        EXPECT_EQ(host.exit_status, 0) << host.errors;
        EXPECT_NE(host.response().find(R"("ok":true)"), std::string::npos) << host.response();
        return host;
    }
    std::string journals() const { return approved.configuration() + "/rename-journals"; }
    std::string history() const { return approved.configuration() + "/rename-history"; }

    ApprovedHome approved{kFiles};
};

class KilledAfter : public CrashedBatch, public ::testing::WithParamInterface<int> {};

TEST_P(KilledAfter, RenamesArePutBackByTheNextRequest) {
    const int renames = GetParam();
    const auto before = snapshot(approved.show());
    const HostRun killed =
        run_batch(episodes(kFiles), "raise-after-renameat2:" + std::to_string(renameat2_after_renames(renames)) + ":9");
    ASSERT_EQ(killed.signal, 9) << killed.exit_status << killed.errors << killed.output;
    ASSERT_EQ(names_in(journals()).size(), 1u);

    const HostRun recovery = next_request();
    EXPECT_EQ(snapshot(approved.show()), before);
    EXPECT_TRUE(names_in(journals()).empty());
    EXPECT_NE(recovery.errors.find("Cinderwick put back " + std::to_string(renames) +
                                   " file(s) of an interrupted rename batch.\n"),
              std::string::npos)
        << recovery.errors;
    const auto records = read_timing_records(approved.timing_log());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().operation, "crash_recovery");
    EXPECT_EQ(records.back().status, "finished");
    EXPECT_EQ(records.back().current, static_cast<std::uint64_t>(renames));
    EXPECT_EQ(records.back().total, static_cast<std::uint64_t>(kFiles));

    // Nothing is left to recover the time after.
    EXPECT_EQ(next_request().errors.find("put back"), std::string::npos);
}

int random_kill_point() {
    std::random_device device;
    return std::uniform_int_distribution<int>(1, kFiles - 1)(device);
}

// The random point is drawn anew in every run; its case is named by place.
INSTANTIATE_TEST_SUITE_P(Points, KilledAfter,
                         ::testing::Values(0, 1, kFiles / 2, kFiles - 1, kFiles, random_kill_point()),
                         [](const auto& test) {
                             return test.index == 5 ? std::string("Random") : std::to_string(test.param);
                         });

TEST_F(CrashedBatch, ALetterCaseRenameKilledBetweenItsMovesIsPutBack) {
    const Operation upper{"id1", "Season 1/e1.mkv", "e1.mkv", "E1.mkv", 2};
    const auto before = snapshot(approved.show());
    ASSERT_EQ(run_batch({upper}, "raise-after-renameat2:2:9").signal, 9);
    const auto names = names_in(approved.season());
    ASSERT_TRUE(std::ranges::any_of(names, [](const std::string& name) { return name.starts_with(".cinderwick-"); }))
        << "the kill did not land between the two moves";

    next_request();
    EXPECT_EQ(snapshot(approved.show()), before);
    EXPECT_TRUE(names_in(journals()).empty());
}

TEST_F(CrashedBatch, AFileOnAFreedSourceNameIsLeftAloneAndReported) {
    ASSERT_EQ(run_batch(episodes(kFiles), "raise-after-renameat2:" + std::to_string(renameat2_after_renames(3)) + ":9")
                  .signal,
              9);
    write_file(approved.source(2), "newcomer");

    const HostRun recovery = next_request();
    EXPECT_EQ(read_file(approved.source(2)), "newcomer");
    EXPECT_EQ(read_file(approved.destination(2)), "e2");
    EXPECT_EQ(read_file(approved.source(1)), "e1");
    EXPECT_EQ(read_file(approved.source(3)), "e3");
    EXPECT_NE(recovery.errors.find("Cinderwick put back 2 file(s) of an interrupted rename batch, but not all: " +
                                   approved.destination(2) + ": another file now has its old name " +
                                   approved.source(2) + "."),
              std::string::npos)
        << recovery.errors;
    const auto kept = names_in(journals());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with(".incomplete")) << kept[0];
    // The marked journal is not retried blindly.
    EXPECT_EQ(next_request().errors.find("put back"), std::string::npos);
    EXPECT_EQ(read_file(approved.destination(2)), "e2");
}

TEST_F(CrashedBatch, AnUnreadableJournalIsKeptAndNeverActedOn) {
    make_folders(journals());
    write_file(journals() + "/broken.journal", "cinderwick rename journal 1\nid x\nstarted 1\n");
    const auto before = snapshot(approved.show());
    const HostRun recovery = next_request();
    EXPECT_EQ(snapshot(approved.show()), before);
    EXPECT_EQ(names_in(journals()), std::vector<std::string>{"broken.unreadable"});
    EXPECT_NE(recovery.errors.find("Cinderwick found a rename journal it cannot read (cut short) and kept it as " +
                                   journals() + "/broken.unreadable; nothing was changed.\n"),
              std::string::npos)
        << recovery.errors;
}

struct StopCase {
    const char* name;
    std::string faults;    // shim rules
    std::string stop_at;   // the probe's progress seam, "" for none
    std::string response;  // the error, or "" for a success response
    bool renamed;          // the files end with their new names
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class AskedToStop : public CrashedBatch, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AskedToStop, TheBatchEndsAtASafePointAndAnswers) {
    const StopCase& c = GetParam();
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    if (!c.stop_at.empty()) environment.emplace_back("CINDERWICK_PROBE_STOP_AT", c.stop_at);
    const auto before = snapshot(approved.show());
    const HostRun host = run_batch(approved.episodes(5), c.faults, environment);
    EXPECT_EQ(host.exit_status, 0) << host.errors;
    if (c.response.empty()) {
        EXPECT_NE(host.response().find(R"("ok":true)"), std::string::npos) << host.response();
    } else {
        EXPECT_EQ(host.response(), error_response(c.response));
    }
    if (c.renamed) {
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(read_file(approved.destination(i)), "e" + std::to_string(i));
    } else {
        EXPECT_EQ(snapshot(approved.show()), before);
    }
    EXPECT_TRUE(names_in(journals()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, AskedToStop,
    ::testing::Values(
        StopCase{"Verifying", "", "verifying:2",
                 "The rename was interrupted while the files were being checked. No files were renamed.", false},
        StopCase{"Renaming", "raise-after-renameat2:" + std::to_string(renameat2_after_renames(3)) + ":15", "",
                 "The rename was interrupted. Previous renames were rolled back.", false},
        StopCase{"AfterTheLastRename", "raise-after-renameat2:" + std::to_string(renameat2_after_renames(5)) + ":15",
                 "", "", true}),
    [](const auto& test) { return std::string(test.param.name); });

// Stopping while the metadata is written: the file being written is
// finished, the rest are reported as not written.
TEST_F(CrashedBatch, StoppedWhileWritingMetadataReportsWhatWasNotWritten) {
    std::string request = execute_request(approved.episodes(2));
    request.replace(request.find(R"("size":2})"), 9, R"("size":2,"episode_nfo":"<e1/>"})");
    request.insert(request.size() - 1, R"(,"metadata":{"show_nfo":"<tvshow/>"})");
    HostOptions options;
    options.executable = FOLDER_BATCH_PROBE;
    options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
    options.environment.emplace_back("CINDERWICK_PROBE_STOP_AT", "metadata:1");
    const HostRun host = run_host(request, options);
    EXPECT_EQ(host.exit_status, 0) << host.errors;
    // tvshow.nfo was being written when the request came; the episode NFO
    // was not begun.
    EXPECT_TRUE(exists(approved.show() + "/tvshow.nfo"));
    EXPECT_FALSE(exists(approved.season() + "/Show - S01E01.nfo"));
    EXPECT_NE(host.response().find("Not written: the batch was interrupted."), std::string::npos) << host.response();
    EXPECT_NE(host.response().find(R"("written":1)"), std::string::npos) << host.response();
}

// A batch that is alive while another request starts keeps its journal and
// its files: recovery only takes journals whose lock is free.
TEST_F(CrashedBatch, ALiveBatchIsNeverRecoveredByAnotherProcess) {
    // The batch stops itself (SIGSTOP) right after its second rename.
    auto batch = std::async(std::launch::async, [this] {
        return run_batch(episodes(5), "raise-after-renameat2:" + std::to_string(renameat2_after_renames(2)) + ":19");
    });
    const pid_t pid = stopped_process_with(approved.show());
    ASSERT_NE(pid, 0) << "the batch did not stop";

    const HostRun other = next_request();
    EXPECT_EQ(other.errors.find("put back"), std::string::npos) << other.errors;
    EXPECT_EQ(names_in(journals()).size(), 1u);
    EXPECT_TRUE(exists(approved.destination(2)));
    EXPECT_TRUE(exists(approved.source(3)));

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const HostRun finished = batch.get();
    EXPECT_NE(finished.response().find(R"("ok":true)"), std::string::npos) << finished.response();
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(exists(approved.destination(i))) << i;
    EXPECT_TRUE(names_in(journals()).empty());
}

// A folder of the batch swapped for a symbolic link between two renames:
// no rename lands in the link's target, and the batch stops and rolls back.
class SwappedFolder : public CrashedBatch, public ::testing::WithParamInterface<bool> {};

TEST_P(SwappedFolder, StopsTheBatchAndTouchesNothingOutside) {
    const bool season = GetParam();
    const std::string moved = season ? approved.season() : approved.show();
    // A lure: the same names where the link will lead.
    const std::string lure = approved.home.at("private");
    make_folders(lure + "/Season 1");
    for (int i = 1; i <= 5; ++i) write_file(lure + "/Season 1/e" + std::to_string(i) + ".mkv", "private");
    const auto outside = snapshot(lure);
    const auto season_names = names_in(approved.season());

    auto batch = std::async(std::launch::async, [this] {
        return run_batch(episodes(5), "raise-after-renameat2:" + std::to_string(renameat2_after_renames(2)) + ":19");
    });
    const pid_t pid = stopped_process_with(approved.show());
    ASSERT_NE(pid, 0) << "the batch did not stop";
    ASSERT_EQ(::rename(moved.c_str(), (moved + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(season ? (lure + "/Season 1").c_str() : lure.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const HostRun host = batch.get();
    EXPECT_EQ(host.response(), error_response("A source or destination changed after verification. No files were "
                                              "renamed; review the batch again."));
    EXPECT_EQ(snapshot(lure), outside);
    const std::string real_season = season ? moved + ".moved" : approved.show() + ".moved/Season 1";
    EXPECT_EQ(names_in(real_season), season_names);
    EXPECT_TRUE(names_in(journals()).empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, SwappedFolder, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "Season" : "Approved"); });

// The season folder swapped for a symbolic link after the last rename: the
// metadata, even with overwrite, never replaces the file of the same name
// where the link leads; the folder is no longer where the batch found it,
// so its NFO is a metadata failure that says so.
TEST_F(CrashedBatch, MetadataAfterASwapStaysInTheApprovedFolder) {
    const std::string lure = approved.home.at("private");
    make_folders(lure);
    write_file(lure + "/Show - S01E01.nfo", "private");
    std::string request = execute_request(episodes(5), false);
    request.replace(request.find(R"("size":2})"), 9, R"("size":2,"episode_nfo":"<e1/>"})");
    request.insert(request.size() - 1, R"(,"metadata":{"overwrite":true})");

    HostOptions options;
    options.executable = FOLDER_BATCH_PROBE;
    options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
    options.faults = "raise-after-renameat2:" + std::to_string(renameat2_after_renames(5)) + ":19";
    auto batch = std::async(std::launch::async, [&] { return run_host(request, options); });
    const pid_t pid = stopped_process_with(approved.show());
    ASSERT_NE(pid, 0) << "the batch did not stop";
    ASSERT_EQ(::rename(approved.season().c_str(), (approved.season() + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(lure.c_str(), approved.season().c_str()), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const HostRun host = batch.get();
    EXPECT_NE(host.response().find(R"("metadata":{"failed":[{"message":"Not written: its folder was moved or )"
                                   R"(replaced after the renames.","name":"Show - S01E01.nfo"}],"skipped":0,)"
                                   R"("written":0})"),
              std::string::npos)
        << host.response();
    EXPECT_EQ(read_file(lure + "/Show - S01E01.nfo"), "private");
    EXPECT_FALSE(exists(approved.season() + ".moved/Show - S01E01.nfo"));
}

// The journal is on stable storage before the first rename, the renamed
// folder is before the journal leaves for the history, and the history is
// synced with the journal in it before the folder it left.
TEST_F(CrashedBatch, JournalAndFoldersReachStorageInOrder) {
    const std::string trace = approved.home.at("trace");
    ASSERT_TRUE(
        run_batch(approved.episodes(3), "", {{"CINDERWICK_FAULT_TRACE", trace}}).response().find(R"("ok":true)") !=
        std::string::npos);
    std::vector<std::string> lines;
    std::istringstream text(read_file(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    auto position = [&lines](const std::string& prefix) {
        const auto found =
            std::ranges::find_if(lines, [&prefix](const std::string& line) { return line.starts_with(prefix); });
        EXPECT_NE(found, lines.end()) << "no call " << prefix;
        return found - lines.begin();
    };
    const auto draft_synced = position("fsync " + journals() + "/.");
    const auto journal_placed = position("renameat2 " + journals() + "/.");
    const auto first_rename = position("renameat2 " + approved.source(1));
    const auto last_rename = position("renameat2 " + approved.source(3));
    const auto season_synced = position("fsync " + approved.season());
    const auto journal_retired = position("rename " + journals() + "/");
    const auto history_synced = position("fsync " + history());
    EXPECT_LT(draft_synced, journal_placed);
    EXPECT_LT(journal_placed, first_rename);
    EXPECT_LT(last_rename, season_synced);
    EXPECT_LT(season_synced, journal_retired);
    EXPECT_LT(journal_retired, history_synced);
    EXPECT_EQ(lines[history_synced], "fsync " + history());
    EXPECT_EQ(lines[history_synced + 1], "fsync " + journals());
    EXPECT_EQ(names_in(history()).size(), 1u);
}

// A file the batch replaces is copied, the copy and its folder synced, and
// the record naming it synced, all before the new file takes its name; the
// record's end follows.
TEST_F(CrashedBatch, AReplacedFileIsKeptAndRecordedBeforeItIsReplaced) {
    write_file(approved.show() + "/tvshow.nfo", "<old/>");
    const std::string trace = approved.home.at("trace");
    ASSERT_NE(run_batch(episodes(3), "", {{"CINDERWICK_FAULT_TRACE", trace}}, RequestMetadata{"<tvshow/>", true})
                  .response()
                  .find(R"("written":1})"),
              std::string::npos);
    std::string record;
    for (const std::string& name : names_in(history())) {
        if (name.ends_with(".metadata")) record = history() + "/" + name;
    }
    ASSERT_FALSE(record.empty());
    const std::string kept = record.substr(0, record.size() - 9) + ".kept";
    EXPECT_EQ(read_file(kept + "/1"), "<old/>");

    std::vector<std::string> lines;
    std::istringstream text(read_file(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    auto positions = [&lines](const std::function<bool(const std::string&)>& wanted) {
        std::vector<std::ptrdiff_t> found;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (wanted(lines[i])) found.push_back(static_cast<std::ptrdiff_t>(i));
        }
        return found;
    };
    const auto copy_synced = positions([&](const std::string& line) { return line == "fsync " + kept + "/1"; });
    const auto folder_synced = positions([&](const std::string& line) { return line == "fsync " + kept; });
    const auto record_synced = positions([&](const std::string& line) { return line == "fsync " + record; });
    const auto replaced = positions([&](const std::string& line) {
        return line.starts_with("renameat " + approved.show() + "/.cinderwick-") &&
               line.ends_with(" " + approved.show() + "/tvshow.nfo");
    });
    ASSERT_EQ(copy_synced.size(), 1u) << read_file(trace);
    ASSERT_EQ(folder_synced.size(), 1u) << read_file(trace);
    ASSERT_EQ(replaced.size(), 1u) << read_file(trace);
    // The header, the files' lines, the end.
    ASSERT_EQ(record_synced.size(), 3u) << read_file(trace);
    EXPECT_LT(copy_synced[0], folder_synced[0]);
    EXPECT_LT(folder_synced[0], record_synced[1]);
    EXPECT_LT(record_synced[1], replaced[0]);
    EXPECT_LT(replaced[0], record_synced[2]);
    EXPECT_EQ(read_file(approved.show() + "/tvshow.nfo"), "<tvshow/>");
}

}  // namespace
}  // namespace cinderwick::testing
