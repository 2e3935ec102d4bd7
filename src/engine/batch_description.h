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
// batch_folder()), the request's show name, every planned rename, and the
// metadata files the batch will attempt to write into `show_folder` and
// beside the renamed videos.
BatchConfirmation describe_batch(std::string dialog_folder, const ExecuteRequest& request,
                                 const std::vector<PlannedRename>& plan, const ShowFolder& show_folder);

// The number of metadata files the dialog announces: 0 without a metadata
// plan, else the entries with episode NFO text, the artwork items and the
// show NFO.
std::uint64_t announced_metadata_files(const std::optional<MetadataPlan>& metadata,
                                       const std::vector<PlannedRename>& plan);

}  // namespace cinderwick
