// The destinations of a whole batch, judged once every operation's source
// is known: a batch may move files onto each other's names (a renumbered
// season, a swap), never onto any other file.
#pragma once

#include <expected>
#include <vector>

#include "planning/planned_rename.h"
#include "protocol/response.h"

namespace cinderwick {

// What became of each operation of a batch, in request order.
using OperationOutcome = std::expected<PlannedRename, OperationFailure>;

// Each planned operation whose destination was taken at planning
// (`destination_taken`) either names the source of another planned
// operation that changes its name, whose file then moves away first (its identity becomes
// `destination_holder`), or fails with "<new name> already exists.".
// Pure: compares the paths planning found.
void settle_taken_destinations(std::vector<OperationOutcome>& outcomes);

// The planned operations and the failures, each in request order.
void split_outcomes(std::vector<OperationOutcome> outcomes, std::vector<PlannedRename>& plan,
                    std::vector<OperationFailure>& failures);

}  // namespace cinderwick
