// Putting a journal's renames back, found by device, inode and size: the
// shared ground of crash recovery and of the undo command.
//
// A journal's files are reached the way a batch reaches its own: only
// inside a folder approved now, through folder handles opened from it
// without following symbolic links (BatchFolders). A file is moved back
// only where the file system shows that its rename happened (the
// destination, or the letter-case hop, holds the recorded device, inode
// and size) and its old name is free; every move is an exclusive rename,
// so nothing is ever replaced. Every name a move passes through is known
// before the first one: a letter-case-only rename goes back through the
// hop its journal recorded (or, for a journal without one, a hop named
// after the journal's start and the entry's place), so a move cut short
// leaves the file where the next reversal looks; files moved onto each
// other's names go back in an order that never targets a name still held,
// a cycle through the temporary name recorded for it. Blocks on the file
// system.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/batch_folders.h"
#include "journal/file_moves.h"
#include "journal/linked_moves.h"
#include "journal/move_order.h"
#include "journal/rename_journal.h"
#include "planning/planned_rename.h"

namespace cinderwick {

// Where a journal's file is now.
struct FileWhereabouts {
    enum class Place {
        renamed,       // at its destination or its letter-case hop: to be moved back
        at_source,     // never renamed, or already back
        missing,       // at none of its names
        source_taken,  // renamed, but another file now has its old name
        changed,       // its inode is there, but the file changed since the batch
        unreachable    // its folder cannot be reached from its approved folder
    };
    Place place = Place::missing;
    std::string current;  // the name it has, for `renamed`, `source_taken` and `changed`
    std::string detail;   // what changed, or why the folder cannot be reached
};

// One journal's files as the recovery and the undo reach them.
class JournalFiles {
public:
    // Checks that every entry's names are absolute, without "." or "..",
    // in one folder, and that this folder lies inside one of
    // `approved_folders` (canonical paths). Failure: why the journal is not
    // acted on ("<path> is not inside a folder approved now", ...).
    [[nodiscard]] static std::expected<std::unique_ptr<JournalFiles>, std::string> reach(
        const RenameJournal& journal, const std::vector<std::string>& approved_folders);

    const RenameJournal& journal() const { return journal_; }

    // Where entry `index` is now. With `since_finish`, a file whose change
    // time is later than the journal's "finished" record counts as changed.
    FileWhereabouts locate(std::size_t index, bool since_finish);

    // Records each move by linking before its link is made (the journal
    // held by the caller); without it such moves are made unrecorded.
    void record_links_with(LinkRecorder recorder) { record_link_ = std::move(recorder); }

    // Finishes the moves by linking that the journal records and that a
    // kill left half-made: where the last such move of an entry left the
    // entry's file (same device and inode, one link more than before) under
    // both its names, the name it was moving from is removed. A name that
    // holds another file is never touched. Blocks on the file system.
    void finish_linked_moves();

    // The temporary name entry `index` may pass through: the one its
    // journal recorded, or the derived letter-case hop.
    const std::optional<std::string>& hop(std::size_t index) const { return hops_[index]; }

    // Moves entry `index` in its folder from the name `from` to the name
    // `to` (paths), through `via` when set. Failure: the os error text (as
    // rename_file).
    [[nodiscard]] ActionResult move(std::size_t index, const std::string& from, const std::string& to,
                                    const std::optional<std::string>& via);

    // Forces the entries of every folder of the journal to stable storage,
    // so that the moves survive a power loss before the journal changes.
    // Trouble goes to standard error.
    void flush_folders();

    JournalFiles(const JournalFiles&) = delete;
    JournalFiles& operator=(const JournalFiles&) = delete;
    ~JournalFiles() = default;

private:
    explicit JournalFiles(const RenameJournal& journal) : journal_(journal) {}

    const RenameJournal& journal_;
    std::vector<PlannedRename> anchors_;            // per entry: its names and approved folder
    std::vector<std::optional<std::string>> hops_;  // per entry: its letter-case hop
    BatchFolders folders_;
    LinkRecorder record_link_;
};

// The text that says why a file cannot be moved back ("" for `renamed` and
// `at_source`).
std::string whereabouts_problem(const JournalEntry& entry, const FileWhereabouts& where);

struct Reversal {
    std::size_t restored = 0;           // files that got their old names back
    std::size_t never_renamed = 0;      // files that still had them
    std::vector<std::string> problems;  // one text per file that could not be put back
};

// The moves that give a journal's files their old names, as the files are
// found now: one per renamed file, from where it is to its source, last
// rename first. A file whose old name another file of the journal holds is
// moved once that one has left; any other file it cannot account for
// (missing, changed, unreachable, its old name taken by a file outside the
// journal or one that stays) is a problem. With `since_finish`, a change
// after the journal's "finished" record counts as a change.
struct ReversalPlan {
    std::vector<std::size_t> entries;  // per move: the journal entry it puts back
    std::vector<PendingMove> moves;
    std::size_t never_renamed = 0;
    std::vector<std::string> problems;
};
ReversalPlan plan_reversal(JournalFiles& files, bool since_finish);

// The steps of `plan` in an order where no step targets a name still held
// (move_order.h), cycles broken through the recorded temporary names.
// Failure: the index of a move of a cycle without one.
[[nodiscard]] std::expected<std::vector<MoveStep>, std::size_t> reversal_steps(const ReversalPlan& plan);

// Moves every renamed file of the journal back (plan_reversal without
// `since_finish`), leaving any file it cannot account for alone (each such
// one in `problems`), and flushes the folders.
Reversal reverse_journal(JournalFiles& files);

// A file's change time in nanoseconds since 1970, as the "finished"
// record counts time.
std::uint64_t change_time_ns(const struct stat& info);

// Forces the entries of every folder that the journal's names are in to
// stable storage, so that the renames (or their reversal) survive a power
// loss before the journal is retired. Trouble goes to standard error.
void flush_journal_folders(const RenameJournal& journal);

}  // namespace cinderwick
