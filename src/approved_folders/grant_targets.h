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
// of one. Nothing here fails a request: a target that cannot be read or
// written is as if none were remembered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approved_folders/grant_store.h"

namespace cinderwick {

// The canonical folder remembered for grant `id`, if any.
std::optional<std::string> remembered_target(const std::string& approved_file, std::string_view id);

// Remembers `canonical` for `id` unless a folder is remembered already (its
// first use); returns what is remembered afterwards, which is the earlier
// folder when another request was first, or nothing when it could be
// neither read nor written.
std::optional<std::string> remember_first_target(const std::string& approved_file, std::string_view id,
                                                 const std::string& canonical);

// Remembers `canonical` for `id` in place of anything remembered before (a
// new approval).
void remember_target(const std::string& approved_file, std::string_view id, const std::string& canonical);

// After `grants` were saved: remembers, for each grant whose stored path
// leads to a folder without any symbolic link, that folder, unless one is
// remembered already. A path through a link is remembered at its first use.
void remember_saved_targets(const std::string& approved_file, const std::vector<RootGrant>& grants);

// Forgets the folder of `id` (its grant is removed).
void forget_target(const std::string& approved_file, std::string_view id);

}  // namespace cinderwick
