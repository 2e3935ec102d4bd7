// The order in which a set of files changes names inside their folders when
// some of them move onto names that others of the set hold now: a season
// renumbered (each episode onto the next one's name), two files swapped, a
// rotation. Pure: names are compared as bytes, nothing is touched.
//
// Every move's target is either free or the current name of another move,
// and no two moves share a target (planning sees to both). Chains run from
// their free end back; a cycle is broken by parking one of its files under
// its spare name (a free temporary name in the same folder), moving the
// others, and then the parked one onto its target. No step ever targets a
// name that a file of the set still holds.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace cinderwick {

struct PendingMove {
    std::string from;                  // the name the file has now
    std::string to;                    // the name it gets
    std::optional<std::string> spare;  // a free temporary name it may pass through
    // The move always passes through `spare` (a change of letter case only,
    // which a file system that ignores case would see as no change).
    bool through_spare = false;
};

// One rename of the sequence: `move` goes from `from` to `to`, through
// `via` in the same step when it is set (a letter-case change).
struct MoveStep {
    std::size_t move = 0;
    std::string from;
    std::string to;
    std::optional<std::string> via;
    bool last = true;  // the move is at its target once this step is done
};

// The moves (by index) that need a spare before order_moves() can break
// their cycle: for each cycle none of whose moves has a spare, its first
// move in `moves` order.
std::vector<std::size_t> moves_needing_spares(const std::vector<PendingMove>& moves);

// The steps that carry out every move. A move that depends on no other
// keeps its place in `moves` order; one that waits for others runs right
// after them. Each cycle is broken at its first move that has a spare.
// Failure: the index of a move in a cycle where none has one.
[[nodiscard]] std::expected<std::vector<MoveStep>, std::size_t> order_moves(const std::vector<PendingMove>& moves);

}  // namespace cinderwick
