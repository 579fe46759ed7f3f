#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "functions.h"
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
        {{"-suffix", "1.5"},
         "ostrel: invalid value for -suffix: the suffix share must be in [0,1]"},
        {{"-suffix", "nan"},
         "ostrel: invalid value for -suffix: the suffix share must be in [0,1]"},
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
        // The bounds of the suffix share are shares too.
        {{"-suffix", "0"},
         "[Starting Ostrel]\n[Algorithmic Parameters]\nContext Tree parameters:\n"
         "General tagger parameters:\n\tWord suffix size = 0 * |word length|\n"},
        {{"-suffix", "1"},
         "[Starting Ostrel]\n[Algorithmic Parameters]\nContext Tree parameters:\n"
         "General tagger parameters:\n\tWord suffix size = 1 * |word length|\n"},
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

// What a whole run prints with its wall-clock figures written as T.
std::string Masked(const std::string& out) {
    std::string text = std::regex_replace(out, std::regex("in [0-9.e+-]+s\\]"), "in Ts]");
    text = std::regex_replace(text, std::regex("in [0-9.e+-]+ seconds\\.\\]"), "in T seconds.]");
    return std::regex_replace(text, std::regex("execution: [0-9.e+-]+ seconds"),
                              "execution: T seconds");
}

std::vector<std::string> ArgsOf(const std::string& cmd_file) {
    std::istringstream cmd(ReadFile(cmd_file));
    std::vector<std::string> args;
    for (std::string arg; cmd >> arg;) args.push_back(arg);
    args.erase(args.begin());  // the program's name
    return args;
}

// Every expected whole run: standard output and error, exit status and every file written.
TEST_F(Cli, GoldenRunsMatchByteForByte) {
    namespace fs = std::filesystem;
    const std::string golden = SourceDir() + "/tests/data/golden/";
    for (const char* folder : {"default", "tuned", "loaded", "extend", "untagged"}) {
        ScratchDir root;
        const std::string run_dir = root.file("case");
        fs::create_directory(run_dir);
        for (const char* corpus : {"train.txt", "test.txt", "test-words.txt", "more.txt"})
            fs::copy_file(golden + corpus, run_dir + "/" + corpus);
        for (const char* model : {"loaded.data", "extend.data", "untagged.data"})
            fs::copy_file(golden + model, root.file(model));
        RunResult result = RunOstrel(ArgsOf(golden + folder + "/cmd"), run_dir);
        const std::string expected = golden + folder + "/";
        EXPECT_EQ(Masked(result.out), ReadFile(expected + "stdout")) << folder;
        EXPECT_EQ(result.err, ReadFile(expected + "stderr")) << folder;
        EXPECT_EQ(std::to_string(result.status) + "\n", ReadFile(expected + "rc")) << folder;
        for (const auto& entry : fs::directory_iterator(expected)) {
            const std::string name = entry.path().filename().string();
            if (name == "cmd" || name == "stdout" || name == "stderr" || name == "rc") continue;
            ASSERT_TRUE(FileExists(run_dir + "/" + name)) << folder << "/" << name;
            EXPECT_EQ(ReadFile(run_dir + "/" + name), ReadFile(entry.path().string()))
                << folder << "/" << name;
        }
    }
}

// Every model file that once broke a reader, replayed through the binary: each ends the run
// with its message alone on standard error and the status -1, so a sanitizer report (which
// aborts the run) cannot pass for it. The files are in tests/data/faults; "text.txt" is a tiny
// tagged text.
TEST_F(Cli, FaultyModelFilesEndTheRunWithTheirMessage) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(SourceDir() + "/tests/data/faults"))
        fs::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    WriteFile(dir.file("text.txt"), "The/DT cat/NN runs/VBZ ./.\n");
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-l", "word-value-overflow.data", "-tag", "text.txt"},
         "Error: 'word-value-overflow.data': invalid file format\n"},
        {{"-l", "word-value-inf.data", "-tag", "text.txt"},
         "Error: 'word-value-inf.data': invalid file format\n"},
        {{"-l", "word-value-nan.data", "-tag", "text.txt"},
         "Error: 'word-value-nan.data': invalid file format\n"},
        {{"-l", "word-value-hex.data", "-tag", "text.txt"},
         "Error: 'word-value-hex.data': invalid file format\n"},
        {{"-l", "words-size-past-int.data", "-tag", "text.txt"},
         "Error: 'words-size-past-int.data': invalid file format\n"},
        {{"-lc", "tag-count-fraction.data", "-tag", "text.txt"},
         "Error: 'tag-count-fraction.data': invalid file format\n"},
        {{"-l", "empty.data", "-tag", "text.txt"}, "Error: 'empty.data': invalid file format\n"},
        {{"-l", "whitespace-only.data", "-tag", "text.txt"},
         "Error: 'whitespace-only.data': invalid file format\n"},
        {{"-l", "/dev/null", "-tag", "text.txt"}, "Error: '/dev/null': invalid file format\n"},
        {{"-lc", "empty.data", "-trn", "text.txt"}, "Error: 'empty.data': invalid file format\n"},
        {{"-l", "cut-before-first-key.data", "-tag", "text.txt"},
         "Error: 'cut-before-first-key.data': invalid file format\n"},
        {{"-l", "cut-in-context-tree.data", "-tag", "text.txt"},
         "ERROR[1]: context tree file on line 4: invalid line format\n"
         "Error: loading probabilities from file cut-in-context-tree.data: invalid file format\n"},
        {{"-l", "counted-model.data", "-tag", "text.txt"},
         "Error: 'counted-model.data' holds a counted model, not a trained one\n"},
        {{"-lc", "trained-model.data", "-trn", "text.txt"},
         "Error: 'trained-model.data' holds a trained model, not a counted one\n"},
        {{"-lc", "cut-counted-model.data", "-trn", "text.txt"},
         "Error: 'cut-counted-model.data': invalid file format\n"},
        {{"-lc", "tag-count-past-int.data", "-trn", "text.txt"},
         "Error: 'tag-count-past-int.data': invalid file format\n"},
        {{"-l", "tree-value-nan.data", "-tag", "text.txt"},
         "ERROR[6]: context tree file on line 2: invalid line format\n"
         "Error: 'tree-value-nan.data': invalid file format\n"},
        {{"-l", "tree-probability-above-one.data", "-tag", "text.txt"},
         "Error: 'tree-probability-above-one.data': invalid file format\n"},
        {{"-l", "tag-not-counted.data", "-tag", "text.txt"},
         "Error: 'tag-not-counted.data': invalid file format\n"},
        {{"-l", "words-size-negative.data", "-tag", "text.txt"},
         "Error: 'words-size-negative.data': invalid file format\n"},
        {{"-lc", "counted-tree-count-negative.data", "-trn", "text.txt"},
         "ERROR[1]: context tree file on line 3: invalid line format\n"
         "Error: 'counted-tree-count-negative.data': invalid file format\n"},
        {{"-lc", "counted-tag-not-counted.data", "-trn", "text.txt"},
         "Error: 'counted-tag-not-counted.data': invalid file format\n"},
        {{"-l", "tree-sprout-not-a-number.data", "-tag", "text.txt"},
         "ERROR[6]: context tree file on line 2: invalid line format\n"
         "Error: 'tree-sprout-not-a-number.data': invalid file format\n"},
        {{"-l", "tree-count-empty.data", "-tag", "text.txt"},
         "ERROR[1]: context tree file on line 3: invalid line format\n"
         "Error: 'tree-count-empty.data': invalid file format\n"},
        {{"-l", "tree-depth-exponent.data", "-tag", "text.txt"},
         "ERROR[3]: context tree file on line 4: invalid line format\n"
         "Error: loading probabilities from file tree-depth-exponent.data: invalid file format\n"},
        {{"-l", "tree-children-not-a-number.data", "-tag", "text.txt"},
         "ERROR[4]: context tree file on line 1: invalid line format\n"
         "Error: 'tree-children-not-a-number.data': invalid file format\n"},
        {{"-l", "tree-final-flag-exponent.data", "-tag", "text.txt"},
         "ERROR[1]: context tree file on line 1: invalid line format\n"
         "Error: 'tree-final-flag-exponent.data': invalid file format\n"},
        {{"-l", "affix-count-hex.data", "-tag", "text.txt"},
         "ERROR[1]: affix tree file on line 2: invalid line format\n"
         "Error: 'affix-count-hex.data': invalid file format\n"},
        {{"-lc", "counted-affix-sprout-not-a-number.data", "-trn", "text.txt"},
         "ERROR[6]: affix tree file on line 2: invalid line format\n"
         "Error: 'counted-affix-sprout-not-a-number.data': invalid file format\n"},
        {{"-lc", "counted-affix-sprout-above-count.data", "-trn", "text.txt"},
         "Error: 'counted-affix-sprout-above-count.data': invalid file format\n"},
        {{"-lc", "counted-tree-count-below-sprouts.data", "-s", "m.data"},
         "Error: 'counted-tree-count-below-sprouts.data': invalid file format\n"},
        {{"-lc", "count-overflow.data", "-trn", "text.txt"},
         "Error: counting this corpus would take the count of word 'the' with tag 'DT' past "
         "2147483647, the largest count a model can hold\n"},
    };
    for (const auto& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.err, c.err) << c.args[1];
        EXPECT_EQ(result.status, 255) << c.args[1];
        EXPECT_FALSE(FileExists(dir.file("text.txt.tagged"))) << c.args[1];
    }
    // The two models themselves read as the forms they hold.
    EXPECT_EQ(Run({"-l", "trained-model.data", "-tag", "text.txt"}).status, 1);
    EXPECT_EQ(Run({"-lc", "counted-model.data", "-tag", "text.txt"}).status, 1);
}

