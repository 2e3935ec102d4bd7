// The host's commands for a person at a terminal. A browser always starts
// the host with the extension's origin or manifest path as the first
// argument, never with one of these plain words.
//
//   cinderwick undo      put back the names of the last rename batch (asks
//                        in a native window first)
//   cinderwick history   list the recorded rename batches
//
// Every other command, and the usage on a terminal, is terminal_commands.h's.
#pragma once

#include <optional>
#include <span>

namespace cinderwick {

// The exit status of the command named by `arguments` (without the program
// name), or nothing when they name no command. Output goes to standard
// output, diagnostics to standard error. Blocks; main thread.
std::optional<int> run_command_line(std::span<char* const> arguments);

}  // namespace cinderwick
