#include "journal/DigestTable.h"

#include <gtest/gtest.h>

namespace {

// Digests whose low halves collide in a small table, so that probing runs past taken slots.
KeyDigest digest(std::uint64_t n) {
    return {n * 16, n * 0x9E3779B97F4A7C15ULL + 1};
}

// Grown from nothing, every digest is found with its value, each added once; the all-zero
// digest, which marks an empty slot inside the table, is a digest like any other.
TEST(DigestTable, KeepsEveryDigestWithItsValueAsItGrows) {
    DigestTable<int> table;
    EXPECT_EQ(table.find(KeyDigest{}), nullptr);
    bool added = false;
    table.insert(KeyDigest{}, &added) = -1;
    EXPECT_TRUE(added);
    for (std::uint64_t n = 1; n <= 20'000; ++n) {
        table.insert(digest(n), &added) = int(n);
        ASSERT_TRUE(added) << n;
    }
    EXPECT_EQ(table.size(), 20'001u);
    ASSERT_NE(table.find(KeyDigest{}), nullptr);
    EXPECT_EQ(*table.find(KeyDigest{}), -1);
    for (std::uint64_t n = 1; n <= 20'000; ++n) {
        const int* value = table.find(digest(n));
        ASSERT_NE(value, nullptr) << n;
        EXPECT_EQ(*value, int(n));
        table.insert(digest(n), &added);
        EXPECT_FALSE(added) << n;
    }
    EXPECT_EQ(table.size(), 20'001u);
    EXPECT_FALSE(table.contains(digest(20'001)));
    // Same low half, another high one: another digest.
    EXPECT_FALSE(table.contains({digest(5).low, digest(5).high + 1}));
}

} // namespace