// A load takes no lock and waits for nobody: under the common wrapper that holds the lock of the
// file it guards, shared or exclusive, all along the run, the run loads and tags. A load that
// waited would be ended by the timeout, with its status 124.
TEST_F(Cli, ALoadWaitsForNoLockOnTheModel) {
    const std::string golden = SourceDir() + "/tests/data/golden/";
    WriteFile(dir.file("model.data"), ReadFile(golden + "loaded.data"));
    WriteFile(dir.file("test.txt"), ReadFile(golden + "test.txt"));
    if (RunShell("command -v flock && command -v timeout", dir.path()).status != 0)
        GTEST_SKIP() << "flock or timeout is missing";
    for (const char* lock : {"-s", "-x"}) {
        RunResult result = RunShell(std::string("timeout 60 flock ") + lock +
                                        " model.data \"$0\" -q -l model.data -tag test.txt",
                                    dir.path());
        EXPECT_EQ(result.status, 1) << lock;
        EXPECT_EQ(result.err, "") << lock;
        EXPECT_TRUE(FileExists(dir.file("test.txt.tagged"))) << lock;
        std::filesystem::remove(dir.file("test.txt.tagged"));
    }
}

// The run flow on the small golden corpora: where the model comes from, what is read, written
// and reported, and the exit status.
class RunFlow : public Cli {
  protected:
    void SetUp() override {
        const std::string golden = SourceDir() + "/tests/data/golden/";
        for (const char* name : {"train.txt", "test.txt", "test-words.txt", "more.txt"})
            WriteFile(dir.file(name), ReadFile(golden + name));
        loaded_model = ReadFile(golden + "loaded.data");
    }
    std::string File(const std::string& name) { return ReadFile(dir.file(name)); }
    bool Has(const std::string& name) { return FileExists(dir.file(name)); }

    // For runs as the other user (RunShell's `other_user`): "locked", a folder that takes no new
    // file, with "locked/m.data" holding `earlier`, which that user may write, and "staging", a
    // temporary folder that anyone may write. Empty when made; else why that user cannot run the
    // program here.
    std::string FolderClosedToTheOtherUser(const std::string& earlier) {
        chmod(dir.path().c_str(), 0777);
        std::string why;
        if (ProgramForOtherUser(dir.path(), why).empty()) return why;
        for (const char* folder : {"locked", "staging"})
            std::filesystem::create_directory(dir.file(folder));
        chmod(dir.file("staging").c_str(), 0777);
        WriteFile(dir.file("locked/m.data"), earlier);
        if (geteuid() == 0 && chown(dir.file("locked/m.data").c_str(), 65534, 65534) != 0)
            return "could not give the model to the user nobody";
        chmod(dir.file("locked").c_str(), 0555);
        return "";
    }

    std::string loaded_model;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first run of the README, on the sample corpus of examples/, which has no numerical tag:
// its unknown number must not be tagged with an empty name.
TEST_F(Cli, ExamplesRunGivesEveryWordATag) {
    namespace fs = std::filesystem;
    const std::string examples = dir.file("examples");
    fs::copy(SourceDir() + "/examples", examples);
    RunResult result = RunOstrel({"-trn", "train.txt", "-tag", "test.txt"}, examples);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // The warning may follow a progress figure on its line; its name ends it.
    EXPECT_FALSE(Contains(result.out, "Warning: Unknown Tag: \n")) << result.out;
    std::istringstream tagged(ReadFile(examples + "/test.txt.tagged"));
    size_t tokens = 0;
    for (std::string token; tagged >> token; ++tokens) {
        const size_t slash = token.rfind('/');
        EXPECT_TRUE(slash != std::string::npos && slash + 1 < token.size()) << token;
    }
    EXPECT_EQ(tokens, 91u);  // every word of test.txt
}

TEST_F(RunFlow, TrainingAloneTagsNothing) {
    RunResult result = Run({"-trn", "train.txt"});
    EXPECT_TRUE(Contains(result.out,
                         "[Tagging text]\n[Testing corpus not specified. Not tagging "
                         "anything.]\n"));
    EXPECT_FALSE(Contains(result.out, "Total time of execution: "));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Has("opened_tags.info") && Has("closed_tags.info"));
}

