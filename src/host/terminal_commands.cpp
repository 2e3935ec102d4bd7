/*
 * Prepares the configuration folder and passes a command to the code that carries it out. Each
 * command first goes through command_configuration_folder, so it works on batches that have
 * already been through recovery.
 */
#include "host/terminal_commands.h"

#include "approved_folders/root_resolution.h"
#include "host/data_directory.h"
#include "host/folder_commands.h"
#include "host/undo_question.h"
#include "host/usage.h"
#include "journal/batch_recovery.h"
#include "support/interruption.h"
#include "support/standard_error.h"

namespace cinderwick {

// Does not create the folder itself, unlike handle_request.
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

CommandOutcome run_terminal_command(std::string_view name, const CommandArguments& arguments) {
    const auto folder = command_configuration_folder();
    if (!folder) return {kCommandFailed, {}};
    const std::string approved_file = approved_folders_file(*folder);
    const bool json = arguments.has("--json");
    if (name == "folders") return list_folders(approved_file, json);
    // Relies on read_command_arguments having refused "forget" without an id; otherwise there is
    // no element 0.
    if (name == "forget") return forget_folder(approved_file, arguments.operands[0]);
    // Any other name falls through to the undo, so callers must pass only the four commands
    // handled here.
    if (name == "history") return list_batch_history(*folder, json);
    // Stopping the undo answers its question with "No".
    watch_for_interruption();
    // Reads the approvals when called, not now, so the undo sees their state at that moment.
    const ApprovedFoldersNow approved = [&approved_file] { return approved_folder_paths(approved_file); };
    return undo_last_batch(*folder, approved, undo_confirmation(arguments.has("--yes")));
}

}  // namespace cinderwick
