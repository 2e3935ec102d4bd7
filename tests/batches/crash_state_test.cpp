// Power cuts during a rename batch, a recovery and an undo. Each runs once
// (the batch in folder_batch_probe, the undo in undo_probe) under the
// fault-injection shim, which records every file-system change and sync; from that record CrashStates builds each
// state the disk could be left in (see crash_states.h), and each one is put
// on disk and handed to the next request of the real host. Whatever the
// state, afterwards every video is under its old name or its new one (the
// batch whole or not at all, never a hidden temporary name), every NFO is
// absent, the old one or whole, and the record of a finished batch is in
// the history exactly when its names stand. A power cut after the batch
// answered loses nothing of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "batches/batch_requests.h"
#include "batches/crash_states.h"
#include "support/host_process.h"

namespace cinderwick::testing {
namespace {

// Every unforced change between two syncs in every combination up to this
// many; the batch below stays under it with its syncs in place.
constexpr std::size_t kFreeChanges = 10;

struct Video {
    std::string old_name;
    std::string new_name;
    ino_t inode = 0;
};

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(approved.show() + "/tvshow.nfo", "<old/>");
        for (const Operation& operation : request_operations()) {
            struct stat info{};
            ASSERT_EQ(::stat((approved.season() + "/" + operation.original_name).c_str(), &info), 0);
            videos.push_back({operation.original_name, operation.new_name, info.st_ino});
        }
    }

