// A 500-file batch after the user's approval, against a plain loop doing
// the same system calls for the same files (realpath, stat, stat of the
// destination, the exclusive rename) without threads, logging or events.
// The engine runs 2,000 timed steps (three checks and one rename per file),
// each on a worker thread of its own, with timing records and progress
// events; the difference per step is what the engine adds.
//
// The engine runs both without and with its rename journal (one synced
// write, the renamed folder synced and the journal moved into the history
// per batch), to show what the journal adds.
//
// Rounds alternate engine, journaled engine and loop on the same files
// (renaming back and forth); medians are printed.
//
//   rename_batch_bench [rounds]    (default 15)
#include <fcntl.h>
#include <sys/stat.h>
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
#include "support/exclusive_rename.h"

namespace {

using namespace cinderwick;
using cinderwick::bench::make_show_of_videos;
using cinderwick::bench::median;
using cinderwick::bench::show_batch;
using cinderwick::bench::video_name;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;

ExecuteRequest batch(bool renamed) { return show_batch(kFiles, renamed); }

// Seconds from the approval to the end of the batch.
double engine_round(const std::string& folder, bool renamed, const BatchEnvironment& base, int null_output) {
    Clock::time_point approved;
    BatchEnvironment environment = base;
    environment.confirm = [&](const BatchConfirmation&) {
        approved = Clock::now();
        return true;
    };
    // Progress events are encoded and written as the host writes them, to
    // a sink that discards them.
    environment.progress_sink = [null_output](const Progress& progress) {
        const auto encoded = encode_progress_event(progress);
        if (encoded && ::write(null_output, encoded->data(), encoded->size()) < 0) std::abort();
    };
    const auto outcome = run_folder_batch(folder, batch(renamed), true, environment);
    const auto end = Clock::now();
    if (!outcome || outcome->succeeded.size() != kFiles) {
        std::fprintf(stderr, "engine round failed: %s\n", outcome ? "not all renamed" : outcome.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - approved).count();
}

double plain_round(const std::string& folder, bool renamed) {
    const auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        const std::string source = folder + "/" + video_name(i, renamed);
        const std::string destination = folder + "/" + video_name(i, !renamed);
        char* canonical = ::realpath(source.c_str(), nullptr);
        struct stat info{};
        if (canonical == nullptr || ::stat(source.c_str(), &info) != 0 || ::stat(destination.c_str(), &info) == 0 ||
            !rename_exclusive(source, destination)) {
            std::fprintf(stderr, "plain round failed at %d\n", i);
            std::exit(1);
        }
        std::free(canonical);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string root = make_show_of_videos("rename-bench", kFiles);
    const std::string folder = root + "/show";
    BatchEnvironment environment;
    environment.pump_events = [] {};
    environment.timing_log_path = root + "/rename-diagnostics.jsonl";
    BatchEnvironment journaled = environment;
    journaled.configuration_folder = root + "/configuration";
    const int null_output = ::open("/dev/null", O_WRONLY);

    // Each round moves the files one way; the next moves them back.
    bool renamed = false;
    engine_round(folder, renamed, environment, null_output);  // warm-up
    renamed = !renamed;
    std::vector<double> engine, with_journal, plain;
    for (int round = 0; round < rounds; ++round) {
        engine.push_back(engine_round(folder, renamed, environment, null_output));
        renamed = !renamed;
        with_journal.push_back(engine_round(folder, renamed, journaled, null_output));
        renamed = !renamed;
        plain.push_back(plain_round(folder, renamed));
        renamed = !renamed;
    }
    std::filesystem::remove_all(root);

    const double engine_s = median(engine);
    const double plain_s = median(plain);
    const double steps = 4.0 * kFiles;
    std::printf("500-file batch after approval, median of %d rounds\n", rounds);
    std::printf("  engine (2000 timed steps, threads, timing log, events): %8.1f ms\n", engine_s * 1e3);
    std::printf("  plain loop (same system calls):                         %8.1f ms\n", plain_s * 1e3);
    std::printf("  overhead per timed step: %.1f us (goal: at most 100 us)\n", (engine_s - plain_s) / steps * 1e6);
    std::printf("  ratio engine / plain loop: %.2f\n", engine_s / plain_s);
    const double journal_s = median(with_journal);
    std::printf("  engine with its rename journal:                         %8.1f ms\n", journal_s * 1e3);
    std::printf("  ratio with journal / without: %.3f (goal: at most 1.05)\n", journal_s / engine_s);
    return 0;
}