TEST_F(RunFlow, TaggingAloneUsesTheDefaultModel) {
    RunResult missing = Run({"-tag", "test.txt"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Error: could not open file 'trained.data' for reading\n");
    EXPECT_FALSE(Contains(missing.out, "[Reading tagged text"));
    EXPECT_FALSE(Has("test.txt.tagged"));

    WriteFile(dir.file("trained.data"), loaded_model);
    RunResult normal = Run({"-tag", "test.txt"});
    EXPECT_EQ(normal.status, 1);
    EXPECT_TRUE(Contains(normal.out, "[Loading Default Trained Markov Model]\n"));
    EXPECT_FALSE(Contains(normal.out, "[Tagging text]"));  // written at the low priority
    EXPECT_FALSE(Contains(normal.out, "[Building up the automaton]"));
    EXPECT_EQ(File("test.txt.tagged"),
              ReadFile(SourceDir() + "/tests/data/golden/loaded/test.txt.tagged"));
    RunResult verbose = Run({"-v", "-tag", "test.txt"});
    EXPECT_TRUE(Contains(verbose.out, "\tNumber of words: 0\n\tNumber of tags: 0\n"));
    EXPECT_TRUE(Contains(verbose.out, "[Tagging text]\n[Reading tagged text from 'test.txt']\n"));
}

TEST_F(RunFlow, SavedModelTagsKnownWordsAsTheTrainedOne) {
    // A model file holds everything that tagging known words needs.
    ASSERT_EQ(Run({"-trn", "train.txt", "-s", "model.data", "-tag", "train.txt"}).status, 1);
    std::string trained = File("train.txt.tagged");
    ASSERT_EQ(Run({"-l", "model.data", "-tag", "train.txt"}).status, 1);
    EXPECT_EQ(File("train.txt.tagged"), trained);
    // Saving a loaded model writes it back unchanged.
    ASSERT_EQ(Run({"-l", "model.data", "-s", "again.data"}).status, 1);
    EXPECT_TRUE(File("again.data") == File("model.data"));
}

TEST_F(RunFlow, CountedModelExtendedByMoreCorpusEqualsTrainingOnBoth) {
    ASSERT_EQ(Run({"-trn", "train.txt", "-sc", "first.data"}).status, 1);
    ASSERT_EQ(Run({"-lc", "first.data", "-trn", "more.txt", "-sc", "sum.data"}).status, 1);
    WriteFile(dir.file("both.txt"), File("train.txt") + File("more.txt"));
    ASSERT_EQ(Run({"-trn", "both.txt", "-sc", "both.data"}).status, 1);
    // Every counting adds the ten digits to the word endings once more, so only the affix
    // section tells the two apart.
    auto without_affixes = [](const std::string& model) {
        size_t from = model.find("AFFIX_TREE=\n"), to = model.find("\nTREE=\n");
        return model.substr(0, from) + model.substr(to + 1);
    };
    EXPECT_TRUE(without_affixes(File("sum.data")) == without_affixes(File("both.data")));
    // A counted model alone is trained without any corpus.
    RunResult alone = Run({"-lc", "both.data", "-s", "alone.data"});
    EXPECT_EQ(alone.status, 1);
    ASSERT_EQ(Run({"-trn", "both.txt", "-s", "direct.data"}).status, 1);
    EXPECT_TRUE(File("alone.data") == File("direct.data"));
}

TEST_F(RunFlow, UntaggedTextIsTaggedWithoutEvaluation) {
    RunResult result = Run({"-trn", "train.txt", "-utag", "test-words.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Has("test-words.txt.tagged"));
    EXPECT_FALSE(Has("errors.info"));
    EXPECT_FALSE(Contains(result.out, "Model tags: "));
    EXPECT_FALSE(Contains(result.out, "[Accuracy: "));
    EXPECT_TRUE(Contains(result.out, "Total time of execution: "));
}

TEST_F(RunFlow, FilesThatCannotBeReadEndTheRun) {
    WriteFile(dir.file("bad.data"), "TAG_COUNTER=\nx:1:2\n");
    WriteFile(dir.file("trained.data"), ReadFile(SourceDir() + "/tests/data/golden/extend.data"));
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-trn", "none.txt", "-tag", "test.txt"},
         "Error: could not open file 'none.txt' for reading\n"},
        {{"-corpus", "none.txt"}, "Error: could not open file 'none.txt' for reading\n"},
        {{"-trn", "train.txt", "-tag", "none.txt"},
         "Error: could not open file 'none.txt' for reading\n"},
        {{"-trn", "train.txt", "-utag", "none.txt"},
         "Error: could not open file 'none.txt' for reading\n"},
        {{"-l", "none.data", "-tag", "test.txt"},
         "Error: could not open file 'none.data' for reading\n"},
        {{"-l", "bad.data", "-tag", "test.txt"}, "Error: 'bad.data': invalid file format\n"},
        {{"-lc", "bad.data", "-trn", "train.txt"}, "Error: 'bad.data': invalid file format\n"},
        // The default model must be a trained one.
        {{"-tag", "test.txt"}, "Error: 'trained.data' holds a counted model, not a trained one\n"},
        {{"-l", "folder", "-tag", "test.txt"}, "Error: could not open file 'folder' for reading\n"},
        {{"-trn", "folder"}, "Error: could not open file 'folder' for reading\n"},
        // Opens, then fails to read (its first page is never mapped): no empty corpus, text or
        // model is taken for it.
        {{"-trn", "/proc/self/mem"}, "Error: could not open file '/proc/self/mem' for reading\n"},
        {{"-trn", "train.txt", "-tag", "/proc/self/mem"},
         "Error: could not open file '/proc/self/mem' for reading\n"},
        {{"-l", "/proc/self/mem", "-tag", "test.txt"},
         "Error: could not open file '/proc/self/mem' for reading\n"},
    };
    for (const Case& c : cases) {
        RunResult result = Run(c.args);
        EXPECT_EQ(result.status, 255) << c.args[1];
        EXPECT_EQ(result.err, c.err) << c.args[1];
        EXPECT_FALSE(Contains(result.out, "Total time of execution: ")) << c.args[1];
    }
}

// A model reads the same from a pipe, a FIFO and a process substitution as from its file, also
// when the marker between the two tree sections lies across a block of the pipe.
TEST_F(RunFlow, ModelsReadFromPipesAsFromFiles) {
    const size_t marker = loaded_model.find("\nTREE=\n") + 1;
    const std::string padded = std::string((1 << 16) - 2 - marker, '\n') + loaded_model;
    for (const std::string& model : {loaded_model, padded}) {
        WriteFile(dir.file("model.data"), model);
        RunResult from_file = Run({"-l", "model.data", "-tag", "test.txt"});
        ASSERT_EQ(from_file.status, 1);
        const std::string tagged = File("test.txt.tagged");
        const char* const commands[] = {
            "cat model.data | \"$0\" -l /dev/stdin -tag test.txt",
            "\"$0\" -l <(cat model.data) -tag test.txt",
            // Opening the FIFO once more at the end frees a writer that nothing read from.
            "rm -f fifo && mkfifo fifo && { cat model.data > fifo & } && "
            "\"$0\" -l fifo -tag test.txt; status=$?; exec 3<>fifo; exit $status",
        };
        for (const char* command : commands) {
            std::filesystem::remove(dir.file("test.txt.tagged"));
            RunResult piped = RunShell(command, dir.path());
            EXPECT_EQ(piped.status, 1) << command;
            EXPECT_EQ(piped.err, "") << command;
            EXPECT_EQ(Masked(piped.out), Masked(from_file.out)) << command;
            EXPECT_TRUE(File("test.txt.tagged") == tagged) << command;
        }
    }
}

TEST_F(RunFlow, FileThatCannotBeWrittenFailsTheRunAfterItsEnd) {
    std::filesystem::create_directory(dir.file("test.txt.tagged"));  // blocks the output file
    const std::vector<std::string> args[] = {
        {"-trn", "train.txt", "-s", "no/such/dir/m.data", "-tag", "test.txt"},
        {"-trn", "train.txt", "-sc", "no/such/dir/c.data", "-tag", "test.txt"},
        {"-corpus", "train.txt", "-scorpus", "no/such/dir/split", "-tag", "test.txt"},
        {"-trn", "train.txt", "-tag", "test.txt"},
    };
    for (const auto& a : args) {
        RunResult result = Run(a);
        EXPECT_EQ(result.status, 255) << a[3];
        EXPECT_TRUE(Contains(result.err, "for writing")) << a[3];
        EXPECT_TRUE(Contains(result.out, "[Accuracy: ")) << a[3];
        EXPECT_TRUE(Contains(result.out, "Total time of execution: ")) << a[3];
    }
    // Also when the run has nothing to tag after the save.
    RunResult saved_only = Run({"-trn", "train.txt", "-s", "no/such/dir/m.data"});
    EXPECT_EQ(saved_only.status, 255);
    EXPECT_EQ(saved_only.err, "Error: could not open file 'no/such/dir/m.data' for writing\n");
}

// The trained model written to standard output goes where the shell sent it, appended to a log
// after its earlier lines, and holds the model alone: the run's own last line goes to standard
// error.
TEST_F(RunFlow, ModelSavedToStandardOutputKeepsWhatTheShellOpened) {
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "m.data"}).status, 1);
    WriteFile(dir.file("log.txt"), "earlier line\n");
    RunResult appended = RunShell("\"$0\" -q -trn train.txt -s /dev/stdout >> log.txt", dir.path());
    EXPECT_EQ(appended.status, 1);
    EXPECT_EQ(appended.err, "[Testing corpus not specified. Not tagging anything.]\n");
    EXPECT_TRUE(File("log.txt") == "earlier line\n" + File("m.data"));
    // Through ">" the shell has emptied it first.
    RunResult replaced = RunShell("\"$0\" -q -trn train.txt -s /dev/stdout > log.txt", dir.path());
    EXPECT_EQ(replaced.status, 1);
    EXPECT_TRUE(File("log.txt") == File("m.data"));
}

// A model written through standard output is the model alone, whatever the run prints and
// however the shell took standard output: everything the run would print there goes to standard
// error, as the same run prints it on standard output when it saves to a file.
TEST_F(RunFlow, AModelWrittenThroughStandardOutputHoldsTheModelAlone) {
    struct Case {
        const char* options;  // besides the model to save
        const char* option;   // the model's option
        const char* output;   // how the shell takes standard output
    } cases[] = {
        {"-q -trn train.txt", "-s", "> out"},  {"-trn train.txt", "-s", "| cat > out"},
        {"-v -trn train.txt", "-s", "> out"},  {"-trn train.txt -tag test.txt", "-s", "> out"},
        {"-v -trn train.txt", "-sc", "> out"},
    };
    for (const Case& c : cases) {
        const std::string options = c.options + std::string(" ") + c.option + " ";
        RunResult to_file = RunShell("\"$0\" " + options + "m.data", dir.path());
        ASSERT_EQ(to_file.status, 1) << options;
        const std::string model = File("m.data");
        for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            std::filesystem::remove(dir.file("out"));
            RunResult through =
                RunShell("set -o pipefail; \"$0\" " + options + name + " " + c.output, dir.path());
            EXPECT_EQ(through.status, 1) << options << name;
            EXPECT_EQ(through.out, "") << options << name;
            EXPECT_EQ(Masked(through.err), Masked(to_file.out)) << options << name;
            EXPECT_TRUE(File("out") == model) << options << name;
        }
    }
    // Compressed on its way and read back.
    RunResult packed =
        RunShell("set -o pipefail; \"$0\" -trn train.txt -s /dev/stdout | gzip > m.gz", dir.path());
    EXPECT_EQ(packed.status, 1);
    RunResult loads = RunShell("\"$0\" -q -l <(zcat m.gz) -tag test.txt", dir.path());
    EXPECT_EQ(loads.status, 1);
    EXPECT_EQ(loads.err, "");
}

