#include "journal/move_order.h"

#include <unordered_map>

namespace cinderwick {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For each move, the move whose current name it targets (kNone when its
// target is free).
std::vector<std::size_t> holders_of_targets(const std::vector<PendingMove>& moves) {
    std::unordered_map<std::string_view, std::size_t> holder;
    holder.reserve(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) holder.emplace(moves[i].from, i);
    std::vector<std::size_t> waits_for(moves.size(), kNone);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto found = holder.find(moves[i].to);
        if (found != holder.end() && found->second != i) waits_for[i] = found->second;
    }
    return waits_for;
}

// The moves from `start` along what each waits for: up to a move that
// waits for none or for one already `placed`, or round to a move already
// on the path (then `cycle_start` is its place in the path).
std::vector<std::size_t> path_from(std::size_t start, const std::vector<std::size_t>& waits_for,
                                   const std::vector<bool>& placed, std::size_t& cycle_start) {
    std::vector<std::size_t> path;
    std::unordered_map<std::size_t, std::size_t> on_path;
    cycle_start = kNone;
    for (std::size_t at = start; at != kNone && !placed[at]; at = waits_for[at]) {
        if (const auto seen = on_path.find(at); seen != on_path.end()) {
            cycle_start = seen->second;
            break;
        }
        on_path.emplace(at, path.size());
        path.push_back(at);
    }
    return path;
}

// The cycle of `path` (from `cycle_start`), rotated to begin at the move
// where it is broken: the first in `moves` order with a spare. Without
// one, it begins at its first move in `moves` order, which `first` then
// names (else kNone).
std::vector<std::size_t> cycle_of(const std::vector<std::size_t>& path, std::size_t cycle_start,
                                  const std::vector<PendingMove>& moves, std::size_t& first) {
    std::vector<std::size_t> cycle(path.begin() + static_cast<std::ptrdiff_t>(cycle_start), path.end());
    std::size_t breaker = kNone;
    first = kNone;
    for (std::size_t k = 0; k < cycle.size(); ++k) {
        if (first == kNone || cycle[k] < cycle[first]) first = k;
        if (moves[cycle[k]].spare && (breaker == kNone || cycle[k] < cycle[breaker])) breaker = k;
    }
    const std::size_t begin = breaker == kNone ? first : breaker;
    std::vector<std::size_t> rotated(cycle.begin() + static_cast<std::ptrdiff_t>(begin), cycle.end());
    rotated.insert(rotated.end(), cycle.begin(), cycle.begin() + static_cast<std::ptrdiff_t>(begin));
    first = breaker == kNone ? cycle[first] : kNone;
    return rotated;
}

MoveStep whole_step(std::size_t index, const PendingMove& move) {
    return {index, move.from, move.to, move.through_spare ? move.spare : std::nullopt, true};
}

}  // namespace

std::vector<std::size_t> moves_needing_spares(const std::vector<PendingMove>& moves) {
    const std::vector<std::size_t> waits_for = holders_of_targets(moves);
    std::vector<bool> placed(moves.size(), false);
    std::vector<std::size_t> needing;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        std::size_t cycle_start = kNone;
        const std::vector<std::size_t> path = path_from(i, waits_for, placed, cycle_start);
        if (cycle_start != kNone) {
            std::size_t without_spare = kNone;
            (void)cycle_of(path, cycle_start, moves, without_spare);
            if (without_spare != kNone) needing.push_back(without_spare);
        }
        for (const std::size_t k : path) placed[k] = true;
    }
    return needing;
}

std::expected<std::vector<MoveStep>, std::size_t> order_moves(const std::vector<PendingMove>& moves) {
    const std::vector<std::size_t> waits_for = holders_of_targets(moves);
    std::vector<bool> placed(moves.size(), false);
    std::vector<MoveStep> steps;
    steps.reserve(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (placed[i]) continue;
        std::size_t cycle_start = kNone;
        const std::vector<std::size_t> path = path_from(i, waits_for, placed, cycle_start);
        const std::size_t chain_end = cycle_start == kNone ? path.size() : cycle_start;
        if (cycle_start != kNone) {
            std::size_t without_spare = kNone;
            const std::vector<std::size_t> cycle = cycle_of(path, cycle_start, moves, without_spare);
            if (without_spare != kNone) return std::unexpected(without_spare);
            // The parked file frees its name for the one that targets it,
            // and so on round the cycle back to the parked file's target.
            const PendingMove& parked = moves[cycle.front()];
            steps.push_back({cycle.front(), parked.from, *parked.spare, std::nullopt, false});
            for (std::size_t k = cycle.size(); k-- > 1;) steps.push_back(whole_step(cycle[k], moves[cycle[k]]));
            steps.push_back({cycle.front(), *parked.spare, parked.to, std::nullopt, true});
        }
        // A chain runs from the move whose target is free back to `i`.
        for (std::size_t k = chain_end; k-- > 0;) steps.push_back(whole_step(path[k], moves[path[k]]));
        for (const std::size_t k : path) placed[k] = true;
    }
    return steps;
}

}  // namespace cinderwick
