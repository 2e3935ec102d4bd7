// "list_roots" with 50 approved folders (10 of them media libraries) and a
// saved index status, as a whole process, against "ping", in alternating
// pairs: with the libraries' mount points remembered, as after any
// preparation, and with an index stored before they were. Also shows which shared libraries a "list_roots" process
// loads, to confirm that no window toolkit is among them.
//
//   list_roots_bench [pairs]    (default 300)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "approved_folders/grant_store.h"
#include "approved_folders/root_resolution.h"
#include "bench_support.h"
#include "library_index/store/index_files.h"
#include "library_index/store/mount_points.h"

namespace {

using namespace cinderwick;
using namespace cinderwick::bench;

// Standard output of the host, or standard error when `capture_errors`.
ProcessRun run_host(const std::string& input, const std::string& home, bool capture_errors,
                    const char* extra = nullptr) {
    return run_process(CINDERWICK_EXECUTABLE, input, home,
                       capture_errors ? Capture::standard_error : Capture::standard_output, extra);
}

// 50 approved folders, every fifth a media library, with a ready status
// for the ten libraries and an index file beside it.
void prepare_home(const std::string& home) {
    const std::string config = home + "/.local/share/Cinderwick";
    std::vector<RootGrant> grants;
    for (int i = 0; i < 50; ++i) {
        const bool library = i % 5 == 0;
        const std::string path = home + "/media/" + (library ? "Library " : "Show ") + std::to_string(i);
        if (::system(("mkdir -p '" + path + "'").c_str()) != 0) std::abort();
        grants.push_back({"6f1c2d9e-8a7b-4c3d-9e0f-1a2b3c4d5e" + std::to_string(10 + i),
                          (library ? "Library " : "Show ") + std::to_string(i), path, library});
    }
    const std::string approved = config + "/approved-roots.json";
    if (!save_grants(approved, grants)) std::abort();
    const auto roots = media_library_roots(approved);
    const std::string index_path = index_file_path(approved);
    if (!roots || !write_saved_status(index_path, *roots, true, 123'456, 7'890, std::nullopt)) std::abort();
    LibraryIndex index;
    index.roots = *roots;
    if (!save_library_index(index_path, index)) std::abort();
    remember_mount_points(index_path, *roots);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
    char pattern[] = "/tmp/cinderwick-list-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    prepare_home(home);

    const std::string list = frame(R"({"action":"list_roots","protocol":1})");
    const std::string ping = frame(R"({"action":"ping","protocol":1})");
    const ProcessRun sample = run_host(list, home, false);
    const bool complete = sample.output.find(R"("ok":true)") != std::string::npos &&
                          sample.output.find(R"("ready":true)") != std::string::npos;
    std::printf("list_roots response: %zu bytes%s\n", sample.output.size(), complete ? "" : " (UNEXPECTED CONTENT)");

    // As after a preparation, which remembers the libraries' mount points
    // (none here); then as an index stored before they were remembered,
    // where each empty library folder is looked up in the stored index.
    const std::string mounts =
        mount_points_file_path(index_file_path(home + "/.local/share/Cinderwick/approved-roots.json"));
    for (const bool remembered : {true, false}) {
        if (!remembered && ::unlink(mounts.c_str()) != 0) std::abort();
        std::vector<double> list_times, ping_times, ratios;
        for (int i = 0; i < pairs; ++i) {
            const double listed = run_host(list, home, false).seconds;
            const double pinged = run_host(ping, home, false).seconds;
            list_times.push_back(listed);
            ping_times.push_back(pinged);
            ratios.push_back(listed / pinged);
        }
        std::printf("list_roots (50 folders, 10 libraries%s) %.2f ms, ping %.2f ms, median ratio %.2fx (%d pairs)\n",
                    remembered ? "" : ", mount points not yet remembered", median(list_times) * 1e3,
                    median(ping_times) * 1e3, median(ratios), pairs);
    }

    // The dynamic loader reports every library it opens.
    const ProcessRun traced = run_host(list, home, true, "LD_DEBUG=libs");
    std::vector<std::string> loaded;
    for (std::size_t at = 0; (at = traced.output.find("calling init: ", at)) != std::string::npos;) {
        at += 14;
        loaded.push_back(traced.output.substr(at, traced.output.find('\n', at) - at));
    }
    const bool toolkit = traced.output.find("gtk") != std::string::npos;
    std::printf("shared libraries initialised by list_roots: %zu; window toolkit loaded: %s\n", loaded.size(),
                toolkit ? "YES" : "no");
    for (const std::string& name : loaded) std::printf("  %s\n", name.c_str());

    return ::system(("rm -rf '" + home + "'").c_str()) == 0 && complete && !toolkit ? 0 : 1;
}
