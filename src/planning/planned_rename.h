// The records a rename batch hands from planning to the engine and on to the
// metadata writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cinderwick {

// One prepared rename: the file found for an operation and where it goes.
struct PlannedRename {
    std::string operation_id;                // the operation's "id"
    std::string source;                      // canonical path of the video before the rename
    std::string destination;                 // the video's path after the rename
    std::optional<std::string> episode_nfo;  // NFO text to place beside the renamed video
    std::uint64_t size_at_planning = 0;      // the file's size when the batch was planned
};

// Where the show-level files (show NFO, artwork) go: the show's folder, or
// the reason why there is none. When `reason` is set, `path` is unused.
struct ShowFolder {
    std::string path;
    std::optional<std::string> reason;

    static ShowFolder at(std::string folder) { return ShowFolder{std::move(folder), std::nullopt}; }
    static ShowFolder unavailable(std::string why) { return ShowFolder{{}, std::move(why)}; }
};

}  // namespace cinderwick
