// A 500-file batch whose every video has three companions (a subtitle, a
// forced subtitle and a thumbnail), against the same batch in a folder
// without them: planning (to the window, where the companions are found by
// one read of the folder and one lstat each of their old and new names),
// the work after the approval, and each kind of timed step after it (from
// the timing log: the time between a step's "started" and its "finished"
// records, summed over the batch; milliseconds on the wall clock, which
// average out over the batch's steps). The goal: companions cost at most
// their share of the renames, and no extra walk.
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
#include <fstream>
#include <map>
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

// Per step name of the timing log: the steps and their summed milliseconds.
struct StepTimes {
    std::size_t count = 0;
    double milliseconds = 0;
};

struct Round {
    double planning = 0;  // seconds to the window
    double approved = 0;  // seconds from the approval to the end
    std::map<std::string, StepTimes> steps;
};

// The text of `key`'s value in a timing record (a string's content, or a
// number's digits).
std::string field(const std::string& record, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    std::size_t at = record.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    if (record[at] == '"') {
        const std::size_t end = record.find('"', at + 1);
        return record.substr(at + 1, end - at - 1);
    }
    return record.substr(at, record.find_first_of(",}", at) - at);
}

// The log rotated into beside `path` once it grew past its limit.
std::string rotated_log(const std::string& path) {
    return path.substr(0, path.size() - std::string(".jsonl").size()) + ".previous.jsonl";
}

// The timed steps the log at `path` holds (with its rotated part), by
// name; the dialog's records are no step.
std::map<std::string, StepTimes> step_times(const std::string& path) {
    std::map<std::string, StepTimes> steps;
    std::map<std::string, double> started;
    std::ifstream rotated(rotated_log(path));
    std::ifstream current(path);
    for (std::ifstream* log : {&rotated, &current}) {
        for (std::string record; std::getline(*log, record);) {
            const std::string step = field(record, "operation");
            const std::string status = field(record, "status");
            const double at = std::strtod(field(record, "timestamp_ms").c_str(), nullptr);
            if (step == "native_confirmation") continue;
            if (status == "started") {
                started[step] = at;
            } else if (status == "finished" || status == "failed") {
                steps[step].count += 1;
                steps[step].milliseconds += at - started[step];
            }
        }
    }
    return steps;
}

Round batch_round(const std::string& folder, bool renamed, const BatchEnvironment& base) {
    // A fresh log for each round, holding only this batch's steps; a batch
    // with companions writes more than the log keeps before it rotates
    // once.
    std::filesystem::remove(*base.timing_log_path);
    std::filesystem::remove(rotated_log(*base.timing_log_path));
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
            std::chrono::duration<double>(end - approved).count(), step_times(*base.timing_log_path)};
}

// The median of each step name's summed milliseconds over `rounds`, and
// its count of steps in the first round.
std::map<std::string, StepTimes> median_steps(const std::vector<Round>& rounds) {
    std::map<std::string, std::vector<double>> times;
    for (const Round& round : rounds) {
        for (const auto& [step, time] : round.steps) times[step].push_back(time.milliseconds);
    }
    std::map<std::string, StepTimes> medians;
    for (auto& [step, values] : times) {
        const auto first = rounds.front().steps.find(step);
        medians[step] = {first != rounds.front().steps.end() ? first->second.count : 0, median(values)};
    }
    return medians;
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
    std::vector<Round> with_rounds, without_rounds;
    for (int round = 0; round < rounds; ++round) {
        with_rounds.push_back(batch_round(folder, renamed, environment));
        without_rounds.push_back(batch_round(plain_folder, renamed, environment));
        planning.push_back(with_rounds.back().planning);
        approved.push_back(with_rounds.back().approved);
        plain_planning.push_back(without_rounds.back().planning);
        plain_approved.push_back(without_rounds.back().approved);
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
    std::printf("  timed steps after the approval (steps with / without; summed ms with / without, ratio):\n");
    const std::map<std::string, StepTimes> with_steps = median_steps(with_rounds);
    const std::map<std::string, StepTimes> without_steps = median_steps(without_rounds);
    double with_steps_ms = 0;
    double without_steps_ms = 0;
    for (const auto& [step, with] : with_steps) {
        const auto without = without_steps.find(step);
        const StepTimes plain = without != without_steps.end() ? without->second : StepTimes{};
        with_steps_ms += with.milliseconds;
        without_steps_ms += plain.milliseconds;
        std::printf("    %-28s %5zu / %5zu  %8.1f / %8.1f ms", step.c_str(), with.count, plain.count, with.milliseconds,
                    plain.milliseconds);
        if (plain.milliseconds > 0) std::printf("  ratio %.2f", with.milliseconds / plain.milliseconds);
        std::printf("\n");
    }
    std::printf("    %-28s %5s   %5s  %8.1f / %8.1f ms  ratio %.2f\n", "all timed steps", "", "", with_steps_ms,
                without_steps_ms, with_steps_ms / without_steps_ms);
    std::printf("    %-28s %5s   %5s  %8.1f / %8.1f ms\n", "between and around the steps", "", "",
                median(approved) * 1e3 - with_steps_ms, median(plain_approved) * 1e3 - without_steps_ms);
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
