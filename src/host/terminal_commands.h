// The commands the host carries out itself once their arguments are read
// (command_line.h reads them): folders, forget, history and undo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/command_table.h"
#include "journal/batch_undo.h"  // CommandOutcome

namespace cinderwick {

// What the command named `name` printed on standard output and its exit
// status; diagnostics went to standard error. Blocks; main thread.
CommandOutcome run_terminal_command(std::string_view name, const CommandArguments& arguments);

// The configuration folder for a command, after recovering the batches of
// processes that died, as every request does. Nothing, after a line on
// standard error, when there is no home folder.
std::optional<std::string> command_configuration_folder();

}  // namespace cinderwick
