// The records a rename batch hands from planning to the engine and on to the
// metadata writer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cinderwick {

// Which file or folder a name led to: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A file named after a video (a subtitle, a thumbnail, an old NFO, ...) that
// moves with it: its names in the video's folder and what it was when the
// batch was planned.
struct CompanionFile {
    std::string source;
    std::string destination;
    FileIdentity identity = {};
    std::uint64_t size = 0;
    // The file of the batch at the destination when planned, which moves
    // away first.
    std::optional<FileIdentity> destination_holder = {};
};

// A companion that keeps its old name, and why, as a phrase ("its new name
// Show - S01E02.en.srt is taken").
struct StayingCompanion {
    std::string source;
    std::string reason;
};

// One prepared rename: the file found for an operation and where it goes.
// The destination is in the source's folder, inside `root`.
struct PlannedRename {
    std::string operation_id;                // the operation's "id"
    std::string source;                      // canonical path of the video before the rename
    std::string destination;                 // the video's path after the rename
    std::optional<std::string> episode_nfo;  // NFO text to place beside the renamed video
    std::uint64_t size_at_planning = 0;      // the file's size when the batch was planned
    std::string root = {};                   // canonical path of the approved folder holding it
    FileIdentity root_identity = {};         // that folder when the batch was planned
    FileIdentity source_identity = {};       // the video when the batch was planned
    // Each folder below `root` down to the source's own, outermost first,
    // when the batch was planned: a folder swapped or mounted over on the
    // way since then is another one.
    std::vector<FileIdentity> folder_identities = {};
    // Something other than the source lay at the destination when the
    // operation was checked. The batch runs only when that is the source of
    // another operation of the batch, which then moves away first: that
    // file is `destination_holder`.
    bool destination_taken = false;
    std::optional<FileIdentity> destination_holder = {};
    // The files named after the video that are renamed with it, and those
    // that keep their names (both for the window), found once the batch's
    // destinations are settled.
    std::vector<CompanionFile> companions = {};
    std::vector<StayingCompanion> staying_companions = {};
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
