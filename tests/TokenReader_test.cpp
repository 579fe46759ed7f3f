/*
 * Checks TokenReader against stream extraction with >>. It must split out the same tokens, and
 * once it is destroyed, released or told to unread, the stream must go on from there without
 * losing or repeating a token.
 */
#include "TokenReader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(TokenReader, GivesWhatStreamExtractionGivesAndLeavesTheStreamBehindTheLastToken) {
    std::mt19937 random(11);
    // '%', '=' and the two high bytes are no space to >> in the classic locale, so they stay
    // inside tokens, while all six space characters split them.
    const std::string alphabet = std::string("ab%=\xa0\x85") + " \t\n\v\f\r";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        Words expected;
        {
            std::istringstream in(text);
            std::string token;
            while (in >> token) expected.push_back(token);
        }
        // When there are tokens, taken stays below their count, so the stream itself always reads
        // at least one token after the reader is gone.
        const size_t taken = expected.empty() ? 0 : random() % expected.size();
        std::istringstream in(text);
        Words tokens;
        {
            TokenReader reader(*in.rdbuf());
            std::string_view token;
            for (size_t i = 0; i < taken && reader.next(token); ++i) tokens.emplace_back(token);
        }
        // The reader is gone: the stream goes on right behind the last token it handed out.
        std::string token;
        while (in >> token) tokens.push_back(token);
        EXPECT_EQ(tokens, expected) << round;
    }
}

TEST(TokenReader, GivesTheLastTokenBackAndGoesOnAfterARelease) {
    std::istringstream in("one two\tthree\nfour");
    TokenReader reader(*in.rdbuf());
    std::string_view token;
    ASSERT_TRUE(reader.next(token) && reader.next(token));
    EXPECT_EQ(token, "two");
    // unread hands "two" back to the stream, so >> reads it again. release instead leaves the
    // stream right after "three", at its '\n'.
    EXPECT_TRUE(reader.unread());
    std::string next;
    in >> next;
    EXPECT_EQ(next, "two");
    ASSERT_TRUE(reader.next(token));
    EXPECT_EQ(token, "three");
    EXPECT_TRUE(reader.release());
    EXPECT_EQ(in.get(), '\n');
    ASSERT_TRUE(reader.next(token));
    EXPECT_EQ(token, "four");
    EXPECT_FALSE(reader.next(token));
}

}  // namespace
