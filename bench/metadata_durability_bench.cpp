// What making the metadata durable costs: the 500-file batch after the
// user's approval, with its rename journal, a show NFO and 500 episode NFOs,
// as it runs (every NFO on stable storage before it is in place, each
// folder synced once) against the same batch with the syncs of its metadata
// phase skipped, as the metadata was written before. The syncs are skipped
// by this program's own fsync and syncfs, which pass every call on to the
// C library except those made after the first "metadata" progress event of
// a round without durability.
//
// Rounds alternate the two on the same files (renaming back and forth; the
// NFO files are removed between rounds, so each round creates all 501);
// medians are printed.
//
//   metadata_durability_bench [rounds]    (default 15)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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

std::atomic<bool> skipping_syncs{false};

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the C library's own names.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return skipping_syncs ? 0 : real(fd);
}

extern "C" int syncfs(int fd) noexcept {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
    return skipping_syncs ? 0 : real(fd);
}
// NOLINTEND(readability-identifier-naming)

namespace {

using namespace cinderwick;
using cinderwick::bench::make_show_of_videos;
using cinderwick::bench::median;
using cinderwick::bench::show_batch;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;

// The show's batch, with a 400-byte episode NFO for every video and a show
// NFO.
ExecuteRequest batch(bool renamed) {
    ExecuteRequest request = show_batch(kFiles, renamed);
    for (RenameOperation& operation : request.operations) {
        operation.episode_nfo = "<episodedetails><title>Episode " + operation.id + "</title><plot>" +
                                std::string(400, 'p') + "</plot></episodedetails>";
    }
    request.metadata = MetadataPlan{"<tvshow><title>Show</title></tvshow>", {}, false};
    return request;
}

// Seconds from the approval to the end of the batch.
double round_seconds(const std::string& folder, bool renamed, const BatchEnvironment& base, bool durable) {
    Clock::time_point approved;
    BatchEnvironment environment = base;
    environment.confirm = [&](const BatchConfirmation&) {
        approved = Clock::now();
        return true;
    };
    environment.progress_sink = [durable](const Progress& progress) {
        if (!durable && progress.phase == "metadata") skipping_syncs = true;
    };
    const auto outcome = run_folder_batch(folder, batch(renamed), true, environment);
    const auto end = Clock::now();
    skipping_syncs = false;
    if (!outcome || outcome->succeeded.size() != kFiles || outcome->metadata.written != kFiles + 1) {
        std::fprintf(stderr, "round failed: %s\n", outcome ? "not all renamed or written" : outcome.error().c_str());
        std::exit(1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".nfo") std::filesystem::remove(entry.path());
    }
    return std::chrono::duration<double>(end - approved).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string root = make_show_of_videos("metadata-bench", kFiles);
    const std::string folder = root + "/show";
    BatchEnvironment environment;
    environment.pump_events = [] {};
    environment.timing_log_path = root + "/rename-diagnostics.jsonl";
    environment.configuration_folder = root + "/configuration";

    bool renamed = false;
    round_seconds(folder, renamed, environment, true);  // warm-up
    renamed = !renamed;
    std::vector<double> durable, unsynced;
    for (int round = 0; round < rounds; ++round) {
        durable.push_back(round_seconds(folder, renamed, environment, true));
        renamed = !renamed;
        unsynced.push_back(round_seconds(folder, renamed, environment, false));
        renamed = !renamed;
    }
    std::filesystem::remove_all(root);

    const double durable_s = median(durable);
    const double unsynced_s = median(unsynced);
    std::printf("500-file batch with 501 NFO files after approval, median of %d rounds\n", rounds);
    std::printf("  metadata durable (synced before and after it is placed): %8.1f ms\n", durable_s * 1e3);
    std::printf("  metadata not synced (as before):                         %8.1f ms\n", unsynced_s * 1e3);
    std::printf("  ratio durable / not synced: %.3f (goal: at most 1.2)\n", durable_s / unsynced_s);
    return 0;
}
