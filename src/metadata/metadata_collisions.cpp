/*
 * Finds metadata files that would share a path with a video or another metadata file of the same
 * batch. It collects keys for the videos, the episode NFOs and the show-level files, then checks
 * each episode NFO against all three and each show-level file against the videos. Messages are
 * keyed by plan position, which gives one failure per rename, in plan order.
 */
#include "metadata/metadata_collisions.h"

#include <map>
#include <set>
#include <string>

#include "metadata/episode_nfo_path.h"
#include "planning/operation_preparation.h"
#include "support/byte_path.h"

namespace cinderwick {

std::vector<OperationFailure> metadata_collisions(const std::vector<PlannedRename>& plan, const MetadataPlan& metadata,
                                                  const ShowFolder& show_folder) {
    // Every video name of the batch, before and after, and who owns it.
    std::map<std::string, std::size_t> videos;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // emplace keeps the first owner, so a name used by two renames is blamed on the earlier
        // one.
        videos.emplace(destination_key(plan[i].source), i);
        videos.emplace(destination_key(plan[i].destination), i);
    }
    std::map<std::string, std::size_t> nfo_owners;  // how many episode NFOs use each name
    for (const PlannedRename& entry : plan) {
        if (entry.episode_nfo) ++nfo_owners[destination_key(episode_nfo_path(entry.destination))];
    }
    // The show-level files the batch writes.
    std::vector<std::string> show_files;
    // With a reason set there is no show folder, so no show-level file can collide.
    if (!show_folder.reason) {
        if (metadata.show_nfo) show_files.emplace_back("tvshow.nfo");
        for (const RemoteArtwork& item : metadata.artwork) show_files.push_back(item.filename);
    }
    std::set<std::string> show_file_keys;
    for (const std::string& name : show_files)
        show_file_keys.insert(destination_key(join_path(show_folder.path, name)));

    std::map<std::size_t, std::string> messages;  // by plan position, the first reason found
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].episode_nfo) continue;
        const std::string nfo = episode_nfo_path(plan[i].destination);
        const std::string key = destination_key(nfo);
        // The count includes this entry itself, so 1 means the name is unshared.
        if (videos.contains(key) || nfo_owners[key] > 1 || show_file_keys.contains(key)) {
            messages.emplace(
                i, "Another file of this batch already uses the NFO name " + episode_nfo_display_name(nfo) + ".");
        }
    }
    for (const std::string& name : show_files) {
        const auto owner = videos.find(destination_key(join_path(show_folder.path, name)));
        if (owner == videos.end()) continue;
        // Does nothing if the rename already has a message from the loop above.
        messages.emplace(owner->second, "The metadata file " + name + " would replace a file of this batch.");
    }

    std::vector<OperationFailure> failures;
    failures.reserve(messages.size());
    for (auto& [position, message] : messages) failures.push_back({plan[position].operation_id, std::move(message)});
    return failures;
}

}  // namespace cinderwick
