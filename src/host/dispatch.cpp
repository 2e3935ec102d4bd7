#include "host/dispatch.h"

#include <string>

#include "approved_folders/root_choice.h"
#include "approved_folders/root_listing.h"
#include "approved_folders/root_resolution.h"
#include "batches/folder_batch.h"
#include "batches/library_batch.h"
#include "diagnostics/timing_log.h"
#include "host/data_directory.h"
#include "journal/batch_recovery.h"
#include "library_index/preparation/index_preparation.h"
#include "library_index/store/index_files.h"
#include "protocol/constants.h"
#include "support/byte_path.h"
#include "support/held_until_exit.h"
#include "support/interruption.h"

namespace cinderwick {
namespace {

// With "prepare_index", one bounded step of the File Index preparation comes
// first; a paused step counts as success and the listing shows its status.
Response list_roots(const std::string& approved_file, const ListRootsRequest& request) {
    if (request.prepare_index) {
        // A termination request ends the step early, paused, and the
        // listing is still answered.
        watch_for_interruption();
        auto roots = media_library_roots(approved_file);
        if (!roots) return Response::failure(std::move(roots.error()));
        PreparationSettings settings;
        settings.budget = kPreparationStepBudget;
        settings.index_unwanted = true;
        auto prepared = prepare_index(index_file_path(approved_file), *roots, settings);
        if (!prepared) return Response::failure(std::move(prepared.error()));
        // The old index is freed by the process's end, not before the answer.
        hold_until_exit(std::move(prepared->leftovers));
    }
    auto entries = list_root_entries(approved_file);
    if (!entries) return Response::failure(std::move(entries.error()));
    return Response::success(std::move(*entries));
}

Response choose_root(const std::string& approved_file, const ChooseRootRequest& request) {
    // A removal takes precedence: when an id is given, no folder is chosen and `request.library`
    // is not looked at.
    if (request.remove_id) {
        auto entries = remove_root(approved_file, *request.remove_id);
        if (!entries) return Response::failure(std::move(entries.error()));
        return Response::success(std::move(*entries));
    }
    auto chosen = choose_root_folder(approved_file, request.library);
    if (!chosen) return Response::failure(std::move(chosen.error()));
    // Two layers are unpacked here: the outer one holds an error, the inner one is empty when the
    // user chose nothing. The caller sees both as failures, told apart by the message.
    if (!*chosen) return Response::failure("Folder selection was canceled.");
    return Response::success(std::move(**chosen));
}

// A batch in one approved folder, or in the saved media libraries when
// "root_id" is exactly "__media_libraries__".
Response execute(const std::string& approved_file, ExecuteCommand command) {
    // From here on a termination request stops the batch at a safe point.
    watch_for_interruption();
    const bool stream = command.stream_progress;
    BatchEnvironment environment;
    // The approved-folders file lies directly in the configuration folder, so its parent is that
    // folder and it need not be passed separately.
    environment.configuration_folder = parent_path(approved_file);
    environment.timing_log_path = timing_log_path(*environment.configuration_folder);
    std::expected<ExecuteOutcome, std::string> outcome;
    if (command.request.root_id == kMediaLibrariesRootId) {
        // A failure to find the libraries is the batch's to report.
        outcome =
            run_library_batch(media_library_roots(approved_file), approved_file, command.request, stream, environment);
    } else {
        // An id that cannot be resolved ends the request before any batch starts, unlike the
        // library case above, where the batch itself receives the error.
        auto folder = resolve_root(approved_file, command.request.root_id);
        if (!folder) return Response::failure(std::move(folder.error()));
        outcome = run_folder_batch(*folder, std::move(command.request), stream, environment);
    }
    if (!outcome) return Response::failure(std::move(outcome.error()));
    return Response::success(std::move(*outcome));
}

}  // namespace

Response handle_request(Request request) {
    // Comes before everything else, so even a ping with another protocol number is refused, and no
    // folder is created for it.
    if (const std::uint32_t protocol = request_protocol(request); protocol != kCompanionProtocol) {
        return Response::failure("Unsupported companion protocol " + std::to_string(protocol) + ". Expected 1.");
    }
    // Answered without the data directory, so a ping succeeds even when the user has no home
    // folder.
    if (std::holds_alternative<PingRequest>(request)) return Response::success(PingData{});

    const auto data = data_directory();
    if (!data) return Response::failure("The operating-system configuration folder is unavailable.");
    const std::string folder = configuration_folder(*data);
    // An existing folder counts as success, so this can run for each request. It has to come
    // before the recovery and the helpers, which work with paths inside the folder.
    if (auto created = create_folder_with_parents(folder); !created) {
        return Response::failure("Could not create the companion configuration folder: " + created.error());
    }
    const std::string approved_file = approved_folders_file(folder);
    // Runs before the request itself, so a listing, choice or new batch starts only after the
    // recovery of earlier batches has been attempted. Its result is not used here, so it does not
    // change the response.
    recover_dead_batches(folder, [&approved_file] { return approved_folder_paths(approved_file); });

    if (auto* list = std::get_if<ListRootsRequest>(&request)) return list_roots(approved_file, *list);
    if (auto* choose = std::get_if<ChooseRootRequest>(&request)) return choose_root(approved_file, *choose);
    // Whatever reaches this line must be an ExecuteCommand: std::get throws
    // std::bad_variant_access for any other alternative, so a new kind of request needs its own
    // branch above.
    return execute(approved_file, std::move(std::get<ExecuteCommand>(request)));
}

}  // namespace cinderwick
