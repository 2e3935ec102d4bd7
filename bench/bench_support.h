// Helpers the benchmarks share: framing a request, medians, and running a
// host executable as a whole process. Benchmark code only: failures of the
// system calls here abort the benchmark.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cinderwick::bench {

// `body` behind its 4-byte little-endian length, as the host reads it.
std::string frame(std::string_view body);

// The upper median (the middle value, or the higher of the two middle ones).
// `values` must not be empty.
double median(std::vector<double> values);

// Runs `work` `rounds` times (at least once) and returns the median of its
// wall times in seconds.
template <typename Work>
double median_seconds(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median(std::move(times));
}

// Which of the child's output streams `run_process` collects; the others go
// to /dev/null.
enum class Capture { nothing, standard_output, standard_error };

struct ProcessRun {
    double seconds = 0;  // from the fork to the end of the wait
    std::string output;  // the captured stream, as written
};

// Runs `program` with `input` on its standard input and an environment of
// "HOME=<home>" plus `extra_variable` (a "NAME=value" entry) when given.
// Blocks until the child exits.
ProcessRun run_process(const char* program, const std::string& input, const std::string& home, Capture capture,
                       const char* extra_variable = nullptr);

// A new folder "/tmp/cinderwick-<name>-XXXXXX" holding "show/" with the
// videos "raw-0.mkv" ... "raw-<files - 1>.mkv" of five bytes each, the
// names video_name() gives. Returns the new folder's path.
std::string make_show_of_videos(std::string_view name, int files);

// The name of video `i` before ("raw-<i>.mkv") or after ("Show - E<i>.mkv")
// its rename.
std::string video_name(int i, bool renamed);

}  // namespace cinderwick::bench
