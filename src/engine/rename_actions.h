// The file-system work of a batch after the user's approval, one action
// per timed step: the three checks of a planned rename, the rename itself
// and its undo. Each runs on a worker thread, touches only its own
// arguments and returns success or the user-facing message.
//
// Nothing here ever replaces an existing file: every move is an exclusive
// rename (rename_exclusive), so a file that appears at a target after the
// checks makes the move fail instead of being destroyed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "planning/planned_rename.h"

namespace cinderwick {

using ActionResult = std::expected<void, std::string>;

// The source still resolves to the planned canonical path.
ActionResult recheck_source_location(const PlannedRename& rename);
// The source (links followed) still has the planned size.
ActionResult recheck_source_size(const PlannedRename& rename);
// Nothing is at the destination, or it is the source itself under another
// letter case.
ActionResult recheck_destination(const PlannedRename& rename);
// The checks fail with "Could not recheck <source name>: <os error>. No
// files were renamed." when a call fails, or "A source or destination
// changed after verification. No files were renamed; review the batch
// again." when a condition no longer holds.

// True when the final names differ only in ASCII letter case (both valid
// UTF-8, same length); such a rename goes through a temporary name.
bool changes_letter_case_only(std::string_view source, std::string_view destination);

// The temporary name a letter-case-only rename passes through,
// ".cinderwick-<uuid>.tmp" in the source's folder; nothing for any other
// rename. Fails with "Could not prepare a case-only rename: <reason>" when
// the random source fails.
std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                       const std::string& destination);

// Moves `source` to `destination`: directly without a `hop` (failure: the
// os error text), else through it ("Could not prepare a case-only rename:
// ..."; "Could not finish a case-only rename: ...", after moving the file
// back).
ActionResult rename_file(const std::string& source, const std::string& destination,
                         const std::optional<std::string>& hop);

// Moves a renamed file from `destination` back to `source` (failure: the os
// error text).
ActionResult move_back(const std::string& destination, const std::string& source);

}  // namespace cinderwick
