/*
 * Checks that StringIds hands out ids in first-seen order, finds only exact names, orders names by
 * unsigned bytes, and keeps every id across growth and copies until clear.
 */
#include "StringIds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StringIds, InternsInFirstSeenOrderAndSortsByUnsignedBytes) {
    StringIds ids;
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.intern("\xe9"), 1);
    EXPECT_EQ(ids.intern("a"), 2);
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.find("ab"), -1);
    // Sorted by unsigned byte, "a" (id 2) comes before "b" (id 0), which comes before "\xe9" (id
    // 1). ranks inverts that order, giving id 0 rank 1, id 1 rank 2 and id 2 rank 0.
    EXPECT_EQ(ids.idsByName(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(ids.ranks(), (std::vector<int>{1, 2, 0}));
}

TEST(StringIds, KeepsEveryIdAcrossGrowthAndForgetsAllOnClear) {
    StringIds ids;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(ids.intern("w" + std::to_string(i)), i);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(ids.find("w" + std::to_string(i)), i);
        ASSERT_EQ(ids.name(i), "w" + std::to_string(i));
    }
    EXPECT_EQ(ids.find(""), -1);
    StringIds copy = ids;
    ids.clear();
    EXPECT_EQ(ids.size(), 0);
    EXPECT_EQ(ids.find("w1"), -1);
    EXPECT_EQ(ids.intern("w1"), 0);
    EXPECT_EQ(copy.find("w1"), 1);
}
