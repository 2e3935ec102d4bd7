/*
 * Flattens a plan into single file moves and puts them into an order that can run. Temporary names
 * come first, for letter-case hops and then for the moves that moves_needing_spares() picks,
 * because order_moves() needs them to break cycles. The two lists of moves share their indexes, so
 * an index from either helper fits both.
 */
#include "engine/batch_moves.h"

#include "journal/file_moves.h"
#include "support/utf8.h"

namespace cinderwick {
namespace {

std::unexpected<std::string> not_prepared(const std::string& source, const std::string& reason) {
    return std::unexpected("Could not rename " + lossy_utf8(source) + ": " + reason + ". No files were renamed.");
}

}  // namespace

std::expected<BatchMoves, std::string> plan_batch_moves(const std::vector<PlannedRename>& plan) {
    BatchMoves batch;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const PlannedRename& entry = plan[i];
        // A move's index is not its plan index: two videos, the first with one companion, give
        // move 0 for the first video, 1 for its companion and 2 for the second video.
        batch.moves.push_back(
            {i, std::nullopt, entry.source, entry.destination, {}, entry.source_identity, entry.size_at_planning});
        for (std::size_t k = 0; k < entry.companions.size(); ++k) {
            const CompanionFile& companion = entry.companions[k];
            batch.moves.push_back(
                {i, k, companion.source, companion.destination, {}, companion.identity, companion.size});
        }
    }
    std::vector<PendingMove> pending;
    pending.reserve(batch.moves.size());
    for (BatchMove& move : batch.moves) {
        auto hop = letter_case_hop(move.source, move.destination);
        if (!hop) return not_prepared(move.source, hop.error());
        move.spare = std::move(*hop);
        // The last field marks a letter-case hop. It stays false for a move that only gets its
        // temporary name in the loop below.
        pending.push_back({move.source, move.destination, move.spare, move.spare.has_value()});
    }
    for (const std::size_t index : moves_needing_spares(pending)) {
        auto spare = temporary_name_beside(batch.moves[index].source);
        if (!spare)
            return not_prepared(batch.moves[index].source, "Could not prepare a temporary name: " + spare.error());
        // Both lists need the name: the ordering works from the pending one, and journal_entry()
        // takes it from the batch's move.
        batch.moves[index].spare = *spare;
        pending[index].spare = std::move(*spare);
    }
    auto steps = order_moves(pending);
    // Every cycle has a temporary name now.
    if (!steps) return not_prepared(batch.moves[steps.error()].source, "its cycle of renames cannot be broken");
    batch.steps = std::move(*steps);
    return batch;
}

JournalEntry journal_entry(const BatchMove& move) {
    return JournalEntry{move.source,          move.destination,    move.spare,
                        move.identity.device, move.identity.inode, move.size};
}

}  // namespace cinderwick
