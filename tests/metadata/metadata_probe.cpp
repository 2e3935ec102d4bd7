// Runs the metadata writer once in a process of its own, so that tests can
// put the fault-injection shim under it. The outcome goes to standard error
// as one line; standard output carries only the progress frames.
//
//   metadata_probe file <destination> <content> <overwrite: 0|1>
//     "written", "skipped" or "failed: <message>"
//   metadata_probe batch <show folder> <artwork: 0|1>
//     "written W skipped S failed F libcurl loaded|not loaded"; writes
//     tvshow.nfo (streaming progress) and, with artwork, one item whose
//     name is refused before any request.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "metadata/batch_metadata.h"
#include "metadata/metadata_writer.h"

namespace {

int report(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

int write_one_file(const std::string& destination, const std::string& content, bool overwrite) {
    const auto result = cinderwick::write_metadata_file(destination, content, overwrite);
    if (!result) return report("failed: " + result.error());
    return report(*result == cinderwick::MetadataWrite::written ? "written" : "skipped");
}

int write_batch(const std::string& folder, bool with_artwork) {
    cinderwick::MetadataPlan plan;
    plan.show_nfo = "<tvshow/>";
    if (with_artwork) plan.artwork = {{"fanart.jpg", "https://image.tmdb.org/a.jpg"}};
    cinderwick::MetadataRunOptions options;
    options.stream_progress = true;
    const auto outcome = cinderwick::write_batch_metadata(cinderwick::ShowFolder::at(folder), plan, {}, options);
    const bool loaded = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
    return report("written " + std::to_string(outcome.written) + " skipped " + std::to_string(outcome.skipped) +
                  " failed " + std::to_string(outcome.failed.size()) + " libcurl " +
                  (loaded ? "loaded" : "not loaded"));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "file" && argc == 5) return write_one_file(argv[2], argv[3], std::string(argv[4]) == "1");
    if (mode == "batch" && argc == 4) return write_batch(argv[2], std::string(argv[3]) == "1");
    std::fprintf(stderr, "usage: metadata_probe file <destination> <content> <0|1> | batch <folder> <0|1>\n");
    return 2;
}
