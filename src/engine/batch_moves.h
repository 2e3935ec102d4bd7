// Every file an approved batch moves, and the order of the moves: each
// video of the plan and the companions that passed their checks, onto
// names that are free or that another file of the batch leaves first
// (journal/move_order.h).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "journal/move_order.h"
#include "journal/rename_journal.h"
#include "planning/planned_rename.h"

namespace cinderwick {

struct BatchMove {
    std::size_t entry = 0;                 // the plan entry of the video
    std::optional<std::size_t> companion;  // which of its companions; nothing for the video itself
    std::string source;
    std::string destination;
    std::optional<std::string> spare;  // its temporary name: a letter-case hop, or where it waits in a cycle
    FileIdentity identity;
    std::uint64_t size = 0;
};

struct BatchMoves {
    std::vector<BatchMove> moves;  // each video, then its companions, in plan order
    std::vector<MoveStep> steps;   // the renames in the order they run
};

// The moves of `plan` and their steps, with a temporary name chosen for
// each letter-case-only move and for one move of each cycle. A video that
// keeps its name is a move whose step changes nothing. Fails with the
// batch's message ("Could not rename <source>: <reason>. No files were
// renamed.") when no temporary name can be made.
[[nodiscard]] std::expected<BatchMoves, std::string> plan_batch_moves(const std::vector<PlannedRename>& plan);

// The journal entry of `move`, as verified.
JournalEntry journal_entry(const BatchMove& move);

}  // namespace cinderwick
