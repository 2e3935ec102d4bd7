// The File Index on a simulated network share: the test file system passes
// every call through to a local folder after a set delay, with the
// kernel's name and attribute caches off, as an SMB or NFS mount answers
// after a round trip. For each library size and delay, as whole host
// processes:
//  - unchanged refresh ("list_roots" with "prepare_index", every request
//    until ready) against lstat of each known folder in turn;
//  - full preparation (the same requests, from no index) against
//    `find ROOT -type f`;
//  - a media-library batch of 24 operations against the unchanged refresh,
//    and the calls the batch makes beyond the refresh's, per operation.
// Each figure is the median of `rounds` runs, with their spread; the file
// system counts the calls it answers (round trips on a share).
//
//   share_index_bench [rounds [delay_us [folders]]]   (default 3 rounds;
//       0.2 ms and 1 ms; 1,000 and 10,000 folders: about 25 minutes, most
//       of them in find and the lstat floor at 10,000 folders and 1 ms)
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "bench_support.h"
#include "fuse/mounted_test_file_system.h"
#include "library_index/store/index_files.h"
#include "library_index/store/stored_index.h"
#include "support/temporary_folder.h"

namespace {

using namespace cinderwick::bench;
using cinderwick::testing::MountedTestFileSystem;
using cinderwick::testing::TemporaryFolder;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kLongAgo = 1'672'531'200;  // every stamp counts as settled
constexpr int kFoldersPerShow = 26;               // the show, Extras, and 8 seasons with Subs and Featurettes

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }
std::string show_name(int show) { return "Share Show " + std::to_string(show); }
std::string episode_name(int show, int season, int episode) {
    return show_name(show) + " - S" + two_digits(season) + "E" + two_digits(episode);
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
}

// About `folders` folders below `root`, in shows of kFoldersPerShow, each
// season with 12 videos, their NFO files and subtitles; every folder dated
// long ago.
void make_library(const std::string& root, int folders) {
    namespace fs = std::filesystem;
    const int shows = std::max(1, folders / kFoldersPerShow);
    for (int show = 1; show <= shows; ++show) {
        const std::string show_folder = root + "/" + show_name(show);
        fs::create_directories(show_folder + "/Extras");
        touch(show_folder + "/tvshow.nfo");
        for (int season = 1; season <= 8; ++season) {
            const std::string season_folder = show_folder + "/Season " + two_digits(season);
            fs::create_directories(season_folder + "/Subs");
            fs::create_directories(season_folder + "/Featurettes");
            for (int episode = 1; episode <= 12; ++episode) {
                const std::string name = episode_name(show, season, episode);
                touch(season_folder + "/" + name + ".mkv");
                touch(season_folder + "/" + name + ".nfo");
                touch(season_folder + "/Subs/" + name + ".en.srt");
            }
        }
    }
    const timespec long_ago[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) ::utimensat(AT_FDCWD, entry.path().c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
    }
    ::utimensat(AT_FDCWD, root.c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
}

// 24 operations on one season's videos and NFO files; the last asks for a
// wrong size, so the batch ends with its failures and shows no window.
constexpr int kBatchOperations = 24;
std::string batch_request() {
    std::string operations;
    for (int item = 1; item <= kBatchOperations; ++item) {
        const int episode = (item - 1) % 12 + 1;
        const std::string name = episode_name(1, 3, episode) + (item > 12 ? ".nfo" : ".mkv");
        if (!operations.empty()) operations += ',';
        operations += R"({"id":")" + std::to_string(item) + R"(","source_path":")" + show_name(1) + "/Season 03/" +
                      name + R"(","original_name":")" + name + R"(","new_name":"renamed )" + std::to_string(item) +
                      R"(.mkv","size":)" + (item == kBatchOperations ? "1" : "0") + "}";
    }
    return R"({"action":"execute","protocol":1,"root_id":"__media_libraries__","show_name":"Show","operations":[)" +
           operations + "]}";
}

const std::string kRefresh = R"({"action":"list_roots","protocol":1,"prepare_index":true})";

std::string respond(const std::string& home, const std::string& request) {
    const ProcessRun run = run_process(CINDERWICK_EXECUTABLE, frame(request), home, Capture::standard_output);
    return run.output.size() > 4 ? run.output.substr(4) : std::string();
}

// The calls the share has answered so far (--count-calls).
std::uint64_t calls_answered(const std::string& count_file) {
    std::uint64_t count = 0;
    const int fd = ::open(count_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, &count, sizeof count, 0) != sizeof count) std::abort();
    ::close(fd);
    return count;
}

struct Requests {
    double seconds = 0;
    int count = 0;
};

// "list_roots" with "prepare_index" until the index is ready.
Requests until_ready(const std::string& home) {
    Requests requests;
    const auto start = std::chrono::steady_clock::now();
    while (requests.count < 1000) {
        ++requests.count;
        const std::string response = respond(home, kRefresh);
        if (response.find(R"("ready":true)") != std::string::npos) break;
        if (response.find(R"("error")") != std::string::npos) {
            std::fprintf(stderr, "the preparation failed: %s\n", response.c_str());
            std::exit(1);
        }
    }
    requests.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    return requests;
}