    // Takes the home as it is now as the state before the recorded changes.
    // The pool keeps every file's identity, so that a state can hold the
    // very files a journal names.
    void take_initial_state() {
        make_folders(pool());
        initial.root = approved.home.path();
        initial.folders.insert(initial.root);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(initial.root)) {
            const std::string path = entry.path().string();
            if (entry.is_directory()) {
                initial.folders.insert(path);
                continue;
            }
            const int file = static_cast<int>(initial.contents.size());
            initial.names[path] = file;
            initial.contents[file] = read_file(path);
            ASSERT_EQ(::link(path.c_str(), pooled(file).c_str()), 0) << path;
        }
    }

    // Two episodes with NFO files and a letter-case rename, the show NFO
    // replaced.
    std::vector<Operation> request_operations() const {
        std::vector<Operation> operations = approved.episodes(2);
        if (letter_case) operations.push_back({"id3", "Season 1/e3.mkv", "e3.mkv", "E3.mkv", 2});
        return operations;
    }
    std::string request() const {
        std::string text = execute_request(request_operations());
        if (!with_metadata) return text;
        for (int i = 1; i <= 2; ++i) {
            const std::string size = R"("new_name":"Show - S01E0)" + std::to_string(i) + R"(.mkv","size":2})";
            text.replace(text.find(size), size.size(),
                         size.substr(0, size.size() - 1) + R"(,"episode_nfo":")" + episode_nfo(i) + R"("})");
        }
        text.insert(text.size() - 1, R"(,"metadata":{"show_nfo":"<tvshow/>","overwrite":true})");
        return text;
    }
    static std::string episode_nfo(int i) { return "<episodedetails>" + std::to_string(i) + "</episodedetails>"; }
    std::string episode_nfo_path(int i) const {
        return approved.season() + "/Show - S01E0" + std::to_string(i) + ".nfo";
    }

    std::string pool() const { return scratch.at("pool"); }
    std::string pooled(int file) const { return pool() + "/" + std::to_string(file); }

    // Runs `input` in `options` with its file-system changes recorded;
    // returns the run and the changes.
    std::pair<HostRun, std::vector<FileSystemChange>> recorded(const std::string& input, HostOptions options) const {
        const std::string record = scratch.at("record");
        std::filesystem::remove(record);
        options.faults = options.faults.value_or("");
        options.environment.emplace_back("CINDERWICK_FS_RECORD", record);
        const HostRun run = run_host(input, options);
        // The timing log is not state any check relies on.
        return {run, parse_change_record(
                         exists(record) ? read_file(record) : "", approved.home.path(),
                         [](const std::string& path) { return path.ends_with("/rename-diagnostics.jsonl"); })};
    }
    HostOptions batch_options() const {
        HostOptions options;
        options.executable = FOLDER_BATCH_PROBE;
        options.arguments = {approved.show(), approved.timing_log(), approved.configuration()};
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        options.environment.emplace_back(
            "ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0");
        return options;
    }
    HostOptions next_request_options() const {
        HostOptions options;
        options.home = approved.home.path();
        return options;
    }
    HostOptions undo_options() const {
        HostOptions options;
        options.executable = UNDO_PROBE;
        options.arguments = {approved.configuration()};
        return options;
    }
    static std::string next_request() { return R"({"action":"list_roots","protocol":1})"; }

    // Checks every state the recorded changes could leave; the batch's
    // names stand at the end or not. Returns the number of states.
    std::size_t check_every_state(const std::vector<FileSystemChange>& changes, bool stands_at_end) {
        const CrashStates states(initial, changes);
        std::size_t failing = 0;
        const std::size_t checked = states.for_each_state(kFreeChanges, [&](const Disk& disk, bool complete) {
            if (failing > 3) return;  // the first few failures tell the story
            materialize(disk);
            check_after_next_request(disk, complete ? std::optional(stands_at_end) : std::nullopt);
            if (::testing::Test::HasFailure()) ++failing;
        });
        // At least the state before the first change and one after each
        // change that alters the disk (a sync alters nothing by itself).
        const auto alterations = std::ranges::count_if(changes, [](const FileSystemChange& change) {
            return change.kind != FileSystemChange::Kind::fsync && change.kind != FileSystemChange::Kind::syncfs;
        });
        EXPECT_GT(checked, static_cast<std::size_t>(alterations));
        return checked;
    }

    // Puts `disk` in place of whatever the home holds: the first folders
    // stay (their identity is the approved folder's), everything else goes.
    void materialize(const Disk& disk) const {
        std::vector<std::filesystem::path> present;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(initial.root)) {
            present.push_back(entry.path());
        }
        std::ranges::sort(present, std::greater<>());
        for (const auto& path : present) {
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(path)) ||
                !initial.folders.contains(path.string())) {
                std::filesystem::remove(path);
            }
        }
        for (const std::string& folder : disk.folders) {
            if (!exists(folder)) {
                ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
            }
        }
        for (const auto& [path, file] : disk.names) {
            const std::string& bytes = disk.contents.at(file);
            if (initial.contents.contains(file) && initial.contents.at(file) == bytes) {
                ASSERT_EQ(::link(pooled(file).c_str(), path.c_str()), 0) << path;
            } else {
                write_file(path, bytes);
            }
        }
    }

    // The next request on the state on disk, and what it must leave.
    // `at_end`: the state after the last change, where the batch's names
    // must stand (true) or be put back (false).
    void check_after_next_request(const Disk& disk, std::optional<bool> at_end) {
        const bool complete = at_end.has_value();
        const bool all_metadata_at_end = at_end.value_or(false) && with_metadata;
        const HostRun next =
            next_is_undo ? run_host("", undo_options()) : run_request(next_request(), next_request_options());
        const std::string state = "state:\n" + describe(disk) + "after the next request:\n" + next.output + next.errors;
        if (next_is_undo) {
            EXPECT_TRUE(next.exit_status == 0 || next.output == "Cinderwick has no rename batch to undo.\n") << state;
        } else {
            EXPECT_NE(next.response().find(R"("ok":true)"), std::string::npos) << next.response() << state;
        }

        std::map<ino_t, std::vector<std::string>> names_of;
        for (const std::string& name : folder_entries(approved.season())) {
            struct stat info{};
            if (::lstat((approved.season() + "/" + name).c_str(), &info) == 0) names_of[info.st_ino].push_back(name);
        }
        int renamed = 0;
        for (const Video& video : videos) {
            const std::vector<std::string>& names = names_of[video.inode];
            ASSERT_EQ(names.size(), 1u) << video.old_name << " is under " << names.size() << " names\n" << state;
            ASSERT_TRUE(names[0] == video.old_name || names[0] == video.new_name) << names[0] << "\n" << state;
            renamed += names[0] == video.new_name ? 1 : 0;
        }
        ASSERT_TRUE(renamed == 0 || renamed == std::ssize(videos)) << "only " << renamed << " renamed\n" << state;
        const bool stands = renamed == std::ssize(videos);
        EXPECT_TRUE(!complete || stands == *at_end) << "the batch's names do not end as they should\n" << state;

        for (int i = 1; i <= 2; ++i) {
            if (exists(episode_nfo_path(i))) {
                EXPECT_EQ(read_file(episode_nfo_path(i)), episode_nfo(i)) << state;
                EXPECT_TRUE(stands) << "an NFO of a batch that was put back\n" << state;
            } else {
                EXPECT_FALSE(all_metadata_at_end) << episode_nfo_path(i) << " is missing\n" << state;
            }
        }
        const std::string show_nfo = read_file(approved.show() + "/tvshow.nfo");
        EXPECT_TRUE(show_nfo == "<old/>" || show_nfo == "<tvshow/>") << show_nfo << "\n" << state;
        EXPECT_TRUE(!all_metadata_at_end || show_nfo == "<tvshow/>") << state;

        const auto journals_in = [](const std::string& folder) {
            const auto names = folder_entries(folder);
            return std::ranges::count_if(names, [](const std::string& name) { return name.ends_with(".journal"); });
        };
        EXPECT_EQ(journals_in(approved.configuration() + "/rename-journals"), 0) << state;
        EXPECT_EQ(journals_in(approved.configuration() + "/rename-history"), stands ? 1 : 0)
            << "the history does not match the names\n"
            << state;
    }

    ApprovedHome approved{3};
    TemporaryFolder scratch;
    Disk initial;
    bool with_metadata = true;
    // The third video only changes the letter case of its name.
    bool letter_case = true;
    // The request after a power cut is the undo again (else "list_roots").
    bool next_is_undo = false;
    std::vector<Video> videos;
};

