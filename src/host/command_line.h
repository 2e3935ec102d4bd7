// The host started by a person, or by a browser. A browser starts it with
// the extension's origin ("chrome-extension://ID/", which Chromium may
// follow with "--parent-window=N") or with a manifest's absolute path and an
// add-on id (Firefox); then, and with no argument at all while standard
// input is not a terminal, it serves one request from standard input.
// Anything else is a command of command_table.h's: every one answers --help
// and --version, and a usage error prints one line and the usage on
// standard error with status 2, on a terminal or not.
#pragma once

#include <optional>
#include <span>

namespace cinderwick {

// The exit status of the command named by `arguments` (without the program
// name), or nothing when the host is to serve a request. Output goes to
// standard output, diagnostics to standard error; a reader that went away
// ends the output quietly. Blocks; main thread.
std::optional<int> run_command_line(std::span<char* const> arguments);

}  // namespace cinderwick
