// What the window module's test hook wrote about a window (see
// src/native_ui/gtk/test_dump.h): its texts, read back from the widgets,
// and a picture of it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/host_process.h"

namespace cinderwick::testing {

// The variable that turns the hook on, with `folder` as its value, for a
// program started with these options.
void dump_windows_into(HostOptions& options, const std::string& folder);

struct WindowDump {
    std::string texts;    // the window's texts in layout order, without the lines below
    std::string picture;  // path of the PNG
    int width = 0;
    int height = 0;
    int list_width = 0;  // the list's frame
    int list_height = 0;
    std::vector<std::string> spoken;              // the accessible name of each line of the list
    std::chrono::steady_clock::time_point drawn;  // when the first frame was drawn
};

// Waits (at most `limit`) until the window called `name` has been drawn and
// dumped into `folder`; nothing when it was not.
std::optional<WindowDump> wait_for_window_dump(const std::string& folder, const std::string& name,
                                               std::chrono::seconds limit = std::chrono::seconds(20));

// Keeps a copy of the dump's picture as `file_name` in the build tree's
// "window-pictures" folder, for a person to look at. Returns its path.
std::string keep_picture(const WindowDump& dump, const std::string& file_name);

}  // namespace cinderwick::testing
