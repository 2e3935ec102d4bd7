// A preparation killed at any moment leaves files that the next step
// accepts or ignores, and never a ready status that the index file does not
// bear out: a tool runs bounded steps without end, switching its roots after
// every finished preparation, and is killed with SIGKILL after a random
// delay, round after round.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "library_index/index_files.h"
#include "library_index/index_preparation.h"
#include "support/temporary_folder.h"
#include "synthetic_library.h"

extern char** environ;

namespace cinderwick::testing {
namespace {

constexpr int kRounds = 60;

// Most rounds kill the tool after a random delay. Every third round kills it
// while it waits right after a finished preparation (it stops there until
// its standard input gives a byte or ends), so that a ready status is seen
// whatever the speed of the build.
void run_and_kill(const std::vector<std::string>& arguments, std::mt19937& random) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const bool after_finish = random() % 3 == 0;
    int finished[2], held_input[2];
    ASSERT_EQ(::pipe(finished), 0);
    ASSERT_EQ(::pipe(held_input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, finished[1], 1);
    posix_spawn_file_actions_addclose(&actions, finished[0]);
    if (after_finish) {
        posix_spawn_file_actions_adddup2(&actions, held_input[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, held_input[1]);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, PREPARE_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(finished[1]);
    ::close(held_input[0]);
    ASSERT_EQ(spawned, 0);
    if (after_finish) {
        char dot = 0;
        ASSERT_EQ(::read(finished[0], &dot, 1), 1);
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(2'000 + random() % 60'000));
    }
    ::kill(child, SIGKILL);
    ::close(finished[0]);
    ::close(held_input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(KilledStep, LeavesNoWrongReadyStatus) {
    TemporaryFolder home;
    const std::string index_path = home.at("library-index.json");
    const std::string first = home.at("A"), second = home.at("B");
    make_library(first, LibraryShape{20, 5, 4, true});
    make_library(second, LibraryShape{20, 5, 4, true});
    const std::vector<std::string> both{first, second}, first_only{first};
    const auto truth_both = tree_listing(both), truth_first = tree_listing(first_only);

    std::mt19937 random(7);
    int ready_seen = 0, paused_seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill({"prepare_tool", "forever", index_path, "1", first, second}, random);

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
