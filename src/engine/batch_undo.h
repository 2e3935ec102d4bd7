// The command-line undo of the last rename batch, and the list of recorded
// batches ("cinderwick undo", "cinderwick history").
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cinderwick {

// What a command prints on standard output and its exit status.
struct CommandOutcome {
    int status = 0;  // 0 done, 1 refused, declined or failed
    std::string output;
};

// Asks the user about `text`; true only for "Yes". Blocks.
using UndoConfirmation = std::function<bool(std::string_view text)>;

// Puts back the names of the newest batch that can be undone: a journal
// whose recovery stopped short (".incomplete"), else the newest finished
// batch. Every renamed file must still be at its new name with its device
// and inode, and its old name free; otherwise nothing is renamed and the
// outcome says why. After `confirm` approves, the files are moved back,
// last rename first, with exclusive renames; when one move fails, the ones
// already moved go to their new names again. A batch put back is removed
// from the history. Metadata and artwork the batch wrote stay.
[[nodiscard]] CommandOutcome undo_last_batch(const std::string& configuration_folder, const UndoConfirmation& confirm);

// One line per recorded batch, newest first: when it ran, how many files
// it renamed, where, and whether it still needs an undo.
[[nodiscard]] CommandOutcome list_batch_history(const std::string& configuration_folder);

}  // namespace cinderwick
