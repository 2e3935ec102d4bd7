/*
 * Checks the step order that order_moves() gives and the moves that moves_needing_spares() names,
 * without touching a file system. The parameterized test replays the steps on a map from held name
 * to move index, so a step onto a held name or from the wrong file fails at once. The three single
 * tests pin what that replay does not look at: the order among independent moves, the hop inside
 * one step, and the index reported for a cycle without a spare.
 */
#include "journal/move_order.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cinderwick {
namespace {

// Names a move does not start from are free; "x" targets a foreign file.
struct Case {
    const char* name;
    std::vector<PendingMove> moves;
    std::size_t parked;  // steps onto a temporary name
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case; a
// failing case is then printed by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

PendingMove move(const char* from, const char* to, const char* spare = nullptr) {
    return {from, to, spare != nullptr ? std::optional<std::string>(spare) : std::nullopt, false};
}

class OrderedMoves : public ::testing::TestWithParam<Case> {};

// Carrying out the steps on a table of names never targets a name that is
// held, and leaves every file at its target.
TEST_P(OrderedMoves, NeverTargetAHeldNameAndEndAtTheTargets) {
    const Case& c = GetParam();
    std::map<std::string, std::size_t> held;
    for (std::size_t i = 0; i < c.moves.size(); ++i) held[c.moves[i].from] = i;
    const auto steps = order_moves(c.moves);
    ASSERT_TRUE(steps.has_value());
    std::size_t parked = 0;
    for (const MoveStep& step : *steps) {
        ASSERT_EQ(held.count(step.to), 0u) << step.from << " -> " << step.to;
        // at() throws when nothing is held under the old name, and the comparison catches a step
        // that would carry another move's file.
        ASSERT_EQ(held.at(step.from), step.move);
        held.erase(step.from);
        held[step.to] = step.move;
        if (!step.last) ++parked;
    }
    ASSERT_EQ(held.size(), c.moves.size());
    for (std::size_t i = 0; i < c.moves.size(); ++i) EXPECT_EQ(held.at(c.moves[i].to), i) << c.moves[i].to;
    EXPECT_EQ(parked, c.parked);
    // A cycle costs one step beyond its moves: Swap takes three, a to ta, b to a, then ta to b.
    EXPECT_EQ(steps->size(), c.moves.size() + c.parked);
}

// CycleBrokenWhereTheSpareIs has to start at its second move: b to t, a to b, c to a, t to c. The
// case names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Batches, OrderedMoves,
    ::testing::Values(
        Case{"Independent", {move("a", "A"), move("b", "B")}, 0},
        Case{"ShiftByOne", {move("e2", "e3"), move("e3", "e4"), move("e4", "e5"), move("e5", "e6")}, 0},
        Case{"ShiftListedBackwards", {move("e4", "e5"), move("e3", "e4"), move("e2", "e3")}, 0},
        Case{"Swap", {move("a", "b", "ta"), move("b", "a", "tb")}, 1},
        Case{"CycleOfFive", {move("1", "2", "t1"), move("2", "3"), move("3", "4"), move("4", "5"), move("5", "1")}, 1},
        Case{"ChainAndCycle",
             {move("c1", "c2"), move("s1", "s2", "t"), move("c2", "c3"), move("s2", "s1"), move("c3", "free")},
             1},
        Case{"CycleBrokenWhereTheSpareIs", {move("a", "b"), move("b", "c", "t"), move("c", "a")}, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(OrderedMoves, IndependentMovesKeepTheirOrderAndAShiftRunsFromTheLastBack) {
    const auto steps = order_moves({move("a", "A"), move("e1", "e2"), move("e2", "e3"), move("b", "B")});
    ASSERT_TRUE(steps.has_value());
    std::vector<std::string> order;
    for (const MoveStep& step : *steps) order.push_back(step.from);
    // e1 waits for e2, so the chain runs at e1's place in the list, from its free end back.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "e2", "e1", "b"}));
}

TEST(OrderedMoves, ALetterCaseMovePassesItsHopInOneStep) {
    PendingMove letter_case = move("e1", "E1", "hop");
    letter_case.through_spare = true;
    const auto steps = order_moves({letter_case});
    ASSERT_TRUE(steps.has_value());
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_EQ((*steps)[0].via, std::optional<std::string>("hop"));
}

TEST(OrderedMoves, ACycleWithoutASpareIsNamedAndNotOrdered) {
    const std::vector<PendingMove> moves = {move("x", "y"), move("a", "b"), move("b", "a")};
    // The lone x move shifts the cycle to indexes 1 and 2, so a result of 1 shows that the index
    // counts in the whole list, not within the cycle.
    EXPECT_EQ(moves_needing_spares(moves), std::vector<std::size_t>{1});
    const auto steps = order_moves(moves);
    ASSERT_FALSE(steps.has_value());
    EXPECT_EQ(steps.error(), 1u);
    EXPECT_EQ(moves_needing_spares({move("a", "b", "t"), move("b", "a")}), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace cinderwick
