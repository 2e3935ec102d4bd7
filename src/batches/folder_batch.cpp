/*
 * Plans the operations of a batch one after another in request order, then hands plans and
 * failures over together. A failed operation does not stop the loop, so the user learns of the
 * other failures in the same answer. The wanted names, the search index and the destination keys
 * are shared by the operations of one call and end with it.
 */
#include "batches/folder_batch.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "approved_folders/root_resolution.h"
#include "batches/batch_refusals.h"
#include "planning/batch_destinations.h"
#include "planning/folder_search.h"
#include "planning/operation_preparation.h"
#include "support/os_error.h"

namespace cinderwick {

std::expected<ExecuteOutcome, std::string> run_folder_batch(const std::string& approved_folder, ExecuteRequest request,
                                                            bool stream, const BatchEnvironment& environment) {
    if (auto limits = check_batch_limits(request); !limits) return std::unexpected(limits.error());
    const auto folder = canonical_path(approved_folder);
    if (!folder) return std::unexpected("Could not access the approved folder: " + os_error_text(folder.error()));

    const WantedNames wanted = wanted_names(request.operations);
    // Starts empty and is passed to each preparation, so an index built for one operation serves
    // the later ones.
    std::optional<FolderSearchIndex> search_index;
    std::unordered_set<std::string> destination_keys;
    std::vector<OperationOutcome> outcomes;
    const std::size_t count = request.operations.size();
    outcomes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const RenameOperation& operation = request.operations[i];
        if (stream) {
            Progress checking;
            checking.phase = "checking";
            checking.target_id = operation.id;
            checking.filename = operation.original_name;
            checking.current = i + 1;
            checking.total = count;
            environment.progress_sink(checking);
        }
        auto planned = prepare_operation(*folder, operation, wanted, search_index);
        // The key is inserted only for an operation that planned well, so a failed one reserves no
        // name. With "X.mkv" and then "x.mkv" in one folder, the second insert finds the key taken
        // and only the second operation fails.
        if (planned && !destination_keys.insert(destination_key(planned->destination)).second) {
            planned =
                std::unexpected(OperationFailure{operation.id, "More than one file has the same destination name."});
        }
        outcomes.push_back(std::move(planned));
    }
    // Needs the outcomes of the whole batch, so it runs after the loop and before the split takes
    // them apart.
    settle_taken_destinations(outcomes);
    std::vector<PlannedRename> plan;
    std::vector<OperationFailure> failures;
    split_outcomes(std::move(outcomes), plan, failures);
    return run_planned_batch(std::move(plan), std::move(failures), request, ShowFolder::at(approved_folder), stream,
                             environment);
}

}  // namespace cinderwick
