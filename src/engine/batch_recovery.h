// Crash recovery: putting back the renames of batches whose process died.
#pragma once

#include <string>

namespace cinderwick {

// Runs at the start of every request that opens the configuration folder.
// Every "<id>.journal" in its journal folder whose lock is free belongs to a
// dead batch and is reversed (journal_reversal.h): removed when every file
// has its old name again, kept and marked ".incomplete" when not (the undo
// command finishes it), and kept as ".unreadable" without acting when it
// cannot be read. Each journal handled leaves one "Cinderwick ..." line on
// standard error and one "crash_recovery" record in the timing log.
//
// When there is no journal folder this costs one failed open. Never fails
// towards the caller; blocks on the file system.
void recover_dead_batches(const std::string& configuration_folder);

}  // namespace cinderwick