// Every kind of file that a run writes may lead to standard output, and the run's own lines
// then go to standard error; a name that the run does not write (errors.info after -utag, -sc
// after -l) leaves them on standard output.
TEST_F(RunFlow, AnyFileThatTheRunWritesMayGoThroughStandardOutput) {
    WriteFile(dir.file("loaded.data"), loaded_model);
    const struct {
        const char* options;
        const char* file;
        bool written;
    } cases[] = {
        {"-trn train.txt -tag test.txt", "test.txt.tagged", true},
        {"-trn train.txt -tag test.txt", "errors.info", true},
        {"-trn train.txt", "closed_tags.info", true},
        {"-corpus train.txt -pcorpus 1 -scorpus parts", "parts.training", true},
        {"-corpus train.txt -pcorpus 1", "train.txt.test.tagged", true},
        {"-trn train.txt -utag test-words.txt", "errors.info", false},
        {"-l loaded.data -trn train.txt -sc c.data", "c.data", false},
    };
    for (const auto& c : cases) {
        const std::string run = std::string("\"$0\" ") + c.options;
        std::filesystem::remove(dir.file(c.file));
        RunResult to_file = RunShell(run, dir.path());
        ASSERT_EQ(to_file.status, 1) << c.options;
        ASSERT_EQ(to_file.err, "") << c.options;
        const std::string text = File(c.file);
        std::filesystem::remove(dir.file(c.file));
        ASSERT_EQ(symlink("/dev/stdout", dir.file(c.file).c_str()), 0);
        RunResult through = RunShell(run, dir.path());
        EXPECT_EQ(through.status, 1) << c.options << " " << c.file;
        if (c.written) {
            EXPECT_TRUE(through.out == text) << c.options << " " << c.file;
            EXPECT_EQ(Masked(through.err), Masked(to_file.out)) << c.options << " " << c.file;
        } else {
            EXPECT_EQ(Masked(through.out), Masked(to_file.out)) << c.options << " " << c.file;
            EXPECT_EQ(through.err, "") << c.options << " " << c.file;
        }
        std::filesystem::remove(dir.file(c.file));
    }
}

