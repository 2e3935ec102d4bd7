// What the confirmation dialog shows for a planned batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_ui/native_ui.h"
#include "planning/planned_rename.h"
#include "protocol/request.h"

namespace cinderwick {

// The folder a batch is named by in its window, its journal and its history:
// the deepest folder holding every planned source (the folder of the first
// when they share one). Empty for an empty plan.
std::string batch_folder(const std::vector<PlannedRename>& plan);

// The batch as the user is asked about it: `dialog_folder` (its
// batch_folder()), the request's show name, every planned rename, the
// companions that move with their videos and those that stay, and the
// metadata files the batch will attempt to write into `show_folder` and
// beside the renamed videos. The metadata count is the number of those
// files it creates or replaces: the files the window lists as written.
BatchConfirmation describe_batch(std::string dialog_folder, const ExecuteRequest& request,
                                 const std::vector<PlannedRename>& plan, const ShowFolder& show_folder);

}  // namespace cinderwick
