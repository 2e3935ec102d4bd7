/*
 * Writes the manual page and the bash, zsh and fish completions as text, by walking the command
 * table once or more for each document. Names, options and descriptions are taken from the table,
 * so a new command appears in all of them without a change here. What differs is the escaping:
 * roff needs its hyphens marked, the shells need quotes, and zsh has special characters of its own
 * inside the quotes. The two public functions return an error for a template or a shell they
 * cannot serve.
 */
#include "host/command_documents.h"

#include "host/command_table.h"

namespace cinderwick {
namespace {

// The newline belongs to the placeholder, so the whole line is replaced and no empty line stays
// behind.
constexpr std::string_view kPlaceholder = "@COMMANDS@\n";

// Goes through the text once and does not look at what it inserts, so a replacement may contain
// the replaced character: '-' to "\-" turns "--help" into "\-\-help".
std::string replaced(std::string_view text, char from, std::string_view to) {
    std::string out;
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// A name or option for roff: its hyphens are hyphens, not dashes.
std::string roff(std::string_view text) { return replaced(text, '-', "\\-"); }

// Gives each command a .TP paragraph: its name in bold, options in brackets, the operand in
// italics and the description. --help and --version are not in the options listed, so one closing
// paragraph covers them.
std::string manual_commands() {
    std::string text;
    for (const CommandSpec& command : command_table()) {
        text += ".TP\n\\fB" + roff(command.name) + "\\fR";
        for (const CommandOption& option : command.options) text += " [\\fB" + roff(option.name) + "\\fR]";
        if (!command.operand.empty()) {
            const std::string operand = "\\fI" + std::string(command.operand) + "\\fR";
            // Brackets mark an operand that may be left out.
            text += command.operand_required ? " " + operand : " [" + operand + "]";
        }
        // The manual text goes in unescaped, so it can carry roff requests of its own and must be
        // valid roff.
        text += "\n" + std::string(command.manual) + "\n";
        if (command.options.empty()) continue;
        // .RS and .RE indent the option list below its command; without options the pair is left
        // out.
        text += ".RS\n";
        for (const CommandOption& option : command.options) {
            // The full stop is added here, so the help text in the table should end without one.
            text += ".TP\n.B " + roff(option.name) + "\n" + roff(option.help) + ".\n";
        }
        text += ".RE\n";
    }
    return text +
           ".PP\n"
           "Every command also takes\n"
           ".BR \\-\\-help " +
           std::string("(or \\fB\\-h\\fR), which prints its help, and\n") + ".BR \\-\\-version .\n";
}

// Text inside shell single quotes.
std::string single_quoted(std::string_view text) { return "'" + replaced(text, '\'', "'\\''") + "'"; }

// The words offered after a command; compgen splits them at the spaces.
std::string word_list(const CommandSpec& command) {
    std::string words;
    for (const CommandOption& option : command.options) words += std::string(option.name) + " ";
    return words + "--help --version";
}

// The first word after the program completes to a command name, later ones to the options of the
// command in COMP_WORDS[1]. An unknown command empties the list.
std::string bash_completion() {
    std::string names;
    std::string cases;
    for (const CommandSpec& command : command_table()) {
        names += std::string(command.name) + " ";
        // Gives a branch such as: name) words='--option --help --version' ;;
        cases += "    " + std::string(command.name) + ") words=" + single_quoted(word_list(command)) + " ;;\n";
    }
    return "# bash completion for cinderwick, made from its command table\n"
           "_cinderwick() {\n"
           "  local current=${COMP_WORDS[COMP_CWORD]} words\n"
           "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "    words=" +
           single_quoted(names + "--help --version") +
           "\n"
           "  else\n"
           "    case ${COMP_WORDS[1]} in\n" +
           cases +
           "    *) words= ;;\n"
           "    esac\n"
           "  fi\n"
           "  mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$current\")\n"
           "}\n"
           "complete -F _cinderwick cinderwick\n";
}

// A description inside zsh's brackets or after its colon.
std::string zsh_text(std::string_view text) {
    // The order of the three passes does not matter, since none of them inserts a character that
    // another one replaces.
    return replaced(replaced(replaced(text, ':', "\\:"), '[', "\\["), ']', "\\]");
}

// zsh counts words from one, with the program as the first, so the command is word 2 here where
// bash has it at 1.
std::string zsh_completion() {
    std::string described;
    std::string cases;
    for (const CommandSpec& command : command_table()) {
        // _describe splits an entry at the colon between name and description. Colons in the
        // summary are escaped first, and the shell quotes go around the finished entry.
        described += "    " + single_quoted(std::string(command.name) + ":" + zsh_text(command.summary)) + "\n";
        cases += "    " + std::string(command.name) + ") _arguments";
        for (const CommandOption& option : command.options) {
            cases += " " + single_quoted(std::string(option.name) + "[" + zsh_text(option.help) + "]");
        }
        cases += " '--help[show its help]' '--version[show the version]' ;;\n";
    }
    return "#compdef cinderwick\n"
           "# zsh completion for cinderwick, made from its command table\n"
           "_cinderwick() {\n"
           "  local -a commands\n"
           "  commands=(\n" +
           described +
           "  )\n"
           "  if (( CURRENT == 2 )); then\n"
           "    _describe command commands\n"
           "    return\n"
           "  fi\n"
           "  case ${words[2]} in\n" +
           cases +
           "  esac\n"
           "}\n"
           "_cinderwick \"$@\"\n";
}

// Needs no function: each line is a condition with a suggestion. Commands are offered while none
// has been typed, options once their command has been seen, and -f turns off file names.
std::string fish_completion() {
    std::string text =
        "# fish completion for cinderwick, made from its command table\n"
        "complete -c cinderwick -f\n";
    for (const CommandSpec& command : command_table()) {
        const std::string name(command.name);
        text += "complete -c cinderwick -n __fish_use_subcommand -a " + name + " -d " + single_quoted(command.summary) +
                "\n";
        for (const CommandOption& option : command.options) {
            // fish takes a long option without its hyphens, so "--help" would be "help". This
            // relies on the option names in the table starting with "--".
            text += "complete -c cinderwick -n " + single_quoted("__fish_seen_subcommand_from " + name) + " -l " +
                    std::string(option.name.substr(2)) + " -d " + single_quoted(option.help) + "\n";
        }
    }
    return text +
           "complete -c cinderwick -l help -s h -d 'show the help'\n"
           "complete -c cinderwick -l version -d 'show the version'\n";
}

}  // namespace

std::expected<std::string, std::string> manual_page(std::string_view manual_template) {
    const std::size_t at = manual_template.find(kPlaceholder);
    // The placeholder must begin a line: it stands at the very start or follows a newline. The
    // first occurrence decides.
    if (at == std::string_view::npos || (at != 0 && manual_template[at - 1] != '\n')) {
        // Ten characters are the placeholder without its newline, which would break the message.
        return std::unexpected("the manual page's template has no line " + std::string(kPlaceholder.substr(0, 10)));
    }
    return std::string(manual_template.substr(0, at)) + manual_commands() +
           std::string(manual_template.substr(at + kPlaceholder.size()));
}

std::expected<std::string, std::string> shell_completion(std::string_view shell) {
    if (shell == "bash") return bash_completion();
    if (shell == "zsh") return zsh_completion();
    if (shell == "fish") return fish_completion();
    return std::unexpected("no completion for the shell \"" + std::string(shell) + "\"");
}

}  // namespace cinderwick