TEST_F(RunFlow, CountsPastTheRangeOfIntEndTheRunWithoutSaving) {
    WriteFile(dir.file("counted.data"),
              ReadFile(SourceDir() + "/tests/data/faults/count-overflow.data"));
    WriteFile(dir.file("more.data"), "keep");
    RunResult result = Run({"-lc", "counted.data", "-trn", "more.txt", "-sc", "more.data", "-s",
                            "trained.data", "-tag", "test.txt"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err,
              "Error: counting this corpus would take the count of word 'the' with tag 'DT' past "
              "2147483647, the largest count a model can hold\n");
    EXPECT_FALSE(Contains(result.out, "[Tagging text]"));
    EXPECT_EQ(File("more.data"), "keep");
    EXPECT_FALSE(Has("trained.data"));
}

// A history as long as the sentence, over a sentence whose second half repeats the first, keeps
// a number of context tree nodes that grows with the square of its length; with two tags, the
// subtree of either first-level node holds about half of them.
TEST_F(RunFlow, RunningOutOfMemoryEndsTheRunWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // Needs some 280 MB: the run is given 150 MB.
    const char* const tags[] = {"NN", "VB"};
    std::mt19937 draw(2);
    std::vector<std::string> half;
    for (int i = 0; i < 3000; ++i) half.push_back(tags[draw() % 2]);
    std::string sentence;
    for (int i = 0; i < 6000; ++i)
        sentence += "w" + std::to_string(i % 500) + "/" + half[i % 3000] + " ";
    WriteFile(dir.file("long.txt"), sentence + "./.\n");
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-sc", "counted.data"}).status, 1);
    // Training on top of a counted model names training too, not the reading before it.
    const std::vector<std::string> extended[] = {
        {"-q", "-order", "1000000", "-trn", "long.txt", "-s", "m.data"},
        {"-q", "-order", "1000000", "-lc", "counted.data", "-trn", "long.txt", "-s", "m.data"},
    };
    for (const auto& args : extended) {
        RunResult result = RunOstrel(args, dir.path(), size_t(150) << 20);
        EXPECT_EQ(result.status, 255) << args[3];
        EXPECT_EQ(result.err, "Error: out of memory while training the model\n") << args[3];
        EXPECT_FALSE(Has("m.data")) << args[3];
    }
#endif
}

// Nothing reads the tag class files back, so a failure to write them is reported and no more.
TEST_F(RunFlow, TagClassFileThatCannotBeWrittenLeavesTheExitStatus) {
    ASSERT_EQ(symlink("/dev/full", dir.file("opened_tags.info").c_str()), 0);
    RunResult result = Run({"-trn", "train.txt", "-tag", "test.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: could not write to file 'opened_tags.info': No space left on device\n");
    EXPECT_TRUE(Has("closed_tags.info") && Has("test.txt.tagged"));
}

TEST_F(RunFlow, QuietShowsOnlyTheImportantLines) {
    RunResult result = Run({"-q", "-trn", "train.txt", "-tag", "test.txt"});
    EXPECT_EQ(result.status, 1);
    for (const char* hidden : {"[Starting Ostrel]", "[No Algorithmic", "[Building", "[Tagging",
                               "[Counting", "[Algorithm of Viterbi"})
        EXPECT_FALSE(Contains(result.out, hidden)) << hidden;
    EXPECT_TRUE(Contains(result.out, "[Stats of tagging]\n"));  // the report is always shown
    EXPECT_TRUE(Contains(result.out, "[Accuracy: "));
    EXPECT_TRUE(Contains(result.out, "Total time of execution: "));
    EXPECT_EQ(Run({"-q", "-trn", "train.txt"}).out,
              "[Testing corpus not specified. Not tagging anything.]\n");
}

TEST_F(RunFlow, CorpusSplitTagsItsTestPart) {
    // The file named with -tag is not read; its name only names the output.
    RunResult result = Run({"-corpus", "train.txt", "-tag", "absent.txt", "-scorpus", "part"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.out,
                         "[Reading corpus from 'train.txt']\n[Randomly selecting 75% "
                         "of the corpus for training, and the remaining for testing]\n"
                         "\tNumber of words/tags for training: "));
    EXPECT_TRUE(Has("absent.txt.tagged") && Has("part.training") && Has("part.testing"));
    EXPECT_TRUE(Has("errors.info"));
    // The two parts hold every sentence of the corpus once (its last words are closed).
    std::istringstream corpus(File("train.txt")),
        parts(File("part.training") + File("part.testing"));
    std::multiset<std::string> expected, got;
    for (std::string t; corpus >> t;) {
        // The split files carry the internal tag names.
        std::vector<std::string> tag{t.substr(t.rfind('/') + 1)};
        ChangeConflictingTags(tag);
        expected.insert(t.substr(0, t.rfind('/') + 1) + tag[0]);
    }
    for (std::string t; parts >> t;) got.insert(t);
    EXPECT_EQ(got, expected);
    // Without -tag the output is named after the corpus; -utag skips the evaluation.
    EXPECT_EQ(Run({"-corpus", "train.txt"}).status, 1);
    EXPECT_TRUE(Has("train.txt.test.tagged"));
    std::filesystem::remove(dir.file("errors.info"));
    RunResult untagged = Run({"-corpus", "train.txt", "-utag", "absent.txt"});
    EXPECT_FALSE(Contains(untagged.out, "[Accuracy: "));
    EXPECT_FALSE(Has("errors.info"));
}

TEST_F(RunFlow, CorpusShareAtAndBeyondItsBounds) {
    // Nothing for training: a model of no tag would give every word the empty tag, so the run
    // ends before it trains, saves or tags.
    RunResult none = Run({"-corpus", "train.txt", "-pcorpus", "0", "-s", "m.data"});
    EXPECT_EQ(none.status, 255);
    EXPECT_TRUE(Contains(none.out, "\tNumber of words/tags for training: 0\n"));
    EXPECT_EQ(none.err, "Error: no sentence to train on in 'train.txt'\n");
    EXPECT_FALSE(Contains(none.out, "[Building up the automaton]"));
    EXPECT_FALSE(Has("train.txt.test.tagged") || Has("m.data") || Has("opened_tags.info"));
    // Everything for training: a share of 1 keeps every sentence, whatever its draw.
    RunResult whole = Run({"-corpus", "train.txt", "-pcorpus", "1", "-scorpus", "whole"});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(File("whole.testing"), "");
    EXPECT_EQ(File("train.txt.test.tagged"), "");
    // A share outside [0, 1] splits nothing: all for training, nothing to tag.
    RunResult all = Run({"-v", "-corpus", "train.txt", "-pcorpus", "1.5", "-scorpus"});
    EXPECT_EQ(all.status, 1);
    EXPECT_FALSE(Contains(all.out, "[Randomly selecting"));
    EXPECT_TRUE(Contains(all.out, "Number of words: 0\n"));
    EXPECT_EQ(File("train.txt.test.tagged"), "");
    EXPECT_FALSE(Has("train.txt.training"));
}

// The number that follows `key` on its own line in a model file; -1 when the key is missing.
int SizeIn(const std::string& model, const std::string& key) {
    const size_t at = model.find("\n" + key + "\n");
    return at == std::string::npos ? -1 : std::atoi(model.c_str() + at + key.size() + 2);
}

// The draws are seeded from the clock: the shares 0 and 1 decide the sentences whatever the draws,
// and of a share in between only what the draws cannot change is checked, against the counted
// model built from the sentences kept.
TEST_F(RunFlow, TrainingShareKeepsWholeSentences) {
    // No sentence left: nothing is counted or saved.
    RunResult none = Run({"-trn", "train.txt", "-ptrn", "0", "-sc", "none.data"});
    EXPECT_EQ(none.status, 255);
    EXPECT_TRUE(Contains(none.out,
                         "[Reading training corpus from 'train.txt']\n"
                         "[Randomly selecting 0% of the training corpus]\n"
                         "\tNumber of words/tags for training: 0\n"))
        << none.out;
    EXPECT_EQ(none.err, "Error: no sentence to train on in 'train.txt'\n");
    EXPECT_FALSE(Has("none.data"));

    // A share of 1 keeps every sentence.
    RunResult all = Run({"-trn", "train.txt", "-ptrn", "1", "-sc", "all.data"});
    ASSERT_EQ(Run({"-trn", "train.txt", "-sc", "plain.data"}).status, 1);
    EXPECT_TRUE(Contains(all.out, "[Randomly selecting 100% of the training corpus]\n")) << all.out;
    EXPECT_TRUE(File("all.data") == File("plain.data"));

    // Half: some of the 60 sentences stay, and the count is that of the words trained on.
    RunResult half = Run({"-trn", "train.txt", "-ptrn", "0.5", "-sc", "half.data"});
    const std::string counted = "\tNumber of words/tags for training: ";
    const size_t at = half.out.find("[Randomly selecting 50% of the training corpus]\n" + counted);
    ASSERT_NE(at, std::string::npos) << half.out;
    const int words = std::atoi(half.out.c_str() + half.out.find(counted, at) + counted.size());
    EXPECT_EQ(SizeIn(File("half.data"), "INPUT_WORDS_SIZE="), words);
    const int sentences = SizeIn(File("half.data"), "INPUT_SENTENCES_SIZE=");
    EXPECT_GT(sentences, 0);
    EXPECT_LT(sentences, 60);

    // A share outside [0, 1] selects nothing: no message, and the model of the whole corpus.
    for (const char* share : {"1.5", "-0.5", "nan"}) {
        RunResult result = Run({"-trn", "train.txt", "-ptrn", share, "-sc", "out.data"});
        EXPECT_EQ(result.status, 1) << share;
        EXPECT_FALSE(Contains(result.out, "[Randomly selecting")) << share;
        EXPECT_FALSE(Contains(result.out, counted)) << share;
        EXPECT_TRUE(File("out.data") == File("plain.data")) << share;
    }
}

TEST_F(RunFlow, LoadedModelIgnoresTheTrainingSources) {
    WriteFile(dir.file("model.data"), loaded_model);
    RunResult result = Run({"-l", "model.data", "-trn", "none.txt", "-lc", "none.data", "-ptrn",
                            "0.5", "-sc", "counts.data", "-tag", "test.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(Has("counts.data"));
    EXPECT_FALSE(Contains(result.out, "[Building up the automaton]"));
    // With -corpus the corpus is not read either: an empty split and nothing to tag.
    RunResult split = Run({"-l", "model.data", "-corpus", "none.txt", "-scorpus"});
    EXPECT_EQ(split.status, 1);
    EXPECT_TRUE(Contains(split.out, "\tNumber of words/tags for training: 0\n"));
    EXPECT_EQ(File("none.txt.training"), "");
    EXPECT_EQ(File("none.txt.testing"), "");
    EXPECT_EQ(File("none.txt.test.tagged"), "");
}

TEST_F(RunFlow, SplitFilesNeedACorpus) {
    EXPECT_EQ(Run({"-trn", "train.txt", "-scorpus", "-tag", "test.txt"}).status, 1);
    EXPECT_FALSE(Has("train.txt.training") || Has(".training"));
}

// Saving is all or nothing: a run that cannot write a file whole leaves the earlier file.

// Every file of a folder with its text, hidden ones included.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

// A file system of its own, small enough to fill, mounted where the system allows it (as root).
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& folder, const char* options = "size=256k")
        : m_folder(folder) {
        std::filesystem::create_directory(folder);
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
        if (!m_mounted) m_why = std::strerror(errno);
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

    // Grows one file until the disk takes no more. Only the small disk itself is filled, and
    // never by more than its size.
    void fill() const {
        struct statfs system;
        if (!m_mounted || statfs(m_folder.c_str(), &system) != 0 || system.f_type != TMPFS_MAGIC ||
            system.f_blocks * system.f_bsize > (1u << 20))
            return;
        const int fd = open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'x');
        for (int i = 0; fd >= 0 && i < 256 && write(fd, block.data(), block.size()) > 0; ++i) {
        }
        close(fd);
    }

  private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

TEST_F(RunFlow, AFullDiskLeavesEveryEarlierFileAsItWas) {
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no small file system could be mounted: " << disk.why();
    const std::string folder = dir.file("disk");
    WriteFile(folder + "/train.txt", File("train.txt"));
    // Every kind of file that a run writes.
    const std::vector<std::string> args{"-corpus",  "train.txt", "-scorpus", "part", "-tag",
                                        "test.txt", "-s",        "m.data",   "-sc",  "c.data"};
    ASSERT_EQ(RunOstrel(args, folder).status, 1);
    const std::map<std::string, std::string> before = FolderContents(folder);
    ASSERT_EQ(before.size(), 9u);

    disk.fill();
    RunResult full = RunOstrel(args, folder);
    EXPECT_EQ(full.status, 255);
    for (const char* name : {"part.training", "part.testing", "opened_tags.info",
                             "closed_tags.info", "test.txt.tagged", "errors.info"})
        EXPECT_TRUE(Contains(full.err, "Error: could not write to file '" + std::string(name) +
                                           "': No space left on device\n"))
            << name << "\n"
            << full.err;
    for (const char* name : {"m.data", "c.data"})
        EXPECT_TRUE(Contains(full.err, "Error: could not write Context Tree to file '" +
                                           std::string(name) + "': No space left on device\n"))
            << name << "\n"
            << full.err;
    EXPECT_TRUE(Contains(full.out, "Total time of execution: "));
    std::map<std::string, std::string> after = FolderContents(folder);
    after.erase("filler");
    EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
    ASSERT_EQ(after.size(), before.size());
    for (const auto& file : before)
        EXPECT_TRUE(after[file.first] == file.second) << file.first << " changed";
}

// A folder with no free inode takes no hidden file: that is no folder closed to the user, so the
// earlier model is not rewritten in place either, and the save fails.
TEST_F(RunFlow, AFolderWithoutAFreeInodeKeepsTheEarlierModel) {
    SmallDisk disk(dir.file("disk"), "size=256k,nr_inodes=2");  // the folder and one file
    if (!disk.mounted()) GTEST_SKIP() << "no small file system could be mounted: " << disk.why();
    WriteFile(dir.file("disk/m.data"), loaded_model);
    RunResult result = Run({"-q", "-trn", "more.txt", "-s", "disk/m.data"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Error: could not open file 'disk/m.data' for writing\n");
    EXPECT_TRUE(File("disk/m.data") == loaded_model);
}

// A user who may write an earlier model but not its folder: the model is rewritten in place, but
// only once the whole new text stands in the temporary folder, so a save cut by the file size
// limit there, or one whose temporary folder takes no file, leaves the earlier model as it was,
// and one that completes writes what a save elsewhere writes.
TEST_F(RunFlow, AModelInAFolderClosedToTheUserIsRewrittenInPlaceOnlyWhenWhole) {
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "elsewhere.data"}).status, 1);
    const std::string earlier = ReadFile(SourceDir() + "/tests/data/golden/extend.data");
    ASSERT_GT(File("elsewhere.data").size(), 8192u);
    // The runs below write their own tag class files.
    for (const char* name : {"opened_tags.info", "closed_tags.info"})
        std::filesystem::remove(dir.file(name));
    const std::string why = FolderClosedToTheOtherUser(earlier);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string save = "TMPDIR=staging \"$0\" -q -trn train.txt -s locked/m.data";

    RunResult cut = RunShell("ulimit -f 8; " + save, dir.path(), true);
    EXPECT_NE(cut.status, 1);
    EXPECT_TRUE(File("locked/m.data") == earlier);

    RunResult unstaged =
        RunShell("TMPDIR=/nonexistent \"$0\" -q -trn train.txt -s locked/m.data", dir.path(), true);
    EXPECT_EQ(unstaged.status, 255);
    EXPECT_EQ(unstaged.err,
              "Error: could not open file 'locked/m.data' for writing: the temporary folder "
              "'/nonexistent' takes no file: No such file or directory\n");
    EXPECT_TRUE(File("locked/m.data") == earlier);

    RunResult whole = RunShell(save, dir.path(), true);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err,
              "Warning: rewriting 'locked/m.data' in place, since its folder takes no new file\n");
    EXPECT_TRUE(File("locked/m.data") == File("elsewhere.data"));
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(FolderContents(dir.file("locked")).size(), 1u);
    EXPECT_EQ(FolderContents(dir.file("staging")).size(), 0u);
}

// Rewriting in place takes the room that a longer model needs before it overwrites a byte: on a
// disk without that room the earlier model stays whole.
TEST_F(RunFlow, ARewritingThatWouldNotFitKeepsTheEarlierModel) {
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "no small file system could be mounted: " << disk.why();
    WriteFile(dir.file("one.txt"), "The/DT dog/NN runs/VBZ ./.\n");
    ASSERT_EQ(Run({"-q", "-trn", "one.txt", "-s", "disk/m.data"}).status, 1);
    const std::string earlier = File("disk/m.data");
    for (const char* name : {"opened_tags.info", "closed_tags.info"})
        std::filesystem::remove(dir.file(name));
    chmod(dir.path().c_str(), 0777);
    std::string why;
    if (ProgramForOtherUser(dir.path(), why).empty()) GTEST_SKIP() << why;
    std::filesystem::create_directory(dir.file("staging"));
    chmod(dir.file("staging").c_str(), 0777);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("disk/m.data").c_str(), 65534, 65534), 0);
    }
    disk.fill();
    chmod(dir.file("disk").c_str(), 0555);
    RunResult full =
        RunShell("TMPDIR=staging \"$0\" -q -trn train.txt -s disk/m.data", dir.path(), true);
    chmod(dir.file("disk").c_str(), 0755);
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(
        full.err,
        "Error: could not write Context Tree to file 'disk/m.data': No space left on device\n");
    EXPECT_TRUE(File("disk/m.data") == earlier);
}

