// The commands a person types other than undo and history (command_line.h),
// and what the host does when started on a terminal without a command.
//
//   cinderwick folders        list the approved folders (folder_commands.h)
//   cinderwick forget ID      stop approving one
//   cinderwick doctor [...]   check the install (doctor_command.h)
//   cinderwick help, --help   the usage; --version the version
#pragma once

#include <optional>
#include <span>
#include <string>

namespace cinderwick {

// The exit status of the command named by `arguments` (without the program
// name), or nothing when the host is to serve one request from standard
// input: the browser's arguments (an origin such as
// "chrome-extension://ID/", or a manifest path and an add-on id), and any
// arguments at all when standard input is not a terminal. On a terminal, no
// argument or a word that names no command prints the usage on standard
// error (status 2) instead of waiting for a request that never comes.
// Blocks; main thread.
std::optional<int> run_terminal_command(std::span<char* const> arguments);

// The configuration folder for a command, after recovering the batches of
// processes that died, as every request does. Nothing, after a line on
// standard error, when there is no home folder.
std::optional<std::string> command_configuration_folder();

}  // namespace cinderwick
