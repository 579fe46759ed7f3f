/*
 * Checks SectionLine::parse on lines of two syntaxes, one split by ':' and one by "@@", against
 * the error code that each line must return, with 0 for a line it accepts. It then parses the
 * first line again and reads back its depth, count, children, sprouts and raw fields.
 */
#include "SectionLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(SectionLine, SplitsALineOfEitherTreeSectionOrNamesItsFault) {
    const SectionLine::Syntax context = {":", 6, ";", ","};
    // The two syntaxes differ in their field separator and in the marks inside the children field:
    // "a~2.1^" here, against "A,2.1;" in the context syntax. The sprouts field is written with ','
    // and ';' in both.
    const SectionLine::Syntax affix = {"@@", 5, "^", "~"};
    struct Case {
        const SectionLine::Syntax* syntax;
        const char* line;
        int error;
    } cases[] = {
        {&context, "1.2:3:2:A,2.1;B,2.2;:X,0.5;Y,1e-3;:0:", 0},
        {&context, "0:3:0:::1:", 0},
        {&affix, "1.1@@4@@1@@a~2.1^@@X,1;@@", 0},
        {&context, "1.2:3:0::", 1},
        {&affix, "1.1@@4@@0@@@@X,1;@@@@", 1},
        {&context, ":3:0:::0:", 2},
        {&context, "1:3:0:::0:", 3},
        {&context, "1.1.1:3:0:::0:", 3},
        {&affix, "1.1@@4@@2@@a~2.1^@@@@", 4},
        {&context, "1.1:3:1:A;::0:", 5},
        {&affix, "1.1@@4@@1@@a~2~1^@@@@", 5},
        {&context, "1.1:3:0::X,1,2;:0:", 6},
        // The numbers that the sections write, in every notation of a double.
        {&context, "1.9:1e+15:0::X,7.5e-05;Y,.5;Z,-0;:0:", 0},
        {&affix, "2.1@@12.@@0@@@@X,1E3;@@", 0},
        // Anything else in the place of a number: no number, a part of one, a number with text
        // behind it, hexadecimal, a sign that is never written, no finite number.
        {&context, "abc:3:0:::0:", 3},
        {&context, ".1:3:0:::0:", 3},
        {&affix, "x.1@@4@@0@@@@@@", 3},
        {&context, "1e-400.7:3:0:::0:", 3},
        {&context, "+1.1:3:0:::0:", 3},
        {&context, "1.1::0:::0:", 1},
        {&context, "1.1:abc:0:::0:", 1},
        {&affix, "1.1@@0x10@@0@@@@@@", 1},
        {&affix, "1.1@@1e@@0@@@@@@", 1},
        {&context, "1.1:-:0:::0:", 1},
        {&context, "1.1:+3:0:::0:", 1},
        {&context, "1.1:.:0:::0:", 1},
        {&context, "1.1:infinity:0:::0:", 1},
        {&context, "1.1:3:abc:::0:", 4},
        {&context, "1.1:3:nan:::0:", 4},
        {&affix, "1.1@@4@@-0.5@@@@@@", 4},
        {&affix, "1.1@@4@@1e0@@a~2.1^@@@@", 4},
        {&affix, "1.1@@4@@@@@@@@", 4},
        {&context, "1.1:3:0::X,abc;:0:", 6},
        {&context, "1.1:3:0::X,0.25x;:0:", 6},
        {&affix, "1.1@@4@@0@@@@X,;@@", 6},
        {&affix, "1.1@@4@@0@@@@X,0x1p-2;@@", 6},
    };
    SectionLine line;
    // One SectionLine serves every case, so a parse must not let an earlier or failed line leave
    // state behind. The message names the line whose code differed.
    for (const auto& c : cases) EXPECT_EQ(line.parse(c.line, *c.syntax), c.error) << c.line;
    // Parsing the first case after the failing ones shows that what is read back comes from this
    // line alone. Split on ':', it gives "1.2", "3", "2", the children, the sprouts, "0" and an
    // empty last field, so count is 3 and fields[5] is "0".
    ASSERT_EQ(line.parse(cases[0].line, context), 0);
    EXPECT_EQ(line.depth, 1);
    EXPECT_EQ(line.count, 3);
    EXPECT_EQ(Words(line.children.begin(), line.children.end()), (Words{"A", "B"}));
    ASSERT_EQ(line.sprouts.size(), 2u);
    // Sprouts keep the order in which the line lists them: Y comes second, and its "1e-3" is read
    // as a double.
    EXPECT_EQ(line.sprouts[1].first, "Y");
    EXPECT_EQ(line.sprouts[1].second, 1e-3);
    EXPECT_EQ(line.fields[5], "0");
}

}  // namespace
