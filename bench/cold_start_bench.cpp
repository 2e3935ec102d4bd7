// Cold start: a whole host process per request against a minimal C program,
// run in alternating pairs so that machine noise hits both alike. Prints the
// median of the per-pair ratios.
//
//   cold_start_bench [pairs]    (default 300)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace cinderwick::bench;

// Seconds for one run of `program` with `input`, output discarded.
double run_once(const char* program, const std::string& input, const std::string& home) {
    return run_process(program, input, home, Capture::nothing).seconds;
}

void compare(const char* label, const std::string& request, int pairs, const std::string& home) {
    const std::string input = frame(request);
    std::vector<double> ratios, host_times, minimal_times;
    for (int i = 0; i < pairs; ++i) {
        const double host = run_once(CINDERWICK_EXECUTABLE, input, home);
        const double minimal = run_once(MINIMAL_HOST, input, home);
        host_times.push_back(host);
        minimal_times.push_back(minimal);
        ratios.push_back(host / minimal);
    }
    std::printf("%-34s host %.2f ms, minimal C %.2f ms, median ratio %.2fx\n", label, median(host_times) * 1e3,
                median(minimal_times) * 1e3, median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
    char pattern[] = "/tmp/cinderwick-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    std::printf("cold start, %d alternating pairs\n", pairs);
    compare("ping", R"({"action":"ping","protocol":1})", pairs, home);
    compare("list_roots (no approved folders)", R"({"action":"list_roots","protocol":1})", pairs, home);
    std::string cleanup = "rm -rf " + home;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