double timed(const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Median and spread of a few runs.
struct Figure {
    std::vector<double> seconds;
    double middle() const { return median(seconds); }
    double low() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double high() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

void print_figure(const char* what, const Figure& figure, const char* note = "") {
    std::printf("  %-34s %8.3f s (%.3f to %.3f)%s\n", what, figure.middle(), figure.low(), figure.high(), note);
}

void print_ratio(const char* what, const Figure& mine, const Figure& other, double goal) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < mine.seconds.size(); ++i) ratios.push_back(mine.seconds[i] / other.seconds[i]);
    std::printf("  ratio %-38s %5.2fx (runs %.2fx to %.2fx; goal <= %.2fx)\n", what, mine.middle() / other.middle(),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), goal);
}

void measure(int rounds, int delay_us, int folders) {
    const TemporaryFolder counted;
    const std::string count_file = counted.at("calls");
    const MountedTestFileSystem share({"--delay-us=" + std::to_string(delay_us), "--count-calls=" + count_file});
    if (share.unavailable()) {
        std::printf("no share: %s\n", share.unavailable()->c_str());
        return;
    }
    make_library(share.backing() + "/TV", folders);
    const std::string root = share.mounted() + "/TV";
    const std::string home = share.backing() + "/home";
    const std::string configuration = home + "/.local/share/Cinderwick";
    std::filesystem::create_directories(configuration);
    if (auto saved = cinderwick::save_grants(configuration + "/approved-roots.json", {{"tv", "TV", root, true}});
        !saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        std::exit(1);
    }
    const std::string index_path = configuration + "/library-index.json";
    const auto remove_index = [&] {
        for (const std::string& path :
             {index_path, cinderwick::status_file_path(index_path), cinderwick::preparation_file_path(index_path)}) {
            ::unlink(path.c_str());
        }
    };

    Figure full, find, refresh, lstats, batch;
    int full_requests = 0, refresh_requests = 0;
    std::vector<double> refresh_calls, batch_calls;
    std::size_t known = 0;
    const std::string find_command = "find '" + root + "' -type f > /dev/null";
    for (int round = 0; round < rounds; ++round) {
        remove_index();
        const Requests first = until_ready(home);
        full.seconds.push_back(first.seconds);
        full_requests = first.count;
        find.seconds.push_back(timed([&] {
            if (std::system(find_command.c_str()) != 0) std::exit(1);
        }));

        const std::uint64_t before_refresh = calls_answered(count_file);
        const Requests again = until_ready(home);
        refresh_calls.push_back(static_cast<double>(calls_answered(count_file) - before_refresh));
        refresh.seconds.push_back(again.seconds);
        refresh_requests = again.count;
        const auto index = cinderwick::load_stored_index(index_path);
        if (!index) std::exit(1);
        std::vector<std::string> paths;
        for (const auto& folder : index->table.folders) paths.emplace_back(folder.path);
        known = paths.size();
        lstats.seconds.push_back(timed([&] {
            for (const std::string& path : paths) {
                struct stat info{};
                if (::lstat(path.c_str(), &info) != 0) std::exit(1);
            }
        }));

        std::string response;
        const std::uint64_t before_batch = calls_answered(count_file);
        batch.seconds.push_back(timed([&] { response = respond(home, batch_request()); }));
        batch_calls.push_back(static_cast<double>(calls_answered(count_file) - before_batch));
        if (response.find(R"("id":"24")") == std::string::npos) {
            std::fprintf(stderr, "unexpected batch answer: %s\n", response.c_str());
            std::exit(1);
        }
    }
    std::printf("%zu folders, %.1f ms per call:\n", known, delay_us / 1000.0);
    const std::string full_note = ", " + std::to_string(full_requests) + " requests";
    const std::string refresh_note = ", " + std::to_string(refresh_requests) + " requests";
    print_figure("full preparation", full, full_note.c_str());
    print_figure("find -type f", find);
    print_figure("unchanged refresh", refresh, refresh_note.c_str());
    print_figure("lstat of each known folder", lstats);
    print_figure("media-library batch of 24", batch);
    print_ratio("unchanged refresh / lstat floor", refresh, lstats, 0.15);
    print_ratio("full preparation / find", full, find, 0.2);
    print_ratio("library batch / unchanged refresh", batch, refresh, 1.1);
    std::printf(
        "  calls: unchanged refresh %.0f, media-library batch %.0f; %.1f per operation beyond the refresh "
        "(goal <= 5)\n",
        median(refresh_calls), median(batch_calls), (median(batch_calls) - median(refresh_calls)) / kBatchOperations);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<int> delays = argc > 2 ? std::vector<int>{std::atoi(argv[2])} : std::vector<int>{200, 1000};
    const std::vector<int> sizes = argc > 3 ? std::vector<int>{std::atoi(argv[3])} : std::vector<int>{1000, 10000};
    for (const int folders : sizes) {
        for (const int delay : delays) measure(rounds, delay, folders);
    }
    return 0;
}
