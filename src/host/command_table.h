// The commands a person types, in one table. The usage, each command's
// --help, the reading of its arguments, the manual page's list of commands
// and the shell completions are all made from it, so none can differ.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cinderwick {

struct CommandOption {
    std::string_view name;  // "--json"
    std::string_view help;  // one line, lower case, no full stop
};

struct CommandSpec {
    std::string_view name;
    std::string_view operand;         // "ID", "EXTENSION", or empty for none
    std::string_view operand_phrase;  // "the folder's id": what the operand is
    bool operand_required = false;
    std::string_view summary;  // one line for the usage, lower case
    std::string_view manual;   // the manual page's paragraphs, roff
    std::span<const CommandOption> options;
    // The program beside the host that carries the command out, with the
    // same arguments; empty when the host does it itself.
    std::string_view helper;
};

// Every command, in the usage's order; "help" and "version" last.
std::span<const CommandSpec> command_table();

// The command named `name`, or nothing.
const CommandSpec* find_command(std::string_view name);

// "[--json]", "ID", "[--list] [--remove] [EXTENSION]": what may follow the
// command's name.
std::string command_synopsis(const CommandSpec& command);

// The arguments after a command's name, read against its table entry.
struct CommandArguments {
    bool help = false;     // --help or -h: show the command's help
    bool version = false;  // --version
    std::set<std::string, std::less<>> options;
    std::vector<std::string> operands;
    bool has(std::string_view option) const { return options.contains(option); }
};

// The arguments, or the one line that says what is wrong with them (an
// unknown option, too many or too few operands). --help and --version are
// every command's and win over any complaint.
std::expected<CommandArguments, std::string> read_command_arguments(const CommandSpec& command,
                                                                    std::span<char* const> arguments);

}  // namespace cinderwick
