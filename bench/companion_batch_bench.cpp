// A 500-file batch whose every video has three companions (a subtitle, a
// forced subtitle and a thumbnail), against the same batch in a folder
// without them: planning (to the window, where the companions are found by
// one read of the folder and one lstat each of their old and new names)
// and the work after the approval (a check and a rename per companion, as
// timed steps). The goal: companions cost at most their share of the
// renames, and no extra walk.
//
// Rounds alternate the two folders, renaming back and forth; medians are
// printed.
//
//   companion_batch_bench [rounds]    (default 9)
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
#include "show_batch.h"

namespace {

using namespace cinderwick;
using cinderwick::bench::make_show_of_videos;
using cinderwick::bench::median;
using cinderwick::bench::show_batch;
using cinderwick::bench::video_name;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;
constexpr const char* kCompanionSuffixes[] = {".en.srt", ".eng.forced.srt", "-thumb.jpg"};

struct Round {
    double planning = 0;  // seconds to the window
    double approved = 0;  // seconds from the approval to the end
};

Round batch_round(const std::string& folder, bool renamed, const BatchEnvironment& base) {
    const Clock::time_point start = Clock::now();
    Clock::time_point approved;
    BatchEnvironment environment = base;
    environment.confirm = [&](const BatchConfirmation&) {
        approved = Clock::now();
        return true;
    };
    const auto outcome = run_folder_batch(folder, show_batch(kFiles, renamed), false, environment);
    const Clock::time_point end = Clock::now();
    if (!outcome || outcome->succeeded.size() != kFiles) {
        std::fprintf(stderr, "round failed: %s\n", outcome ? "not all renamed" : outcome.error().c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(approved - start).count(),
            std::chrono::duration<double>(end - approved).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const std::string plain_root = make_show_of_videos("companion-bench-plain", kFiles);
    const std::string root = make_show_of_videos("companion-bench", kFiles);
    const std::string plain_folder = plain_root + "/show";
    const std::string folder = root + "/show";
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = video_name(i, false);
        const std::string stem = name.substr(0, name.rfind('.'));
        for (const char* suffix : kCompanionSuffixes) {
            const int fd = ::open((folder + "/" + stem + suffix).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || ::write(fd, "side", 4) != 4) std::abort();
            ::close(fd);
        }
    }
    BatchEnvironment environment;
    environment.pump_events = [] {};
    environment.progress_sink = [](const Progress&) {};
    environment.timing_log_path = root + "/rename-diagnostics.jsonl";
    environment.configuration_folder = root + "/configuration";

    bool renamed = false;
    (void)batch_round(folder, renamed, environment);  // warm-up, both folders
    (void)batch_round(plain_folder, renamed, environment);
    renamed = !renamed;
    std::vector<double> planning, approved, plain_planning, plain_approved;
    for (int round = 0; round < rounds; ++round) {
        const Round with = batch_round(folder, renamed, environment);
        const Round without = batch_round(plain_folder, renamed, environment);
        planning.push_back(with.planning);
        approved.push_back(with.approved);
        plain_planning.push_back(without.planning);
        plain_approved.push_back(without.approved);
        renamed = !renamed;
    }
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(plain_root);

    const double renames_share = (kFiles * 4.0) / kFiles;                           // files moved, with / without
    const double steps_share = (kFiles * 4.0 + kFiles * 3 * 2.0) / (kFiles * 4.0);  // timed steps
    std::printf("500-file batch, 3 companions per video, median of %d rounds\n", rounds);
    std::printf("  planning to the window:   %8.1f ms with, %8.1f ms without, ratio %.2f\n", median(planning) * 1e3,
                median(plain_planning) * 1e3, median(planning) / median(plain_planning));
    std::printf("  after the approval:       %8.1f ms with, %8.1f ms without, ratio %.2f\n", median(approved) * 1e3,
                median(plain_approved) * 1e3, median(approved) / median(plain_approved));
    const double total = median(planning) + median(approved);
    const double plain_total = median(plain_planning) + median(plain_approved);
    std::printf("  total:                    %8.1f ms with, %8.1f ms without, ratio %.2f\n", total * 1e3,
                plain_total * 1e3, total / plain_total);
    std::printf("  files renamed: ratio %.2f; timed steps: ratio %.2f\n", renames_share, steps_share);
    std::printf("  after the approval per timed step, with / without: %.2f (goal: at most 1.0)\n",
                (median(approved) / median(plain_approved)) / steps_share);
    std::printf("  total against the share of renames: %.2f (goal: at most 1.0)\n",
                (total / plain_total) / renames_share);
    return 0;
}
