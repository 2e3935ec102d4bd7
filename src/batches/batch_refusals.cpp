/*
 * Decides whether a batch may go to the engine. check_batch_limits needs only the request and is
 * meant to run before planning; run_planned_batch takes the planned result, adds to its failures
 * and either answers with them or hands the plan on. A refusal comes back in two forms: an error
 * string ends the whole request, while failures of single operations are a normal outcome.
 */
#include "batches/batch_refusals.h"

#include "batches/response_bound.h"
#include "engine/execution_engine.h"
#include "metadata/metadata_collisions.h"
#include "planning/companion_files.h"

namespace cinderwick {

std::expected<void, std::string> check_batch_limits(const ExecuteRequest& request) {
    const std::size_t count = request.operations.size();
    if (count == 0 || count > kMostOperations) {
        return std::unexpected("A rename batch must contain between 1 and " + std::to_string(kMostOperations) +
                               " files.");
    }
    if (request.show_name.empty() || request.show_name.size() > kLongestShowName) {
        return std::unexpected("The show name is invalid.");
    }
    return {};
}

std::expected<ExecuteOutcome, std::string> run_planned_batch(std::vector<PlannedRename> plan,
                                                             std::vector<OperationFailure> failures,
                                                             const ExecuteRequest& request,
                                                             const ShowFolder& show_folder, bool stream,
                                                             const BatchEnvironment& environment) {
    if (request.metadata) {
        // Runs even when planning already failed somewhere, so one answer lists both kinds, with
        // the collisions after the planning failures.
        for (OperationFailure& collision : metadata_collisions(plan, *request.metadata, show_folder)) {
            failures.push_back(std::move(collision));
        }
    }
    // A batch that can run shows, checks and moves the files named after
    // its videos, read fresh from their folders (never from the File Index).
    if (failures.empty()) attach_companions(plan);
    // Comes after the companions are attached, so the plan is measured with them, and before the
    // failures are returned, so a long failure list is bounded too.
    if (auto fits = check_batch_response_size(plan, failures, request, show_folder); !fits) {
        return std::unexpected(fits.error());
    }
    if (!failures.empty()) {
        ExecuteOutcome refused;
        refused.failed = std::move(failures);
        return refused;
    }
    return execute_plan(std::move(plan), request, show_folder, stream, environment);
}

}  // namespace cinderwick
