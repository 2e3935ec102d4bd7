/*
 * Runs a private Xvfb server and the programs a test shows on it, and sees that they end with the
 * test. A display is started by forking the server and reading its number from a pipe. Each
 * program then runs through run_host on a thread of its own, whose start callback registers the
 * process id with the display and publishes it through a promise. That thread and the test share
 * the list of ids, hence its mutex. A stuck program is ended by stopping the display under it, so
 * the display must outlive the programs that refer to it.
 */
#include "native_ui/virtual_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace cinderwick::testing {

std::string find_program(std::string_view name) {
    const char* search_path = std::getenv("PATH");
    std::string_view folders = search_path != nullptr ? search_path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        // Without a colon, substr above took the whole rest, so the last folder needs only an
        // empty remainder here to end the loop.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty()) continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::expected<std::unique_ptr<VirtualDisplay>, std::string> VirtualDisplay::start() {
    const std::string server = find_program("Xvfb");
    if (server.empty()) return std::unexpected("Xvfb is not installed");

    // Xvfb picks a free display itself and writes its number to descriptor 3
    // once it accepts clients.
    std::vector<std::string> arguments{server, "-displayfd", "3", "-nolisten", "tcp"};
    // By default an X server resets when its last client leaves; -noreset keeps its state between
    // short-lived clients.
    arguments.insert(arguments.end(), {"-screen", "0", "1280x1024x24", "-noreset"});
    // These pointers borrow the strings in `arguments`, which must stay unchanged until the exec.
    std::vector<char*> argument_pointers;
    for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);

    int ready[2];
    // Close-on-exec keeps both ends out of programs started meanwhile by other threads; a stray
    // copy of the write end would hide the server's early exit from the read below.
    if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected("fork failed");
    if (child == 0) {
        // dup2 gives the copy a cleared close-on-exec flag, but does nothing when both descriptors
        // are equal, so in that case the flag is cleared by hand.
        if (ready[1] == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(ready[1], 3);
        }
        const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(quiet, fd);
        ::execv(server.c_str(), argument_pointers.data());
        ::_exit(127);
    }
    ::close(ready[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may arrive in pieces: "1" and then "2\n" are joined and give the name ":12".
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{ready[0], POLLIN, 0};
        // The time left is worked out anew each round, so that the 10 seconds cover all reads
        // together.
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) == 0) break;
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means that the write end is closed, as when the server exits early; this ends
        // the wait before the deadline.
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    // Built before the number is checked, so that the child has an owner on the failure path too.
    std::unique_ptr<VirtualDisplay> display(new VirtualDisplay(child, ":" + number.substr(0, number.find('\n'))));
    if (number.find('\n') == std::string::npos || number.front() == '\n') {
        return std::unexpected("Xvfb did not report a display within 10 seconds");  // `display` stops it
    }
    return display;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

namespace {

// Waits until the child is gone and reaps it. Zeroing the id makes a second call do nothing, which
// matters because kill with 0 would signal the whole process group.
void end_child(pid_t& child) {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = 0;
}

}  // namespace

std::expected<void, std::string> VirtualDisplay::start_window_manager() {
    const std::string manager = find_program("openbox");
    if (manager.empty()) return std::unexpected("openbox is not installed");
    // Prepared before the fork: the child may only make system calls.
    std::vector<std::string> variables{"DISPLAY=" + name_};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // An inherited DISPLAY is left out, since with two entries the manager could pick the
        // wrong one.
        if (!std::string_view(*variable).starts_with("DISPLAY=")) variables.emplace_back(*variable);
    }
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>(manager.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return std::unexpected("fork failed");
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(quiet, fd);
        ::execve(manager.c_str(), arguments, environment.data());
        ::_exit(127);
    }
    // Success means only that the fork worked. If the exec fails, the child exits with 127, which
    // window_manager_ending() then reports.
    window_manager_ = child;
    return {};
}

