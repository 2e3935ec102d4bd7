// Every refusal of a rename batch before its window, in one order: the
// batch's limits before any planning; then, once every operation is
// planned, metadata that would land on a file of the batch itself, a
// response a browser could not take, and the planning failures. A batch
// that passes them all goes to the engine, which starts at the window.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "engine/batch_environment.h"
#include "planning/planned_rename.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

inline constexpr std::size_t kMostOperations = 500;
inline constexpr std::size_t kLongestShowName = 240;  // bytes

// The limits of every batch: "A rename batch must contain between 1 and 500
// files." and "The show name is invalid." (empty or over 240 bytes).
[[nodiscard]] std::expected<void, std::string> check_batch_limits(const ExecuteRequest& request);

// `plan` and `failures` are the planning's (or the lookup's), in request
// order. Adds the metadata collisions of the plan (metadata_collisions.h)
// to the failures; finds the companions of a plan without failures
// (companion_files.h); fails the request with kBatchResponseTooLarge when the
// batch's answer could be too large for a browser
// (check_batch_response_size); answers a batch with failures with exactly
// those failures, no succeeded ids and no metadata: no window, no timing
// log, nothing touched. Otherwise returns execute_plan's result. Blocks;
// main thread.
[[nodiscard]] std::expected<ExecuteOutcome, std::string> run_planned_batch(std::vector<PlannedRename> plan,
                                                                           std::vector<OperationFailure> failures,
                                                                           const ExecuteRequest& request,
                                                                           const ShowFolder& show_folder, bool stream,
                                                                           const BatchEnvironment& environment);

}  // namespace cinderwick
