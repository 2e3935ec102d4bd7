/*
 * Turns the command table into the text for help, and the build constants into the version line.
 * Both help texts pass the left part of a row through the same padding, so that the descriptions
 * line up in a column. Nothing is printed here: the caller gets a finished string.
 */
#include "host/usage.h"

#include <algorithm>

#include "protocol/constants.h"

namespace cinderwick {
namespace {

constexpr std::size_t kUsageColumn = 23;
constexpr std::string_view kEveryCommandOptions =
    "  --help, -h               show this text\n"
    "  --version                show the version\n";

// Two spaces at least follow the text, so a long one pushes its description right instead of
// touching it: at width 23, 6 characters grow to 23, but 22 grow to 24.
std::string padded(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size() + 2), ' ');
    return text;
}

}  // namespace

std::string usage_text() {
    std::string text =
        "Usage: cinderwick COMMAND [OPTION...]\n"
        "\n"
        "Cinderwick renames a show's video files for a browser extension, which starts it\n"
        "by itself. These commands are for you:\n"
        "\n";
    for (const CommandSpec& command : command_table()) {
        std::string line = "  " + std::string(command.name);
        if (!command.operand.empty()) {
            // A required operand follows the name bare, an optional one in brackets.
            line += command.operand_required ? " " : " [";
            line += command.operand;
            if (!command.operand_required) line += ']';
        }
        text += padded(std::move(line), kUsageColumn);
        text += command.summary;
        text += '\n';
    }
    return text +
           "\n"
           "\"cinderwick COMMAND --help\" tells more of one; the manual page of all: man cinderwick\n";
}

std::string command_help(const CommandSpec& command) {
    const std::string synopsis = command_synopsis(command);
    // The capital comes from ASCII arithmetic ('u' gives 'U'), so a summary must begin with a
    // lowercase letter.
    std::string text = "Usage: cinderwick " + std::string(command.name) + (synopsis.empty() ? "" : " " + synopsis) +
                       "\n\n" + std::string(1, static_cast<char>(command.summary[0] - 'a' + 'A')) +
                       std::string(command.summary.substr(1)) + ".\n\nOptions:\n";
    for (const CommandOption& option : command.options) {
        // 27 is the column where the descriptions in kEveryCommandOptions begin; change them
        // together.
        text += padded("  " + std::string(option.name), 27) + std::string(option.help) + "\n";
    }
    return text + std::string(kEveryCommandOptions);
}

std::string version_text() {
    return "cinderwick " + std::string(kCompanionVersion) + " (build " + std::string(kCompanionBuild) + ")\n";
}

}  // namespace cinderwick
