// Ten artwork items from one host: one client for the batch (one
// connection, one TLS handshake) against a new client per item. The server
// is the loopback HTTPS server of the artwork tests.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "artwork/artwork_test_server.h"
#include "bench_support.h"
#include "metadata/artwork_download.h"

namespace {

using Clock = std::chrono::steady_clock;
using cinderwick::ArtworkClient;
using cinderwick::RemoteArtwork;
using cinderwick::bench::median;

// Seven rounds count; round 0 runs before them as a warm-up, so the loop goes round eight times.
// An odd number gives the median a true middle, the fourth of seven sorted times.
constexpr int kRounds = 7;
// The extension of each name picks the image type in items(). The names differ, so no item shares
// a file name with another in the folder. The printed report says "10 items" and "ten clients" in
// fixed text, so a change to this list has to be carried over there.
const std::vector<std::string> kNames = {"poster.jpg",    "poster.png",   "banner.jpg",     "banner.png",
                                         "square.jpg",    "square.png",   "background.jpg", "background.png",
                                         "clearlogo.jpg", "clearlogo.png"};

// The URLs share one host, which is what lets a single client keep its connection from item to
// item. 262144 bytes are the 256 KiB named in the report.
std::vector<RemoteArtwork> items(const cinderwick::testing::ArtworkTestServer& server) {
    std::vector<RemoteArtwork> list;
    for (const std::string& name : kNames) {
        const std::string type = name.ends_with(".png") ? "image/png" : "image/jpeg";
        list.push_back({name, server.url("image.tmdb.org", "/art?size=262144&type=" + type)});
    }
    return list;
}

// A failed download ends the whole benchmark, because a round cut short would otherwise enter the
// medians as a fast one.
void download(ArtworkClient& client, const std::string& folder, const RemoteArtwork& item) {
    const auto result = cinderwick::download_artwork(client, folder, item, true);
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
        std::exit(1);
    }
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

void run(const std::string& folder) {
    bool tools_missing = false;
    auto server = cinderwick::testing::ArtworkTestServer::start(folder, tools_missing);
    if (!server) {
        std::printf("artwork reuse: skipped (%s)\n", server.error().c_str());
        return;
    }
    // Settings and list are made once, outside the timed part, so both sides work from the same
    // input and neither pays for preparing it.
    const auto settings = server->client_settings();
    const auto list = items(*server);

    std::vector<double> shared_times, separate_times;
    // Each measured round overwrites these, so the report shows the connections of the last round,
    // not a sum or a median.
    std::size_t shared_connections = 0, separate_connections = 0;
    for (int round = 0; round <= kRounds; ++round) {
        // Alternate the order so that neither side always runs warm.
        for (const bool shared : round % 2 == 0 ? std::vector{true, false} : std::vector{false, true}) {
            // The server's counter keeps growing across rounds; the difference from this value is
            // what one side opened.
            const std::size_t connections_before = server->connections();
            const auto started = Clock::now();
            if (shared) {
                // Creating the client is inside the timed span on both sides: once here, ten times
                // in the other branch.
                auto client = cinderwick::prepare_artwork_client(settings);
                for (const RemoteArtwork& item : list) download(*client, folder, item);
            } else {
                for (const RemoteArtwork& item : list) {
                    // The client goes out of scope at the end of each iteration, so no connection
                    // can be carried over to the next item.
                    auto client = cinderwick::prepare_artwork_client(settings);
                    download(*client, folder, item);
                }
            }
            // The clients of either branch are already destroyed here, so tearing them down is
            // part of the measured time.
            const double elapsed = milliseconds(Clock::now() - started);
            if (round == 0) continue;  // warm-up
            (shared ? shared_times : separate_times).push_back(elapsed);
            (shared ? shared_connections : separate_connections) = server->connections() - connections_before;
        }
    }

    const double shared = median(shared_times), separate = median(separate_times);
    std::printf("artwork reuse: 10 items of 256 KiB from one host, median of %d rounds\n", kRounds);
    std::printf("  one client:        %8.2f ms, %zu connection(s)\n", shared, shared_connections);
    std::printf("  ten clients:       %8.2f ms, %zu connection(s)\n", separate, separate_connections);
    // A ratio above 1 means that sharing one client was faster.
    std::printf("  ratio ten/one:     %8.2f\n", separate / shared);
}

}  // namespace

int main() {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char pattern[] = "/tmp/cinderwick-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    run(folder);
    std::filesystem::remove_all(folder);
    return 0;
}
