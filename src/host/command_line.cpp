/*
 * Decides from the arguments whether the program was started as a command or by a browser, and
 * runs the command. An empty result means that no command was run and leaves the start to the
 * caller; otherwise the result is the exit status. A command's arguments are checked against its
 * table entry before anything runs. Results and requested help go to standard output, complaints
 * about misuse to standard error.
 */
#include "host/command_line.h"

#include <unistd.h>

#include <string_view>

#include "host/command_table.h"
#include "host/folder_commands.h"
#include "host/helper_program.h"
#include "host/terminal_commands.h"
#include "host/usage.h"
#include "support/file_io.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

// Needs at least one argument. A browser passes the extension's origin, perhaps followed by
// --parent-window, or exactly two arguments of which the first is an absolute path. With anything
// else after the origin, the start is treated as a command.
bool started_by_browser(std::span<char* const> arguments) {
    const std::string_view first = arguments[0];
    if (first.starts_with("chrome-extension://")) {
        for (const char* more : arguments.subspan(1)) {
            if (!std::string_view(more).starts_with("--parent-window=")) return false;
        }
        return true;
    }
    return arguments.size() == 2 && first.starts_with('/');
}

int print(int fd, std::string_view text, int status) {
    (void)write_all(fd, text);
    return status;
}

// The caller escapes what the user typed before it becomes part of `why`.
int misused(std::string_view why) {
    write_standard_error_line(why);
    return print(STDERR_FILENO, "\n" + usage_text(), kCommandMisused);
}

int run_help(const CommandArguments& read) {
    if (read.operands.empty()) return print(STDOUT_FILENO, usage_text(), kCommandDone);
    const CommandSpec* command = find_command(read.operands[0]);
    if (command == nullptr) return misused("Cinderwick has no command \"" + escaped_field(read.operands[0]) + "\".");
    return print(STDOUT_FILENO, command_help(*command), kCommandDone);
}

// Help and version are answered before the helper is considered, so asking for them does not start
// it. Help wins if both are given.
int run_command(const CommandSpec& command, std::span<char* const> rest) {
    const auto read = read_command_arguments(command, rest);
    if (!read) return misused(read.error());
    if (read->help) return print(STDOUT_FILENO, command_help(command), kCommandDone);
    if (read->version || command.name == "version") return print(STDOUT_FILENO, version_text(), kCommandDone);
    if (command.name == "help") return run_help(*read);
    // The helper receives the arguments as typed, after they have passed the check above.
    if (!command.helper.empty()) return run_helper_beside_host(command.helper, rest);
    const CommandOutcome outcome = run_terminal_command(command.name, *read);
    return print(STDOUT_FILENO, outcome.output, outcome.status);
}

}  // namespace

std::optional<int> run_command_line(std::span<char* const> arguments) {
    if (arguments.empty()) {
        // Without arguments a terminal means a person, who gets the usage text; a pipe or file on
        // standard input is left to the caller.
        if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
        return print(STDERR_FILENO, usage_text(), kCommandMisused);
    }
    // Must come before the lookup, or an origin or a path would be reported as an unknown command.
    if (started_by_browser(arguments)) return std::nullopt;
    const std::string_view first = arguments[0];
    if (first == "--help" || first == "-h") return print(STDOUT_FILENO, usage_text(), kCommandDone);
    if (first == "--version") return print(STDOUT_FILENO, version_text(), kCommandDone);
    if (const CommandSpec* command = find_command(first)) return run_command(*command, arguments.subspan(1));
    if (first.starts_with('-')) return misused("Cinderwick has no option " + escaped_field(first) + ".");
    return misused("Cinderwick has no command \"" + escaped_field(first) + "\".");
}

}  // namespace cinderwick
