#include "support/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace cinderwick {
namespace {

// (items, workers): results are taken in item order, each item computed
// exactly once, however many threads share the work (none: the calling
// thread alone).
class OrderedWork : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(OrderedWork, TakesEveryResultOnceInOrder) {
    const auto [count, workers] = GetParam();
    std::unique_ptr<std::atomic<int>[]> computed(new std::atomic<int>[count + 1]());
    std::vector<std::size_t> taken;
    std::vector<std::string> results;
    compute_in_order(
        count, workers,
        [&](std::size_t item) {
            ++computed[item];
            return "item " + std::to_string(item);
        },
        [&](std::size_t item, std::string result) {
            taken.push_back(item);
            results.push_back(std::move(result));
        });
    ASSERT_EQ(taken.size(), count);
    for (std::size_t item = 0; item < count; ++item) {
        EXPECT_EQ(taken[item], item);
        EXPECT_EQ(results[item], "item " + std::to_string(item));
        EXPECT_EQ(computed[item].load(), 1) << item;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedWork,
                         ::testing::Combine(::testing::Values(0U, 1U, 2U, 500U), ::testing::Values(0U, 1U, 3U, 16U)));

}  // namespace
}  // namespace cinderwick
