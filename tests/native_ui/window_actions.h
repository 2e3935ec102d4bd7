// Working windows on a VirtualDisplay through xdotool, as a user would with
// the keyboard. Every wait is bounded, so a window that never shows fails
// the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/virtual_display.h"

namespace cinderwick::testing {

// The titles of the confirmation and undo windows: each is titled with its
// question.
inline constexpr const char* kConfirmationWindowTitle = "Confirm Cinderwick rename";
inline constexpr const char* kUndoWindowTitle = "Undo Cinderwick rename";

// True when xdotool is installed.
bool have_xdotool();

// For a window test's SetUp: starts a virtual display into `display`, or
// skips the test where Xvfb or xdotool is not installed; a display that
// cannot start fails the test. In both of those cases `display` stays null.
void start_display_or_skip(std::unique_ptr<VirtualDisplay>& display);

// Runs xdotool with `arguments` on `display`, ended after `limit`.
HostRun run_xdotool(const VirtualDisplay& display, const std::vector<std::string>& arguments,
                    std::chrono::seconds limit = std::chrono::seconds(20));

// The ids of the visible windows whose title matches `title` (a regular
// expression), waiting up to `limit` for the first; empty when none showed.
std::vector<std::string> wait_for_windows(const VirtualDisplay& display, std::string_view title,
                                          std::chrono::seconds limit = std::chrono::seconds(20));

// Waits up to `limit` until `window` is no longer among the visible windows
// whose title matches `title` (a regular expression): a window that was
// answered, before the next one is looked for.
::testing::AssertionResult wait_until_hidden(const VirtualDisplay& display, std::string_view title,
                                             const std::string& window,
                                             std::chrono::seconds limit = std::chrono::seconds(20));

// The window's title, or nothing when xdotool cannot read it.
std::optional<std::string> window_title(const VirtualDisplay& display, const std::string& window);

// Gives `window` the keyboard focus and waits until it has it.
::testing::AssertionResult focus_window(const VirtualDisplay& display, const std::string& window);

// Presses keys in turn on the focused window ("Return", "ctrl+l", "alt+Home").
::testing::AssertionResult press_keys(const VirtualDisplay& display, const std::vector<std::string>& keys);

// Types `text` into the focused window.
::testing::AssertionResult type_text(const VirtualDisplay& display, std::string_view text);

// Waits for the one window titled exactly `title`, focuses it and presses
// `keys`. Use it for the confirmation dialog ("Return" approves, "Escape"
// declines).
::testing::AssertionResult answer_window(const VirtualDisplay& display, std::string_view title,
                                         const std::vector<std::string>& keys);

// Answers the folder picker titled `title` with `folder`. GTK: the home
// folder first (the picker opens on recent files, where a typed location
// does not choose), then Ctrl+L, the path and Return. GNUstep: the path in
// the name field, which is then emptied, and Return.
::testing::AssertionResult choose_in_folder_picker(const VirtualDisplay& display, std::string_view title,
                                                   std::string_view folder);

}  // namespace cinderwick::testing
