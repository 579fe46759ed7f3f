#include "functions.h"

#include <gtest/gtest.h>

TEST(StringIds, InternsInFirstSeenOrderAndSortsByUnsignedBytes) {
    StringIds ids;
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.intern("\xe9"), 1);
    EXPECT_EQ(ids.intern("a"), 2);
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.find("ab"), -1);
    EXPECT_EQ(ids.idsByName(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(ids.ranks(), (std::vector<int>{1, 2, 0}));
}

TEST(NumberText, MatchesTheStreamAndTheCLibrary) {
    const double values[] = {1, 0.75, 1.0 / 3, 1e-300, 123456789012345678.0, 0.0125, -2.5};
    for (double v : values) {
        std::ostringstream stream;
        stream.precision(15);
        stream << v;
        std::string text;
        AppendDouble(text, v, 15);
        EXPECT_EQ(text, stream.str());
    }
    const char* texts[] = {"1.5", "0x10", "+3", " 7", "2abc", "", "nan", "1e400", "-0.5"};
    for (const char* t : texts) {
        double expected = std::atof(t);
        double got = ParseDouble(t);
        if (expected != expected)
            EXPECT_NE(got, got) << t;
        else
            EXPECT_EQ(got, expected) << t;
    }
    EXPECT_EQ(ParseInt("12abc"), 12);
    EXPECT_EQ(ParseInt("x"), 0);
    EXPECT_EQ(ParseInt("-7"), -7);
}
