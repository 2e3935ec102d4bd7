// A rename batch inside one approved folder, from the request to its
// outcome: the batch's limits, the planning of every operation and the
// engine.
#pragma once

#include <expected>
#include <string>

#include "engine/batch_environment.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// `approved_folder` is the folder's path as resolve_root gave it. Fails the
// whole request with "A rename batch must contain between 1 and 500
// files.", "The show name is invalid." or "Could not access the approved
// folder: <os error>". Otherwise plans every operation (a "checking"
// progress event before each when `stream`), finding files through their
// "source_path" or one search of the folder per batch, and refuses a
// second destination that equals an earlier one in full Unicode lower
// case ("More than one file has the same destination name."). Then passes
// the planned batch to run_planned_batch (its last refusals, then the
// engine) and returns its result. Blocks; main thread.
[[nodiscard]] std::expected<ExecuteOutcome, std::string> run_folder_batch(const std::string& approved_folder,
                                                                          ExecuteRequest request, bool stream,
                                                                          const BatchEnvironment& environment);

}  // namespace cinderwick
