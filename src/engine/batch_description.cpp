/*
 * Gathers what the confirmation dialog shows from the plan and the request: the renames, the
 * companions that move or stay, and a preview of the metadata files. The dialog folder is taken as
 * the caller passes it, normally from batch_folder(), and is not compared with the plan.
 */
#include "engine/batch_description.h"

#include <algorithm>
#include <cstdint>

#include "metadata/batch_metadata.h"
#include "support/byte_path.h"

namespace cinderwick {

std::string batch_folder(const std::vector<PlannedRename>& plan) {
    std::vector<std::string_view> sources;
    sources.reserve(plan.size());
    // The views point into the plan's strings, which stay in place until common_folder() has
    // returned.
    for (const PlannedRename& entry : plan) sources.emplace_back(entry.source);
    return common_folder(sources);
}

BatchConfirmation describe_batch(std::string dialog_folder, const ExecuteRequest& request,
                                 const std::vector<PlannedRename>& plan, const ShowFolder& show_folder) {
    BatchConfirmation batch;
    batch.folder_path = std::move(dialog_folder);
    batch.show_name = request.show_name;
    batch.renames.reserve(plan.size());
    const bool any_companions = std::ranges::any_of(plan, [](const PlannedRename& entry) {
        return !entry.companions.empty() || !entry.staying_companions.empty();
    });
    // The companion list is either empty or as long as the renames, with one index for both. When
    // only the second of two videos has companions, the first still gets an empty entry.
    if (any_companions) batch.companions.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRename& entry = plan[i];
        batch.renames.push_back({entry.source, entry.destination});
        if (!any_companions) continue;
        for (const CompanionFile& companion : entry.companions) {
            batch.companions[i].moving.push_back({companion.source, companion.destination});
        }
        for (const StayingCompanion& companion : entry.staying_companions) {
            batch.companions[i].staying.push_back({companion.source, companion.reason});
        }
    }
    // Without metadata in the request the list of writes stays empty, and the count below is 0.
    if (request.metadata) batch.writes = preview_batch_metadata(show_folder, *request.metadata, plan);
    // The text promises the files the list shows as written, no more.
    batch.metadata_files = static_cast<std::uint64_t>(std::ranges::count_if(batch.writes, [](const auto& write) {
        return write.effect == MetadataFileWrite::Effect::creates ||
               write.effect == MetadataFileWrite::Effect::replaces;
    }));
    return batch;
}

}  // namespace cinderwick