// With its metadata (a show NFO replaced, two episode NFOs) or without.
class PowerCutInABatch : public PowerCut, public ::testing::WithParamInterface<bool> {};

TEST_P(PowerCutInABatch, AnyStateIsWholeAfterTheNextRequest) {
    with_metadata = GetParam();
    take_initial_state();
    const auto [batch, changes] = recorded(request(), batch_options());
    ASSERT_NE(batch.response().find(with_metadata ? R"("metadata":{"failed":[],"skipped":0,"written":3})"
                                                  : R"("metadata":{"failed":[],"skipped":0,"written":0})"),
              std::string::npos)
        << batch.response() << batch.errors;
    // The record saw the batch: the journal, four moves of videos, the NFO
    // files and the journal's retirement, and their syncs.
    const auto count = [&changes](FileSystemChange::Kind kind) {
        return std::ranges::count_if(changes, [kind](const FileSystemChange& change) { return change.kind == kind; });
    };
    ASSERT_EQ(count(FileSystemChange::Kind::rename), 1 + 4 + 1 + (with_metadata ? 3 : 0));
    ASSERT_GE(count(FileSystemChange::Kind::fsync), 5);

    const std::size_t checked = check_every_state(changes, true);
    std::cout << "Checked " << checked << " power-cut states of a batch " << (with_metadata ? "with" : "without")
              << " metadata (" << changes.size() << " recorded file-system changes).\n";
}

INSTANTIATE_TEST_SUITE_P(Metadata, PowerCutInABatch, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "WithMetadata" : "WithoutMetadata"); });

// A batch killed between the two moves of its letter-case rename, then
// recovered by the next request: a power cut during the recovery.
TEST_F(PowerCut, AnyStateOfARecoveryIsWholeAfterTheNextRequest) {
    HostOptions killed = batch_options();
    // The journal's placement, e1, e2, then e3 to its temporary name.
    killed.faults = "raise-after-renameat2:4:9";
    ASSERT_EQ(run_host(request(), killed).signal, 9);
    take_initial_state();
    const auto [recovery, changes] = recorded(frame(next_request()), next_request_options());
    ASSERT_NE(recovery.errors.find("Cinderwick put back 3 file(s)"), std::string::npos) << recovery.errors;

    const std::size_t checked = check_every_state(changes, false);
    std::cout << "Checked " << checked << " power-cut states of a recovery (" << changes.size()
              << " recorded file-system changes).\n";
}

// A finished batch undone: a power cut during the undo, then the undo again.
class PowerCutInAnUndo : public PowerCut {
protected:
    // Putting a file under a name changes its change time, and the undo
    // takes a file changed after its batch for another one. The states here
    // are put in place after the batch, so its record says it ended a day
    // later.
    void postpone_the_batch_end() {
        for (const auto& entry : std::filesystem::directory_iterator(approved.configuration() + "/rename-history")) {
            std::string text = read_file(entry.path().string());
            const std::size_t at = text.rfind("finished ");
            ASSERT_NE(at, std::string::npos) << text;
            const std::uint64_t end = std::stoull(text.substr(at + 9)) + 86'400'000'000'000ULL;
            text.replace(at, std::string::npos, "finished " + std::to_string(end) + "\n");
            write_file(entry.path().string(), text);
        }
    }

    void check_undo() {
        with_metadata = false;
        ASSERT_NE(run_host(request(), batch_options()).response().find(R"("ok":true)"), std::string::npos);
        postpone_the_batch_end();
        take_initial_state();
        const auto [undone, changes] = recorded("", undo_options());
        ASSERT_EQ(undone.output,
                  "Cinderwick gave " + std::to_string(videos.size()) + " file(s) their old names again.\n")
            << undone.errors;

        next_is_undo = true;
        const std::size_t checked = check_every_state(changes, false);
        std::cout << "Checked " << checked << " power-cut states of an undo (" << changes.size()
                  << " recorded file-system changes).\n";
    }
};

TEST_F(PowerCutInAnUndo, AnyStateIsWholeAfterTheUndoAgain) {
    letter_case = false;
    videos.pop_back();
    check_undo();
}

// The undo moves a letter-case rename back through the temporary name its
// journal records, so a power cut between the two moves leaves nothing
// hidden.
TEST_F(PowerCutInAnUndo, AnyStateWithALetterCaseRenameIsWholeAfterTheUndoAgain) { check_undo(); }

}  // namespace
}  // namespace cinderwick::testing
