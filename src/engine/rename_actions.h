// The file-system work of a batch after the user's approval, one action
// per timed step: the three checks of a planned rename, the rename itself
// and its undo. Each runs on a worker thread, touches only its own
// arguments and returns success or the user-facing message.
//
// The checks and moves name files relative to open folders (BatchFolders),
// never through a path that a swapped folder could redirect. Nothing here
// ever replaces an existing file: every move is an exclusive rename, so a
// file that appears at a target after the checks makes the move fail
// instead of being destroyed.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/batch_folders.h"
#include "planning/planned_rename.h"
#include "support/exclusive_rename.h"

namespace cinderwick {

using ActionResult = std::expected<void, std::string>;

inline constexpr std::string_view kChangedAfterVerification =
    "A source or destination changed after verification. No files were renamed; review the batch again.";

// The source's folder is reached from the approved folder without
// symbolic links, and the source in it is still the planned regular file
// (device and inode).
[[nodiscard]] ActionResult recheck_source_location(const PlannedRename& rename, BatchFolders& folders);
// The source still has the planned size.
[[nodiscard]] ActionResult recheck_source_size(const PlannedRename& rename, BatchFolders& folders);
// Nothing is at the destination, or it is the source itself under another
// letter case.
[[nodiscard]] ActionResult recheck_destination(const PlannedRename& rename, BatchFolders& folders);
// The checks fail with "Could not recheck <source name>: <os error>. No
// files were renamed." when a call fails, or "A source or destination
// changed after verification. No files were renamed; review the batch
// again." when a condition no longer holds (a folder on the way became a
// symbolic link or another folder included).

// True when the final names differ only in ASCII letter case (both valid
// UTF-8, same length); such a rename goes through a temporary name.
bool changes_letter_case_only(std::string_view source, std::string_view destination);

// The temporary name a letter-case-only rename passes through,
// ".cinderwick-<uuid>.tmp" in the source's folder; nothing for any other
// rename. Fails with "Could not prepare a case-only rename: <reason>" when
// the random source fails.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> letter_case_hop(const std::string& source,
                                                                                     const std::string& destination);

// The failure text of a move whose file is not the one checked (another
// was put at its name since): that file keeps its name.
inline constexpr std::string_view kNotTheCheckedFile = "another file has been put at its name since it was checked";

// What a move of a checked file is held to: the file it must carry, and
// what must happen before each move by linking (told the moving file's
// status and both names in the folder), such as recording it in a journal.
struct RenameGuards {
    std::optional<ExpectedFile> expected;
    std::function<std::expected<void, int>(const struct stat& moving, const std::string& from, const std::string& to)>
        before_linking;
};

// Moves `source` to `destination`, names relative to `folder` (AT_FDCWD:
// paths): directly without a `hop` (failure: the exclusive rename's error
// text, or kNotTheCheckedFile), else through it ("Could not prepare a
// case-only rename: ..."; "Could not finish a case-only rename: ...", after
// moving the file back). Moving a renamed file back is the same call with
// the names swapped and the same hop, since a letter-case change needs it
// both ways.
[[nodiscard]] ActionResult rename_file(int folder, const std::string& source, const std::string& destination,
                                       const std::optional<std::string>& hop, const RenameGuards& guards = {});

}  // namespace cinderwick
