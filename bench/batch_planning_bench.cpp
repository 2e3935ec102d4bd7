// Planning a 500-operation batch in a folder of 10,000 files: operations
// found through their "source_path", and operations found by the one
// folder search per batch, against a plain walk of the same folder
// (opendir/readdir, entry types, no status calls).
//
//   batch_planning_bench [rounds]    (default 15)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batches/folder_batch.h"
#include "bench_support.h"

namespace {

using namespace cinderwick;
using cinderwick::bench::median;
using Clock = std::chrono::steady_clock;

// The walk is checked against the product of the seasons and files per season, 50 * 200 = 10,000,
// while the report prints its counts as fixed text.
constexpr int kSeasons = 50;
constexpr int kFilesPerSeason = 200;  // 10,000 files
constexpr int kOperations = 500;

std::string season_of(int i) { return "Season " + std::to_string(i); }
std::string file_of(int season, int i) { return "s" + std::to_string(season) + "e" + std::to_string(i) + ".mkv"; }

// 500 operations spread over the seasons; by search, their source paths
// name a folder that does not exist, so the direct lookup misses.
ExecuteRequest batch(bool by_search) {
    ExecuteRequest request;
    request.show_name = "Show";
    for (int k = 0; k < kOperations; ++k) {
        // The seasons take turns, and each full turn moves 17 episodes on. Operation 123 gets
        // season 23 and episode 2 * 17 = 34, so "s23e34.mkv". With ten turns the episodes run from
        // 0 to 153 without wrapping, so no two operations name the same file.
        const int season = k % kSeasons;
        const int episode = (k / kSeasons) * 17 % kFilesPerSeason;
        const std::string name = file_of(season, episode);
        const std::string folder = by_search ? "Dropped" : season_of(season);
        request.operations.push_back({std::to_string(k), folder + "/" + name, name, "new " + name, 5, std::nullopt});
    }
    return request;
}

// Seconds until the dialog would show (declined there, so nothing renames).
double planning_round(const std::string& folder, bool by_search) {
    // Keeps its default value until the dialog callback runs, which is how a run that never got
    // that far is recognised below.
    Clock::time_point planned;
    BatchEnvironment environment;
    // Called from inside run_folder_batch, so the clock stops before the answer is handled.
    // Answering false leaves the files under their old names, and the next round plans against the
    // same folder.
    environment.confirm = [&](const BatchConfirmation&) {
        planned = Clock::now();
        return false;
    };
    // The request is built in the call below, after the clock has started, so that small cost is
    // part of both planning figures.
    const auto start = Clock::now();
    const auto outcome = run_folder_batch(folder, batch(by_search), false, environment);
    // A declined batch is expected to come back as an error. A returned outcome, or a dialog that
    // was never asked, means the time is not a planning time.
    if (outcome || planned == Clock::time_point{}) {
        std::fprintf(
            stderr, "planning did not reach the dialog: %s\n",
            outcome ? (outcome->failed.empty() ? "?" : outcome->failed[0].message.c_str()) : outcome.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(planned - start).count();
}

// Keeps the folders still to visit on its own stack instead of recursing. A folder that cannot be
// opened is skipped, which leaves the count short for walk_round() to notice.
std::size_t walk(const std::string& folder) {
    std::size_t files = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        // The path is moved out first, since pop_back() destroys the element.
        const std::string current = std::move(pending.back());
        pending.pop_back();
        DIR* directory = ::opendir(current.c_str());
        if (directory == nullptr) continue;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            // Following these two entries would lead back to the same folder or its parent, and
            // the walk would not end.
            if (name == "." || name == "..") continue;
            // Relies on the file system filling in the entry type. Where it reports DT_UNKNOWN,
            // neither test matches and the count comes out too low.
            if (entry->d_type == DT_DIR) pending.push_back(current + "/" + entry->d_name);
            if (entry->d_type == DT_REG) ++files;
        }
        ::closedir(directory);
    }
    return files;
}

double walk_round(const std::string& folder) {
    const auto start = Clock::now();
    // The count proves that the walk saw the whole tree; a partial walk would make the planning
    // ratios look worse than they are.
    if (walk(folder) != static_cast<std::size_t>(kSeasons) * kFilesPerSeason) std::exit(1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The medians below need at least one round.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    char pattern[] = "/tmp/cinderwick-planning-bench-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    const std::string folder = root + "/show";
    for (int season = 0; season < kSeasons; ++season) {
        std::filesystem::create_directories(folder + "/" + season_of(season));
        for (int i = 0; i < kFilesPerSeason; ++i) {
            const int fd =
                ::open((folder + "/" + season_of(season) + "/" + file_of(season, i)).c_str(), O_WRONLY | O_CREAT, 0644);
            // Five bytes, the same number that batch() puts into each operation.
            if (fd < 0 || ::write(fd, "video", 5) != 5) return 1;
            ::close(fd);
        }
    }
    std::vector<double> by_path, by_search, walked;
    planning_round(folder, false);  // warm-up
    // The three measurements take turns within a round, so a slow phase of the machine touches all
    // of them instead of one.
    for (int round = 0; round < rounds; ++round) {
        by_path.push_back(planning_round(folder, false));
        by_search.push_back(planning_round(folder, true));
        walked.push_back(walk_round(folder));
    }
    std::filesystem::remove_all(root);

    // All three are in seconds; the factor 1e3 turns them into milliseconds for printing, while
    // the ratios need no unit.
    const double path_s = median(by_path), search_s = median(by_search), walk_s = median(walked);
    std::printf("planning 500 operations in a folder of 10,000 files, median of %d rounds\n", rounds);
    std::printf("  by source path: %7.2f ms   ratio to a plain walk: %.2f\n", path_s * 1e3, path_s / walk_s);
    std::printf("  by search:      %7.2f ms   ratio to a plain walk: %.2f\n", search_s * 1e3, search_s / walk_s);
    std::printf("  plain walk:     %7.2f ms\n", walk_s * 1e3);
    return 0;
}
