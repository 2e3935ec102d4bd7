// The real dialogs through cinderwick_native_ui_driver: on a virtual X
// display worked with the keyboard, and without any usable display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_ui/virtual_display.h"
#include "native_ui/window_actions.h"
#include "native_ui/window_dump.h"
#include "support/platform.h"
#include "support/temporary_folder.h"

namespace cinderwick::testing {
namespace {

const std::string kDialogTitle = kConfirmationWindowTitle;
const std::string kPickerTitle = "Choose the show folder";
#ifdef CINDERWICK_TEST_GNUSTEP
constexpr const char* kToolkitCannotStart = "AppKit could not open the display";
#else
constexpr const char* kToolkitCannotStart = "GTK could not open the display";
#endif

HostOptions driver_options(const TemporaryFolder& home, std::vector<std::string> arguments) {
    HostOptions options;
    options.home = home.path();
    options.executable = CINDERWICK_NATIVE_UI_DRIVER;
    options.arguments = std::move(arguments);
    // A toolkit that adopted the user's locale would show here as "C.UTF-8".
    options.environment.emplace_back("LC_ALL", "C.UTF-8");
    return options;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line feed>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Standard error carries only "Cinderwick ..." lines, the toolkit's too.
void expect_only_cinderwick_lines(const std::string& errors) {
    for (const std::string& line : lines_of(errors)) EXPECT_TRUE(line.starts_with("Cinderwick ")) << line;
}

class NativeWindows : public ::testing::Test {
protected:
    void SetUp() override { start_display_or_skip(display_); }

    HostRun run_driver(const std::vector<std::string>& arguments,
                       const std::function<void(VirtualDisplay&)>& work_windows) {
        ProgramOnDisplay driver(*display_, "", driver_options(home_, arguments));
        work_windows(*display_);
        return driver.finish();
    }

    TemporaryFolder home_;
    std::unique_ptr<VirtualDisplay> display_;
};

struct DialogAnswer {
    const char* name;
    std::vector<std::string> keys;  // none: the window is destroyed instead
    const char* answer;
};

void PrintTo(const DialogAnswer& answer, std::ostream* out) { *out << answer.name; }

class ConfirmationDialog : public NativeWindows, public ::testing::WithParamInterface<DialogAnswer> {};

TEST_P(ConfirmationDialog, OnlyYesApproves) {
    const HostRun run =
        run_driver({"confirm", "/media/Example", "The \"Show\"", "3", "2", "state"}, [](VirtualDisplay& display) {
            if (!GetParam().keys.empty()) {
                EXPECT_TRUE(answer_window(display, kDialogTitle, GetParam().keys));
                return;
            }
            const auto windows = wait_for_windows(display, kDialogTitle);
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(run_xdotool(display, {"windowclose", windows.front()}).exit_status, 0);
        });
    EXPECT_EQ(run.output,
              std::string("confirm: ") + GetParam().answer + "\nwindow module: loaded\nnumeric locale: C\n");
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    expect_only_cinderwick_lines(run.errors);
}

#ifdef CINDERWICK_TEST_GNUSTEP
// AppKit presses the default button for Return wherever the focus is. The
// window manager closes the window for Alt+F4. (GNUstep ends the program when
// another program destroys its window: not covered.)
INSTANTIATE_TEST_SUITE_P(Keys, ConfirmationDialog,
                         ::testing::Values(DialogAnswer{"ReturnPressesTheFocusedYes", {"Return"}, "yes"},
                                           DialogAnswer{"SpacePressesTheFocusedYes", {"space"}, "yes"},
                                           DialogAnswer{"EscapeDeclines", {"Escape"}, "no"},
                                           DialogAnswer{"NoDeclines", {"Tab", "space"}, "no"},
                                           DialogAnswer{"ClosedWindowDeclines", {"alt+F4"}, "no"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Keys, ConfirmationDialog,
                         ::testing::Values(DialogAnswer{"ReturnPressesTheFocusedYes", {"Return"}, "yes"},
                                           DialogAnswer{"SpacePressesTheFocusedYes", {"space"}, "yes"},
                                           DialogAnswer{"EscapeDeclines", {"Escape"}, "no"},
                                           DialogAnswer{"NoDeclines", {"Tab", "Return"}, "no"},
                                           DialogAnswer{"DestroyedWindowDeclines", {}, "no"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });
#endif

TEST_F(NativeWindows, DialogShowsItsTitleOnceAndAnswersAgainInTheSameProcess) {
    const HostRun run =
        run_driver({"confirm", "/", "Show", "1", "0", "confirm", "/a", "Show", "1", "0"}, [](VirtualDisplay& display) {
            for (const char* key : {"Escape", "Return"}) {
                const auto windows = wait_for_windows(display, kDialogTitle);
                ASSERT_EQ(windows.size(), 1u);
                EXPECT_EQ(window_title(display, windows.front()), kDialogTitle);
                ASSERT_TRUE(focus_window(display, windows.front()));
                ASSERT_TRUE(press_keys(display, {key}));
                ASSERT_TRUE(wait_until_hidden(display, kDialogTitle, windows.front()));
            }
        });
    EXPECT_EQ(run.output, "confirm: no\nconfirm: yes\n") << run.errors;
}

// The undo window lists every file it would rename back in one scrolled
// list, as the confirmation window does, without "... and N more".
TEST_F(NativeWindows, UndoListsEveryFileItWouldRenameBack) {
    TemporaryFolder dumps;
    HostOptions options = driver_options(home_, {"undo", "/media/Show", "40"});
    dump_windows_into(options, dumps.path());
    ProgramOnDisplay driver(*display_, "", std::move(options));
    const auto dump = wait_for_window_dump(dumps.path(), "confirmation");
    ASSERT_TRUE(dump.has_value());
    (void)keep_picture(*dump, "undo-40-renames.png");
    std::string expected =
        "title: Undo Cinderwick rename\n"
        "focus: Yes\n"
        "label: Undo Cinderwick rename\n"
        "label: Give 40 file(s) their old names again, inside: /media/Show\n\n"
        "Metadata files and artwork written by that batch are not removed.\n"
        "scrolled list: Files to rename back\n"
        "  Show\n";
    for (int i = 1; i <= 40; ++i) {
        expected += "      E" + std::to_string(i) + ".mkv  \u2192 e" + std::to_string(i) + ".mkv\n";
    }
    expected += "label: /media/Show\nlabel: Yes\nlabel: No\n";
    EXPECT_EQ(dump->texts, expected);
    EXPECT_TRUE(answer_window(*display_, kUndoWindowTitle, {"Return"}));
    EXPECT_EQ(driver.finish().output, "undo: yes\n");
}

// Renames as people download and name episodes: release names of 60 to 120
// characters where what tells episodes apart sits in the middle, titled new
// names, and one name of 250 bytes.
std::vector<std::pair<std::string, std::string>> release_renames() {
    std::vector<std::pair<std::string, std::string>> renames;
    const char* titles[] = {"Arrival", "The Long Dark Between the Stations", "Ghosts of the Inner Belt",
                            "What the Engineers Left Behind"};
    for (int episode = 1; episode <= 8; ++episode) {
        const std::string code = "S01E0" + std::to_string(episode);
        const std::string title = titles[episode % 4];
        std::string current = "northwind.station." + code + "." + title + ".1080p.AMZN.WEB-DL.DDP5.1.H.264-NTb.mkv";
        for (char& c : current) c = c == ' ' ? '.' : c;
        if (episode % 2 == 1) current = "northwind.station.s01e0" + std::to_string(episode) + ".1080p.web.h264-grp.mkv";
        renames.emplace_back(current, "Northwind Station - " + code + " - " + title + ".mkv");
    }
    // 250 bytes: "\u00e9" takes two.
    std::string long_title;
    while (long_title.size() < 250 - 40) long_title += "Caf\u00e9 at the End of the Long Corridor ";
    long_title.resize(250 - 40);
    renames.emplace_back("northwind.station.s01e09." + long_title + ".web.mkv",
                         "Northwind Station - S01E09 - " + long_title + ".mkv");
    return renames;
}

// The execute request body for `renames` in "Season 01" of the show folder.
std::string request_body(const std::vector<std::pair<std::string, std::string>>& renames) {
    std::string body = R"({"action":"execute","protocol":1,"root_id":"ROOT","show_name":"Northwind Station",)"
                       R"("operations":[)";
    for (std::size_t i = 0; i < renames.size(); ++i) {
        body += std::string(i == 0 ? "" : ",") + R"({"id":"op)" + std::to_string(i) + R"(","source_path":"Season 01/)" +
                renames[i].first + R"(","original_name":")" + renames[i].first + R"(","new_name":")" +
                renames[i].second + R"(","size":1})";
    }
    return body + "]}";
}

// The window's WM_NORMAL_HINTS, as xprop prints them.
std::string size_hints(const VirtualDisplay& display, const std::string& window) {
    const std::string xprop = find_program("xprop");
    if (xprop.empty()) return {};
    HostOptions options;
    options.executable = xprop;
    options.arguments = {"-display", display.name(), "-id", window, "WM_NORMAL_HINTS"};
    return run_host("", options).output;
}

using Size = std::optional<std::pair<int, int>>;

// The least and greatest sizes WM_NORMAL_HINTS give, as xprop prints them.
std::pair<Size, Size> size_limits(const std::string& hints) {
    Size least;
    Size most;
    for (const std::string& line : lines_of(hints)) {
        int width = 0;
        int height = 0;
        const std::size_t at = line.find("specified ");
        if (at == std::string::npos) continue;
        const char* rest = line.c_str() + at;
        if (std::sscanf(rest, "specified minimum size: %d by %d", &width, &height) == 2) least = {{width, height}};
        if (std::sscanf(rest, "specified maximum size: %d by %d", &width, &height) == 2) most = {{width, height}};
    }
    return {least, most};
}

// A window with the list of the release renames: the confirmation window
// of their batch, or the undo window once it ran.
struct ListedWindow {
    const char* command;  // of the driver
    const char* title;
    const char* heading;
    bool renamed_back;  // the list goes from the new names to the current ones
};

void PrintTo(const ListedWindow& window, std::ostream* out) { *out << window.command; }

class ReleaseNameList : public NativeWindows, public ::testing::WithParamInterface<ListedWindow> {};

// Every name shows whole, on its own line under the list's heading and
// folder, at any width: nothing is cut or shortened. The window can be
// resized, and the list takes the room it is given.
TEST_P(ReleaseNameList, ShowsEveryNameWholeAndGrowsWithTheWindow) {
    const ListedWindow& window = GetParam();
    TemporaryFolder show;
    auto renames = release_renames();
    make_folders(show.at("Season 01"));
    for (const auto& [current, next] : renames) write_file(show.at("Season 01/" + current), "x");
    write_file(show.at("request.json"), request_body(renames));
    if (window.renamed_back) {
        for (auto& [current, next] : renames) std::swap(current, next);
    }
    TemporaryFolder dumps;
    HostOptions options = driver_options(home_, {window.command, show.path(), show.at("request.json")});
    dump_windows_into(options, dumps.path());
    ProgramOnDisplay driver(*display_, "", std::move(options));
    const auto dump = wait_for_window_dump(dumps.path(), "confirmation");
    ASSERT_TRUE(dump.has_value());
    (void)keep_picture(*dump, std::string(window.command) + "-release-names.png");

    std::string rows = std::string("scrolled list: ") + window.heading + "\n  Season 01\n";
    std::vector<std::string> spoken{window.heading, "Season 01"};
    for (const auto& [current, next] : renames) {
        rows += "      " + current + "  \u2192 " + next + "\n";
        spoken.push_back(current + ", becomes " + next);
    }
    EXPECT_NE(dump->texts.find(rows), std::string::npos) << dump->texts;
    EXPECT_EQ(dump->texts.find("[hidden]"), std::string::npos) << dump->texts;
    // At most about nine tenths of the 1280x1024 screen.
    EXPECT_LE(dump->width, 1152);
    EXPECT_LE(dump->height, 922);
    const auto windows = wait_for_windows(*display_, window.title);
    ASSERT_EQ(windows.size(), 1u);
    const std::string hints = size_hints(*display_, windows.front());
    if (!hints.empty()) {
        const auto [least, most] = size_limits(hints);
        ASSERT_TRUE(least.has_value()) << hints;
        // Any greatest size leaves room to grow, to well beyond the screen.
        if (most) {
            EXPECT_GT(most->first, 2 * 1280) << hints;
            EXPECT_GT(most->second, 2 * 1024) << hints;
        }
    }
    EXPECT_EQ(dump->spoken, spoken);
    ASSERT_EQ(run_xdotool(*display_, {"windowsize", windows.front(), "1270", "1010"}).exit_status, 0);
    const auto resized = wait_for_window_dump(dumps.path(), "confirmation-resized");
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width, 1270);
    EXPECT_GT(resized->list_width, dump->list_width);
    EXPECT_GT(resized->list_height, dump->list_height);
    EXPECT_NE(resized->texts.find(rows), std::string::npos) << resized->texts;
    EXPECT_EQ(resized->texts.find("[hidden]"), std::string::npos) << resized->texts;

    EXPECT_TRUE(answer_window(*display_, window.title, {"Escape"}));
    const std::string answer = window.renamed_back ? "undo: no\n" : "request: no\n";
    EXPECT_EQ(driver.finish().output, answer);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReleaseNameList,
    ::testing::Values(ListedWindow{"request", kConfirmationWindowTitle, "Files to rename", false},
                      ListedWindow{"undo-request", kUndoWindowTitle, "Files to rename back", true}),
    [](const auto& test_case) { return std::string(test_case.param.renamed_back ? "Undo" : "Confirmation"); });

// Waits up to 20 s until the file at `path` holds `expected`.
::testing::AssertionResult wait_for_contents(const std::string& path, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string contents;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0) {
            contents = read_file(path);
            if (contents == expected) return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionFailure() << path << " holds \"" << contents << "\", not \"" << expected << "\"";
}

#ifndef CINDERWICK_TEST_GNUSTEP
// A window of 40 renames in ~/TV/Show: the confirmation window, or the
// undo window that gives the names back.
struct KeyedWindow {
    const char* command;  // of the driver
    const char* title;
    bool renamed_back;
};

void PrintTo(const KeyedWindow& window, std::ostream* out) { *out << window.command; }

class ListKeys : public NativeWindows, public ::testing::WithParamInterface<KeyedWindow> {};

// Tab takes the keys from the buttons to the list, where the arrow keys
// move the selection; the line under the list tells the selected line's
// whole folder (the home folder as "~") and what happens there. Return
// there approves as on the buttons.
TEST_P(ListKeys, MoveThroughTheListAndTheDetailFollows) {
    const KeyedWindow& window = GetParam();
    TemporaryFolder dumps;
    const std::vector<std::string> arguments =
        window.renamed_back ? std::vector<std::string>{window.command, home_.at("TV/Show"), "40"}
                            : std::vector<std::string>{window.command, home_.at("TV/Show"), "Show", "40", "0"};
    HostOptions options = driver_options(home_, arguments);
    dump_windows_into(options, dumps.path());
    ProgramOnDisplay driver(*display_, "", std::move(options));
    ASSERT_TRUE(wait_for_window_dump(dumps.path(), "confirmation").has_value());
    const auto windows = wait_for_windows(*display_, window.title);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(focus_window(*display_, windows.front()));
    const auto renamed = [&](int episode) {
        const std::string number = std::to_string(episode);
        const std::string current = (window.renamed_back ? "E" : "e") + number + ".mkv";
        const std::string next = (window.renamed_back ? "e" : "E") + number + ".mkv";
        return "detail: In ~/TV/Show: " + current + " becomes " + next + "\nfocus: list\n";
    };
    // 42 lines: the heading, the folder and 40 renames.
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps{
        {{"Tab", "Tab"}, "selected: 1\ndetail: ~/TV/Show\nfocus: list\n"},
        {{"Down"}, "selected: 2\n" + renamed(1)},
        {{"End"}, "selected: 41\n" + renamed(40)},
        {{"Up"}, "selected: 40\n" + renamed(39)}};
    for (const auto& [keys, state] : steps) {
        ASSERT_TRUE(press_keys(*display_, keys));
        EXPECT_TRUE(wait_for_contents(dumps.at("confirmation-list.txt"), state)) << keys.front();
    }
    ASSERT_TRUE(press_keys(*display_, {"Return"}));
    EXPECT_EQ(driver.finish().output, std::string(window.renamed_back ? "undo" : "confirm") + ": yes\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, ListKeys,
                         ::testing::Values(KeyedWindow{"confirm", kConfirmationWindowTitle, false},
                                           KeyedWindow{"undo", kUndoWindowTitle, true}),
                         [](const auto& test_case) {
                             return std::string(test_case.param.renamed_back ? "Undo" : "Confirmation");
                         });
#endif

#ifdef CINDERWICK_TEST_GNUSTEP
// Tab goes from the buttons to the list, whose every line the arrow keys,
// Page Down, End and Home reach, each scrolled into sight, and the line
// under the list tells what happens to the selected one. (The AppKit
// module tells where the keys took the list; the GTK one does not.)
TEST_F(NativeWindows, KeysReachEveryLineOfTheList) {
    TemporaryFolder dumps;
    HostOptions options = driver_options(home_, {"undo", "/media/Show", "40"});
    dump_windows_into(options, dumps.path());
    ProgramOnDisplay driver(*display_, "", std::move(options));
    ASSERT_TRUE(wait_for_window_dump(dumps.path(), "confirmation").has_value());
    const auto windows = wait_for_windows(*display_, kUndoWindowTitle);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(focus_window(*display_, windows.front()));
    // 42 lines: the heading, the folder (selected first) and 40 renames;
    // 17 in sight on this screen.
    const auto renamed_back = [](int episode) {
        const std::string number = std::to_string(episode);
        return "detail: In /media/Show: E" + number + ".mkv becomes e" + number + ".mkv\n";
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps{
        {{"Tab", "Tab", "Down"}, "selected: 2\nin sight: 0-16\n" + renamed_back(1)},
        {{"Next"}, "selected: 19\nin sight: 3-19\n" + renamed_back(18)},
        {{"End"}, "selected: 41\nin sight: 25-41\n" + renamed_back(40)},
        {{"Up"}, "selected: 40\nin sight: 25-41\n" + renamed_back(39)},
        {{"Home"}, "selected: 0\nin sight: 0-16\ndetail: \n"}};
    for (const auto& [keys, where] : steps) {
        ASSERT_TRUE(press_keys(*display_, keys));
        EXPECT_TRUE(wait_for_contents(dumps.at("confirmation-list.txt"), where + "focus: list\n")) << keys.front();
    }
    ASSERT_TRUE(press_keys(*display_, {"Escape"}));
    EXPECT_EQ(driver.finish().output, "undo: no\n");
}
#endif

// An X server drops the connections it is setting up while it resets, which
// it does each time its last client leaves: on a display that other programs
// poll, a connection is now and then refused. The toolkit tries again for a
// while instead of declining; here the first two attempts are refused (each
// tries the abstract socket, then the socket file).
TEST_F(NativeWindows, DialogOpensWhenTheDisplayRefusesTheFirstConnections) {
#ifdef CINDERWICK_TEST_GNUSTEP
    GTEST_SKIP() << "an X server's resets are the GTK module's concern: AppKit has none on macOS, and GNUstep's "
                    "application cannot be made again after a failed start";
#endif
    HostOptions options = driver_options(home_, {"confirm", "/media/Show", "Show", "1", "0"});
    options.faults = "connect:1:111,connect:2:111,connect:3:111,connect:4:111";
    ProgramOnDisplay driver(*display_, "", std::move(options));
    EXPECT_TRUE(answer_window(*display_, kDialogTitle, {"Return"}));
    const HostRun run = driver.finish();
    EXPECT_EQ(run.output, "confirm: yes\n") << run.errors;
    EXPECT_EQ(run.errors, "");
}

// Desktops ask every GTK program for modules (GTK_MODULES), which the
// browser passes on; one that is not installed is left out instead of
// GTK's complaint landing in the browser's log.
TEST_F(NativeWindows, ModulesTheDesktopAsksForThatAreNotInstalledPrintNothing) {
#ifdef CINDERWICK_TEST_GNUSTEP
    GTEST_SKIP() << "GTK_MODULES is GTK's";
#endif
    const std::vector<std::pair<std::vector<std::string>, std::string>> windows = {
        {{"confirm", "/media/Show", "Show", "1", "0"}, kDialogTitle}, {{"choose", kPickerTitle}, kPickerTitle}};
    for (const auto& [arguments, title] : windows) {
        HostOptions options = driver_options(home_, arguments);
        options.environment.emplace_back("GTK_MODULES", "cinderwick-absent-module:atk-bridge");
        ProgramOnDisplay driver(*display_, "", std::move(options));
        EXPECT_TRUE(answer_window(*display_, title, {"Escape"}));
        const HostRun run = driver.finish();
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_EQ(run.errors, "") << arguments[0];
    }
}

TEST_F(NativeWindows, PickerReturnsTheTypedFolder) {
    TemporaryFolder library;
    const std::string folder = library.at("Show Folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(library.at("Show Folder Two").c_str(), 0700), 0);
    const HostRun run = run_driver({"choose", kPickerTitle, "state"}, [&](VirtualDisplay& display) {
        const auto windows = wait_for_windows(display, kPickerTitle);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(window_title(display, windows.front()), kPickerTitle);
        EXPECT_TRUE(choose_in_folder_picker(display, kPickerTitle, folder));
    });
    EXPECT_EQ(run.output, "choose: " + folder + "\nwindow module: loaded\nnumeric locale: C\n") << run.errors;
    EXPECT_EQ(run.exit_status, 0);
    expect_only_cinderwick_lines(run.errors);
}

// A path typed the way a person types it, into a show folder whose season
// folders invite GTK's chooser to complete the name on its own: the picker
// chooses the folder the typed path names, or nothing, and creates none.
struct TypedLocation {
    const char* name;
    const char* typed;  // inside the library
    std::vector<std::string> keys;
    const char* chosen;  // inside the library; empty: nothing
};

void PrintTo(const TypedLocation& typed, std::ostream* out) { *out << typed.name; }

class PickerWithCompletion : public NativeWindows, public ::testing::WithParamInterface<TypedLocation> {};

TEST_P(PickerWithCompletion, ChoosesWhatWasTypedAndCreatesNothing) {
#ifdef CINDERWICK_TEST_GNUSTEP
    GTEST_SKIP() << "the completion belongs to GTK's chooser";
#endif
    TemporaryFolder library;
    make_folders(library.at("Show/Season 1"));
    make_folders(library.at("Show/Season 2"));
    const HostRun run = run_driver({"choose", kPickerTitle}, [&](VirtualDisplay& display) {
        ASSERT_TRUE(answer_window(display, kPickerTitle, {"alt+Home", "ctrl+l"}));
        ASSERT_TRUE(type_text(display, library.at(GetParam().typed)));
        ASSERT_TRUE(press_keys(display, GetParam().keys));
    });
    const std::string chosen = *GetParam().chosen == '\0' ? "none" : library.at(GetParam().chosen);
    EXPECT_EQ(run.output, "choose: " + chosen + "\n") << run.errors;
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library.path())) {
        folders.push_back(entry.path().lexically_relative(library.path()));
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"Show", "Show/Season 1", "Show/Season 2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Typed, PickerWithCompletion,
    ::testing::Values(TypedLocation{"ShowFolderThenReturnTwice", "Show", {"Return", "Return"}, "Show"},
                      TypedLocation{"ShowFolderWithSlash", "Show/", {"Return"}, "Show"},
                      TypedLocation{"SeasonFolder", "Show/Season 2", {"Return"}, "Show/Season 2"},
                      // Return does nothing for a folder that does not exist.
                      TypedLocation{"MissingFolder", "Show/Season 3", {"Return", "Escape", "Escape"}, ""},
                      // Return does nothing; Escape takes the completion away, then closes.
                      TypedLocation{"UnfinishedName", "Show/Seas", {"Return", "Escape", "Escape"}, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A folder that did not exist when the picker opened is never chosen, however
// it came to be (GTK's chooser makes one for a typed name it cannot find):
// no choice, one line saying why, and the empty folder is taken away again.
TEST_F(NativeWindows, PickerChoosesNoFolderMadeWhileItWasOpen) {
#ifdef CINDERWICK_TEST_GNUSTEP
    GTEST_SKIP() << "the keys that open the location belong to GTK's chooser";
#endif
    TemporaryFolder library;
    make_folders(library.at("Show/Season 1"));
    if (!birth_time(library.path().c_str())) GTEST_SKIP() << "the file system records no birth times";
    const std::string made = library.at("Show/Season 2");
    const HostRun run = run_driver({"choose", kPickerTitle}, [&](VirtualDisplay& display) {
        ASSERT_TRUE(answer_window(display, kPickerTitle, {"alt+Home", "ctrl+l"}));
        make_folders(made);
        ASSERT_TRUE(type_text(display, made));
        ASSERT_TRUE(press_keys(display, {"Return"}));
    });
    EXPECT_EQ(run.output, "choose: none\n") << run.errors;
    EXPECT_EQ(run.errors, "Cinderwick chose no folder: " + made +
                              " did not exist when the folder picker opened; the empty folder was removed.\n");
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::is_directory(library.at("Show/Season 1")));
}

TEST_F(NativeWindows, PickerClosedWithEscapeChoosesNothing) {
    const HostRun run = run_driver({"choose", kPickerTitle}, [](VirtualDisplay& display) {
        EXPECT_TRUE(answer_window(display, kPickerTitle, {"Escape"}));
    });
    EXPECT_EQ(run.output, "choose: none\n") << run.errors;
    EXPECT_EQ(run.exit_status, 0);
    expect_only_cinderwick_lines(run.errors);
}

TEST_F(NativeWindows, PumpingLoadsNoToolkitBeforeAWindowIsNeeded) {
    const HostRun run = run_driver({"pump", "state"}, [](VirtualDisplay&) {});
    EXPECT_EQ(run.output, "pump: done\nwindow module: not loaded\nnumeric locale: C\n");
    EXPECT_EQ(run.errors, "");
}

#ifdef CINDERWICK_TEST_GNUSTEP
// The AppKit module in an application that records what the module asks of
// it (tests/native_ui/appkit_module_probe.m).
HostRun run_appkit_probe(VirtualDisplay& display, const TemporaryFolder& home, std::vector<std::string> arguments) {
    HostOptions options = driver_options(home, {});
    options.executable = CINDERWICK_APPKIT_MODULE_PROBE;
    options.arguments = {CINDERWICK_UI_MODULE_PATH};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    ProgramOnDisplay probe(display, "", std::move(options));
    return probe.finish();
}

TEST_F(NativeWindows, PumpDispatchesAtMost32EventsAndNothingOffTheMainThread) {
    const HostRun run = run_appkit_probe(*display_, home_, {"pump"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    // 40 queued: 32, then the other 8; then the empty queue, asked once. Then
    // 40 queued again: another thread dispatches nothing, the main one 32.
    EXPECT_EQ(run.output,
              "pump: 32 dispatched after 32 queries, 1 window updates\n"
              "pump: 8 dispatched after 9 queries, 1 window updates\n"
              "pump: 0 dispatched after 1 queries, 1 window updates\n"
              "pump: 0 dispatched after 0 queries, 0 window updates\n"
              "pump: 32 dispatched after 32 queries, 1 window updates\n");
}

struct ActivationCase {
    const char* name;
    const char* policy;  // the application's before the question; "none": it has none
    const char* button;
    const char* calls;  // what the module asked of the application, in order
};

void PrintTo(const ActivationCase& activation, std::ostream* out) { *out << activation.name; }

class ActivationPolicy : public NativeWindows, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationPolicy, IsRestoredAfterTheQuestion) {
    const HostRun run = run_appkit_probe(*display_, home_, {"confirm", GetParam().policy, GetParam().button});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, ActivationPolicy,
    ::testing::Values(ActivationCase{"ProhibitedIsAccessoryWhileAsking", "2", "Yes",
                                     "activationPolicy: 2\nsetActivationPolicy: 1\n"
                                     "activateIgnoringOtherApps: YES\nactivation policy while modal: 1\n"
                                     "runModalForWindow:\nsetActivationPolicy: 2\nanswer: 1\n"},
                      ActivationCase{"RegularStaysRegular", "0", "No",
                                     "activationPolicy: 0\nactivateIgnoringOtherApps: YES\n"
                                     "activation policy while modal: 0\nrunModalForWindow:\n"
                                     "setActivationPolicy: 0\nanswer: 0\n"},
                      ActivationCase{"NoneWhereAppKitHasNone", "none", "Yes",
                                     "activateIgnoringOtherApps: YES\nrunModalForWindow:\nanswer: 1\n"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The list is the alert's accessory view: a read-only table of every line,
// each whole however long (a name longer than the list is wide wraps), its
// first line with a detail selected, that detail under the table.
TEST_F(NativeWindows, ListIsTheAlertsReadOnlyAccessoryTable) {
    const std::string long_name =
        "a.name.far.too.long.for.one.line.of.the.list.so.that.the.list.has.to.wrap.it.a.name.far.too.long.for.one."
        "line.of.the.list.so.that.the.list.has.to.wrap.it.a.name.far.too.long.for.one.line.S01E02.mkv";
    const HostRun run = run_appkit_probe(*display_, home_, {"list"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "activateIgnoringOtherApps: YES\nrunModalForWindow:\nanswer: 1\n"
              "editable: no\nselected: 0\nSeason 1\ne1.mkv  \u2192 E1.mkv\n" +
                  long_name +
                  "  \u2192 Show - S01E02.mkv\nMetadata files to write\n"
                  "tvshow.nfo \u2014 replaces the existing file\ndetail: /tv/Show/Season 1\n");
}
#endif

// Without a usable window module or display, no window shows: the dialog
// declines and the picker chooses nothing, each after one line saying why.
struct Unusable {
    const char* name;
    std::optional<std::string> display;
    bool broken_module_beside;
    const char* reason;        // in the line on standard error
    const char* plain_reason;  // what the dialog's caller is told
    bool toolkit_loaded;       // the loader got as far as starting the toolkit
    // Run with an empty /proc (a mount namespace of its own), as in a
    // sandbox; skipped where this system allows no such namespace.
    bool without_proc = false;
    bool copied_without_module = false;  // a copy of the driver runs, with no module beside it
};

void PrintTo(const Unusable& cause, std::ostream* out) { *out << cause.name; }

class WithoutWindows : public ::testing::TestWithParam<Unusable> {
protected:
    HostRun run_driver_without_windows(const std::vector<std::string>& arguments) {
        HostOptions options = driver_options(home_, arguments);
        if (GetParam().display) options.environment.emplace_back("DISPLAY", *GetParam().display);
        if (GetParam().broken_module_beside || GetParam().copied_without_module) {
            // A copy of the driver with a damaged module beside it: that one
            // is found first and fails to load.
            options.executable = home_.at("driver");
            std::filesystem::copy_file(CINDERWICK_NATIVE_UI_DRIVER, options.executable);
            if (GetParam().broken_module_beside) {
                write_file(home_.at(CINDERWICK_UI_MODULE_FILE_NAME), "not a shared object");
            }
        }
        if (GetParam().without_proc) {
            std::vector<std::string> wrapped = {"-rm", "sh", "-c", R"(mount -t tmpfs none /proc && exec "$0" "$@")",
                                                options.executable};
            wrapped.insert(wrapped.end(), options.arguments.begin(), options.arguments.end());
            options.arguments = std::move(wrapped);
            options.executable = kUnshare;
        }
        return run_host("", options);
    }

    void SetUp() override {
#ifdef CINDERWICK_TEST_GNUSTEP
        // GNUstep's base library reads /proc itself and says so on standard
        // error when it cannot; macOS has no /proc to be without.
        if (GetParam().without_proc && !GetParam().copied_without_module) {
            GTEST_SKIP() << "GNUstep's base library needs /proc";
        }
#endif
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer's own runtime reads /proc, in every program
        // of the build.
        if (GetParam().without_proc) GTEST_SKIP() << "the address sanitizer needs /proc";
#endif
        if (GetParam().without_proc && !namespaces_allowed()) {
            GTEST_SKIP() << "this system allows no mount namespace with an empty /proc";
        }
    }

    static constexpr const char* kUnshare = "/usr/bin/unshare";
    static bool namespaces_allowed() {
        static const bool allowed =
            std::system((std::string(kUnshare) + " -rm sh -c 'mount -t tmpfs none /proc' 2>/dev/null").c_str()) == 0;
        return allowed;
    }

    TemporaryFolder home_;
};

TEST_P(WithoutWindows, DialogDeclinesWithOneLine) {
    const HostRun run = run_driver_without_windows({"confirm", "/media/Show", "Show", "1", "1", "pump", "state"});
    EXPECT_EQ(run.output, std::string("confirm: not shown: ") + GetParam().plain_reason +
                              "\npump: done\nwindow module: " + (GetParam().toolkit_loaded ? "loaded" : "not loaded") +
                              "\nnumeric locale: C\n");
    const auto lines = lines_of(run.errors);
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_TRUE(lines[0].starts_with("Cinderwick declined the rename because it cannot ask for confirmation: "))
        << lines[0];
    EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0];
}

TEST_P(WithoutWindows, PickerChoosesNothingWithOneLine) {
    const HostRun run = run_driver_without_windows({"choose", kPickerTitle});
    EXPECT_EQ(run.output, "choose: none\n");
    const auto lines = lines_of(run.errors);
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_TRUE(lines[0].starts_with("Cinderwick chose no folder because it cannot show the folder picker: "))
        << lines[0];
    EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WithoutWindows,
    ::testing::Values(
        Unusable{"NoDisplay", std::nullopt, false, "neither DISPLAY nor WAYLAND_DISPLAY is set",
                 "no display is available", false},
        Unusable{"EmptyDisplay", "", false, "neither DISPLAY nor WAYLAND_DISPLAY is set", "no display is available",
                 false},
        // No X server listens on this display number.
        Unusable{"UnreachableDisplay", ":65000", false, kToolkitCannotStart, "the window toolkit could not start",
                 true},
        Unusable{"BrokenModule", ":65000", true, "could not be loaded", "the window module could not be loaded", false},
        // Without /proc the module is found where it was
        // installed, beside the executable; the message names
        // where it was looked for.
        Unusable{"WithoutProc", ":65000", false, kToolkitCannotStart, "the window toolkit could not start", true, true},
        Unusable{"WithoutProcOrModule", ":65000", false, "the window module was not found (looked for /",
                 "the window module is missing", false, true, true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace cinderwick::testing
