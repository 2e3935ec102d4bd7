// The checks of a planned rename after the user's approval, one action
// per timed step. Each runs on a worker thread, touches only its own
// arguments and returns success or the user-facing message.
//
// The checks name files relative to open folders (BatchFolders), never
// through a path that a swapped folder could redirect; the moves that
// follow them are in journal/file_moves.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "journal/batch_folders.h"
#include "journal/file_moves.h"
#include "planning/planned_rename.h"

namespace cinderwick {

inline constexpr std::string_view kChangedAfterVerification =
    "A source or destination changed after verification. No files were renamed; review the batch again.";

// The source's folder is reached from the approved folder without
// symbolic links, and the source in it is still the planned regular file
// (device and inode).
[[nodiscard]] ActionResult recheck_source_location(const PlannedRename& rename, BatchFolders& folders);
// The source still has the planned size.
[[nodiscard]] ActionResult recheck_source_size(const PlannedRename& rename, BatchFolders& folders);
// Nothing is at the destination, or it is the source itself under another
// letter case, or the file of the batch that planning found there
// (`destination_holder`).
[[nodiscard]] ActionResult recheck_destination(const PlannedRename& rename, BatchFolders& folders);
// The companion is still the regular file planning found at its old name
// (device, inode and size), and its new name is free or held as planned.
// A failure only means that the companion keeps its name.
[[nodiscard]] ActionResult recheck_companion(const PlannedRename& video, const CompanionFile& companion,
                                             BatchFolders& folders);
// The checks fail with "Could not recheck <source name>: <os error>. No
// files were renamed." when a call fails, or "A source or destination
// changed after verification. No files were renamed; review the batch
// again." when a condition no longer holds (a folder on the way became a
// symbolic link or another folder included).

}  // namespace cinderwick
