#include "engine/batch_description.h"

#include <algorithm>

#include "metadata/batch_metadata.h"
#include "support/byte_path.h"

namespace cinderwick {

std::string batch_folder(const std::vector<PlannedRename>& plan) {
    std::vector<std::string_view> sources;
    sources.reserve(plan.size());
    for (const PlannedRename& entry : plan) sources.emplace_back(entry.source);
    return common_folder(sources);
}

BatchConfirmation describe_batch(std::string dialog_folder, const ExecuteRequest& request,
                                 const std::vector<PlannedRename>& plan, const ShowFolder& show_folder) {
    BatchConfirmation batch;
    batch.folder_path = std::move(dialog_folder);
    batch.show_name = request.show_name;
    batch.metadata_files = announced_metadata_files(request.metadata, plan);
    batch.renames.reserve(plan.size());
    for (const PlannedRename& entry : plan) batch.renames.push_back({entry.source, entry.destination});
    if (request.metadata) batch.writes = preview_batch_metadata(show_folder, *request.metadata, plan);
    return batch;
}

std::uint64_t announced_metadata_files(const std::optional<MetadataPlan>& metadata,
                                       const std::vector<PlannedRename>& plan) {
    if (!metadata) return 0;
    const auto episodes = std::count_if(plan.begin(), plan.end(),
                                        [](const PlannedRename& entry) { return entry.episode_nfo.has_value(); });
    return static_cast<std::uint64_t>(episodes) + metadata->artwork.size() + (metadata->show_nfo ? 1 : 0);
}

}  // namespace cinderwick
