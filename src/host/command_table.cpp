/*
 * Holds the commands as constant data and reads a command's arguments against its entry.
 * find_command picks the entry; read_command_arguments then sorts the words after the name into
 * options and operands, or returns one line of complaint. command_synopsis renders the same option
 * and operand fields, so an entry decides both what is shown and what is accepted. Nothing here
 * runs a command; an entry at most names the helper program that does. The tables have static
 * storage, so the pointers and views handed out stay valid for the life of the process.
 */
#include "host/command_table.h"

#include <algorithm>
#include <array>

namespace cinderwick {
namespace {

// A row here is enough for an option to be accepted and to appear in the synopsis; its effect lies
// with the code that asks CommandArguments::has for it. The size is part of the type, so a further
// row needs the count raised too, or it does not compile.
constexpr std::array<CommandOption, 1> kJson = {{
    {"--json", "print a JSON array instead of lines, for programs"},
}};
constexpr std::array<CommandOption, 1> kUndoOptions = {{
    {"--yes", "undo without asking first, for scripts"},
}};
constexpr std::array<CommandOption, 3> kConnectOptions = {{
    {"--list", "show what every installed browser's manifest allows"},
    {"--remove", "take the extension away from your own manifests"},
    {"--flatpak-spawn", "also Flatpak browsers that need a launcher (opens their sandbox)"},
}};
constexpr std::array<CommandOption, 1> kDoctorOptions = {{
    {"--system", "check the install for all users"},
}};

// The rows are positional: name, operand, operand phrase, whether it is required, summary, manual,
// options, helper. A count larger than the number of rows would compile and leave a last entry
// with an empty name, which find_command("") would return. The manual texts are raw strings, so
// backslashes and quotes reach roff unchanged; there "\e" prints one backslash, and "\et" reads as
// \t on the page.
constexpr std::array<CommandSpec, 8> kCommands = {{
    {"folders", "", "", false, "list the approved folders and media libraries",
     R"roff(List the approved folders and media libraries, one line each, in the order
they were approved: the id, the word
.B folder
or
.BR library ,
the word
.B available
or
.B unavailable
(whether the path leads to a folder now), the label and the path, separated by
tabs.
Tabs, line feeds, backslashes and other control characters in a field are
written as
.BR \et ,
.BR \en ,
.B \e\e
and
.BI \ex hh\fR.
With
.B \-\-json
a JSON array of objects with the members
.BR id ,
.BR kind ,
.BR available ,
.B label
and
.B path
instead.)roff",
     kJson, ""},
    {"forget",
     "ID",
     "the folder's id",
     true,
     "stop approving the folder with this id (see \"folders\")",
     R"roff(Stop approving the folder or media library with this id, as the extension's
removal does (both wait for each other).
Files already renamed there stay as they are.)roff",
     {},
     ""},
    {"history", "", "", false, "list the recorded rename batches, newest first",
     R"roff(List the recorded rename batches, newest first, one line each: when the batch
ran (local time), the show, how many files it renamed and the folder that
holds them all (as its confirmation window named it).
The batch that
.B undo
would take is marked
.BR "(next for \(dqcinderwick undo\(dq)" ;
a batch in use by another process, interrupted, set aside or undone (and
when) says so.
With
.B \-\-json
a JSON array of objects instead, one per batch.)roff",
     kJson, ""},
    {"undo", "", "", false, "put back the names and metadata of the last rename batch",
     R"roff(Put back the names of the last rename batch and take back its metadata files
and artwork: a file the batch created is removed, and one it replaced is put
back from the copy kept when the batch ran.
A metadata file changed since the batch stays and is reported, as is a
replaced file that was not kept (the undo keeps at most 16 MiB of replaced
files per batch).
When the batch's record of its metadata cannot be read, its metadata files
stay as they are, the undo says so before it asks (on standard error with
\fB\-\-yes\fR) and its exit status is 1.
Batches recorded by earlier versions get their names back only.
The undo refuses, renaming nothing, when a renamed file has changed since,
another file took its old name, or its folder is no longer approved (approve
it again from the extension first).
.IP
It asks first: in the
.B Undo Cinderwick rename
window where a display is set; on the terminal, answered
.B y
or
.BR n ,
with No the default, when no window can be shown and standard input is a
terminal.
With
.B \-\-yes
it does not ask, for scripts.
Without a window, a terminal and
.BR \-\-yes ,
it refuses and changes nothing.)roff",
     kUndoOptions, ""},
    {"connect", "EXTENSION", "the extension", false, "let another extension start Cinderwick",
     R"roff(Let the extension start
.BR cinderwick :
a Chromium\-family extension given as its origin
.RI ( chrome\-extension:// id /)
or its 32\-letter id, or a Firefox add\-on id
.RI ( name @ domain
or
.RI { uuid }).
It writes or updates your own manifest of every installed browser of that
family, keeping what it allowed before; running it again changes nothing.
.B \-\-list
shows the manifest every installed browser uses and what it allows;
.B \-\-remove
takes the extension away again.
The package's own manifests are left as they are.)roff",
     kConnectOptions, "cinderwick-connect"},
    {"doctor", "", "", false, "check that the browsers find and can start Cinderwick",
     R"roff(Check, for every installed browser (a program, a Snap, a Flatpak or a profile
folder), the manifest that browser will use, in its own order: per\-user
before system for Chromium's family, Firefox's per\-user folder, then its
system folders, and the sandboxed browsers' own ways.
For each it shows the file, who owns it, the program it names and whether
that program answers a ping started the browser's way, and for a problem the
command that mends it.
It runs the doctor installed beside the program
.RB ( cinderwick\-doctor ),
writes nothing, and ends with status 1 when it finds a problem.)roff",
     kDoctorOptions, "cinderwick-doctor"},
    {"help",
     "COMMAND",
     "a command",
     false,
     "show this text, or a command's (also --help)",
     "Print the usage, or with a command that command's help.",
     {},
     ""},
    {"version", "", "", false, "show the version (also --version)", "Print the version.", {}, ""},
}};

