// Runs index preparations in a process of its own, so that tests can run
// them under the fault-injection shim or kill them mid-step.
//
//   prepare_tool step <index file> <budget ms, or "none"> <root>...
//       one preparation; prints "ready", "paused" or the failure, then the
//       counts as "files folders refreshed"
//   prepare_tool forever <index file> <budget ms> <root A> <root B>
//       bounded steps without end; each finished preparation switches the
//       roots between [A, B] and [A], prints "." and reads one byte from
//       standard input (a test holding it open can stop the tool there)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library_index/preparation/index_preparation.h"

namespace {

using namespace cinderwick;

PreparationSettings settings_for(const std::string& budget) {
    PreparationSettings settings;
    if (budget != "none") settings.budget = std::chrono::milliseconds(std::strtoul(budget.c_str(), nullptr, 10));
    return settings;
}

int usage() {
    std::fputs("usage: prepare_tool step|forever <index file> <budget ms|none> <root>...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string command = argv[1];
    const std::string index_path = argv[2];
    const PreparationSettings settings = settings_for(argv[3]);
    const std::vector<std::string> roots(argv + 4, argv + argc);

    if (command == "step") {
        auto prepared = prepare_file_index(index_path, roots, settings);
        if (!prepared) {
            std::printf("%s\n", prepared.error().c_str());
            return 0;
        }
        const IndexProgress& counts = prepared->counts;
        std::printf("%s %llu %llu %llu\n", prepared->index ? "ready" : "paused",
                    static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.folders),
                    static_cast<unsigned long long>(counts.refreshed));
        return 0;
    }
    if (command == "forever" && roots.size() == 2) {
        const std::vector<std::string>& both = roots;
        const std::vector<std::string> first_only = {roots[0]};
        for (bool wide = true;;) {
            auto prepared = prepare_file_index(index_path, wide ? both : first_only, settings);
            if (prepared && prepared->index) {
                wide = !wide;
                std::fputc('.', stdout);
                std::fflush(stdout);
                char ignored;
                (void)!::read(0, &ignored, 1);
            }
        }
    }
    return usage();
}
