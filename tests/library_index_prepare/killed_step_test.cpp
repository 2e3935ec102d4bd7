// A preparation killed at any moment leaves files that the next step
// accepts or ignores, and never a ready status that the index file does not
// bear out: a tool runs bounded steps without end, switching its roots after
// every finished preparation, and is killed with SIGKILL, round after round,
// each round going on from what the last one left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "support/host_process.h"
#include "support/temporary_folder.h"
#include "synthetic_library.h"

extern char** environ;

namespace cinderwick::testing {
namespace {

constexpr int kRounds = 60;

// Kills the tool while it waits right after a finished preparation (it
// stops there until its standard input gives a byte or ends), so that a
// ready status is seen whatever the speed of the build.
void kill_after_a_finished_preparation(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int finished[2], held_input[2];
    ASSERT_EQ(::pipe(finished), 0);
    ASSERT_EQ(::pipe(held_input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, finished[1], 1);
    posix_spawn_file_actions_addclose(&actions, finished[0]);
    posix_spawn_file_actions_adddup2(&actions, held_input[0], 0);
    posix_spawn_file_actions_addclose(&actions, held_input[1]);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, PREPARE_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(finished[1]);
    ::close(held_input[0]);
    ASSERT_EQ(spawned, 0);
    char dot = 0;
    ASSERT_EQ(::read(finished[0], &dot, 1), 1);
    ::kill(child, SIGKILL);
    ::close(finished[0]);
    ::close(held_input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Lets the tool kill itself with SIGKILL right after a chosen write to a
// file, or a chosen change of a name on disk: mid-save or just after one.
void kill_at_a_seam(const std::vector<std::string>& arguments, std::mt19937& random) {
    const bool mid_save = random() % 2 == 0;
    const auto nth = 1 + random() % 24;  // a full preparation takes a few of each
    HostOptions options;
    options.executable = PREPARE_TOOL;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.faults = std::string(mid_save ? "raise-after-write:" : "raise-after-change:") + std::to_string(nth) + ":9";
    const HostRun run = run_host("", options);
    ASSERT_EQ(run.signal, SIGKILL) << run.errors;
}
TEST(KilledStep, LeavesNoWrongReadyStatus) {
    TemporaryFolder home;
    const std::string index_path = home.at("library-index.json");
    const std::string first = home.at("A"), second = home.at("B");
    make_library(first, LibraryShape{8, 4, 3, true});
    make_library(second, LibraryShape{8, 4, 3, true});
    const std::vector<std::string> both{first, second}, first_only{first};
    const auto truth_both = tree_listing(both), truth_first = tree_listing(first_only);

    std::mt19937 random(7);
    int ready_seen = 0, paused_seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::string> arguments{"prepare_tool", "forever", index_path, "1", first, second};
        if (round % 3 == 0) {
            kill_after_a_finished_preparation(arguments);
        } else {
            kill_at_a_seam(arguments, random);
        }

        const auto status = load_saved_status(index_path);
        if (status && status->ready) {
            ++ready_seen;
            const auto index = load_library_index(index_path);
            ASSERT_TRUE(index.has_value()) << "round " << round;
            ASSERT_EQ(index->roots, status->roots) << "round " << round;
            const auto& truth = status->roots == both ? truth_both : truth_first;
            ASSERT_EQ(index_listing(index->folders), truth) << "round " << round;
            ASSERT_EQ(status->folders, truth.size()) << "round " << round;
            ASSERT_FALSE(status->error.has_value());
        }
        if (load_preparation(index_path, both) || load_preparation(index_path, first_only)) ++paused_seen;
    }
    EXPECT_GT(ready_seen, 0);   // the tool really finished preparations
    EXPECT_GT(paused_seen, 0);  // and really stored paused steps

    // Whatever was left, the next steps finish with the right index.
    PreparationSettings settings;
    settings.budget = std::chrono::milliseconds(3);
    std::expected<PreparedIndex, std::string> prepared;
    for (int step = 0; step < 1000; ++step) {
        prepared = prepare_file_index(index_path, both, settings);
        if (!prepared || prepared->index) break;
    }
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ASSERT_TRUE(prepared->index.has_value());
    EXPECT_EQ(index_listing(load_library_index(index_path)->folders), truth_both);
    const auto status = load_saved_status(index_path);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->ready);
    EXPECT_EQ(status->folders, truth_both.size());
}

}  // namespace
}  // namespace cinderwick::testing