// A lone "-" and an empty argument count as operands. "--" has no special meaning and is looked up
// like an option, so an operand of two or more characters cannot begin with a dash.
bool names_an_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

// The match is exact, case included. Callers must test for null before using the entry.
const CommandSpec* find_command(std::string_view name) {
    const auto found = std::ranges::find(kCommands, name, &CommandSpec::name);
    return found == kCommands.end() ? nullptr : &*found;
}

// For "connect" this gives "[--list] [--remove] [--flatpak-spawn] [EXTENSION]", for "forget" a
// bare "ID", and for "version" an empty string: brackets mark what may be left out.
std::string command_synopsis(const CommandSpec& command) {
    std::string synopsis;
    for (const CommandOption& option : command.options) {
        // The space goes in front of a part, and only when something precedes it, so the result
        // has no stray space at either end.
        synopsis += (synopsis.empty() ? "[" : " [") + std::string(option.name) + "]";
    }
    if (!command.operand.empty()) {
        const std::string operand(command.operand);
        synopsis += (synopsis.empty() ? "" : " ") + (command.operand_required ? operand : "[" + operand + "]");
    }
    return synopsis;
}

// Reads every argument before judging any, because a --help that follows a mistake must still win:
// "forget --bogus --help" returns with help set and no complaint. Options and operands may come in
// any order. No pointer in the span may be null, since each is read as a C string.
std::expected<CommandArguments, std::string> read_command_arguments(const CommandSpec& command,
                                                                    std::span<char* const> arguments) {
    CommandArguments read;
    std::string complaint;
    const std::string name = "Cinderwick " + std::string(command.name);
    for (const char* argument_text : arguments) {
        const std::string_view argument = argument_text;
        // These come before the table lookup because no entry lists them among its options; looked
        // up there, they would be reported as unknown.
        if (argument == "--help" || argument == "-h") {
            read.help = true;
        } else if (argument == "--version") {
            read.version = true;
        } else if (names_an_option(argument)) {
            const bool known =
                std::ranges::find(command.options, argument, &CommandOption::name) != command.options.end();
            if (known) {
                // The set holds an option once, so "--json --json" reads the same as "--json".
                read.options.emplace(argument);
            } else if (complaint.empty()) {
                // Only the first unknown option is kept, as the caller gets a single line, such as
                // "Cinderwick forget has no option --all."
                complaint = name + " has no option " + std::string(argument) + ".";
            }
        } else {
            read.operands.emplace_back(argument);
        }
    }
    // Leaving here also skips the operand checks, so "forget --help" needs no id. Both flags can
    // be set at once; which one to honour is the caller's choice.
    if (read.help || read.version) return read;
    if (!complaint.empty()) return std::unexpected(complaint);
    // An entry describes at most one operand, so the limit is 0 or 1.
    const std::size_t most = command.operand.empty() ? 0 : 1;
    const bool missing = command.operand_required && read.operands.empty();
    // "undo x" fails with 1 operand over a limit of 0, "connect a b" with 2 over 1, and "forget"
    // alone because its operand is missing. "connect" alone passes here, since its operand is not
    // marked as required.
    if (read.operands.size() > most || missing) {
        if (most == 0) return std::unexpected(name + " takes no argument.");
        return std::unexpected(name +
                               (command.operand_required ? " takes one argument: " : " takes at most one argument: ") +
                               std::string(command.operand_phrase) + ".");
    }
    return read;
}

}  // namespace cinderwick
