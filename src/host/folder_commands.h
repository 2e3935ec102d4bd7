// `cinderwick folders` and `cinderwick forget ID`: the approved folders for a
// person at a terminal, through the same grants file code as the browser's
// listing and removal.
#pragma once

#include <string>
#include <string_view>

#include "journal/batch_undo.h"  // CommandOutcome

namespace cinderwick {

// One line per approved folder, in stored order, on the outcome's output:
// id, "library" or "folder", "available" or "unavailable" (measured now),
// label and path, separated by tabs. Tabs, line feeds, backslashes and other
// control bytes in a field are written as \t, \n, \\ and \xHH. With no
// folder the output is empty and a line on standard error says so. With
// `json` a pretty-printed JSON array instead (no line on standard error),
// one object per folder: "id", "kind" ("library" or "folder"), "available",
// "label" and "path", text that is not UTF-8 made so. Fails (status 1, a
// line on standard error) only when the grants cannot be read. Blocks on
// the file system.
CommandOutcome list_folders(const std::string& approved_file, bool json);

// Stops approving the folder with exactly `id`, under the grants file's lock
// (as the browser's removal does), and names it on the output. Fails (status
// 1, a line on standard error, the file untouched) when no folder has that
// id or the grants cannot be read or saved. Blocks on the file system.
CommandOutcome forget_folder(const std::string& approved_file, std::string_view id);

// `field` with tabs, line feeds, backslashes and other control bytes written
// as escapes, so that it fits in one tab-separated column.
std::string escaped_field(std::string_view field);

}  // namespace cinderwick
