#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

const char* const kUsage =
    "usage: ostrel (-trn FILE [-tag FILE | -utag FILE]) | (-corpus FILE [-pcorpus NUMBER]) "
    "[OPTIONS]\n";
const char* const kTry = "Try `ostrel --help` for more information\n";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class Cli : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) { return RunOstrel(args, dir.path()); }
    ScratchDir dir;
};

TEST_F(Cli, NoArgumentPrintsUsageAndTry) {
    RunResult result = Run({});
    EXPECT_EQ(result.out, std::string(kUsage) + kTry);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 255);
}

TEST_F(Cli, HelpPrintsUsageAndHelpTextOnly) {
    const std::string help = ReadFile(SourceDir() + "/tests/data/help.txt");
    ASSERT_TRUE(StartsWith(help, kUsage));
    for (const auto& args : {std::vector<std::string>{"--help"},
                             std::vector<std::string>{"-trn", "a", "-q", "--help"}}) {
        RunResult result = Run(args);
        EXPECT_EQ(result.out, help);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 255);
    }
}

TEST_F(Cli, OptionErrorsEndTheRun) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--helpme"}, "ostrel: option not recognized `--helpme'"},
        {{"--"}, "ostrel: option not recognized `--'"},
        {{"-x"}, "ostrel: invalid option -- x"},
        {{"-qv"}, "ostrel: invalid option -- qv"},
        {{"-"}, "ostrel: invalid option -- "},
        {{"-trn", "a", "-x", "-v"}, "ostrel: invalid option -- x"},
        {{"-trn"}, "ostrel: option requires an argument -- trn"},
        {{"-q", "-tag", "t", "-suffix"}, "ostrel: option requires an argument -- suffix"},
        {{"-delim", ""}, "ostrel: invalid value for -delim: the delimiter must not be empty"},
        {{"-order", "0"}, "ostrel: invalid value for -order: the maximum order must be at least 1"},
        {{"-order", "abc"},
         "ostrel: invalid value for -order: the maximum order must be at least 1"},
    };
    for (const auto& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.out, c.message + std::string("\n") + kTry) << c.args[0];
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 255);
    }
}

TEST_F(Cli, OptionsReachTheParameterBlock) {
    struct Case {
        std::vector<std::string> args;
        const char* start;  // what standard output begins with
    } cases[] = {
        {{"file.txt"}, "[Starting Ostrel]\n[No Algorithmic Parameter Specified]\n"},
        // The value of -trn is taken whole, even when it looks like an option.
        {{"-trn", "-q"}, "[Starting Ostrel]\n[No Algorithmic Parameter Specified]\n"},
        {{"-scorpus"}, "[Starting Ostrel]\n[No Algorithmic Parameter Specified]\n"},
        {{"-K", "1.5", "-order", "5"},
         "[Starting Ostrel]\n[Algorithmic Parameters]\nContext Tree parameters:\n\tK = 1.5\n"
         "\tMaximum order = 5\n[End Algorithmic Parameters]\n"},
        {{"-K", "abc", "-density", "2.9", "-opentag", "5", "-suffix", "0.4", "-K", "2"},
         "[Starting Ostrel]\n[Algorithmic Parameters]\nContext Tree parameters:\n\tK = 2\n"
         "\tDensity = 2\nGeneral tagger parameters:\n\tWord suffix size = 0.4 * |word length|\n"
         "\tMinimum assigns for a tag to be opened = 5\n[End Algorithmic Parameters]\n"},
        {{"-K", "abc"},
         "[Starting Ostrel]\n[Algorithmic Parameters]\nContext Tree parameters:\n\tK = 0\n"
         "[End Algorithmic Parameters]\n"},
        {{"-q", "-v", "-delim", "__"}, "[Starting Ostrel]\n[No Algorithmic Parameter Specified]\n"},
    };
    for (const auto& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_TRUE(StartsWith(result.out, c.start)) << c.args[0] << "\n" << result.out;
    }
}

TEST_F(Cli, QuietLeavesOutBannerAndParameterBlock) {
    for (const auto& args :
         {std::vector<std::string>{"-q", "-K", "1"}, std::vector<std::string>{"-scorpus", "-q"},
          std::vector<std::string>{"-v", "-q"}}) {
        RunResult result = Run(args);
        EXPECT_EQ(result.out.find("[Starting Ostrel]"), std::string::npos) << args[0];
        EXPECT_EQ(result.out.find("Algorithmic Param"), std::string::npos) << args[0];
    }
}

// The whole-run cases begin with the banner and the parameter block of their options.
TEST_F(Cli, GoldenRunsStartWithTheirParameterBlock) {
    for (const char* folder : {"default", "tuned", "loaded", "extend", "untagged"}) {
        const std::string golden = SourceDir() + "/tests/data/golden/" + folder + "/";
        std::istringstream cmd(ReadFile(golden + "cmd"));
        std::vector<std::string> args;
        for (std::string arg; cmd >> arg;) args.push_back(arg);
        args.erase(args.begin());  // the program's name
        const std::string expected = ReadFile(golden + "stdout");
        size_t end = 0;
        for (const std::string last :
             {"[End Algorithmic Parameters]\n", "[No Algorithmic Parameter Specified]\n"}) {
            size_t at = expected.find(last);
            if (at != std::string::npos) end = at + last.size();
        }
        EXPECT_TRUE(StartsWith(Run(args).out, expected.substr(0, end))) << folder;
    }
}

}  // namespace