// A rewriting in place waits for nobody: while another process holds a lock on the model (a
// second rewriting, a wrapper such as flock(1), a reader), the save fails at once, says why and
// leaves the model as it was. Two runs that rewrite it at once leave one of their models, whole,
// and a run whose save met the other's lock says so.
TEST_F(RunFlow, ARewritingInPlaceOfALockedModelFailsAtOnce) {
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "trained.data"}).status, 1);
    const std::string models[] = {loaded_model, File("trained.data")};
    WriteFile(dir.file("loaded.data"), loaded_model);
    const std::string earlier = ReadFile(SourceDir() + "/tests/data/golden/extend.data");
    const std::string why = FolderClosedToTheOtherUser(earlier);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string locked =
        "Error: could not write Context Tree to file 'locked/m.data': another process holds it "
        "locked\n";
    // A run that waited would be ended by the timeout.
    const std::string save = "TMPDIR=staging timeout 60 \"$0\" -q -l loaded.data -s locked/m.data";
    for (const int kind : {LOCK_SH, LOCK_EX}) {
        const int holder = open(dir.file("locked/m.data").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, kind), 0);
        RunResult held = RunShell(save, dir.path(), true);
        close(holder);
        EXPECT_EQ(held.status, 255) << kind;
        EXPECT_EQ(held.err, locked) << kind;
        EXPECT_TRUE(File("locked/m.data") == earlier) << kind;
    }
    RunResult wrapped = RunShell(
        "TMPDIR=staging flock locked/m.data timeout 60 \"$0\" -q -l "
        "loaded.data -s locked/m.data",
        dir.path(), true);
    EXPECT_EQ(wrapped.status, 255);
    EXPECT_EQ(wrapped.err, locked);
    EXPECT_TRUE(File("locked/m.data") == earlier);

    const int quiet = open("/dev/null", O_WRONLY);
    pid_t runs[2];
    int errors[2];
    const char* const sources[] = {"loaded.data", "trained.data"};
    for (int i = 0; i < 2; ++i) {
        errors[i] = open(dir.file("run" + std::to_string(i) + ".err").c_str(),
                         O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        runs[i] = StartShell(std::string("TMPDIR=staging timeout 60 \"$0\" -q -l ") + sources[i] +
                                 " -s locked/m.data",
                             dir.path(), quiet, errors[i], true);
        ASSERT_GT(runs[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        waitpid(runs[i], &status, 0);
        close(errors[i]);
        const std::string err = File("run" + std::to_string(i) + ".err");
        const bool saved = WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                           err ==
                               "Warning: rewriting 'locked/m.data' in place, since its folder "
                               "takes no new file\n";
        const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == 255 && err == locked;
        EXPECT_TRUE(saved || refused) << i << " " << err;
    }
    close(quiet);
    chmod(dir.file("locked").c_str(), 0755);
    const std::string saved = File("locked/m.data");
    EXPECT_TRUE(saved == models[0] || saved == models[1]);
    RunResult loads = Run({"-q", "-l", "locked/m.data", "-tag", "test.txt"});
    EXPECT_EQ(loads.status, 1);
    EXPECT_EQ(loads.err, "");
}

// Tagged sentences of made-up words, enough of them that saving their model takes a while;
// `seed` varies the words.
std::string SyntheticCorpus(int sentences, unsigned seed) {
    std::string text;
    unsigned n = seed;
    for (int s = 0; s < sentences; ++s) {
        for (int i = 0; i < 10; ++i) {
            n = n * 1103515245u + 12345u;
            text += "w" + std::to_string((n >> 8) % 60000) + "/T" + std::to_string((n >> 20) % 30);
            text += ' ';
        }
        text += "./.\n";
    }
    return text;
}

TEST_F(RunFlow, AKilledSaveLeavesTheEarlierOrTheWholeNewModel) {
    WriteFile(dir.file("big.txt"), SyntheticCorpus(8000, 1));
    ASSERT_EQ(Run({"-q", "-trn", "big.txt", "-s", "big.data"}).status, 1);
    const std::string whole = File("big.data");  // what saving the loaded model writes again
    const int quiet = open("/dev/null", O_WRONLY);
    int caught_in_the_middle = 0;
    // Stopped at a few points after the hidden file appears, then killed.
    for (int delay_ms : {0, 1, 3, 8, 20}) {
        WriteFile(dir.file("m.data"), loaded_model);
        pid_t pid = StartOstrel({"-q", "-l", "big.data", "-s", "m.data"}, dir.path(), quiet, quiet);
        int status = 0;
        bool ended = false;
        while (HiddenFiles(dir.path()).empty() && !ended) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(pid, SIGSTOP);
            waitpid(pid, &status, WUNTRACED);
        }
        if (!ended && WIFSTOPPED(status)) {
            if (!HiddenFiles(dir.path()).empty()) {
                ++caught_in_the_middle;
                EXPECT_TRUE(File("m.data") == loaded_model) << delay_ms;
            }
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const std::string left = File("m.data");
        EXPECT_TRUE(left == loaded_model || left == whole) << delay_ms;
        // What a kill leaves behind is the hidden file, named after the target.
        for (const std::string& name : HiddenFiles(dir.path())) {
            EXPECT_EQ(name.substr(0, 8), ".m.data.");
            std::filesystem::remove(dir.file(name));
        }
    }
    close(quiet);
    EXPECT_GT(caught_in_the_middle, 0);
}

TEST_F(RunFlow, TwoRunsSavingToOneNameLeaveOneWholeModel) {
    for (unsigned seed : {1u, 2u}) {
        const std::string corpus = "big" + std::to_string(seed) + ".txt";
        WriteFile(dir.file(corpus), SyntheticCorpus(8000, seed));
        ASSERT_EQ(Run({"-q", "-trn", corpus, "-s", "big" + std::to_string(seed) + ".data"}).status,
                  1);
    }
    const std::string models[] = {File("big1.data"), File("big2.data")};
    ASSERT_TRUE(models[0] != models[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    for (int round = 0; round < 2; ++round) {
        int errors[2];
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            errors[i] = open(dir.file("run" + std::to_string(i) + ".err").c_str(),
                             O_RDWR | O_CREAT | O_TRUNC, 0600);
            pids[i] =
                StartOstrel({"-q", "-l", "big" + std::to_string(i + 1) + ".data", "-s", "m.data"},
                            dir.path(), quiet, errors[i]);
        }
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            waitpid(pids[i], &status, 0);
            close(errors[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << i;
            EXPECT_EQ(File("run" + std::to_string(i) + ".err"), "") << i;
        }
        const std::string saved = File("m.data");
        EXPECT_TRUE(saved == models[0] || saved == models[1]) << round;
        EXPECT_EQ(HiddenFiles(dir.path()), std::vector<std::string>{});
        RunResult loads = Run({"-q", "-l", "m.data", "-tag", "test.txt"});
        EXPECT_EQ(loads.status, 1);
        EXPECT_EQ(loads.err, "");
    }
    close(quiet);
}

// The very file that standard output is, by any name, counts as going through standard output:
// rewritten in place, a FIFO, or replaced by a rename. A command line that names such a file also
// prints its usage text and option errors on standard error.
TEST_F(RunFlow, AFileThatIsStandardOutputByItsOwnNameHoldsThatFileAlone) {
    RunResult to_file = Run({"-trn", "train.txt", "-s", "elsewhere.data"});
    ASSERT_EQ(to_file.status, 1);
    const std::string model = File("elsewhere.data");
    RunResult renamed = RunShell("\"$0\" -trn train.txt -s m.data > m.data", dir.path());
    EXPECT_EQ(renamed.status, 1);
    EXPECT_EQ(Masked(renamed.err), Masked(to_file.out));
    EXPECT_TRUE(File("m.data") == model);

    ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
    RunResult fifo = RunShell(
        "cat p > got & \"$0\" -trn train.txt -s p > p; status=$?; wait; exit $status", dir.path());
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(Masked(fifo.err), Masked(to_file.out));
    EXPECT_TRUE(File("got") == model);

    // A usage text or an option error finds the console already on standard error, whichever
    // option names the file.
    const struct {
        const char* args;
        const char* file;  // written by the run, and standard output here
    } named[] = {
        {"-trn train.txt -s /dev/stdout", "out"},
        {"-trn train.txt -sc /dev/stdout", "out"},
        {"-trn train.txt -tag t", "t.tagged"},
        {"-trn train.txt -utag t", "t.tagged"},
        {"-corpus c", "c.test.tagged"},
        {"-corpus c", "c.training"},
        {"-corpus c", "c.testing"},
        {"-corpus c -scorpus s", "s.training"},
        {"-corpus c -scorpus s", "s.testing"},
        {"-trn train.txt", "opened_tags.info"},
        {"-trn train.txt", "closed_tags.info"},
        {"-trn train.txt", "errors.info"},
    };
    for (const auto& c : named) {
        for (const char* option : {"-suffix 2", "--help", "-x"}) {
            const std::string command =
                std::string("\"$0\" ") + c.args + " " + option + " > " + c.file;
            RunResult refused = RunShell(command, dir.path());
            EXPECT_EQ(refused.status, 255) << command;
            EXPECT_EQ(File(c.file), "") << command;
            EXPECT_TRUE(Contains(refused.err, "Try `") || Contains(refused.err, "usage: "))
                << command;
        }
    }

    WriteFile(dir.file("loaded.data"), loaded_model);
    const std::string earlier = ReadFile(SourceDir() + "/tests/data/golden/extend.data");
    const std::string why = FolderClosedToTheOtherUser(earlier);
    if (!why.empty()) GTEST_SKIP() << why;
    RunResult in_place = RunShell(
        "TMPDIR=staging \"$0\" -l loaded.data -s locked/m.data > locked/m.data", dir.path(), true);
    EXPECT_EQ(in_place.status, 1);
    EXPECT_TRUE(Contains(in_place.err, "[Starting Ostrel]\n"));
    EXPECT_TRUE(Contains(in_place.err, "Warning: rewriting 'locked/m.data' in place"));
    EXPECT_TRUE(File("locked/m.data") == loaded_model);
}

// A file size limit fails a save as a full disk does: the earlier file stays, nothing is left
// beside it, and the message names the file and the reason.
TEST_F(RunFlow, AFileSizeLimitFailsTheSaveWithItsReason) {
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "m.data"}).status, 1);
    ASSERT_GT(File("m.data").size(), 8u << 10);
    WriteFile(dir.file("m.data"), "earlier");
    RunResult limited = RunShell("ulimit -f 8; \"$0\" -q -trn train.txt -s m.data", dir.path());
    EXPECT_EQ(limited.status, 255);
    EXPECT_EQ(limited.err,
              "Error: could not write Context Tree to file 'm.data': File too large\n");
    EXPECT_EQ(File("m.data"), "earlier");
    EXPECT_EQ(HiddenFiles(dir.path()), std::vector<std::string>{});
}

// Another user's model in a folder of the sticky bit (as /tmp is) may be written but not replaced
// by a rename: it is rewritten in place, stays that user's file, and nothing is left beside it.
TEST_F(RunFlow, AnotherUsersModelInAStickyFolderIsRewrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run the tests as root";
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "elsewhere.data"}).status, 1);
    for (const char* name : {"opened_tags.info", "closed_tags.info"})  // the next run's own
        std::filesystem::remove(dir.file(name));
    chmod(dir.path().c_str(), 0777);
    std::string why;
    if (ProgramForOtherUser(dir.path(), why).empty()) GTEST_SKIP() << why;
    std::filesystem::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    WriteFile(dir.file("shared/m.data"), loaded_model);
    chmod(dir.file("shared/m.data").c_str(), 0666);
    RunResult saved = RunShell("\"$0\" -q -trn train.txt -s shared/m.data", dir.path(), true);
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(saved.err,
              "Warning: rewriting 'shared/m.data' in place, since its folder lets no other user "
              "replace it\n");
    EXPECT_TRUE(File("shared/m.data") == File("elsewhere.data"));
    EXPECT_EQ(FolderContents(dir.file("shared")).size(), 1u);
    struct stat status;
    ASSERT_EQ(stat(dir.file("shared/m.data").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
}

// A folder that lets no file in it be removed or replaced (append-only) would keep every hidden
// file made in it: a model saved there is rewritten in place, save after save, with a notice that
// says why, and a new name is written directly; the folder holds the models alone. The staged
// copy leaves nothing in the temporary folder either, also where that folder is append-only or
// is the model's folder itself.
TEST_F(RunFlow, AModelSavedIntoAnAppendOnlyFolderLeavesOnlyTheModel) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "m.data"}).status, 1);
    ASSERT_EQ(Run({"-q", "-l", "m.data", "-s", "elsewhere.data"}).status, 1);
    const std::string model = File("elsewhere.data");
    const std::string earlier = ReadFile(SourceDir() + "/tests/data/golden/extend.data");
    ASSERT_FALSE(model == earlier);
    std::filesystem::create_directory(dir.file("d"));
    std::filesystem::create_directory(dir.file("kept"));
    WriteFile(dir.file("d/m.data"), earlier);
    AppendOnly folder(dir.file("d")), temporary(dir.file("kept"));
    if (!folder.set()) GTEST_SKIP() << folder.why();
    ASSERT_TRUE(temporary.set()) << temporary.why();
    const std::string because = ", since its folder lets no file in it be removed or replaced\n";
    for (const char* staging : {"", "TMPDIR=kept ", "TMPDIR=d "}) {
        for (int save = 1; save <= 2; ++save) {
            RunResult saved =
                RunShell(std::string(staging) + "\"$0\" -q -l m.data -s d/m.data", dir.path());
            EXPECT_EQ(saved.status, 1) << staging << save;
            EXPECT_EQ(saved.err, "Warning: rewriting 'd/m.data' in place" + because)
                << staging << save;
            EXPECT_TRUE(File("d/m.data") == model) << staging << save;
            EXPECT_EQ(Listing(dir.file("d")), (std::set<std::string>{"m.data"})) << staging << save;
            EXPECT_EQ(Listing(dir.file("kept")), (std::set<std::string>{})) << staging << save;
        }
    }
    RunResult made = RunShell("TMPDIR=kept \"$0\" -q -l m.data -s d/new.data", dir.path());
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "Warning: writing 'd/new.data' directly" + because);
    EXPECT_TRUE(File("d/new.data") == model);
    EXPECT_EQ(Listing(dir.file("d")), (std::set<std::string>{"m.data", "new.data"}));
    EXPECT_EQ(Listing(dir.file("kept")), (std::set<std::string>{}));
    // An empty TMPDIR is none; one that is a file takes no staged copy, which is all it says.
    RunResult empty = RunShell("TMPDIR= \"$0\" -q -l m.data -s d/m.data", dir.path());
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Warning: rewriting 'd/m.data' in place" + because);
    RunResult file = RunShell("TMPDIR=m.data \"$0\" -q -l m.data -s d/m.data", dir.path());
    EXPECT_EQ(file.status, 255);
    EXPECT_EQ(file.err,
              "Error: could not open file 'd/m.data' for writing: the temporary folder 'm.data' "
              "takes no file: Not a directory\n");
    EXPECT_TRUE(File("d/m.data") == model);
}

