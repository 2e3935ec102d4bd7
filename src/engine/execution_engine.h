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

// Runs on the main thread and blocks until the batch is over. `plan` has
// passed every check before the window (batch_refusals.h): the engine
// starts at the confirmation. It asks `environment.confirm`, then runs every
// check of every entry and of its companions and then every rename as a
// timed step (timing records, and progress events for the videos' own
// checks and renames when `stream`), and writes the request's metadata into
// `show_folder` and beside the renamed videos. The renames run in the order
// batch_moves.h gives; a companion that no longer is as planned keeps its
// name and the batch goes on.
//
// The outcome lists every planned id as succeeded. Failures of the whole
// request: "No files were found in the saved media libraries." (empty plan);
// "The rename was canceled in the native confirmation window."; the first
// failing check's message (nothing renamed); "Could not rename <source>:
// <reason>." followed by " Previous renames were rolled back." or
// " Rollback also failed: <destination>: <reason>; ...". Metadata problems
// are reported inside the outcome and never fail the request.
[[nodiscard]] std::expected<ExecuteOutcome, std::string> execute_plan(std::vector<PlannedRename> plan,
                                                                      const ExecuteRequest& request,
                                                                      const ShowFolder& show_folder, bool stream,
                                                                      const BatchEnvironment& environment);

}  // namespace cinderwick
