/*
 * Checks the number-text helpers against the standard library's own readers and writers, never
 * against hand-written expectations alone. Writing is compared with an ostringstream and
 * whole-string parsing with atof. Prefix reading is compared with ">>" on an istringstream, first
 * over a fixed table and then over 5000 seeded random strings. AddCount is held to repeated
 * additions of 1.0. Piece conversion is run on views that SplitPieces cuts from one line.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "functions.h"

// The values cover plain, repeating, tiny, huge, fractional and negative numbers. At precision 15
// the huge and tiny ones must come out in the stream's exponent form.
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
    // Each text is compared with atof on the same input, so ParseDouble must accept hex, a sign,
    // leading space and trailing junk, and treat empty, nan and overflowing text exactly as atof
    // does.
    const char* texts[] = {"1.5", "0x10", "+3", " 7", "2abc", "", "nan", "1e400", "-0.5"};
    for (const char* t : texts) {
        double expected = std::atof(t);
        double got = ParseDouble(t);
        // A NaN never equals itself, so this detects a NaN from atof. In that case only NaN-ness
        // is compared, since EXPECT_EQ fails on two NaNs.
        if (expected != expected)
            EXPECT_NE(got, got) << t;
        else
            EXPECT_EQ(got, expected) << t;
    }
    // ParseInt stops at the first non-digit, and text with no leading digits gives 0.
    EXPECT_EQ(ParseInt("12abc"), 12);
    EXPECT_EQ(ParseInt("x"), 0);
    EXPECT_EQ(ParseInt("-7"), -7);
}

namespace {

// What ">>" gives for `text` on a string stream: whether it fails, the value, and the text that
// it leaves for the next read.
template <class Number>
bool StreamNumber(const std::string& text, Number& value, std::string& rest) {
    std::istringstream in(text);
    in >> value;
    if (in.fail()) return false;
    // Once eof is set, tellg reports -1 instead of the end position, so a fully read text takes
    // the eof branch and gets an empty rest.
    rest = in.eof() ? "" : text.substr(static_cast<size_t>(in.tellg()));
    return true;
}

template <class Number>
void ExpectReadLikeTheStream(const std::string& text,
                             size_t (*read_prefix)(std::string_view, Number&)) {
    Number expected{}, got{};
    std::string rest;
    const bool stream_read = StreamNumber(text, expected, rest);
    const size_t length = read_prefix(text, got);
    // A nonzero length means success. ASSERT returns only from this helper, so the loop in the
    // caller goes on to the next text.
    ASSERT_EQ(length != 0, stream_read) << "'" << text << "'";
    if (!stream_read) return;
    EXPECT_EQ(got, expected) << "'" << text << "'";
    EXPECT_EQ(text.substr(length), rest) << "'" << text << "'";
}

}  // namespace

TEST(NumberPrefix, ReadsAsTheStreamReads) {
    // Lengths count the characters consumed. For example, "1e" gives an int of 1 but fails as a
    // double, and "2147483648" overflows an int while a double reads all 10 characters.
    const struct {
        const char* text;
        size_t int_length;  // 0: ">>" into an int fails
        int int_value;
        size_t double_length;  // 0: ">>" into a double fails
        double double_value;
    } cases[] = {
        {"0x10", 1, 0, 1, 0.0},
        {"2.5", 1, 2, 3, 2.5},
        {"1e5", 1, 1, 3, 1e5},
        {"1e5x", 1, 1, 3, 1e5},
        {"2147483647", 10, 2147483647, 10, 2147483647.0},
        {"2147483648", 0, 0, 10, 2147483648.0},
        {"-2147483648", 11, -2147483647 - 1, 11, -2147483648.0},
        {"-2147483649", 0, 0, 11, -2147483649.0},
        {"99999999999999999999999", 0, 0, 23, 1e23},
        {"-", 0, 0, 0, 0.0},
        {".", 0, 0, 0, 0.0},
        {"inf", 0, 0, 0, 0.0},
        {"nan", 0, 0, 0, 0.0},
        {"1e", 1, 1, 0, 0.0},
        {"1e+", 1, 1, 0, 0.0},
        {".e5", 0, 0, 0, 0.0},
        {".5", 0, 0, 2, 0.5},
        {"5.", 1, 5, 2, 5.0},
        {"5.e3", 1, 5, 4, 5000.0},
        {"1.5.3", 1, 1, 3, 1.5},
        {"1,5", 1, 1, 1, 1.0},
        {"1e999", 1, 1, 0, 0.0},
        {"-1e999", 2, -1, 0, 0.0},
        {"1e-400", 1, 1, 6, 0.0},
        {"1e-320", 1, 1, 6, 1e-320},
        {"+7~NN", 2, 7, 2, 7.0},
        {"1~NN", 1, 1, 1, 1.0},
        {"", 0, 0, 0, 0.0},
        {"007", 3, 7, 3, 7.0},
    };
    for (const auto& c : cases) {
        // The -99 sentinels make it visible if a successful read leaves the value untouched.
        int int_value = -99;
        double double_value = -99.0;
        EXPECT_EQ(ReadIntPrefix(c.text, int_value), c.int_length) << c.text;
        if (c.int_length) {
            EXPECT_EQ(int_value, c.int_value) << c.text;
        }
        EXPECT_EQ(ReadDoublePrefix(c.text, double_value), c.double_length) << c.text;
        if (c.double_length) {
            EXPECT_EQ(double_value, c.double_value) << c.text;
        }
        // Every table row is also checked against the live stream, so the table cannot drift from
        // what ">>" really does.
        ExpectReadLikeTheStream<int>(c.text, ReadIntPrefix);
        ExpectReadLikeTheStream<double>(c.text, ReadDoublePrefix);
    }
    // Short strings of the bytes that matter to a number, against the stream itself.
    const std::string alphabet = "0123456789+-.eExinaf~";
    // The fixed seed repeats the same 5000 texts, each 0 to 8 characters long, on every run.
    std::mt19937 random(12345);
    for (int n = 0; n < 5000; ++n) {
        std::string text(random() % 9, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        ExpectReadLikeTheStream<int>(text, ReadIntPrefix);
        ExpectReadLikeTheStream<double>(text, ReadDoublePrefix);
    }
}

// Each AppendInt call adds to the end with no separator, covering a negative, zero and the largest
// 64-bit value.
TEST(NumberText, IntegersAsAStreamWritesThem) {
    std::string text = "n=";
    AppendInt(text, -12);
    AppendInt(text, 0);
    AppendInt(text, 9223372036854775807LL);
    EXPECT_EQ(text, "n=-1209223372036854775807");
}

TEST(SmallHelpers, CountsAddAsSingleIncrementsWould) {
    auto stepwise = [](double value, int count) {
        for (int i = 0; i < count; ++i) value += 1.0;
        return value;
    };
    // Adding 1.0 once gives 2^53 exactly. From then on, each further 1.0 rounds back to 2^53, so a
    // count of 3 gives 2^53 stepwise, while a single add of 3.0 would give 2^53 + 2.
    const double big = 9007199254740991.0;  // 2^53 - 1: the next increments round
    const double values[] = {0.0, 5.0, 0.1, 1e300, big, -3.0, 2.5};
    for (double value : values) {
        for (int count : {1, 3, 1000}) {
            double added = value;
            AddCount(added, count);
            EXPECT_EQ(added, stepwise(value, count)) << value << " + " << count;
        }
    }
    // A value with a fraction cannot take the whole count at once: each step rounds.
    double fraction = 1e-5;
    AddCount(fraction, 1000000);
    EXPECT_EQ(fraction, stepwise(1e-5, 1000000));
    // A count of 0 must leave -0.0 as it is, because adding 0.0 would turn it into +0.0.
    double zero = -0.0;
    AddCount(zero, 0);
    EXPECT_TRUE(std::signbit(zero));
    double not_a_number = std::nan("");
    AddCount(not_a_number, 4);
    EXPECT_TRUE(std::isnan(not_a_number));
}

// The scratch buffer starts out holding longer text, and the results must not depend on it.
TEST(SmallHelpers, NumbersOfAPieceAsAtoiAndAtofReadThem) {
    std::string scratch = "a longer text left in the buffer";
    const std::string_view line = "12abc: 7:x:-3:1e3:0x10";
    std::vector<std::string_view> pieces;
    SplitPieces(line, ":", pieces);
    // Five separators give six pieces, and " 7" keeps its leading space.
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(PieceToInt(pieces[0], scratch), 12);
    EXPECT_EQ(PieceToInt(pieces[1], scratch), 7);
    EXPECT_EQ(PieceToInt(pieces[2], scratch), 0);
    EXPECT_EQ(PieceToInt(pieces[3], scratch), -3);
    EXPECT_EQ(PieceToDouble(pieces[4], scratch), 1000.0);
    // Whole-piece conversion reads "0x10" as hex 16, unlike ReadDoublePrefix, which stops after
    // the "0".
    EXPECT_EQ(PieceToDouble(pieces[5], scratch), 16.0);
    EXPECT_EQ(PieceToDouble(pieces[0], scratch), 12.0);
}