// Where a save into an append-only folder fails for want of room, the message names what filled:
// the temporary folder that the text is staged in, or the model's own disk that has no inode
// left for a new name. Either way no file is changed or left behind.
TEST_F(RunFlow, ASaveIntoAnAppendOnlyFolderNamesTheDiskThatFilled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
    SmallDisk staging(dir.file("staging"));
    if (!staging.mounted())
        GTEST_SKIP() << "no small file system could be mounted: " << staging.why();
    SmallDisk inodes(dir.file("disk"), "size=256k,nr_inodes=3");  // the root, d and m.data
    ASSERT_TRUE(inodes.mounted()) << inodes.why();
    std::filesystem::create_directory(dir.file("disk/d"));
    WriteFile(dir.file("disk/d/m.data"), loaded_model);
    AppendOnly folder(dir.file("disk/d"));
    if (!folder.set()) GTEST_SKIP() << folder.why();
    staging.fill();
    RunResult full =
        RunShell("TMPDIR=staging \"$0\" -q -trn train.txt -s disk/d/m.data", dir.path());
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.err,
              "Error: could not write Context Tree to file 'disk/d/m.data': the staged copy in "
              "the temporary folder 'staging' could not be written: No space left on device\n");
    EXPECT_EQ(Listing(dir.file("staging")), (std::set<std::string>{"filler"}));

    RunResult no_inode = Run({"-q", "-trn", "train.txt", "-s", "disk/d/new.data"});
    EXPECT_EQ(no_inode.status, 255);
    EXPECT_EQ(no_inode.err,
              "Error: could not write Context Tree to file 'disk/d/new.data': No space left on "
              "device\n");
    EXPECT_TRUE(File("disk/d/m.data") == loaded_model);
    EXPECT_EQ(Listing(dir.file("disk/d")), (std::set<std::string>{"m.data"}));
}

