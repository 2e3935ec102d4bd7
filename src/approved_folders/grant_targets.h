// Where each approved folder led when it was approved or first used: the
// canonical folder its stored path resolved to then. A stored path that
// still leads there is followed, symbolic links included; one that leads
// elsewhere now (a folder replaced by a link after approval) is not the
// approved folder.
//
// Kept beside the grants file, whose bytes stay as they are, in the folder
// "approved-folder-targets": one file per grant, named by its identifier in
// hexadecimal, holding the canonical path's bytes. Each file is written
// whole under a temporary name and then renamed, so readers never see half
// of one. A grant without such a file is bound at its first use; one whose
// file is there but cannot be read as written (empty, not an absolute path,
// not a regular file, unreadable), or any grant while that folder is not a
// plain folder, is damaged: never bound again until the user approves the
// folder anew.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approved_folders/grant_store.h"

namespace cinderwick {

// The canonical folder remembered for grant `id`: nothing when none is;
// unexpected, with why, when its record is damaged.
using RememberedTarget = std::expected<std::optional<std::string>, std::string>;
[[nodiscard]] RememberedTarget remembered_target(const std::string& approved_file, std::string_view id);

// Remembers `canonical` for `id` unless a folder is remembered already (its
// first use); returns what is remembered afterwards, which is the earlier
// folder when another request was first, nothing when it could be neither
// read nor written, or the damage that keeps it from being bound.
[[nodiscard]] RememberedTarget remember_first_target(const std::string& approved_file, std::string_view id,
                                                     const std::string& canonical);

// Remembers `canonical` for `id` in place of anything remembered before (a
// new approval), damaged records included: a link or a file in place of
// the folder of records, and a link or an empty folder in place of the
// grant's record, are removed first.
void remember_target(const std::string& approved_file, std::string_view id, const std::string& canonical);

// After `grants` were saved: remembers, for each grant whose stored path
// leads to a folder without any symbolic link, that folder, unless one is
// remembered already. A path through a link is remembered at its first use.
void remember_saved_targets(const std::string& approved_file, const std::vector<RootGrant>& grants);

// Forgets the folder of `id` (its grant is removed).
void forget_target(const std::string& approved_file, std::string_view id);

}  // namespace cinderwick
