// Carrying out a planned rename batch: the user's confirmation, a second
// check of every file after it, the renames one by one with an undo of the
// earlier ones when one fails, and finally the batch's metadata.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch_environment.h"
#include "planning/planned_rename.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

// Runs on the main thread and blocks until the batch is over.
//
// With planning failures, or metadata that would land on a file of the
// batch itself (metadata_collisions.h), returns them at once: no dialog, no
// timing log, nothing touched; every plan entry is then listed as failed
// too (failures_of_refused_batch). Otherwise asks `environment.confirm`, then runs every
// check of every entry and then every rename as a timed step (timing
// records, and progress events when `stream`), and writes the request's
// metadata into `show_folder` and beside the renamed videos.
//
// The outcome lists every planned id as succeeded. Failures of the whole
// request: "No files were found in the saved media libraries." (empty plan);
// "The rename was canceled in the native confirmation window."; the first
// failing check's message (nothing renamed); "Could not rename <source>:
// <reason>." followed by " Previous renames were rolled back." or
// " Rollback also failed: <destination>: <reason>; ...". Metadata problems
// are reported inside the outcome and never fail the request.
[[nodiscard]] std::expected<ExecuteOutcome, std::string> execute_plan(std::vector<PlannedRename> plan,
                                                                      std::vector<OperationFailure> failures,
                                                                      const ExecuteRequest& request,
                                                                      const ShowFolder& show_folder, bool stream,
                                                                      const BatchEnvironment& environment);

inline constexpr std::string_view kNotRenamedWithOthers = "Not renamed because another operation of this batch failed.";

// The failures of a batch that does not run: `failures`, then each plan
// entry they do not name, with kNotRenamedWithOthers, so that every
// operation of the batch is reported as failed exactly once.
std::vector<OperationFailure> failures_of_refused_batch(const std::vector<PlannedRename>& plan,
                                                        std::vector<OperationFailure> failures);

}  // namespace cinderwick