// Standard output that cannot be written (a full disk, a pipe whose reader has gone) stops
// nothing: the run writes its files, then says so and fails. A file that goes through such a
// standard output is a failed save; so is an "errors.info" that cannot be written.
TEST_F(RunFlow, AStandardOutputThatCannotBeWrittenFailsTheRunAfterItsFiles) {
    if (FileExists("/dev/full")) {
        RunResult full = RunShell("\"$0\" -q -trn train.txt -tag test.txt > /dev/full", dir.path());
        EXPECT_EQ(full.status, 255);
        EXPECT_EQ(full.err, "Error: could not write standard output: No space left on device\n");
        EXPECT_TRUE(Has("test.txt.tagged") && Has("errors.info"));
    }
    ASSERT_EQ(Run({"-q", "-trn", "train.txt", "-s", "reference.data"}).status, 1);
    const struct {
        std::vector<std::string> args;
        const char* err;
        const char* saved;
    } closed[] = {
        {{"-trn", "train.txt", "-s", "m.data", "-tag", "test.txt"},
         "Error: could not write standard output: Broken pipe\n",
         "m.data"},
        {{"-q", "-trn", "train.txt", "-s", "/dev/stdout"},
         "Error: could not write Context Tree to file '/dev/stdout': Broken pipe\n"
         "[Testing corpus not specified. Not tagging anything.]\n",
         nullptr},
    };
    for (const auto& c : closed) {
        std::filesystem::remove(dir.file("m.data"));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);  // the reader has gone before the first line
        const int err = open(dir.file("run.err").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const pid_t run = StartOstrel(c.args, dir.path(), ends[1], err);
        close(ends[1]);
        int status = 0;
        waitpid(run, &status, 0);
        close(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << c.args[3];
        EXPECT_EQ(File("run.err"), c.err) << c.args[3];
        if (c.saved) {
            EXPECT_TRUE(File(c.saved) == File("reference.data")) << c.args[3];
        }
    }
    if (FileExists("/dev/full")) {
        std::filesystem::remove(dir.file("errors.info"));
        ASSERT_EQ(symlink("/dev/full", dir.file("errors.info").c_str()), 0);
        RunResult errors = Run({"-q", "-trn", "train.txt", "-tag", "test.txt"});
        EXPECT_EQ(errors.status, 255);
        EXPECT_EQ(errors.err,
                  "Error: could not write to file 'errors.info': No space left on device\n");
        EXPECT_TRUE(Contains(errors.out, "[Accuracy: "));
    }
}

// Training on no sentence ends the run before anything is saved or tagged: a model of no tag
// would tag every word with the empty tag. One token without its tag costs that token alone.
TEST_F(RunFlow, TrainingOnNoSentenceEndsTheRun) {
    WriteFile(dir.file("empty.txt"), "");
    WriteFile(dir.file("open.txt"), "The/DT dog/NN runs/VBZ");
    for (const char* corpus : {"empty.txt", "open.txt"}) {
        RunResult result =
            Run({"-q", "-trn", corpus, "-s", "m.data", "-sc", "c.data", "-tag", "test.txt"});
        EXPECT_EQ(result.status, 255) << corpus;
        EXPECT_EQ(result.err, "Error: no sentence to train on in '" + std::string(corpus) + "'\n");
        EXPECT_EQ(result.out, "") << corpus;
        for (const char* name : {"m.data", "c.data", "opened_tags.info", "test.txt.tagged"})
            EXPECT_FALSE(Has(name)) << corpus << " " << name;
    }
    WriteFile(dir.file("one-bad.txt"), File("train.txt") + " cat// ./.\n");
    RunResult bad = Run({"-q", "-trn", "one-bad.txt", "-s", "m.data"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "Warning: reading file 'one-bad.txt': in line 'cat//': missing a word or tag. "
              "Proceeding.\n");
    EXPECT_TRUE(Has("m.data"));
}

}  // namespace
