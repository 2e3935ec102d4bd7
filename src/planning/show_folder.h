// Where a media-library batch's shared show metadata belongs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "planning/planned_rename.h"

namespace cinderwick {

// The show folder of `folder`: its parent when its name is a season folder
// ("Season 1", "season01", "SEASON 12") or "Specials" (ASCII letter case
// ignored), otherwise the folder itself; also itself when it has no parent,
// no final name, or a name that is not valid UTF-8.
std::string show_folder_of(std::string_view folder);

// The one show folder that every source of `plan` lies in, below one of
// `library_roots` (resolved here with realpath) and never a root itself; or
// the reason why there is none. Blocks on the file system.
ShowFolder resolve_show_folder(const std::vector<std::string>& library_roots, const std::vector<PlannedRename>& plan);

// The text shown when a batch's sources do not share one show folder.
inline constexpr std::string_view kNoSingleShowFolder =
    "Shared show metadata was not written because this batch has no single show subfolder. Episode NFO files "
    "remain beside their videos.";

}  // namespace cinderwick
