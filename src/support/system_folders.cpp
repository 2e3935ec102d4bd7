#include "support/system_folders.h"

#include <algorithm>

namespace cinderwick {

bool is_system_folder_name(std::string_view name) {
    // Every name of the table starts with one of these bytes; most folder
    // names are decided by the first.
    if (name.empty() || std::string_view("#@.$Sl").find(name.front()) == std::string_view::npos) return false;
    if (name.starts_with(kTrashFolderPrefix)) {
        const std::string_view owner = name.substr(kTrashFolderPrefix.size());
        return !owner.empty() && std::ranges::all_of(owner, [](char c) { return c >= '0' && c <= '9'; });
    }
    return std::ranges::find(kSystemFolderNames, name) != kSystemFolderNames.end();
}

}  // namespace cinderwick
