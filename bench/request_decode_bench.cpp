// Decoding an 8 MiB "execute" request (500 operations with long episode NFO
// texts full of escapes) against nlohmann-json parsing the same bytes into
// its tree. Prints median times and the ratio.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_support.h"
#include "protocol/request_decoder.h"

namespace {

using cinderwick::bench::median_seconds;

// Builds the body as JSON text by hand, so the escapes in the raw strings reach the decoders still
// escaped and both must undo them.
std::string large_request() {
    // An NFO text with quotes, backslashes, line feeds, tabs and non-ASCII.
    std::string nfo_unit = R"(<episodedetails>\n\t<title>Caf\u00e9 \"Deluxe\" \\ Part</title>\n\t<plot>)";
    nfo_unit += "Une nuit \xC3\xA0 l'op\xC3\xA9ra, \\\"encore\\\" & <again>";
    nfo_unit += R"(</plot>\n</episodedetails>\n)";
    // One unit is 143 bytes, so 115 of them give 16,445 bytes. The text goes in 501 times, which
    // leaves the body about 62,000 bytes under the limit checked in main; one more unit per text
    // would cross it.
    std::string nfo;
    while (nfo.size() < 16'400) nfo += nfo_unit;

    std::string body = R"({"action":"execute_stream","protocol":1,"root_id":"6f1c2d9e-8a7b-4c3d-9e0f-1a2b3c4d5e6f",)"
                       R"("show_name":"Example Show","operations":[)";
    for (int i = 0; i < 500; ++i) {
        if (i > 0) body += ',';
        const std::string n = std::to_string(i);
        body += R"({"id":"op-)" + n + R"(","source_path":"Season 01/Example.S01E)" + n + R"(.mkv",)" +
                R"("original_name":"Example.S01E)" + n + R"(.mkv","new_name":"Example Show - S01E)" + n +
                R"(.mkv","size":)" + std::to_string(1'000'000'000ULL + static_cast<unsigned>(i)) +
                R"(,"episode_nfo":")" + nfo + R"("})";
    }
    body += R"(],"metadata":{"show_nfo":")" + nfo + R"(","artwork":[],"overwrite":false}})";
    return body;
}

}  // namespace

int main() {
    const std::string body = large_request();
    if (body.size() > 8'388'608) {
        std::fprintf(stderr, "the benchmark request exceeds the request limit\n");
        return 1;
    }
    // Decoding once before the clock starts lets the timed lambda dereference its result
    // unchecked.
    if (!cinderwick::decode_request(body)) {
        std::fprintf(stderr, "the benchmark request does not decode: %s\n",
                     cinderwick::decode_request(body).error().c_str());
        return 1;
    }
    // Collects the operation counts, 500 per decode, so that the compiler can't drop the timed
    // work as unused; the exit code depends on it too.
    std::size_t sink = 0;
    const double ours = median_seconds(15, [&] {
        auto request = cinderwick::decode_request(body);
        sink += std::get<cinderwick::ExecuteCommand>(*request).request.operations.size();
    });
    const double tree = median_seconds(15, [&] {
        auto value = nlohmann::json::parse(body);
        sink += value["operations"].size();
    });
    // The last figure is tree time over our time, so above 1 means ours is faster.
    std::printf("decode 8 MiB execute request (%zu bytes): ours %.1f ms, nlohmann-json %.1f ms, %.2fx faster\n",
                body.size(), ours * 1e3, tree * 1e3, tree / ours);
    return sink == 0 ? 1 : 0;
}
