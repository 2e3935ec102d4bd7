#include "host/terminal_commands.h"

#include <unistd.h>

#include <string_view>

#include "approved_folders/root_resolution.h"
#include "host/data_directory.h"
#include "host/doctor_command.h"
#include "host/folder_commands.h"
#include "host/usage.h"
#include "journal/batch_recovery.h"
#include "support/file_io.h"
#include "support/standard_error.h"

namespace cinderwick {
namespace {

// Chromium passes the extension's origin; Firefox the manifest's absolute
// path and the add-on id. Either way a request follows on standard input.
bool started_by_browser(std::span<char* const> arguments) {
    const std::string_view first = arguments[0];
    return first.starts_with("chrome-extension://") || (arguments.size() == 2 && first.starts_with('/'));
}

int print(int fd, std::string_view text, int status) {
    (void)write_all(fd, text);
    return status;
}

int misused(std::string_view why) {
    write_standard_error_line(why);
    return print(STDERR_FILENO, "\n" + usage_text(), kCommandMisused);
}

int run_folder_command(std::span<char* const> arguments) {
    const auto folder = command_configuration_folder();
    if (!folder) return kCommandFailed;
    const std::string approved_file = approved_folders_file(*folder);
    const CommandOutcome outcome =
        arguments.size() == 1 ? list_folders(approved_file) : forget_folder(approved_file, arguments[1]);
    return print(STDOUT_FILENO, outcome.output, outcome.status);
}

}  // namespace

std::optional<std::string> command_configuration_folder() {
    const auto data = data_directory();
    if (!data) {
        write_standard_error_line("Cinderwick cannot find the operating-system configuration folder.");
        return std::nullopt;
    }
    std::string folder = configuration_folder(*data);
    const std::string approved_file = approved_folders_file(folder);
    recover_dead_batches(folder, [&approved_file] { return approved_folder_paths(approved_file); });
    return folder;
}

std::optional<int> run_terminal_command(std::span<char* const> arguments) {
    const bool on_terminal = ::isatty(STDIN_FILENO) == 1;
    if (arguments.empty()) {
        if (!on_terminal) return std::nullopt;
        return print(STDERR_FILENO, usage_text(), kCommandMisused);
    }
    const std::string_view command = arguments[0];
    if (command == "help" || command == "--help" || command == "-h") {
        return print(STDOUT_FILENO, usage_text(), kCommandDone);
    }
    if (command == "--version" || command == "version") return print(STDOUT_FILENO, version_text(), kCommandDone);
    if (command == "doctor") return run_doctor_beside_host(arguments.subspan(1));
    if (command == "folders" || command == "forget") {
        const std::size_t expected = command == "folders" ? 1 : 2;
        if (arguments.size() != expected) {
            return misused(command == "folders" ? "Cinderwick folders takes no argument."
                                                : "Cinderwick forget takes one argument: the folder's id.");
        }
        return run_folder_command(arguments);
    }
    if (started_by_browser(arguments) || !on_terminal) return std::nullopt;
    return misused("Cinderwick has no command \"" + escaped_field(command) + "\".");
}

}  // namespace cinderwick
