// Cold start: a whole host process per request against a minimal C program,
// run in alternating pairs so that machine noise hits both alike. Prints the
// median of the per-pair ratios.
//
//   cold_start_bench [pairs]    (default 300)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string frame(const std::string& body) {
    std::string result(4, '\0');
    for (int i = 0; i < 4; ++i) result[static_cast<std::size_t>(i)] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return result + body;
}

// Runs `program` with `input` on standard input, output discarded; seconds.
double run_once(const char* program, const std::string& input, const std::string& home) {
    int in_pipe[2];
    if (::pipe(in_pipe) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in_pipe[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(in_pipe[1]);
        const std::string home_variable = "HOME=" + home;
        char* const environment[] = {const_cast<char*>(home_variable.c_str()), nullptr};
        char* const arguments[] = {const_cast<char*>(program), nullptr};
        ::execve(program, arguments, environment);
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    if (::write(in_pipe[1], input.data(), input.size()) < 0) std::abort();
    ::close(in_pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
