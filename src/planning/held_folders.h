// The folders of a media-library batch's candidates, held open while it is
// planned: each opened once, from its canonical library root one component
// at a time without following symbolic links, so that a file in it is
// checked with one lookup (on a share one round trip instead of one for
// every component of its path), and what is reached through it lies inside
// the root whatever happened to the path's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "planning/folder_search.h"
#include "planning/planned_rename.h"
#include "support/owned_fd.h"

namespace cinderwick {

// More folders than this are not held (a descriptor each); the rest are
// checked by path, as they would be without handles.
inline constexpr std::size_t kMostHeldFolders = 256;

// One folder at or below a root, with what planning records of it.
struct HeldFolder {
    OwnedFd handle;
    FileIdentity root;                // the library root it was reached from
    std::vector<FileIdentity> chain;  // the folders below the root down to this one, outermost first
};

class HeldFolders {
public:
    // Opens `folders` (canonical paths, each below one of the canonical
    // `roots`, their roots included) and the folders on the way to them,
    // a level at a time, the folders of a level on up to `workers` threads.
    // A folder that cannot be opened so (gone, a symbolic link now, not
    // searchable) is not held, and neither is anything below it. Blocks on
    // the file system.
    HeldFolders(const std::vector<std::string>& roots, const std::vector<std::string>& folders, std::size_t workers);

    // The folder at `path`, or nothing when it is not held. Safe from
    // several threads at once.
    const HeldFolder* find(std::string_view path) const;

private:
    std::unordered_map<std::string, HeldFolder, TextHash, std::equal_to<>> held_;
};

}  // namespace cinderwick
