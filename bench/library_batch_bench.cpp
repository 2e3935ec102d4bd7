// Planning a media-library batch against the unchanged refresh alone, both
// as whole host processes, on the synthetic library that
// index_preparation_bench builds (about 300,000 files in 27,000 folders).
//
// The batch has 24 operations (one season, dropped with their show and
// season folders); the last asks for a wrong size, so the batch ends at the
// failures outcome and no window is shown. The refresh alone is a
// "list_roots" with "prepare_index" on the ready index.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "bench_support.h"

namespace {

using namespace cinderwick::bench;

const std::string kLibrary = "/tmp/cinderwick-bench-library-v1";  // made by index_preparation_bench
const std::string kShow = "Synthetic Show Title 7 (1997)";

// Runs the host with `request`; returns the wall time and the response.
std::pair<double, std::string> run_host(const std::string& home, const std::string& request) {
    const ProcessRun run = run_process(CINDERWICK_EXECUTABLE, frame(request), home, Capture::standard_output);
    return {run.seconds, run.output.size() > 4 ? run.output.substr(4) : std::string()};
}

std::string batch_request() {
    std::string operations;
    const std::string season = "Season 03";
    for (int episode = 1; episode <= 24; ++episode) {
        // Episodes 13 to 24 do not exist; their names repeat 1 to 12 with a
        // suffix, so every operation is a lookup of a real indexed name.
        const int existing = (episode - 1) % 12 + 1;
        const std::string number = (existing < 10 ? "0" : "") + std::to_string(existing);
        const std::string name = kShow + " - S03E" + number + " - Episode Title Number " + std::to_string(existing) +
                                 (episode > 12 ? ".nfo" : ".mkv");
        const bool last = episode == 24;
        if (!operations.empty()) operations += ',';
        operations += R"({"id":")" + std::to_string(episode) + R"(","source_path":")" + kShow + "/" + season + "/" +
                      name + R"(","original_name":")" + name + R"(","new_name":"renamed )" + std::to_string(episode) +
                      R"(.mkv","size":)" + (last ? "1" : "0") + "}";
    }
    return R"({"action":"execute","protocol":1,"root_id":"__media_libraries__","show_name":"Show","operations":[)" +
           operations + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    struct stat info{};
    if (::stat((kLibrary + "/.complete").c_str(), &info) != 0) {
        std::printf("no synthetic library at %s: run index_preparation_bench first\n", kLibrary.c_str());
        return 0;
    }
    char pattern[] = "/tmp/cinderwick-batch-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    const std::string configuration = home + "/.local/share/Cinderwick";
    std::filesystem::create_directories(configuration);
    const auto saved =
        cinderwick::save_grants(configuration + "/approved-roots.json",
                                {{"anime", "Anime", kLibrary + "/Anime", true}, {"tv", "TV", kLibrary + "/TV", true}});
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }

    const std::string refresh = R"({"action":"list_roots","protocol":1,"prepare_index":true})";
    for (int step = 0; step < 100; ++step) {
        if (run_host(home, refresh).second.find(R"("ready":true)") != std::string::npos) break;
    }
    const std::string request = batch_request();
    const std::string response = run_host(home, request).second;
    if (response.find(R"("succeeded":[])") == std::string::npos || response.find(R"("id":"24")") == std::string::npos) {
        std::fprintf(stderr, "unexpected batch answer: %s\n", response.c_str());
        return 1;
    }

    std::vector<double> refreshes, batches;
    for (int i = 0; i < rounds; ++i) {
        refreshes.push_back(run_host(home, refresh).first);
        batches.push_back(run_host(home, request).first);
    }
    const double refresh_s = median(refreshes), batch_s = median(batches);
    std::printf(
        "media-library batch of 24 operations: %.1f ms; unchanged refresh alone: %.1f ms; ratio %.2fx "
        "(goal <= 1.1x)\n",
        batch_s * 1e3, refresh_s * 1e3, batch_s / refresh_s);
    std::filesystem::remove_all(home);
    return 0;
}
