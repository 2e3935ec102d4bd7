// A writer killed at any moment leaves the old or the new file, never a
// mixture: a process saves in a loop and is killed with SIGKILL after a
// random delay, round after round, and the file must load every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "approved_folders/grant_store.h"
#include "library_index/store/index_files.h"
#include "store_samples.h"
#include "support/temporary_folder.h"

extern char** environ;

namespace cinderwick::testing {
namespace {

constexpr int kRounds = 150;

// Starts the store tool with `command` on `path`, waits until it has saved
// once or twice (so that start-up time does not matter), lets it go on for a
// random while and kills it.
void run_and_kill(const std::string& command, const std::string& path, std::mt19937& random) {
    int ticks[2];
    ASSERT_EQ(::pipe(ticks), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ticks[1], 1);
    posix_spawn_file_actions_addclose(&actions, ticks[0]);
    const char* arguments[] = {STORE_TOOL, command.c_str(), path.c_str(), nullptr};
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, STORE_TOOL, &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ticks[1]);
    ASSERT_EQ(spawned, 0);
    // One or two saves first: after two, the file holds the other content,
    // so the rounds see both however slow the writer is (sanitizer builds).
    char tick = 0;
    bool saved_once = true;
    for (std::uint32_t save = 0, saves = 1 + random() % 2; save < saves; ++save) {
        saved_once = saved_once && ::read(ticks[0], &tick, 1) == 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10'000));
    ::kill(child, SIGKILL);
    ::close(ticks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(saved_once);
}

TEST(CrashSafety, ApprovedFoldersSurviveAKilledWriter) {
    TemporaryFolder home;
    const std::string file = home.at("approved-roots.json");
    ASSERT_TRUE(save_grants(file, sample_grants(kSmallSample)).has_value());
    const auto small = sample_grants(kSmallSample), large = sample_grants(kLargeSample);
    std::mt19937 random(11);
    int changed = 0;
    auto previous = small;
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("save-grants-forever", file, random);
        auto loaded = load_grants(file);
        ASSERT_TRUE(loaded.has_value()) << "round " << round << ": " << loaded.error();
        ASSERT_TRUE(*loaded == small || *loaded == large) << "round " << round;
        changed += *loaded != previous;
        previous = *loaded;
    }
    EXPECT_GT(changed, 0);  // the writer really got to replace the file
}

TEST(CrashSafety, IndexFileSurvivesAKilledWriter) {
    TemporaryFolder home;
    const std::string file = home.at("library-index.json");
    ASSERT_TRUE(save_library_index(file, sample_index(kSmallSample)).has_value());
    const LibraryIndex small = sample_index(kSmallSample), large = sample_index(kLargeSample);
    std::mt19937 random(13);
    int changed = 0;
    std::size_t previous = small.folders.size();
    for (int round = 0; round < kRounds; ++round) {
        run_and_kill("replace-index-forever", file, random);
        auto loaded = load_library_index(file);
        ASSERT_TRUE(loaded.has_value()) << "round " << round;
        ASSERT_TRUE(*loaded == small || *loaded == large) << "round " << round;
        changed += loaded->folders.size() != previous;
        previous = loaded->folders.size();
    }
    EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace cinderwick::testing
