// A rename batch in the saved media libraries ("root_id"
// "__media_libraries__"): files found through the File Index, then the
// engine, then the touched folder listings dropped from the index.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/batch_environment.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// `library_roots` is media_library_roots' result (its failure text ends the
// request). Checks the batch's limits, locates and plans every operation,
// works out the show folder and passes the batch to run_planned_batch (its
// last refusals, then the engine). After an engine
// failure or at least one rename, the folders that held the planned sources
// are dropped from the File Index; a failure there only writes "Cinderwick
// could not invalidate changed folder listings: ..." to standard error.
// Returns the engine's result unchanged. Blocks; main thread.
[[nodiscard]] std::expected<ExecuteOutcome, std::string> run_library_batch(
    const std::expected<std::vector<std::string>, std::string>& library_roots, const std::string& approved_file,
    const ExecuteRequest& request, bool stream, const BatchEnvironment& environment);

}  // namespace cinderwick
