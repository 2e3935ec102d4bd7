/*
 * Prepares input and folders for the benchmarks, runs programs as child processes and reduces
 * timings to a median. The central path is run_process: it connects a forked child to pipes, sends
 * the whole input, drains the chosen output stream and then waits for the exit. That order
 * matters, as each side learns that the other has finished from a closed pipe end. No state is
 * kept between calls.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace cinderwick::bench {

std::string frame(std::string_view body) {
    std::string result(4, '\0');
    // Shifting puts the lowest byte first whatever the machine's own byte order. A body of 300
    // bytes (0x012C) starts with 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        result[static_cast<std::size_t>(i)] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return result.append(body);
}

// Takes a copy because it sorts. For 4, 1, 3, 2 the sorted index 4 / 2 = 2 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ProcessRun run_process(const char* program, const std::string& input, const std::string& home, Capture capture,
                       const char* extra_variable) {
    const bool capturing = capture != Capture::nothing;
    int in_pipe[2], out_pipe[2] = {-1, -1};
    if (::pipe(in_pipe) != 0 || (capturing && ::pipe(out_pipe) != 0)) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in_pipe[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(capture == Capture::standard_output ? out_pipe[1] : null, 1);
        ::dup2(capture == Capture::standard_error ? out_pipe[1] : null, 2);
        ::close(in_pipe[1]);
        if (capturing) ::close(out_pipe[0]);
        const std::string home_variable = "HOME=" + home;
        // execve stops at the first null pointer, so without an extra variable the list simply
        // ends after HOME.
        char* const environment[] = {const_cast<char*>(home_variable.c_str()), const_cast<char*>(extra_variable),
                                     nullptr};
        char* const arguments[] = {const_cast<char*>(program), nullptr};
        ::execve(program, arguments, environment);
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    // While the parent held this write end open, the read loop below would never see the end of
    // the output.
    if (capturing) ::close(out_pipe[1]);
    // All input goes in before any output is read, so the child should take its input before it
    // writes more than a pipe can hold.
    if (::write(in_pipe[1], input.data(), input.size()) < 0) std::abort();
    ::close(in_pipe[1]);
    ProcessRun run;
    // Draining comes before the wait: a child blocked on a full pipe would never exit.
    if (capturing) {
        char buffer[65536];
        for (ssize_t got; (got = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out_pipe[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

std::string video_name(int i, bool renamed) { return (renamed ? "Show - E" : "raw-") + std::to_string(i) + ".mkv"; }

std::string make_show_of_videos(std::string_view name, int files) {
    // mkdtemp replaces the X characters in the string's own buffer, so afterwards `pattern` is the
    // real path.
    std::string pattern = "/tmp/cinderwick-" + std::string(name) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string folder = pattern + "/show";
    if (::mkdir(folder.c_str(), 0755) != 0) std::abort();
    for (int i = 0; i < files; ++i) {
        const int fd = ::open((folder + "/" + video_name(i, false)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ::write(fd, "video", 5) != 5) std::abort();
        ::close(fd);
    }
    // This is the parent of "show", and removing it is left to the caller.
    return pattern;
}

}  // namespace cinderwick::bench
