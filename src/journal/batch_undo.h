// The command-line undo of the last rename batch, and the list of recorded
// batches ("cinderwick undo", "cinderwick history").
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "journal/batch_recovery.h"
#include "native_ui/native_ui.h"

namespace cinderwick {

// What a command prints on standard output and its exit status.
struct CommandOutcome {
    int status = 0;  // 0 done, 1 refused, declined or failed
    std::string output;
};

// Asks the user `question`: true only for "Yes"; unexpected, with why as a
// phrase, when the question cannot be asked. Blocks.
using UndoConfirmation = std::function<Answer(const UndoQuestion& question)>;

// Puts back the names of the newest batch: one that another process is
// running or undoing now refuses the undo ("another Cinderwick process is
// using it"), without looking further back; else a journal whose recovery
// stopped short (".incomplete"), else the newest finished batch. Its files
// are reached only inside `approved_folders`, as a recovery does
// (journal_reversal.h). Every renamed file must still be at its new name
// with its device, inode and size and unchanged since the batch finished,
// and its old name free; otherwise nothing is shown or renamed and the
// outcome names the file and what changed. After `confirm` approves, the
// journal moves into the live journal folder, held, and the files are moved
// back, last rename first, with exclusive renames (a kill from then on is
// finished by the next recovery); when one move fails, the ones already
// moved go to their new names again and the journal returns. A batch put
// back stays in the history, marked undone, and is never taken again; the
// metadata files and artwork it wrote are taken back as its metadata record
// lists them (metadata_takeback.h); a damaged record leaves them all, says
// so before the answer (UndoQuestion::warning) and makes the outcome
// partial (1). A batch whose folder no approved folder holds any more is
// refused with how to approve it again.
[[nodiscard]] CommandOutcome undo_last_batch(const std::string& configuration_folder,
                                             const ApprovedFoldersNow& approved_folders,
                                             const UndoConfirmation& confirm);

// One line per recorded batch, newest first: when it ran (local time), the
// show, how many files it renamed, in which folder (the deepest one holding
// them all, as its window named it), and whether it still needs an undo, is
// in use, has a damaged metadata record (then also why), was set aside
// (then also why) or was undone (then also when); the
// batch undo_last_batch would take is marked. With `json` a pretty-printed
// JSON array instead, one object per batch with "state" ("running",
// "interrupted", "set aside", "finished", "undone" or "unreadable"),
// "started", "started_ms", "show", "renamed", "folder", "undone",
// "metadata_damage", "error",
// "in_use", "next_for_undo" and "journal" as they apply; an empty history is
// "[]".
[[nodiscard]] CommandOutcome list_batch_history(const std::string& configuration_folder, bool json);

}  // namespace cinderwick