std::string VirtualDisplay::window_manager_ending() const {
    // With WNOHANG, waitid also succeeds while the child still runs; si_pid staying 0 tells that
    // case apart.
    siginfo_t ended{};
    // WNOWAIT: stop() still reaps it.
    if (window_manager_ <= 0 ||
        ::waitid(P_PID, static_cast<id_t>(window_manager_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid == 0) {
        return {};
    }
    return ended.si_code == CLD_EXITED ? "exited with status " + std::to_string(ended.si_status)
                                       : "was killed by signal " + std::to_string(ended.si_status);
}

void VirtualDisplay::add_program(pid_t program) {
    const std::lock_guard lock(programs_mutex_);
    programs_.push_back(program);
}

void VirtualDisplay::remove_program(pid_t program) {
    const std::lock_guard lock(programs_mutex_);
    // An id that was never added, such as that of a program that could not start, is simply not
    // found.
    std::erase(programs_, program);
}

long VirtualDisplay::programs_processor_time() const {
    const std::lock_guard lock(programs_mutex_);
    long ticks = -1;
    for (const pid_t program : programs_) {
        // /proc/PID/stat: "PID (NAME) STATE ..." with user and system time
        // as the 12th and 13th fields after the name.
        std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
        std::string line;
        // The name may itself contain spaces and parentheses, so the last ')' marks its end. A
        // process that is already gone gives no line.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        fields >> state;
        // A zombie keeps its stat entry until it is reaped, but no longer counts as running.
        if (state == "Z") continue;
        std::string skipped;
        // The state was the 1st field after the name; skipping ten more leaves the 12th and 13th
        // next.
        for (int field = 0; field < 10; ++field) fields >> skipped;
        long user = 0;
        long system = 0;
        // The -1 for "none runs" is raised to 0 before adding: 30 user and 5 system ticks give 35,
        // not 34.
        if (fields >> user >> system) ticks = std::max(ticks, 0L) + user + system;
    }
    return ticks;
}

namespace {

// The processes other than this one whose environment holds HOME=`home`.
std::vector<pid_t> processes_with_home(const std::string& home) {
    const std::string marker = "HOME=" + home;
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        // The entries are separated by NUL bytes. A process whose file cannot be opened yields
        // none and is passed over.
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            // The whole entry is compared, so a home of /tmp/a does not match a process with
            // /tmp/ab.
            if (variable == marker) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

void stop_processes_left_in(const std::string& home) {
    // A daemon may be forking itself into the background while the first
    // look ends it: the next look finds its child. Asked politely first,
    // then, after 5 s, killed; 10 s in all.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::vector<pid_t> left = processes_with_home(home);
        if (left.empty()) return;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= std::chrono::seconds(10)) {
            ADD_FAILURE() << left.size() << " process(es) with HOME=" << home << " still run after 10 s, the first "
                          << left.front();
            return;
        }
        for (const pid_t pid : left) ::kill(pid, waited < std::chrono::seconds(5) ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void VirtualDisplay::stop() {
    // The manager goes first, while its server still runs.
    end_child(window_manager_);
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
    }
    server_ = 0;
}

ProgramOnDisplay::ProgramOnDisplay(VirtualDisplay& display, std::string input, HostOptions options)
    : display_(display), home_(options.home) {
    options.environment.emplace_back("DISPLAY", display.name());
    options.environment.emplace_back("GSETTINGS_BACKEND", "memory");
    options.environment.emplace_back("NO_AT_BRIDGE", "1");
    // Sanitizer builds: the toolkit's lifetime caches are not our leaks. The
    // test script passes the same suppressions; this covers a run by hand.
    if (std::getenv("LSAN_OPTIONS") == nullptr) {
        options.environment.emplace_back("LSAN_OPTIONS",
                                         "suppressions=" CINDERWICK_LEAK_SUPPRESSIONS ":print_suppressions=0");
    }
#ifdef CINDERWICK_TEST_GNUSTEP
    // GNUstep's daemons (gdnc, gpbs) serve every program of the user that
    // shares their temporary folder, and a test ends those its program
    // started: with a temporary folder of its own, no program talks to
    // another test's daemons.
    if (options.home) {
        const std::string temporary = *options.home + "/.tmp";
        // An existing folder is fine: an earlier program may have used the same home.
        if (::mkdir(temporary.c_str(), 0700) != 0 && errno != EEXIST) ADD_FAILURE() << "cannot make " << temporary;
        options.environment.emplace_back("TEMP", temporary);  // GNUstep reads TEMP, not TMPDIR
    }
#endif
    for (const char* inherited : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                  "GTK_USE_PORTAL", "GDK_BACKEND"}) {
        options.environment.emplace_back(inherited, std::nullopt);
    }
    // The id is registered before it is published, so whoever gets it from process_id() finds the
    // program already counted. A failed start is published too, or process_id() would block. A
    // promise takes one value, so this may run only once.
    options.on_started = [this](pid_t child) {
        if (child > 0) display_.add_program(child);
        started_.set_value(child);
    };
    // Started last, because the thread uses members set up before it. Without the async policy the
    // run could be deferred until someone waits for it, and process_id() would hang.
    run_ = std::async(std::launch::async,
                      [input = std::move(input), options = std::move(options)] { return run_host(input, options); });
}

ProgramOnDisplay::~ProgramOnDisplay() {
    // After finish() has taken the result the future is no longer valid, and there is nothing left
    // to wait for. Otherwise the wait is needed because the callback uses this object.
    if (run_.valid()) {
        if (run_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) display_.stop();
        run_.wait();
    }
    display_.remove_program(process_id());  // the run has ended: the id is known
    if (home_) stop_processes_left_in(*home_);
}

// Call it at most once, since get() empties the future. After a timeout it still blocks until the
// program has reacted to the loss of its display.
HostRun ProgramOnDisplay::finish(std::chrono::seconds limit) {
    if (run_.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the program did not finish within " << limit.count() << " s; stopping its display";
        display_.stop();
    }
    return run_.get();
}

// Blocks until the start callback has run; the shared future allows repeated calls.
pid_t ProgramOnDisplay::process_id() { return process_id_.get(); }

}  // namespace cinderwick::testing
