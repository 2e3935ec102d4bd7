// Listing the approved folders for the browser, and removing one.
//
// Every call reads "approved-roots.json" and the File Index status anew and
// blocks on the file system. Failures are user-facing messages.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "approved_folders/grant_store.h"
#include "library_index/store/mount_points.h"
#include "protocol/response.h"

namespace cinderwick {

// The entry of one grant with its availability measured now (the stored path
// names a folder, links followed, and a library root is not a disconnected
// drive as `mounts` tells) and no index summary.
RootEntry root_entry(const RootGrant& grant, MountPoints& mounts);

// The entries of `grants` in their order; media library roots carry the summary of the
// saved File Index status when it applies to the current set of library
// roots (and, when it says ready, the index file exists), otherwise a
// not-ready summary with zero counts.
std::vector<RootEntry> root_entries(const std::string& approved_file, const std::vector<RootGrant>& grants);

// The entries of every stored grant. Fails only when the grants cannot be
// loaded.
[[nodiscard]] std::expected<std::vector<RootEntry>, std::string> list_root_entries(const std::string& approved_file);

// Removes every grant with exactly `id` and returns the new listing. Fails,
// leaving the file untouched, with "That media folder is not saved." when
// no grant has it, with kResponseTooLargeForBrowser when the new listing
// would be too large for one browser message, or with the load or save
// failure.
[[nodiscard]] std::expected<std::vector<RootEntry>, std::string> remove_root(const std::string& approved_file,
                                                                             std::string_view id);

}  // namespace cinderwick
