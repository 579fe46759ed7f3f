/*
 * Exercises the global console writer vout and the global parameter block algoParam by capturing
 * standard output and error around each call. A GlobalsGuard restores the globals after every
 * test. Level and priority together decide what appears: QUIET shows only HIGH messages, NORMAL
 * adds MEDIUM, and VERBOSE adds LOW. A message that is filtered out leaves nothing behind.
 */
#include "ostrel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

// Restores the globals that a test changes.
class GlobalsTest : public ::testing::Test {
  protected:
    // The guard is built before each test body and destroyed after it, so a changed vout or
    // algoParam never leaks into another test.
    GlobalsGuard globals;
};

using ConsoleWriter = GlobalsTest;
using ParameterBlock = GlobalsTest;

// A default writer is at NORMAL level with MEDIUM as both its output and allowed priority, so a
// plain message is shown.
TEST_F(ConsoleWriter, StartsAtNormalAndShowsMediumMessages) {
    VerboseOutput fresh;
    EXPECT_EQ(fresh.level, VerboseOutput::NORMAL);
    EXPECT_EQ(fresh.output_priority, VerboseOutput::MEDIUM);
    EXPECT_EQ(fresh.allowed_priority, VerboseOutput::MEDIUM);
    vout = fresh;
    EXPECT_EQ(Capture([] { vout << "shown" << std::endl; }).out, "shown\n");
}

TEST_F(ConsoleWriter, FiltersEachPriorityByLevel) {
    struct Case {
        VerboseOutput::Level level;
        const char* expected;  // what HIGH, MEDIUM and LOW messages leave
    } cases[] = {
        {VerboseOutput::QUIET, "H\n"},
        {VerboseOutput::NORMAL, "H\nM\n"},
        {VerboseOutput::VERBOSE, "H\nM\nL\n"},
    };
    // Each level is tried with all three priorities inside one capture, and none of it may reach
    // standard error.
    for (const auto& c : cases) {
        vout.setLevel(c.level);
        Captured captured = Capture([] {
            vout.setOutputPriority(VerboseOutput::HIGH);
            vout << "H" << std::endl;
            vout.setOutputPriority(VerboseOutput::MEDIUM);
            vout << "M" << std::endl;
            vout.setOutputPriority(VerboseOutput::LOW);
            vout << "L" << std::endl;
        });
        EXPECT_EQ(captured.out, c.expected) << "level " << c.level;
        EXPECT_EQ(captured.err, "");
    }
}

TEST_F(ConsoleWriter, HiddenEndOfLineNeitherWritesNorFlushes) {
    vout.setLevel(VerboseOutput::QUIET);
    vout.setOutputPriority(VerboseOutput::LOW);
    // The offset starts at -1 so that a read that never happened would show. Descriptor 1 is the
    // captured standard output.
    off_t reached_file = -1;
    Captured captured = Capture([&reached_file] {
        std::cout << "pending";
        vout << "hidden" << std::endl;
        // A flush would have moved the pending text into the file already.
        reached_file = lseek(1, 0, SEEK_CUR);
    });
    // An offset of 0 means the filtered std::endl neither wrote a newline nor flushed the pending
    // text.
    EXPECT_EQ(reached_file, 0);
    EXPECT_EQ(captured.out, "pending");
}

// 7 matches no level. setLevel stores it anyway but leaves the allowed priority at LOW, as set by
// VERBOSE.
TEST_F(ConsoleWriter, UnknownLevelKeepsAllowedPriority) {
    vout.setLevel(VerboseOutput::VERBOSE);
    vout.setLevel(static_cast<VerboseOutput::Level>(7));
    EXPECT_EQ(static_cast<int>(vout.level), 7);
    EXPECT_EQ(vout.allowed_priority, VerboseOutput::LOW);
}

// A bool prints as 1, and at the default precision of six digits 1234567.0 becomes 1.23457e+06.
TEST_F(ConsoleWriter, WritesValuesInTheStreamDefaultFormat) {
    vout.setLevel(VerboseOutput::NORMAL);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    Captured captured = Capture([] {
        vout << true << " " << 0.55 << " " << 1234567.0 << " " << -3 << " " << 4u << " "
             << std::string("s") << std::endl;
    });
    EXPECT_EQ(captured.out, "1 0.55 1.23457e+06 -3 4 s\n");
}

// The Context Tree header appears whenever any flag is set, while the general tagger header
// appears only with suffix size or minimum assigns. With no flags there is a single line.
TEST_F(ParameterBlock, LinesFollowTheFlags) {
    AlgorithmicParameters none{};
    AlgorithmicParameters k_and_order{};
    k_and_order.K_is_set = true;
    k_and_order.K = 1.5;
    k_and_order.contextTree_max_order_is_set = true;
    k_and_order.contextTree_max_order = 5;
    AlgorithmicParameters suffix_only{};
    suffix_only.word_suffix_size_is_set = true;
    suffix_only.word_suffix_size = 0.6;
    // All flags are true, and the values are given in the order the expected text lists them.
    AlgorithmicParameters all{true, true, true, true, true, 0.5, 1, 4, 0.4, 3};
    struct Case {
        AlgorithmicParameters params;
        const char* expected;
    } cases[] = {
        {none, "[No Algorithmic Parameter Specified]\n"},
        {k_and_order,
         "[Algorithmic Parameters]\nContext Tree parameters:\n\tK = 1.5\n\tMaximum order = 5\n"
         "[End Algorithmic Parameters]\n"},
        {suffix_only,
         "[Algorithmic Parameters]\nContext Tree parameters:\nGeneral tagger parameters:\n"
         "\tWord suffix size = 0.6 * |word length|\n[End Algorithmic Parameters]\n"},
        {all,
         "[Algorithmic Parameters]\nContext Tree parameters:\n\tK = 0.5\n\tDensity = 1\n"
         "\tMaximum order = 4\nGeneral tagger parameters:\n"
         "\tWord suffix size = 0.4 * |word length|\n"
         "\tMinimum assigns for a tag to be opened = 3\n[End Algorithmic Parameters]\n"},
    };
    for (const auto& c : cases) {
        algoParam = c.params;
        // The block bypasses the console writer, so a quiet level does not hide it.
        vout.setLevel(VerboseOutput::QUIET);
        vout.setOutputPriority(VerboseOutput::LOW);
        EXPECT_EQ(Capture([] { algoParam.print(); }).out, c.expected);
    }
}

// A NaN quotient prints as nan, and progress writes a carriage return and a percent with no
// newline. At LOW priority under NORMAL level, both print nothing.
TEST(ConsoleOutput, QuotientsAndProgressGoThroughTheConsoleWriter) {
    GlobalsGuard guard;
    vout = VerboseOutput();
    Captured shown = Capture([] {
        WriteQuotient(0.25, 4);
        vout << " ";
        WriteQuotient(0.0 / 0.0, 0);
        WriteProgress(42);
    });
    vout.setOutputPriority(VerboseOutput::LOW);
    Captured hidden = Capture([] {
        WriteQuotient(1, 1);
        WriteProgress(7);
    });
    EXPECT_EQ(shown.out, "0.25 nan\r42%");
    EXPECT_EQ(hidden.out, "");
}

}  // namespace
