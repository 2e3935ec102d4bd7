// Peak memory of downloading a 25 MB image against the image's size: the
// body is held in memory once, so the growth of the peak resident set
// should stay close to the size. Each case runs in a fresh child process,
// whose peak (VmHWM) is read before and after the download.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "artwork/artwork_test_server.h"
#include "metadata/artwork_download.h"

namespace {

constexpr long kImageBytes = 26'214'400;

// The process's peak resident set in bytes.
long peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) * 1024;
    }
    return -1;
}

// In a child: warms the client up on a small image, then downloads the big
// one; returns the growth of the peak, or -1.
long measure(const cinderwick::testing::ArtworkTestServer& server, const std::string& folder, const std::string& way) {
    int channel[2];
    if (::pipe(channel) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        auto client = cinderwick::prepare_artwork_client(server.client_settings());
        long growth = -1;
        const auto warm = cinderwick::download_artwork(
            *client, folder, {"square.jpg", server.url("image.tmdb.org", "/art?type=image/jpeg&size=65536")}, true);
        const long before = peak_resident_bytes();
        const auto big = cinderwick::download_artwork(
            *client, folder, {"poster.jpg", server.url("image.tmdb.org", "/art?type=image/jpeg&size=26214400" + way)},
            true);
        if (warm && big) growth = peak_resident_bytes() - before;
        if (::write(channel[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
        ::_exit(0);
    }
    ::close(channel[1]);
    long growth = -1;
    if (::read(channel[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

void run(const std::string& folder) {
    bool tools_missing = false;
    auto server = cinderwick::testing::ArtworkTestServer::start(folder, tools_missing);
    if (!server) {
        std::printf("artwork memory: skipped (%s)\n", server.error().c_str());
        return;
    }
    std::printf("artwork memory: peak resident growth while downloading a %ld-byte image\n", kImageBytes);
    for (const auto& [label, way] : {std::pair<const char*, std::string>{"length announced", ""},
                                     std::pair<const char*, std::string>{"chunked, no length", "&chunked=1"}}) {
        const long growth = measure(*server, folder, way);
        if (growth < 0) {
            std::printf("  %-20s failed\n", label);
            continue;
        }
        std::printf("  %-20s %6.1f MiB, ratio to image size %.2f\n", label, static_cast<double>(growth) / 1048576.0,
                    static_cast<double>(growth) / static_cast<double>(kImageBytes));
    }
}

}  // namespace

int main() {
    char pattern[] = "/tmp/cinderwick-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    run(folder);
    std::filesystem::remove_all(folder);
    return 0;
}
