// Crash recovery: putting back the renames of batches whose process died.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cinderwick {

// The canonical paths of the folders approved now. Asked only when a
// journal is to be acted on.
using ApprovedFoldersNow = std::function<std::vector<std::string>()>;

// Runs at the start of every request that opens the configuration folder.
// Every "<id>.journal" in its journal folder whose lock is free belongs to a
// dead batch (or a dead undo) and is reversed (journal_reversal.h): removed
// when every file has its old name again (a dead undo's batch also has its
// metadata taken back, metadata_takeback.h), kept and marked ".incomplete"
// when not (the undo command finishes it). A journal it will not act on is
// set aside, never deleted: ".unreadable" when it is not a plain file or
// not a journal, ".unapproved" when it names a place outside
// `approved_folders`. Each journal handled leaves one "Cinderwick ..." line
// on standard error and one "crash_recovery" record in the timing log; each
// journal set aside earlier, and a journal folder that is a symbolic link
// (never followed), one line on standard error each time.
//
// A batch killed while it wrote its metadata (the newest journal in the
// history, free, its metadata record unfinished) has the temporary names a
// kill left beside its metadata files removed and its record finished.
//
// When there is no journal folder this costs one failed open and a look at
// the newest metadata record in the history. Never fails towards the
// caller; blocks on the file system.
void recover_dead_batches(const std::string& configuration_folder, const ApprovedFoldersNow& approved_folders);

}  // namespace cinderwick
