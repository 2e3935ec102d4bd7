#include "native_ui/window_actions.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace cinderwick::testing {
namespace {

// The toolkit reacts to keys asynchronously; a short pause between steps
// keeps a typed path from racing the location entry's appearance.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

std::string regex_escaped(std::string_view text) {
    std::string escaped = "^";
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped + "$";
}

::testing::AssertionResult succeeded(const HostRun& run, std::string_view what) {
    if (run.exit_status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool " << what << " failed (status " << run.exit_status
                                         << "): " << run.errors;
}

}  // namespace

bool have_xdotool() { return !find_program("xdotool").empty(); }

void start_display_or_skip(std::unique_ptr<VirtualDisplay>& display) {
    if (find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    auto started = VirtualDisplay::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    display = std::move(*started);
#ifdef CINDERWICK_TEST_GNUSTEP
    auto managed = display->start_window_manager();
    ASSERT_TRUE(managed.has_value()) << managed.error();
    // The manager is ready once it answers for the desktops it manages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run_xdotool(*display, {"get_num_desktops"}).exit_status != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window manager did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
}

HostRun run_xdotool(const VirtualDisplay& display, const std::vector<std::string>& arguments,
                    std::chrono::seconds limit) {
    HostOptions options;
    options.executable = find_program("timeout");
    options.arguments = {"-k", "2", std::to_string(limit.count()), find_program("xdotool")};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment.emplace_back("DISPLAY", display.name());
    return run_host("", options);
}

namespace {

// One look at the visible windows whose title matches `title`; with `wait`,
// xdotool keeps looking until `limit` for the first. xdotool, like any Xlib
// client without an error handler of its own, exits on the first X error:
// a window destroyed while it walks the window tree ends the search with
// "BadWindow". GNUstep programs make and drop short-lived windows while they
// start, so on a busy machine a search that overlaps their start is now and
// then cut short that way. Such a search saw nothing certain: `cut_short`
// says so, and the caller looks again.
struct WindowSearch {
    std::vector<std::string> windows;
    bool cut_short = false;
    std::string errors;  // xdotool's standard error
};

WindowSearch search_windows(const VirtualDisplay& display, std::string_view title, bool wait,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::vector<std::string> arguments{"search", "--onlyvisible", "--name", std::string(title)};
    if (wait) arguments.insert(arguments.begin() + 1, "--sync");
    const HostRun run = run_xdotool(display, arguments, limit);
    WindowSearch search;
    search.cut_short = run.errors.find("X Error of failed request") != std::string::npos;
    search.errors = run.errors;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) search.windows.push_back(line);
    }
    return search;
}

// Whole seconds left until `deadline`, at least one.
std::chrono::seconds seconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::seconds(1));
}

// The ids of the visible windows whose title matches `title`, waiting up to
// `limit` for the first; searches cut short by a vanishing window are
// repeated. A program that has not shown its window by then but is still
// starting (it used the processor since the last look) gets 5 s more at a
// time, up to kStartingLimit in all: on a busy machine a GNUstep program
// gets a small share of a core, and its open panel can take 20 s to appear.
// `why_none` gets xdotool's last complaint when none showed.
constexpr std::chrono::seconds kStartingLimit(60);

std::vector<std::string> search_until_found(const VirtualDisplay& display, std::string_view title,
                                            std::chrono::seconds limit, std::string& why_none) {
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + limit;
    long processor_time = display.programs_processor_time();
    for (;;) {
        WindowSearch search = search_windows(display, title, true, seconds_until(deadline));
        if (!search.windows.empty()) return std::move(search.windows);
        why_none = search.errors;
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline) {
            if (search.cut_short) continue;
            return {};  // xdotool could not search at all
        }
        const long used = display.programs_processor_time();
        if (used <= processor_time || now - start >= kStartingLimit) return {};
        processor_time = used;
        deadline = std::min(now + std::chrono::seconds(5), start + kStartingLimit);
    }
}

}  // namespace

std::vector<std::string> wait_for_windows(const VirtualDisplay& display, std::string_view title,
                                          std::chrono::seconds limit) {
    std::string why_none;
    return search_until_found(display, title, limit, why_none);
}

::testing::AssertionResult wait_until_hidden(const VirtualDisplay& display, std::string_view title,
                                             const std::string& window, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const WindowSearch search = search_windows(display, title, false);
        if (!search.cut_short && std::ranges::find(search.windows, window) == search.windows.end()) {
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "window " << window << " still visible after " << limit.count() << " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> window_title(const VirtualDisplay& display, const std::string& window) {
    HostRun run = run_xdotool(display, {"getwindowname", window});
    if (run.exit_status != 0) return std::nullopt;
    if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return run.output;
}

::testing::AssertionResult focus_window(const VirtualDisplay& display, const std::string& window) {
#ifdef CINDERWICK_TEST_GNUSTEP
    // Under a window manager the focus is asked of it, which GNUstep follows.
    auto activated = succeeded(run_xdotool(display, {"windowactivate", "--sync", window}), "windowactivate");
    if (const std::string ended = display.window_manager_ending(); !activated && !ended.empty()) {
        activated << "; the window manager " << ended;
    }
    return activated;
#else
    return succeeded(run_xdotool(display, {"windowfocus", "--sync", window}), "windowfocus");
#endif
}

::testing::AssertionResult press_keys(const VirtualDisplay& display, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (auto pressed = succeeded(run_xdotool(display, {"key", "--clearmodifiers", key}), "key " + key); !pressed) {
            return pressed;
        }
        settle();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult type_text(const VirtualDisplay& display, std::string_view text) {
    auto typed = succeeded(run_xdotool(display, {"type", "--delay", "20", std::string(text)}), "type");
    settle();
    return typed;
}

::testing::AssertionResult answer_window(const VirtualDisplay& display, std::string_view title,
                                         const std::vector<std::string>& keys) {
    std::string why_none;
    const std::vector<std::string> windows =
        search_until_found(display, regex_escaped(title), std::chrono::seconds(20), why_none);
    if (windows.size() != 1) {
        return ::testing::AssertionFailure() << windows.size() << " visible windows titled \"" << title << "\""
                                             << (why_none.empty() ? "" : "; xdotool: ") << why_none;
    }
    if (auto focused = focus_window(display, windows.front()); !focused) return focused;
    settle();
    return press_keys(display, keys);
}

::testing::AssertionResult choose_in_folder_picker(const VirtualDisplay& display, std::string_view title,
                                                   std::string_view folder) {
#ifdef CINDERWICK_TEST_GNUSTEP
    // GNUstep's panel follows the path typed into its name field; with the
    // field emptied again, the folder it shows is the one chosen.
    if (auto shown = answer_window(display, title, {}); !shown) return shown;
    if (auto typed = type_text(display, folder); !typed) return typed;
    return press_keys(display, {"End", "shift+Home", "BackSpace", "Return"});
#else
    if (auto shown = answer_window(display, title, {"alt+Home", "ctrl+l"}); !shown) return shown;
    if (auto typed = type_text(display, folder); !typed) return typed;
    return press_keys(display, {"Return"});
#endif
}

}  // namespace cinderwick::testing
