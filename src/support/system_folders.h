// Folders that NAS systems, file systems and desktops fill with their own
// files: recycle bins, thumbnails, snapshots and recovered fragments. A copy
// of an episode in one of them is not a second copy of it, so they are never
// walked, never indexed and never searched for a source.
#pragma once

#include <array>
#include <string_view>

namespace cinderwick {

// Matched exactly, byte for byte; ".Trash-" is a prefix (".Trash-1000").
inline constexpr std::array<std::string_view, 9> kSystemFolderNames = {
    "#recycle",                   // Synology
    "@Recycle",                   // QNAP
    ".recycle",                   // Samba's recycle module
    "@eaDir",                     // Synology thumbnails and metadata
    "#snapshot",                  // Synology and QNAP snapshots
    ".@__thumb",                  // QNAP thumbnails
    "$RECYCLE.BIN",               // Windows
    "System Volume Information",  // Windows
    "lost+found",                 // fsck's recovered files
};
// The trash of a removable drive: ".Trash-" and the owner's user id.
inline constexpr std::string_view kTrashFolderPrefix = ".Trash-";

// True when a folder named `name` is one of the above.
bool is_system_folder_name(std::string_view name);

}  // namespace cinderwick
