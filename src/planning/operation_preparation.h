// Turning one operation of a batch into a planned rename: the file found
// inside a folder, and its destination beside it. Shared by batches in an
// approved folder and batches in the media libraries.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "planning/folder_search.h"
#include "planning/held_folders.h"
#include "planning/name_rules.h"
#include "planning/planned_rename.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace cinderwick {

inline constexpr std::size_t kLongestOperationId = 512;       // bytes
inline constexpr std::size_t kLargestEpisodeNfo = 1'048'576;  // bytes

// Checks `operation` and finds its file inside `canonical_folder`: first
// directly through its "source_path", otherwise in `search_index`. An
// absent index is built here by walking the folder (search_folder) and left
// for the batch's later operations; a failed walk leaves it absent. A caller
// that already knows the candidates (the File Index) passes them in and no
// walk happens. A caller that has already found the file and resolved it
// inside the folder (resolve_source_in_root) passes it as `located`, and it
// is not looked for again; one that reached it through its folder held open
// (HeldFolders) passes that folder as `located_folder`, and the
// destination, the folder and the folders on its way are checked through
// it instead of by path.
//
// A destination taken by another file is noted (`destination_taken`), not
// refused: settle_taken_destinations() judges it against the whole batch.
// The failure carries the operation's id and the user-facing reason.
// Changes nothing on disk; blocks on the file system.
[[nodiscard]] std::expected<PlannedRename, OperationFailure> prepare_operation(
    const std::string& canonical_folder, const RenameOperation& operation, const WantedNames& wanted,
    std::optional<FolderSearchIndex>& search_index, const ResolvedSource* located = nullptr,
    const HeldFolder* located_folder = nullptr);

// The part of a file name after its last dot; nothing for a name without a
// dot or whose only dot is its first byte.
std::optional<std::string_view> file_extension(std::string_view name);

// What two destinations of one batch must not share: the path as text
// (invalid UTF-8 as U+FFFD) in full Unicode lower case.
std::string destination_key(std::string_view destination);

}  // namespace cinderwick
