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

// The ids of the visible windows whose title matches `title`; with `wait`,
// xdotool waits up to `limit` for the first.
std::vector<std::string> visible_windows(const VirtualDisplay& display, std::string_view title, bool wait,
                                         std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::vector<std::string> arguments{"search", "--onlyvisible", "--name", std::string(title)};
    if (wait) arguments.insert(arguments.begin() + 1, "--sync");
    const HostRun run = run_xdotool(display, arguments, limit);
    std::vector<std::string> windows;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) windows.push_back(line);
    }
    return windows;
}

}  // namespace

std::vector<std::string> wait_for_windows(const VirtualDisplay& display, std::string_view title,
                                          std::chrono::seconds limit) {
    return visible_windows(display, title, true, limit);
}

::testing::AssertionResult wait_until_hidden(const VirtualDisplay& display, std::string_view title,
                                             const std::string& window, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<std::string> windows = visible_windows(display, title, false);
        if (std::ranges::find(windows, window) == windows.end()) return ::testing::AssertionSuccess();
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
    return succeeded(run_xdotool(display, {"windowactivate", "--sync", window}), "windowactivate");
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
    const std::vector<std::string> windows = wait_for_windows(display, regex_escaped(title));
    if (windows.size() != 1) {
        return ::testing::AssertionFailure() << windows.size() << " visible windows titled \"" << title << "\"";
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
