// What `cinderwick --help`, `cinderwick COMMAND --help` and `--version`
// print, made from the command table (command_table.h).
#pragma once

#include <string>

#include "host/command_table.h"

namespace cinderwick {

// Exit statuses of the commands a person types.
inline constexpr int kCommandDone = 0;
inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandMisused = 2;

// The usage: the commands, one line each, and where to read more.
std::string usage_text();

// One command's help: its synopsis, what it does and its options.
std::string command_help(const CommandSpec& command);

// "cinderwick <version> (build <build>)" and a line feed.
std::string version_text();

}  // namespace cinderwick
