// The folders of an approved batch as open handles, reached from the
// approved folder without following symbolic links.
//
// Every check after the approval and every rename names its file relative
// to one of these handles, so a folder that is moved away or swapped for a
// symbolic link while the batch runs can never redirect a rename outside
// the approved folder: the handle keeps pointing at the folder that was
// checked.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "planning/planned_rename.h"
#include "support/owned_fd.h"

namespace cinderwick {

class BatchFolders {
public:
    BatchFolders() = default;
    BatchFolders(const BatchFolders&) = delete;
    BatchFolders& operator=(const BatchFolders&) = delete;
    ~BatchFolders() = default;

    // The open folder holding `rename.source` (and its destination). Its
    // approved folder is opened once with O_NOFOLLOW and must still be the
    // one planning found (`root_identity`); every folder below it is opened
    // from its parent with O_NOFOLLOW and, on the way to the source, must be
    // the one planning found too (`folder_identities`), so a folder swapped
    // or mounted over is noticed. Handles stay open until destruction.
    // Failures are errno values: ESTALE when the approved folder or a folder
    // on the way is another one now, ELOOP or ENOTDIR when a folder became a
    // symbolic link, and whatever opening a folder fails with.
    [[nodiscard]] std::expected<int, int> folder_of(const PlannedRename& rename);

    // The open folder at `folder` (canonical), reached the same way from the
    // approved folder of the first entry of `plan` that holds it. Failure:
    // ESTALE when none does, else as folder_of().
    [[nodiscard]] std::expected<int, int> folder_at(const std::string& folder, const std::vector<PlannedRename>& plan);

    // True while the paths still lead where the handles point: the approved
    // folder's path is not a symbolic link and is the folder planning found,
    // and the path of the source's folder reaches the open folder. A batch
    // whose folders were moved or swapped meanwhile must stop; the handles
    // keep its renames inside the approved folder until it has.
    bool still_in_place(const PlannedRename& rename);
    // The same for the open folder at `folder` (as folder_at()).
    bool still_in_place_at(const std::string& folder, const std::vector<PlannedRename>& plan);

private:
    [[nodiscard]] std::expected<int, int> open_root(const PlannedRename& rename);
    // `folder`, at or below the approved folder of `anchor`.
    [[nodiscard]] std::expected<int, int> open_below(const PlannedRename& anchor, const std::string& folder);
    // True while the approved folder of `anchor` and the path `folder` lead
    // where the handles point.
    bool leads_to_handle(const PlannedRename& anchor, const std::string& folder);

    std::map<std::string, OwnedFd> open_;  // canonical folder path -> handle
};

}  // namespace cinderwick
