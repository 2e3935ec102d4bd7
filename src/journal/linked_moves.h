// Moves by linking, as a journal records them: where a file system cannot
// rename without replacing, a file moves by a new link and the removal of
// its old name, and a kill between the two leaves it under both names.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <string>

#include "journal/file_moves.h"
#include "journal/rename_journal.h"

namespace cinderwick {

// The record of moving the file whose status before the link is `moving`
// from the path `from` to the path `to`.
LinkRecord link_record(const struct stat& moving, std::string from, std::string to);

// Records a move by linking before its link; a failure (an errno) stops
// the move.
using LinkRecorder = std::function<std::expected<void, int>(const LinkRecord&)>;

// What the moves of a journal's `entry` are held to: its recorded file
// (device, inode, size), and each move by linking recorded with `record`
// first (nothing: made unrecorded).
RenameGuards journal_entry_guards(const JournalEntry& entry, LinkRecorder record);

// Finishes `link` when a kill left it half-made: when the final names of
// its two paths, in the open folder `folder`, both name its file (device
// and inode, a regular file with exactly one link more than before the
// move), the name it moved from is removed. Anything else is left as it
// is. True when a name was removed.
bool finish_linked_move(int folder, const LinkRecord& link);

}  // namespace cinderwick
