/*
 * Checks the character classes and the first-byte case helpers against the classic locale for
 * every byte value, plus -1.
 */
#include "characters.h"

#include <gtest/gtest.h>

#include <string>

TEST(SmallHelpers, CharacterClassesOfTheClassicLocale) {
    // Starting at -1 covers EOF, which must be neither a space, a digit nor a capital.
    for (int c = -1; c < 256; ++c) {
        const bool space =
            c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(IsSpace(c), space) << c;
        // A byte above 0x7F is no space, whether char is signed or not.
        if (c > 127) {
            EXPECT_FALSE(IsSpace(static_cast<char>(c))) << c;
        }
        EXPECT_EQ(IsDigit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
        EXPECT_EQ(IsCapital(static_cast<char>(c)), c >= 'A' && c <= 'Z') << c;
    }
    struct Case {
        const char* word;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"The", "the", "The"}, {"the", "the", "The"},
        {"", "", ""},          {"\xc9t\xe9", "\xc9t\xe9", "\xc9t\xe9"},
        {"1st", "1st", "1st"}, {"ABC", "aBC", "ABC"},
    };
    // Only the first byte changes, and only when it is an ASCII letter. "ABC" lowers to "aBC",
    // while "\xc9t\xe9", "1st" and the empty word stay as they are both ways.
    for (const auto& c : cases) {
        std::string lower = c.word, upper = c.word;
        LowerFirstByte(lower);
        UpperFirstByte(upper);
        EXPECT_EQ(lower, c.lower) << c.word;
        EXPECT_EQ(upper, c.upper) << c.word;
    }
}
