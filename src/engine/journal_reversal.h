// Putting a journal's renames back, found by device and inode: the shared
// ground of crash recovery and of the undo command.
//
// A file is moved back only where the file system shows that its rename
// happened (the destination, or the letter-case hop, holds the recorded
// device and inode) and its old name is free; every move is an exclusive
// rename, so nothing is ever replaced. Blocks on the file system.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "engine/rename_journal.h"

namespace cinderwick {

// Where a journal's file is now.
struct FileWhereabouts {
    enum class Place {
        renamed,      // at its destination or its letter-case hop: to be moved back
        at_source,    // never renamed, or already back
        missing,      // at none of its names
        source_taken  // renamed, but another file now has its old name
    };
    Place place = Place::missing;
    std::string current;  // the name it has, for `renamed` and `source_taken`
};

FileWhereabouts locate(const JournalEntry& entry);

// The text that says why a file cannot be moved back ("" for `renamed` and
// `at_source`).
std::string whereabouts_problem(const JournalEntry& entry, const FileWhereabouts& where);

struct Reversal {
    std::size_t restored = 0;           // files that got their old names back
    std::size_t never_renamed = 0;      // files that still had them
    std::vector<std::string> problems;  // one text per file that could not be put back
};

// Moves every renamed file of `journal` back, last rename first, leaving
// any file it cannot account for alone (each such one in `problems`).
Reversal reverse_journal(const RenameJournal& journal);

// Moves the file at `current` back to `entry.source` (through a new
// letter-case hop where the names differ only in case). Failure: the os
// error text.
[[nodiscard]] std::expected<void, std::string> move_to_source(const JournalEntry& entry, const std::string& current);

// Forces the entries of every folder that the journal's names are in to
// stable storage, so that the renames (or their reversal) survive a power
// loss before the journal is retired. Trouble goes to standard error.
void flush_journal_folders(const RenameJournal& journal);

}  // namespace cinderwick
