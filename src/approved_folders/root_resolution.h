// From approved folders to the folders a batch may work in: one show folder
// by its identifier, or the set of media library roots.
//
// Failures are user-facing messages; every call reads "approved-roots.json"
// anew and changes nothing but the remembered folder of a grant's first use.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "approved_folders/grant_store.h"
#include "library_index/store/mount_points.h"

namespace cinderwick {

// The canonical absolute form of `path`, as realpath gives it (real_path),
// or the errno of the failure.
[[nodiscard]] std::expected<std::string, int> canonical_path(const std::string& path);

// True when `path` names a folder (symbolic links followed).
bool is_existing_folder(const std::string& path);

// The current canonical path of the approved folder `id` (compared byte for
// byte; the first grant with that identifier counts), when it is still the
// folder remembered for the grant (grant_targets.h; remembered now at its
// first use). Failures: "The
// approved folder identifier is invalid." (more than 64 bytes, checked
// before the file is read); the load failure; "That folder is not approved.
// Choose the show folder again." (also when the path leads to another
// folder now); "The approved folder is no longer available." (also for a
// library root that is a disconnected drive, mount_points.h); "The approved
// path is no longer a folder."
[[nodiscard]] std::expected<std::string, std::string> resolve_root(const std::string& approved_file,
                                                                   std::string_view id);

// The canonical paths of every grant that resolves now as resolve_root()
// resolves it, show folders and media libraries alike; nothing when the
// file cannot be read.
std::vector<std::string> approved_folder_paths(const std::string& approved_file);

// The canonical paths of the library grants, sorted component-wise, without
// duplicates and without any root inside another. Failures: the load
// failure; "Media library <label> is unavailable. Connect its drive and try
// again. Browser Rename was not used." for the first library grant that does
// not resolve; "Choose your media library once on the Local Rename setup
// page before renaming." when no grant is a library.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> media_library_roots(
    const std::string& approved_file);

// Whether resolving a grant that has no remembered folder yet remembers
// the one it leads to now (a use), or only looks (a listing).
enum class FirstUse { remember, look_only };

// media_library_roots on an already loaded list, with `mounts` (of the
// approved file's index) telling disconnected drives.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> library_roots_of(
    const std::string& approved_file, const std::vector<RootGrant>& grants, FirstUse first_use, MountPoints& mounts);

}  // namespace cinderwick
