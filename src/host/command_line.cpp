#include "host/command_line.h"

#include <unistd.h>

#include <string_view>

#include "approved_folders/root_resolution.h"
#include "host/data_directory.h"
#include "host/terminal_commands.h"
#include "host/undo_question.h"
#include "host/usage.h"
#include "journal/batch_undo.h"
#include "support/file_io.h"
#include "support/interruption.h"
#include "support/standard_error.h"

namespace cinderwick {

std::optional<int> run_command_line(std::span<char* const> arguments) {
    const auto names = [&](std::string_view word) { return !arguments.empty() && arguments[0] == word; };
    if (!names("undo") && !names("history")) return run_terminal_command(arguments);
    const std::string_view command = arguments[0];
    const bool assume_yes = command == "undo" && arguments.size() == 2 && std::string_view(arguments[1]) == "--yes";
    if (arguments.size() != 1 && !assume_yes) {
        write_standard_error_line(command == "undo" ? "Cinderwick undo takes one option: --yes."
                                                    : "Cinderwick history takes no argument.");
        (void)write_all(STDERR_FILENO, "\n" + usage_text());
        return kCommandMisused;
    }

    const auto folder = command_configuration_folder();
    if (!folder) return 1;
    const std::string approved_file = approved_folders_file(*folder);
    const ApprovedFoldersNow approved = [&approved_file] { return approved_folder_paths(approved_file); };
    CommandOutcome outcome;
    if (command == "history") {
        outcome = list_batch_history(*folder);
    } else {
        // Stopping the command answers its question with "No".
        watch_for_interruption();
        outcome = undo_last_batch(*folder, approved, undo_confirmation(assume_yes));
    }
    (void)write_all(STDOUT_FILENO, outcome.output);
    return outcome.status;
}

}  // namespace cinderwick
