#include "Automaton.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <streambuf>

#include "ostrel.h"
#include "support.h"

namespace {

// The driver's defaults; each test runs at the normal level in a folder of its own, since
// counting writes the tag class files into the working directory.
class AutomatonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        algoParam.setDefaults();
        vout.setLevel(VerboseOutput::NORMAL);
        vout.setOutputPriority(VerboseOutput::MEDIUM);
        in_dir.reset(new InDir(dir.path()));
    }
    void TearDown() override { in_dir.reset(); }

    // A model constructed under the current parameters, without its messages.
    static Automaton NewModel() {
        std::unique_ptr<Automaton> model;
        Capture([&] { model.reset(new Automaton()); });
        return *model;
    }

    // Counts `sentences` into `model`; returns what counting wrote to standard output.
    static std::string Count(Automaton& model, const std::vector<std::string>& sentences) {
        SentenceList words;
        SentenceList tags;
        TaggedSentences(sentences, words, tags);
        return Capture([&] { model.doCounting(words, tags); }).out;
    }

    static Automaton Counted(const std::vector<std::string>& sentences) {
        Automaton model = NewModel();
        Count(model, sentences);
        return model;
    }

    // The model file of `model`, in either form.
    std::string Saved(const Automaton& model, bool counts) {
        const std::string name = dir.file(counts ? "counted.data" : "trained.data");
        Captured captured = Capture([&] { EXPECT_TRUE(model.writeToFile(name, counts)); });
        EXPECT_EQ(captured.err, "");
        return ReadFile(name);
    }

    // The rows before the tree sections.
    std::string SavedRows(const Automaton& model, bool counts) {
        std::string text = Saved(model, counts);
        return text.substr(0, text.find("AFFIX_TREE=\n"));
    }

    ScratchDir dir;
    std::unique_ptr<InDir> in_dir;
    GlobalsGuard globals;
};

std::deque<std::string> History(std::initializer_list<const char*> tags) {
    return std::deque<std::string>(tags.begin(), tags.end());
}

std::string MaskTimes(const std::string& text) {
    return std::regex_replace(text, std::regex("in [0-9]+s\\]"), "in Ts]");
}

// The part of `text` from the first `from` through the first `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t begin = text.find(from);
    if (begin == std::string::npos) return "";
    const size_t end = text.find(to, begin);
    if (end == std::string::npos) return text.substr(begin);
    return text.substr(begin, end + to.size() - begin);
}

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

std::vector<std::string> Repeated(const std::string& sentence, int times) {
    return std::vector<std::string>(static_cast<size_t>(times), sentence);
}

// `rows` made a whole model file: each section that it lacks follows its rows as an empty
// counted model holds it (with the one tag NN), and the two trees, empty, come last unless it
// has them already.
std::string WholeModel(const std::string& rows) {
    const size_t trees_at = std::min(rows.find("AFFIX_TREE=\n"), rows.find("TREE=\n"));
    std::string text = rows.substr(0, std::min(trees_at, rows.size()));
    const std::string trees = trees_at < rows.size() ? rows.substr(trees_at) : "";
    auto lacks = [](const std::string& in, const std::string& key) {
        return in.compare(0, key.size(), key) != 0 && in.find("\n" + key) == std::string::npos;
    };
    const std::pair<const char*, const char*> sections[] = {
        {"WORD=\n", ""}, {"INPUT_WORDS_SIZE=\n", "0\n"}, {"INPUT_SENTENCES_SIZE=\n", "0\n"},
        {"TAGC=\n", ""}, {"TAG_COUNTER=\n", "NN:1\n"},   {"INPUT_TAGS_SIZE=\n", "0\n"}};
    for (const auto& section : sections) {
        if (!lacks(text, section.first)) continue;
        if (std::string(section.first) == "TAGC=\n" && !lacks(text, "TAG=\n")) continue;
        text += section.first;
        text += section.second;
    }
    if (lacks(trees, "AFFIX_TREE=\n")) text += "AFFIX_TREE=\n0@@0@@0@@@@@@\n";
    text += trees;
    if (lacks(trees, "TREE=\n")) text += "TREE=\n0:0:0:::0:\n";
    return text;
}

// State, construction and copying.

TEST_F(AutomatonTest, ConstructionTakesTheParametersAndTellsThemAtVerboseLevel) {
    vout.setLevel(VerboseOutput::VERBOSE);
    std::unique_ptr<Automaton> model;
    Captured verbose = Capture([&] { model.reset(new Automaton()); });
    EXPECT_EQ(verbose.out,
              "Minimum assignments to consider a branch in the context tree: 2\n"
              "Maximum Markov order: 10\n");
    EXPECT_EQ(vout.output_priority, VerboseOutput::LOW);
    EXPECT_TRUE(model->tagStatesBegin() == model->tagStatesEnd());
    EXPECT_EQ(model->initialState(), "_INITIAL_STATE_");
    model->setInitialState("START");
    EXPECT_EQ(model->initialState(), "START");
    vout.setLevel(VerboseOutput::NORMAL);
    EXPECT_EQ(Capture([] { Automaton quiet; }).out, "");
}

TEST_F(AutomatonTest, CopiesShareNothingWithTheirSource) {
    Automaton source = Counted({"a/DT b/NN c/VB"});
    const std::string before = Saved(source, true);
    {
        Automaton copy = source;
        Count(copy, {"x/JJ y/NN z/VB w/RB"});
        EXPECT_NE(Saved(copy, true), before);
    }
    EXPECT_EQ(Saved(source, true), before);
    Automaton copy = source;
    Count(source, {"x/JJ y/NN z/VB w/RB"});
    EXPECT_EQ(Saved(copy, true), before);
}

TEST_F(AutomatonTest, AssignmentTakesOverTheSteeringNumbers) {
    algoParam.contextTree_max_order = 2;
    Automaton short_memory = NewModel();
    algoParam.contextTree_max_order = 10;
    Automaton model = NewModel();
    model = short_memory;
    Count(model, {"a/DT b/JJ c/NN"});
    // With the order 2 no long-range pair forms.
    EXPECT_EQ(model.longRangeProbability(History({"JJ", "DT", ""}), "NN"), 0.0);
}

// Counting.

TEST_F(AutomatonTest, CountingTheDogExample) {
    SentenceList words = {{"The", "dog", "."}};
    SentenceList tags = {{"DT", "NN", "FPUNC"}};
    Automaton model = NewModel();
    vout.setLevel(VerboseOutput::VERBOSE);
    Captured captured = Capture([&] { EXPECT_TRUE(model.doCounting(words, tags)); });
    vout.setLevel(VerboseOutput::NORMAL);
    EXPECT_EQ(words, (SentenceList{{"the", "dog", "."}}));
    EXPECT_EQ(tags, (SentenceList{{}}));
    EXPECT_EQ(MaskTimes(captured.out),
              "Tags detected:\n"
              "\tNumerical tags: \n"
              "\tFirst letter uppercase words' tags: \n"
              "\tWhole uppercase words' tags: \n"
              "Average length of words with opened tags: nan\n"
              "Number of words: 3 Number of sentences: 1\n"
              "Average number of words per sentence: 3\n"
              "[Counting sequences of tags]\n"
              "\r100%\r[OK]\n"
              "\tNumber of opened tags: 0(0) \tNumber of closed tags: 3(3)\n"
              "\tNumber of tags: 3(2)[3]\n"
              "\r[OK Counting in Ts]\n");
    const std::string counted =
        "WORD=\n"
        ". 1 FPUNC\n"
        "The 1 DT\n"
        "dog 1 NN\n"
        "the 1 DT\n"
        "INPUT_WORDS_SIZE=\n3\n"
        "INPUT_SENTENCES_SIZE=\n1\n"
        "TAGC=\n"
        "DT 1 The\n"
        "DT 1 the\n"
        "FPUNC 1 .\n"
        "NN 1 dog\n"
        "TAG_COUNTER=\n"
        "DT:1\n"
        "FPUNC:1\n"
        "NN:2\n"
        "INPUT_TAGS_SIZE=\n3\n"
        // No tag is opened and no numerical tag is left: the affix tree stays empty.
        "AFFIX_TREE=\n"
        "0@@0@@0@@@@@@\n"
        "TREE=\n"
        "0:1:2:DT,1.1;NN,1.2;:DT,1;:0:\n"
        "1.1:1:0::NN,1;:0:\n"
        "1.2:1:1:DT,2.1;:FPUNC,1;:0:\n"
        "2.1:1:0::FPUNC,1;:0:\n";
    EXPECT_EQ(Saved(model, true), counted);
    // The only long-range pair, FPUNC after DT, in both tables (still counts).
    EXPECT_EQ(model.longRangeProbability(History({"NN", "DT", "x"}), "FPUNC"), 1.0);
    EXPECT_EQ(model.longRangeWordProbability(History({"NN", "DT", "x"}), ".", "FPUNC"), 1.0);
    EXPECT_EQ(model.longRangeProbability(History({"DT", "NN", "x"}), "FPUNC"), 0.0);
    EXPECT_EQ(ReadFile("opened_tags.info"), "");
    EXPECT_EQ(ReadFile("closed_tags.info"), "DT\nFPUNC\nNN\n");

    // Trained, the same but for the probabilities of "TAG=" and the normalised context tree,
    // whose node reached once is gone (the affix tree's probabilities print as its counts).
    Capture([&] { model.buildVLMM(""); });
    std::string trained = counted;
    trained.replace(trained.find("TAGC=\nDT 1 The\nDT 1 the"), 23, "TAG=\nDT 0.5 The\nDT 0.5 the");
    trained.replace(trained.find("1.2:1:1:DT,2.1;"), std::string::npos, "1.2:1:0::FPUNC,1;:0:\n");
    EXPECT_EQ(Saved(model, false), trained);
}

TEST_F(AutomatonTest, SentenceInitialWordsCountAsWrittenAndLowerCased) {
    Automaton model = Counted({"the/DT x/NN", "USA/NP x/NN"});
    const std::string rows = SavedRows(model, true);
    EXPECT_EQ(rows.substr(0, rows.find("INPUT_WORDS_SIZE=")),
              "WORD=\n"
              "USA 1 NP\n"
              "the 2 DT\n"
              "uSA 1 NP\n"
              "x 2 NN\n");
    // Neither form counts in a capital class.
    vout.setLevel(VerboseOutput::VERBOSE);
    const std::string out = Count(model, Repeated("USA/NP x/NN", 11));
    vout.setLevel(VerboseOutput::NORMAL);
    EXPECT_NE(out.find("\tFirst letter uppercase words' tags: \n"
                       "\tWhole uppercase words' tags: \n"),
              std::string::npos);
}

TEST_F(AutomatonTest, NumericalClassNeedsANonZeroLeadingNumber) {
    const struct {
        const char* word;
        bool numerical;
    } cases[] = {{"0", false},
                 {"00", false},
                 {"0.5", false},
                 {"007", true},
                 {"3rd", true},
                 {"-5", false},
                 {"4294967296", true},
                 {"4294967297", true},
                 {"0000000000000000000000", false},
                 {"00000000000000000000001x", true}};
    for (const auto& c : cases) {
        Automaton model = NewModel();
        vout.setLevel(VerboseOutput::VERBOSE);
        const std::string out = Count(model, Repeated(std::string("a/DT ") + c.word + "/CD", 11));
        vout.setLevel(VerboseOutput::NORMAL);
        EXPECT_EQ(out.find("\tNumerical tags: CD(1) \n") != std::string::npos, c.numerical)
            << c.word;
    }
}

TEST_F(AutomatonTest, WordClassesKeepTagsOfMoreThanTenWords) {
    std::vector<std::string> corpus = Repeated("a/DT Paris/NP USA/NN 7/CD", 11);
    for (int i = 0; i < 10; ++i) corpus.push_back("a/DT Rome/VB A/JJ 8/LS");
    Automaton model = NewModel();
    vout.setLevel(VerboseOutput::VERBOSE);
    const std::string out = Count(model, corpus);
    vout.setLevel(VerboseOutput::NORMAL);
    EXPECT_NE(out.find("\tNumerical tags: CD(1) \n"), std::string::npos);
    EXPECT_NE(out.find("\tFirst letter uppercase words' tags: NP(1) \n"), std::string::npos);
    EXPECT_NE(out.find("\tWhole uppercase words' tags: NN(1) \n"), std::string::npos);
    // The shares weigh unknown capitalised words; a one-letter capital is whole-uppercase.
    EXPECT_EQ(model.probabilityOfUnknownWord("Berlin", "NP"), 100.0);
    EXPECT_EQ(model.probabilityOfUnknownWord("X", "NN"), 100.0);
    EXPECT_EQ(model.probabilityOfUnknownWord("X", "NP"), 0.0);
}

TEST_F(AutomatonTest, DigitsGoToTheLastOfEquallySharedNumericalTags) {
    algoParam.opened_tag_assigns = 100;
    std::vector<std::string> corpus = Repeated("a/DT 5/CD", 11);
    for (const std::string& s : Repeated("a/DT 6/NUM", 11)) corpus.push_back(s);
    Automaton model = Counted(corpus);
    EXPECT_EQ(model.getTagsForWord("9"), (std::set<std::string>{"NUM"}));
    // Without a numerical tag no digit enters the affix tree: an unknown number is scored like
    // any other unknown word and never gets the empty name.
    Automaton plain = Counted({"a/DT b/NN"});
    EXPECT_EQ(plain.getTagsForWord("9"), (std::set<std::string>{}));
}

TEST_F(AutomatonTest, OpenedTagThresholdIsMetExactly) {
    algoParam.opened_tag_assigns = 3;
    Automaton model = Counted({"a/NN b/NN c/NN", "d/VB e/VB"});
    EXPECT_EQ(ReadFile("opened_tags.info"), "NN\n");
    EXPECT_EQ(ReadFile("closed_tags.info"), "VB\n");
    // Only the words of opened tags enter the affix tree.
    EXPECT_EQ(model.getTagsForWord("cz"), (std::set<std::string>{"NN"}));
    vout.setLevel(VerboseOutput::VERBOSE);
    EXPECT_EQ(Capture([&] { model.getTagsForWord("dz"); }).out, "No suffix for word: dz\n");
}

TEST_F(AutomatonTest, LongRangePairsSkipCommaAndNeedAHistoryLongerThanTwo) {
    Automaton model = Counted({"a/DT b/COMMA c/JJ d/NN", "e/DT f/NN"});
    const std::deque<std::string> history = History({"JJ", "COMMA", "DT"});
    EXPECT_EQ(model.longRangeProbability(history, "NN"), 1.0);  // DT at distance 3
    EXPECT_EQ(model.longRangeProbability(History({"JJ", "DT", "x"}), "NN"), 1.0);
    EXPECT_EQ(model.longRangeProbability(History({"NN", "COMMA", "x"}), "NN"), 0.0);
    EXPECT_EQ(model.longRangeProbability(History({"x", "DT"}), "NN"), 0.0);  // two elements
    EXPECT_EQ(model.longRangeProbability(History({"COMMA", "DT", "x"}), "JJ"), 1.0);
    EXPECT_EQ(model.longRangeWordProbability(history, "d", "NN"), 1.0);
    EXPECT_EQ(model.longRangeWordProbability(history, "f", "NN"), 0.0);
    // The context tree still counts COMMA like any tag.
    Automaton trained = TrainedModel({"a/DT b/COMMA c/JJ d/NN", "e/DT f/NN"});
    EXPECT_GT(trained.contextualProbability(History({"COMMA"}), "JJ"), 0.0);
}

TEST_F(AutomatonTest, ProgressStepsOfCounting) {
    Automaton model = NewModel();
    const std::string thirty_eight = Count(model, Repeated("a/DT b/NN", 38));
    EXPECT_EQ(Occurrences(thirty_eight, "%"), 19u);
    EXPECT_NE(thirty_eight.find("[Counting sequences of tags]\n\r5%\r10%"), std::string::npos);
    EXPECT_NE(thirty_eight.find("\r94%\r100%\r[OK]"), std::string::npos);
    const std::string thirty_seven = Count(model, Repeated("a/DT b/NN", 37));
    EXPECT_EQ(Occurrences(thirty_seven, "%"), 37u);
    EXPECT_NE(thirty_seven.find("[Counting sequences of tags]\n\r2%\r5%"), std::string::npos);
    EXPECT_NE(thirty_seven.find("\r97%\r100%\r[OK]"), std::string::npos);
}

TEST_F(AutomatonTest, CountingExtendsACountedModel) {
    WriteFile("base.data",
              WholeModel("WORD=\nINPUT_WORDS_SIZE=\n100\nINPUT_SENTENCES_SIZE=\n5\nTAGC=\n"
                         "TAG_COUNTER=\nNN:100\nINPUT_TAGS_SIZE=\n100\n"));
    Automaton model = NewModel();
    ASSERT_TRUE(Capture([&] { EXPECT_TRUE(model.readFromFile("base.data")); }).err.empty());
    std::string sentence;
    for (int i = 0; i < 25; ++i) sentence += "w/NN ";
    vout.setLevel(VerboseOutput::VERBOSE);
    const std::string out = Count(model, {sentence, sentence});
    vout.setLevel(VerboseOutput::NORMAL);
    EXPECT_NE(out.find("Number of words: 150 Number of sentences: 2\n"
                       "Average number of words per sentence: 21.4286\n"),
              std::string::npos);
    EXPECT_NE(SavedRows(model, true).find("TAG_COUNTER=\nNN:152\nINPUT_TAGS_SIZE=\n150\n"),
              std::string::npos);
}

TEST_F(AutomatonTest, CountsThatWouldLeaveTheRangeOfIntCountNothing) {
    // Counts and sizes are ints in the model and its file: a corpus that would take one past
    // 2147483647 is refused before anything of it is counted.
    const std::string past = " past 2147483647, the largest count a model can hold\n";
    struct Case {
        const char* model;
        const char* sentence;
        std::string error;  // empty when the corpus still fits
    } cases[] = {
        {"TAGC=\nNN 2147483647 dog\n", "dog/NN", "the count of word 'dog' with tag 'NN'"},
        // The sentence-initial form as written is counted once more than its tokens.
        {"TAGC=\nNN 2147483647 Dog\n", "Dog/NN x/VB", "the count of word 'Dog' with tag 'NN'"},
        // "dog" starts the sentence: it is counted twice, as written and lower-cased.
        {"TAGC=\nNN 2147483645 dog\n", "dog/NN", ""},
        {"INPUT_WORDS_SIZE=\n2147483647\n", "dog/NN", "the number of words"},
        {"INPUT_SENTENCES_SIZE=\n2147483647\n", "dog/NN", "the number of sentences"},
        {"INPUT_TAGS_SIZE=\n2147483647\n", "dog/NN", "the number of tags"},
        // NN is counted once as a tag and once more as the next-to-last one.
        {"TAG_COUNTER=\nNN:2147483646\n", "dog/NN x/VB", "the count of tag 'NN'"},
        {"TAG_COUNTER=\nNN:2147483645\n", "dog/NN x/VB", ""},
    };
    for (const Case& c : cases) {
        ScratchDir run_dir;
        InDir in_run(run_dir.path());
        WriteFile("base.data", WholeModel(c.model));
        Automaton model = NewModel();
        ASSERT_TRUE(Capture([&] { EXPECT_TRUE(model.readFromFile("base.data")); }).err.empty());
        const std::string before = Saved(model, true);
        SentenceList words;
        SentenceList tags;
        TaggedSentences({c.sentence}, words, tags);
        const SentenceList given_words = words, given_tags = tags;
        bool counted = false;
        Captured captured = Capture([&] { counted = model.doCounting(words, tags); });
        EXPECT_EQ(counted, c.error.empty()) << c.model;
        if (c.error.empty()) continue;
        EXPECT_EQ(words, given_words);
        EXPECT_EQ(tags, given_tags);
        EXPECT_EQ(captured.err, "Error: counting this corpus would take " + c.error + past);
        EXPECT_EQ(captured.out, "");
        EXPECT_EQ(Saved(model, true), before) << c.model;
        EXPECT_FALSE(FileExists("opened_tags.info"));
    }
}

TEST_F(AutomatonTest, DifferentNumbersOfSentencesCountNothing) {
    SentenceList words(5, {"a"});
    SentenceList tags(4, {"DT"});
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_FALSE(model.doCounting(words, tags)); });
    EXPECT_EQ(captured.err, "Error: number of words not equal the number of tags. Aborting.\n");
    EXPECT_EQ(captured.out, "");
    EXPECT_FALSE(model.isWordKnown("a"));
    EXPECT_FALSE(FileExists("opened_tags.info"));
}

TEST_F(AutomatonTest, TagClassFilesThatCannotBeWrittenAreReportedAndCountingGoesOn) {
    ASSERT_EQ(symlink("/dev/full", "opened_tags.info"), 0);
    std::filesystem::create_directory("closed_tags.info");
    SentenceList words{{"The", "dog", "."}};
    SentenceList tags{{"DT", "NN", "FPUNC"}};
    algoParam.opened_tag_assigns = 1;  // something to write into the opened tags' file
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_TRUE(model.doCounting(words, tags)); });
    EXPECT_EQ(captured.err,
              "Error: could not write to file 'opened_tags.info': No space left on device\n"
              "Error: could not open file 'closed_tags.info' for writing\n");
    EXPECT_TRUE(model.isWordKnown("dog"));
    EXPECT_TRUE(std::filesystem::is_symlink("opened_tags.info"));
}

// Normalising and building.

TEST_F(AutomatonTest, NormalisationOfWordsAndTags) {
    Automaton model = TrainedModel({"x/DT run/NN run/NN run/NN run/VB", "x/DT same/JJ same/JJ",
                                    "x/DT third/JJ third/NN third/VB", "x/DT house/HN tree/HN",
                                    "x/DT tree/HN tree/HN"});
    EXPECT_EQ(model.getAmbiguousWords(), (std::set<std::string>{"run", "third"}));
    const std::string rows = SavedRows(model, false);
    EXPECT_NE(rows.find("run 0.75 NN\nrun 0.25 VB\nsame 1 JJ\n"), std::string::npos);
    EXPECT_NE(rows.find("third 0.333333333333333 JJ\nthird 0.333333333333333 NN\n"),
              std::string::npos);
    // The first tag takes what the others leave of 1.
    const double third = 1.0 / 3;
    const double first = 1 - ((third + third + third) - third);
    EXPECT_EQ(model.totalProbabilityOutOfState("third"), first + third + third);
    EXPECT_EQ(model.wordProbability("HN", "house"), 0.25);
    EXPECT_EQ(model.wordProbability("HN", "tree"), 0.75);
    EXPECT_EQ(model.wordProbability("NN", "house"), 0.0);
    EXPECT_NE(rows.find("HN 0.25 house\nHN 0.75 tree\n"), std::string::npos);
}

TEST_F(AutomatonTest, NormalisationOfLongRangeTables) {
    Automaton model = TrainedModel({"a/DT b/X c/NN", "a/JJ b/X c/NN", "a/JJ b/X c/NN",
                                    "a/JJ b/X c/NN", "a/DT b/X w/NN", "a/JJ b/X w/VB"});
    EXPECT_EQ(model.longRangeProbability(History({"X", "DT", ""}), "NN"), 0.4);
    EXPECT_EQ(model.longRangeProbability(History({"X", "JJ", ""}), "NN"), 0.6);
    EXPECT_EQ(model.longRangeProbability(History({"X", "JJ", "DT"}), "NN"), 0.6);
    EXPECT_EQ(model.longRangeWordProbability(History({"X", "DT", ""}), "w", "NN"), 0.5);
    EXPECT_EQ(model.longRangeWordProbability(History({"X", "JJ", ""}), "w", "VB"), 0.5);
    EXPECT_EQ(model.longRangeWordProbability(History({"X", "JJ", ""}), "c", "NN"), 0.75);
}

TEST_F(AutomatonTest, BuildingSavesTheCountsFirstAndWritesItsMessagesInOrder) {
    SentenceList words;
    SentenceList tags;
    TaggedSentences({"a/DT b/NN c/VB", "a/DT d/NN"}, words, tags);
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_TRUE(model.buildVLMM(words, tags, "counts.data")); });
    const std::string out = MaskTimes(captured.out);
    const char* lines[] = {"[Counting sequences of tags]",
                           "[OK Counting in Ts]",
                           "[Normalizing Transition Probabilities]",
                           "[OK Normalizing in Ts]",
                           "[Building Context Tree]",
                           "[Prunning Context Tree]",
                           "[OK Building Context Tree in Ts]",
                           "[Tree Statistics: ]",
                           "[End Tree Statistics]"};
    size_t at = 0;
    for (const char* line : lines) {
        at = out.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
    EXPECT_NE(ReadFile("counts.data").find("TAGC=\nDT 4 a\n"), std::string::npos);
    Automaton none = NewModel();
    Capture([&] { none.buildVLMM(""); });
    EXPECT_FALSE(FileExists("trained.data"));
}

// Word endings and scoring.

TEST_F(AutomatonTest, WordEndings) {
    algoParam.opened_tag_assigns = 1;
    Automaton model = Counted({"abcdef/NN"});  // an average word length of 6
    const struct {
        bool share_set;
        double share;
        const char* word;
        const char* ending;
        const char* warning;
    } cases[] = {
        {false, 0, "walking", "gni", ""},
        {false, 0, "dogs", "sg", ""},
        {false, 0, "abc", "c", ""},
        {false, 0, "ox", "ox", ""},
        {false, 0, "abcdef", "fed", ""},
        {false, 0, "abcdefghijk", "kjihgf", ""},
        {true, 0.55, "walking", "gnik", ""},
        {true, 2.0, "walking", "",
         "Warning!: word 'walking' is shorter than its suffix! 7 vs. 14\n"},
        {true, -0.5, "walking", "",
         "Warning!: word 'walking' is shorter than its suffix! 7 vs. 4294967293\n"},
        {true, -0.05, "walking", "g", ""},
        {true, 2.0, "ab", "ab", ""},
    };
    for (const auto& c : cases) {
        algoParam.word_suffix_size_is_set = c.share_set;
        algoParam.word_suffix_size = c.share;
        std::string ending;
        Captured captured = Capture([&] { ending = model.getWordSuffix(c.word); });
        EXPECT_EQ(ending, c.ending) << c.word << " " << c.share;
        EXPECT_EQ(captured.out, c.warning) << c.word << " " << c.share;
    }
    // A loaded model has no average: every word of 3 bytes or more takes the 11/20 rule.
    algoParam.word_suffix_size_is_set = false;
    EXPECT_EQ(NewModel().getWordSuffix("abcdefghijk"), "kjihgf");
    EXPECT_EQ(model.getWordPrefix("walking"), "w");
}

TEST_F(AutomatonTest, ScoringFallbacks) {
    Automaton model = TrainedModel({"the/DT dog/NN barks/VB", "the/DT cat/NN", "a/DT dog/VB"});
    const std::deque<std::string> after_dt = History({"DT"});
    const double context = model.contextualProbability(after_dt, "NN");
    ASSERT_GT(context, 0.0);
    // A known word under a tag of its table, and under one outside it (the context alone).
    EXPECT_EQ(model.contextTransitionProbability(after_dt, "cat", "NN"),
              model.wordProbability("NN", "cat") * context * 200);
    EXPECT_EQ(model.contextTransitionProbability(after_dt, "the", "NN"), context);
    // Without a context probability, the tag's unigram share stands in.
    EXPECT_EQ(model.contextualProbability(History({"NN"}), "DT"), 0.0);
    EXPECT_EQ(model.contextTransitionProbability(History({"NN"}), "cat", "DT"), 5.0 / 7);
    // An unknown tag: the warning at every level, then the lexical value or 0.
    vout.setLevel(VerboseOutput::QUIET);
    Captured known =
        Capture([&] { EXPECT_EQ(model.contextTransitionProbability(after_dt, "cat", "ZZ"), 0.0); });
    EXPECT_EQ(known.out, "Warning: Unknown Tag: ZZ\n");
    Captured unknown = Capture(
        [&] { EXPECT_EQ(model.contextTransitionProbability(after_dt, "zebra", "ZZ"), 0.0); });
    EXPECT_EQ(unknown.out, "Warning: Unknown Tag: ZZ\n");
    EXPECT_EQ(vout.output_priority, VerboseOutput::HIGH);
}

TEST_F(AutomatonTest, UnknownWordsScoreByEndingAndLongRange) {
    algoParam.opened_tag_assigns = 2;
    Automaton model = TrainedModel({"a/DT b/X big/JJ dogs/NN", "a/DT b/X red/JJ cats/NN"});
    const double affix = 1.0;  // every counted word ending in s is NN
    const std::deque<std::string> history = History({"JJ", "X", "DT"});
    const double context = model.contextualProbability(history, "NN");
    const double long_range = model.longRangeProbability(history, "NN");
    ASSERT_GT(context, 0.0);
    ASSERT_GT(long_range, 0.0);
    EXPECT_EQ(model.probabilityOfUnknownWord("rats", "NN"), affix * 5);
    EXPECT_EQ(model.contextTransitionProbability(history, "rats", "NN"),
              affix * 5 * context * long_range * 200);
    EXPECT_EQ(model.contextTransitionProbability(History({"JJ"}), "rats", "NN"),
              affix * 5 * model.contextualProbability(History({"JJ"}), "NN") * 200);
}

TEST_F(AutomatonTest, EveryScoreOfAShortWordRepeatsItsWarning) {
    Automaton model = TrainedModel({"a/DT b/NN"});
    algoParam.word_suffix_size_is_set = true;
    algoParam.word_suffix_size = 2.0;
    Automaton::ScoringCandidate candidate;
    Automaton::ScoringHistory history;
    Captured captured = Capture([&] {
        model.prepareCandidate("zebra", "NN", candidate);
        model.prepareHistory(nullptr, 0, history);
        model.transitionScore(history, candidate);
        model.transitionScore(history, candidate);
    });
    const std::string warning = "Warning!: word 'zebra' is shorter than its suffix! 5 vs. 10\n";
    EXPECT_EQ(captured.out, warning + warning);
}

TEST_F(AutomatonTest, CandidateTags) {
    algoParam.opened_tag_assigns = 2;
    Automaton model = TrainedModel({"big/JJ dogs/NN", "red/JJ cats/NN", "a/DT cat/NN"});
    EXPECT_EQ(model.getTagsForWord("cat"), (std::set<std::string>{"NN"}));
    EXPECT_EQ(model.getTagsForWord("rats"), (std::set<std::string>{"NN"}));
    vout.setLevel(VerboseOutput::VERBOSE);
    std::set<std::string> tags;
    Captured captured = Capture([&] { tags = model.getTagsForWord("xyz"); });
    EXPECT_EQ(captured.out, "No suffix for word: xyz\n");
    EXPECT_EQ(tags, (std::set<std::string>{"JJ", "NN"}));
    EXPECT_EQ(model.getKnownWords(),
              (std::set<std::string>{"a", "big", "cat", "cats", "dogs", "red"}));
    // A model that was only loaded has no opened tags to fall back on.
    WriteFile("loaded.data", "WORD=\nw 1 NN\n");
    Automaton loaded = NewModel();
    Capture([&] { loaded.readFromFile("loaded.data"); });
    EXPECT_EQ(loaded.getTagsForWord("w"), (std::set<std::string>{"NN"}));
    EXPECT_EQ(loaded.getTagsForWord("unknown"), (std::set<std::string>{}));
}

// A small loaded model for the queries and dumps below. "dog" is NN or VB, "the" DT. The context
// tree gives DT at a sentence start; after DT it gives NN 0.75 and VB 0.25; after NN, DT 0.4 and
// VB 0.6; and after DT NN (NN most recent), DT 0.1 and VB 0.9. No word ending and no opened tag.
const char* const kQueryModel =
    "WORD=\ndog 0.75 NN\ndog 0.25 VB\nthe 1 DT\nINPUT_WORDS_SIZE=\n4\nINPUT_SENTENCES_SIZE=\n1\n"
    "TAG=\nDT 1 the\nNN 1 dog\nVB 1 dog\nTAG_COUNTER=\nDT:1\nNN:2\nVB:1\nINPUT_TAGS_SIZE=\n4\n"
    "AFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n"
    "0:4:2:DT,1.1;NN,1.2;:DT,1;:0:\n"
    "1.1:2:0::NN,0.75;VB,0.25;:0:\n"
    "1.2:2:1:DT,2.1;:DT,0.4;VB,0.6;:0:\n"
    "2.1:1:0::DT,0.1;VB,0.9;:0:\n";

TEST_F(AutomatonTest, MinorQueriesOfWordsAndHistories) {
    WriteFile("query.data", kQueryModel);
    Automaton model = NewModel();
    ASSERT_TRUE(Capture([&] { EXPECT_TRUE(model.readFromFile("query.data")); }).err.empty());

    const struct {
        const char* word;
        const char* prefix;  // the first quarter of its bytes
        double total;        // the sum of its tag values
        int transitions;     // its number of tags
    } words[] = {
        {"dog", "", 1.0, 2},      {"the", "", 1.0, 1}, {"walking", "w", 0, 0},
        {"abcdefgh", "ab", 0, 0}, {"", "", 0, 0},
    };
    for (const auto& w : words) {
        EXPECT_EQ(model.getWordPrefix(w.word), w.prefix) << w.word;
        EXPECT_EQ(model.totalProbabilityOutOfState(w.word), w.total) << w.word;
        EXPECT_EQ(model.numberOfTransitionsOutOfState(w.word), w.transitions) << w.word;
    }

    // The probability after a history is the greatest over every matched length of it.
    const struct {
        std::deque<std::string> history;
        const char* tag;
        double probability;
    } contexts[] = {
        {History({}), "DT", 1.0},
        {History({"DT"}), "NN", 0.75},
        {History({"NN", "DT"}), "VB", 0.9},
        {History({"NN", "DT"}), "DT", 0.4},  // the shorter history gives more
        {History({"NN", "DT", "VB", ""}), "VB", 0.9},
        {History({"NN", "VB"}), "VB", 0.6},
        {History({"ZZ"}), "DT", 1.0},  // an unknown previous tag falls back to the start
        {History({"DT"}), "DT", 0.0},  // but a known one does not
    };
    for (const auto& c : contexts)
        EXPECT_EQ(model.contextualProbability(c.history, c.tag), c.probability) << c.tag;

    // The tag followed by the longest part of the history that the tree holds below it; the word
    // form asks the same with the word in front of the tag and the history, and leaves the word
    // out of its result.
    typedef std::vector<std::string> Tags;
    const struct {
        const char* tag;
        Tags history;
        std::deque<std::string> context;
    } relevant[] = {
        {"NN", {"DT", "VB"}, History({"NN", "DT"})},
        {"NN", {"VB"}, History({"NN"})},
        {"NN", {}, History({"NN"})},
        {"DT", {"NN"}, History({"DT"})},
        {"ZZ", {"DT"}, History({"ZZ"})},
    };
    for (const auto& c : relevant)
        EXPECT_EQ(model.tagContextFunction(c.tag, c.history), c.context) << c.tag;
    const struct {
        const char* word;
        const char* tag;
        Tags history;
        std::deque<std::string> context;
    } word_relevant[] = {
        {"NN", "DT", {"VB"}, History({"DT"})},
        {"NN", "VB", {"DT"}, History({})},
        {"dog", "NN", {"DT"}, History({})},
    };
    for (const auto& c : word_relevant)
        EXPECT_EQ(model.wordContextFunction(c.word, c.tag, c.history), c.context) << c.word;

    // The word's own candidates together with the tags that followed the last word's tag.
    typedef std::set<std::string> TagSet;
    const struct {
        const char* word;
        const char* last_tag;
        TagSet tags;
    } candidates[] = {
        {"the", "DT", TagSet{"DT", "NN", "VB"}},
        {"the", "NN", TagSet{"DT", "VB"}},
        {"dog", "DT", TagSet{"NN", "VB"}},
        {"cat", "NN", TagSet{"DT", "VB"}},  // an unknown word without candidates of its own
        {"cat", "VB", TagSet{}},            // VB never preceded a tag
        {"the", "ZZ", TagSet{"DT"}},
    };
    for (const auto& c : candidates)
        EXPECT_EQ(model.getTagsForWord(c.word, c.last_tag), c.tags) << c.word << " " << c.last_tag;
}

TEST_F(AutomatonTest, ClosedTagsFileAndDumps) {
    WriteFile("query.data", kQueryModel);
    Automaton model = NewModel();
    Capture([&] { EXPECT_TRUE(model.readFromFile("query.data")); });
    std::string name;
    Captured printed = Capture([&] { name = model.print(); });
    EXPECT_EQ(name, "Class Automaton");
    EXPECT_EQ(printed.out, "dog: 0.75 -> NN\ndog: 0.25 -> VB\nthe: 1 -> DT\n");
    const struct {
        const char* word;
        const char* dump;
    } states[] = {
        {"dog", "dog:\nNN <- 0.75\nVB <- 0.25\n"},
        {"the", "the:\nDT <- 1\n"},
        {"cat", "cat: unknown state\n"},
    };
    for (const auto& s : states)
        EXPECT_EQ(Capture([&] { model.printState(s.word); }).out, s.dump) << s.word;

    // The closed tags read from a file replace those counted before; counting writes them out
    // with its own. OLD is closed after its first word and opened (threshold 2) after its second.
    algoParam.opened_tag_assigns = 2;
    Automaton counted = Counted({"a/OLD"});
    EXPECT_EQ(ReadFile("closed_tags.info"), "OLD\n");
    // Tokens (not lines) that begin with "#" are skipped; punctuation tags take their internal
    // names.
    WriteFile("closed.txt", "#skipped MD\n,\n. (\nX#Y\n# a");
    EXPECT_TRUE(counted.readClosedTagsFromFile("closed.txt"));
    Count(counted, {"b/OLD"});
    EXPECT_EQ(ReadFile("opened_tags.info"), "OLD\n");
    EXPECT_EQ(ReadFile("closed_tags.info"), "COMMA\nFPUNC\nMD\nPARENTHESES\nX#Y\na\n");
    std::filesystem::create_directory("folder");
    for (const std::string name : {"none.txt", "folder"}) {
        Captured missing = Capture([&] { EXPECT_FALSE(counted.readClosedTagsFromFile(name)); });
        EXPECT_EQ(missing.err, "Error: could not open file '" + name + "' for reading\n");
    }
}

// Model file.

const std::vector<std::string> SMALL_CORPUS = {
    "The/DT dog/NN runs/VBZ ./FPUNC", "A/DT cat/NN runs/VBZ fast/RB ./FPUNC",
    "The/DT cat/NN sleeps/VBZ ./FPUNC", "dogs/NNS run/VBP ,/COMMA cats/NNS sleep/VBP ./FPUNC"};

TEST_F(AutomatonTest, SavedModelsReadBackAndSaveAgainUnchanged) {
    algoParam.opened_tag_assigns = 2;
    Automaton counted = Counted(SMALL_CORPUS);
    Automaton trained = TrainedModel(SMALL_CORPUS);
    for (bool counts : {true, false}) {
        const std::string text = Saved(counts ? counted : trained, counts);
        Automaton loaded = NewModel();
        WriteFile("copy.data", text);
        Captured captured = Capture([&] { EXPECT_TRUE(loaded.readFromFile("copy.data")); });
        EXPECT_EQ(captured.err, "");
        EXPECT_EQ(Saved(loaded, counts), text);
        // A size glued to the key after it reads as the spaced form: what follows the number in
        // its token is read next.
        std::string glued = text;
        glued.erase(glued.find("\nTAG", glued.find("INPUT_SENTENCES_SIZE=\n")), 1);
        ASSERT_NE(glued, text);
        WriteFile("glued.data", glued);
        Automaton from_glued = NewModel();
        captured = Capture([&] { EXPECT_TRUE(from_glued.readFromFile("glued.data")); });
        EXPECT_EQ(captured.err, "");
        EXPECT_EQ(Saved(from_glued, counts), text);
        // What the file does not hold is gone; a trained model's words with more than one tag
        // are ambiguous, as they were after normalising; a counted one finds them when it is.
        EXPECT_EQ(loaded.getAmbiguousWords(),
                  counts ? std::set<std::string>{} : trained.getAmbiguousWords());
        EXPECT_EQ(loaded.longRangeProbability(History({"NN", "DT", ""}), "VBZ"), 0.0);
        EXPECT_EQ(loaded.initialState(), "_INITIAL_STATE_");
    }
    EXPECT_NE(Saved(trained, false).find("TAG=\nCOMMA 1 ,\nDT 0.166666666666667 A\n"),
              std::string::npos);
}

TEST_F(AutomatonTest, ReadingReportsItsLinesAtTheLevelInForce) {
    WriteFile("m.data", WholeModel("WORD=\nINPUT_WORDS_SIZE=\n3\n"));
    vout.setLevel(VerboseOutput::VERBOSE);
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_TRUE(model.readFromFile("m.data")); });
    EXPECT_EQ(captured.out,
              "\tReading file 'm.data'\n\tReading words' probabilities...\n"
              "\tReading input words' size...\n\tReading input sentences' size...\n"
              "\tReading tags' counts...\n\tReading tags' counters...\n"
              "\tReading input tags' size...\n\tReading Affix Tree...\n"
              "\tReading Context Tree...\n");
    vout.setLevel(VerboseOutput::NORMAL);
    captured = Capture([&] { EXPECT_TRUE(model.readFromFile("m.data")); });
    EXPECT_EQ(captured.out, "\tReading Context Tree...\n");
}

TEST_F(AutomatonTest, ReaderFailures) {
    const struct {
        const char* text;
        bool result;
        const char* error;
    } cases[] = {
        {"TAG_COUNTER=\n::5\n", false, "Error: 'f.data': invalid file format\n"},
        {"TAG_COUNTER=\nNN\n", false, "Error: 'f.data': invalid file format\n"},
        {"INPUT_WORDS_SIZE=\nmany\n", false, "Error: 'f.data': invalid file format\n"},
        {"WORD=\ndog x NN\n", false, "Error: 'f.data': invalid file format\n"},
        {"TAGC=\nNN y dog\n", false, "Error: 'f.data': invalid file format\n"},
        {"INPUT_WORDS_SIZE=", false, "Error: 'f.data': invalid file format\n"},
        {"WORD=\ndog 0.5", false, "Error: 'f.data': invalid file format\n"},
        {"TAG_COUNTER=\nNN:4", false, "Error: 'f.data': invalid file format\n"},
        {"TREE=\n1.1:1:0:::0:\n", false,
         "ERROR[7]: context tree file on line 1: invalid line format\n"
         "Error: loading probabilities from file f.data: invalid file format\n"},
        {"AFFIX_TREE=\n0@@0@@0@@\nTREE=\n0:0:0:::0:\n", false,
         "ERROR[1]: affix tree file on line 1: invalid line format\n"
         "Error: loading probabilities from file f.data: invalid file format\n"},
    };
    for (const auto& c : cases) {
        WriteFile("f.data", c.text);
        Automaton model = NewModel();
        Captured captured = Capture([&] { EXPECT_EQ(model.readFromFile("f.data"), c.result); });
        EXPECT_EQ(captured.err, c.error) << c.text;
    }
    // A folder named as the model file is no file to read, as for every other reader.
    std::filesystem::create_directory("folder");
    Automaton model = NewModel();
    for (const std::string name : {"none.data", "folder"}) {
        Captured missing = Capture([&] { EXPECT_FALSE(model.readFromFile(name)); });
        EXPECT_EQ(missing.err, "Error: could not open file '" + name + "' for reading\n");
    }
    Captured unwritable =
        Capture([&] { EXPECT_FALSE(model.writeToFile(dir.file("no/such.data"), false)); });
    EXPECT_EQ(unwritable.err,
              "Error: could not open file '" + dir.file("no/such.data") + "' for writing\n");
}

// Numbers are read off the stream as ">>" reads them: the longest prefix that forms a number,
// with the rest of its token read next; text that does not begin with a number, and a number
// out of the range of its type, end the reading.
TEST_F(AutomatonTest, NumbersAreReadAsTheStreamReadsThem) {
    // A small counted model with a place for one more line in its word rows (W), for its words'
    // size (S) and in its tag rows (C).
    const std::string model =
        "WORD=\ncat 0.5 NN\nW\nINPUT_WORDS_SIZE=\nS\nINPUT_SENTENCES_SIZE=\n1\nTAGC=\nNN 1 cat\n"
        "C\nTAG_COUNTER=\nNN:1\nINPUT_TAGS_SIZE=\n1\nAFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n"
        "0:0:0:::0:\n";
    const std::string invalid = "Error: 'f.data': invalid file format\n";
    const struct {
        char place;  // the line replaces it; the other places stay empty, S becomes 3
        const char* line;
        bool result;
        const char* word_rows;  // what the model holds when it is written again
        const char* size;
        const char* tag_rows;
    } cases[] = {
        {'W', "dog 1NN", true, "cat 0.5 NN\ndog 1 NN\n", "3", "NN 1 cat\n"},
        {'W', "dog 1e999 NN", false, "cat 0.5 NN\n", "0", ""},
        {'W', "dog inf NN", false, "cat 0.5 NN\n", "0", ""},
        {'W', "dog nan NN", false, "cat 0.5 NN\n", "0", ""},
        // 0, then the tag "x10": nothing is stored, and "NN" opens an entry whose number would
        // be "INPUT_WORDS_SIZE=".
        {'W', "dog 0x10 NN", false, "cat 0.5 NN\n", "0", ""},
        // An underflow reads as 0, which is not stored.
        {'W', "dog 1e-400 NN", true, "cat 0.5 NN\n", "3", "NN 1 cat\n"},
        {'W', "dog .5e1 NN", true, "cat 0.5 NN\ndog 5 NN\n", "3", "NN 1 cat\n"},
        {'S', "2147483648", false, "cat 0.5 NN\n", "0", ""},
        {'S', "-2147483649", false, "cat 0.5 NN\n", "0", ""},
        {'S', "2147483647", true, "cat 0.5 NN\n", "2147483647", "NN 1 cat\n"},
        {'S', "3WORD=", true, "cat 0.5 NN\n", "3", "NN 1 cat\n"},
        // The count 2 for the word ".5"; "dog" then opens an entry whose count would be
        // "TAG_COUNTER=".
        {'C', "NN 2.5 dog", false, "cat 0.5 NN\n", "3", "NN 2 .5\nNN 1 cat\n"},
        {'C', "NN 0x10 dog", false, "cat 0.5 NN\n", "3", "NN 1 cat\n"},
    };
    for (const auto& c : cases) {
        std::string text = model;
        for (const char* place : {"W", "S", "C"}) {
            const std::string by = *place == c.place ? c.line : *place == 'S' ? "3" : "";
            text.replace(text.find(std::string("\n") + place + "\n") + 1, 1, by);
        }
        WriteFile("f.data", text);
        Automaton read = NewModel();
        Captured captured = Capture([&] { EXPECT_EQ(read.readFromFile("f.data"), c.result); });
        EXPECT_EQ(captured.err, c.result ? "" : invalid) << c.line;
        const std::string rows = SavedRows(read, true);
        EXPECT_EQ(Between(rows, "WORD=\n", "INPUT"), std::string("WORD=\n") + c.word_rows + "INPUT")
            << c.line;
        EXPECT_EQ(Between(rows, "INPUT_WORDS_SIZE=", "INPUT_SENTENCES"),
                  std::string("INPUT_WORDS_SIZE=\n") + c.size + "\nINPUT_SENTENCES")
            << c.line;
        EXPECT_EQ(Between(rows, "TAGC=\n", "TAG_"), std::string("TAGC=\n") + c.tag_rows + "TAG_")
            << c.line;
    }
    // Where the file ends in front of a number, the entry that "NN" opened after "dog 0x10" is
    // cut short: the file is refused.
    WriteFile("f.data", "WORD=\ndog 0x10 NN\n");
    Automaton read = NewModel();
    Captured captured = Capture([&] { EXPECT_FALSE(read.readFromFile("f.data")); });
    EXPECT_EQ(captured.err, invalid);
    EXPECT_FALSE(read.isWordKnown("dog"));
}

// Tag counts are whole numbers from 0 to 2147483647, the whole piece after ":" and nothing else;
// the counts of the "TAGC=" rows are never negative.
TEST_F(AutomatonTest, CountsAreReadAsWholeNumbersOfTheirRange) {
    const struct {
        const char* rows;
        const char* tag_counter;  // the rows as the model saves them again; empty when refused
    } cases[] = {
        {"TAG_COUNTER=\nCC:8\n", "CC:8\nNN:1\n"},
        {"TAG_COUNTER=\nCC:0\n", "CC:0\nNN:1\n"},
        {"TAG_COUNTER=\nCC:007\n", "CC:7\nNN:1\n"},
        {"TAG_COUNTER=\nCC:2147483647\n", "CC:2147483647\nNN:1\n"},
        {"TAG_COUNTER=\nCC:2147483648\n", ""},
        {"TAG_COUNTER=\nCC:4294967304\n", ""},
        {"TAG_COUNTER=\nCC:-7\n", ""},
        {"TAG_COUNTER=\nCC:+7\n", ""},
        {"TAG_COUNTER=\nCC:eight\n", ""},
        {"TAG_COUNTER=\nCC:8x\n", ""},
        {"TAG_COUNTER=\nCC:8.0\n", ""},
        {"TAGC=\nNN 7 dog\n", "NN:1\n"},
        {"TAGC=\nNN -7 dog\n", ""},
    };
    for (const auto& c : cases) {
        WriteFile("f.data", WholeModel(std::string("TAG_COUNTER=\nNN:1\n") + c.rows));
        Automaton model = NewModel();
        const bool whole = *c.tag_counter != '\0';
        Captured captured = Capture(
            [&] { EXPECT_EQ(model.readFromFile("f.data", Automaton::COUNTED_FORM), whole); });
        EXPECT_EQ(captured.err, whole ? "" : "Error: 'f.data': invalid file format\n") << c.rows;
        if (!whole) continue;
        EXPECT_EQ(Between(SavedRows(model, true), "TAG_COUNTER=\n", "INPUT_TAGS"),
                  std::string("TAG_COUNTER=\n") + c.tag_counter + "INPUT_TAGS")
            << c.rows;
    }
}

// A model file is taken only whole: every section of its form, both trees with their roots, at
// least one tag, every row with all its fields. A tree that a cut leaves without the line of a
// node that it names fails as such. Every cut of a small model of either form at the end of a
// line is refused.
TEST_F(AutomatonTest, AModelCutShortIsRefused) {
    algoParam.opened_tag_assigns = 2;
    const std::string text = Saved(TrainedModel(SMALL_CORPUS), false);
    const std::string invalid = "Error: 'f.data': invalid file format\n";
    const std::string unloaded =
        "Error: loading probabilities from file f.data: invalid file format\n";
    auto through = [&](const std::string& piece) { return text.find(piece) + piece.size(); };
    auto line_of = [&](size_t at, const std::string& marker) {
        const size_t section = text.find(marker);
        return std::to_string(std::count(text.begin() + section, text.begin() + at, '\n'));
    };
    const size_t tree_line = through("\n1.3:");
    const size_t affix_line = through("\n1.3@@");
    const struct {
        std::string what;
        std::string text;
        std::string error;
    } cases[] = {
        {"right behind WORD=", text.substr(0, through("WORD=\n")), invalid},
        {"in a word row", text.substr(0, through("\ncat 0.")), invalid},
        {"behind a word row", text.substr(0, through("\ncat 0.5 NN\n")), invalid},
        {"a size key without its number", text.substr(0, through("INPUT_WORDS_SIZE=\n")), invalid},
        {"right behind TAG=", text.substr(0, through("TAG=\n")), invalid},
        {"behind a tag count", text.substr(0, through("\nVBZ:")), invalid},
        {"right behind AFFIX_TREE=", text.substr(0, through("AFFIX_TREE=\n")), invalid},
        {"behind an affix tree line", text.substr(0, affix_line - 5),
         "ERROR[7]: affix tree file on line " + line_of(affix_line, "AFFIX_TREE=") +
             ": invalid line format\n" + unloaded},
        {"before TREE=", text.substr(0, text.find("TREE=\n0:")), invalid},
        {"right behind TREE=", text.substr(0, text.find("TREE=\n0:") + 6), invalid},
        {"behind a context tree line", text.substr(0, tree_line - 4),
         "ERROR[7]: context tree file on line " + line_of(tree_line, "TREE=\n0:") +
             ": invalid line format\n" + unloaded},
        {"in a context tree line", text.substr(0, tree_line + 2),
         "ERROR[1]: context tree file on line " + line_of(tree_line, "TREE=\n0:") +
             ": invalid line format\n" + unloaded},
        {"an affix tree without its root",
         text.substr(0, through("AFFIX_TREE=\n")) + text.substr(text.find("TREE=\n0:")), invalid},
        {"no tag counted",
         text.substr(0, through("TAG_COUNTER=\n")) + text.substr(text.find("INPUT_TAGS_SIZE=")),
         invalid},
        {"the last line break missing", text.substr(0, text.size() - 1), ""},
    };
    for (const auto& c : cases) {
        WriteFile("f.data", c.text);
        Automaton model = NewModel();
        Captured captured =
            Capture([&] { EXPECT_EQ(model.readFromFile("f.data"), c.error.empty()); });
        EXPECT_EQ(captured.err, c.error) << c.what;
    }
    // Each section taken out whole, its key with its rows, up to the next key.
    const std::vector<std::string> keys = {
        "WORD=\n",        "INPUT_WORDS_SIZE=\n", "INPUT_SENTENCES_SIZE=\n", "TAG=\n",
        "TAG_COUNTER=\n", "INPUT_TAGS_SIZE=\n",  "AFFIX_TREE=\n",           "TREE=\n"};
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const size_t begin = k == 0 ? 0 : text.find("\n" + keys[k]) + 1;
        const size_t end = text.find("\n" + keys[k + 1]) + 1;
        ASSERT_LT(begin, end) << keys[k];
        WriteFile("f.data", text.substr(0, begin) + text.substr(end));
        Automaton model = NewModel();
        Captured captured = Capture([&] { EXPECT_FALSE(model.readFromFile("f.data")) << keys[k]; });
        EXPECT_EQ(captured.err, invalid) << keys[k];
    }
    const std::string counted = Saved(Counted(SMALL_CORPUS), true);
    for (const std::string& model_text : {text, counted}) {
        for (size_t size = 0; size < model_text.size() - 1;
             size = model_text.find('\n', size) + 1) {
            WriteFile("f.data", model_text.substr(0, size));
            Automaton model = NewModel();
            Captured captured =
                Capture([&] { EXPECT_FALSE(model.readFromFile("f.data")) << size; });
            const size_t last = captured.err.rfind('\n', captured.err.size() - 2) + 1;
            const std::string end = captured.err.substr(last);
            EXPECT_TRUE(end == invalid || end == unloaded) << size << ": " << captured.err;
        }
    }
}

// A file must also mean a model: no count, probability or size that counting and normalising
// never give (negative, not finite, a trained model's probability above 1), and no tag that the
// "TAG_COUNTER=" rows do not count, named by a row or by a tree. A tree reports its own line.
TEST_F(AutomatonTest, AModelThatMeansNoModelIsRefused) {
    algoParam.opened_tag_assigns = 2;
    const std::string trained = Saved(TrainedModel(SMALL_CORPUS), false);
    const std::string counted = Saved(Counted(SMALL_CORPUS), true);
    const std::string invalid = "Error: 'f.data': invalid file format\n";
    // A tree line in the middle of its section: the reading then stops at the next one.
    auto tree_error = [&](const char* tree, int number, int line) {
        return "ERROR[" + std::to_string(number) + "]: " + tree + " tree file on line " +
               std::to_string(line) + ": invalid line format\n" + invalid;
    };
    const struct {
        const char* what;
        bool counts;
        std::vector<std::pair<std::string, std::string> > changes;  // each made once, in order
        std::string error;                                          // empty: the file loads
    } cases[] = {
        {"nan in the context tree",
         false,
         {{"\n1.2:3:0::NN,1;", "\n1.2:3:0::NN,nan;"}},
         tree_error("context", 6, 3)},
        {"inf in the context tree",
         false,
         {{"\n1.2:3:0::NN,1;", "\n1.2:3:0::NN,inf;"}},
         tree_error("context", 6, 3)},
        {"-inf in the context tree",
         false,
         {{"\n1.2:3:0::NN,1;", "\n1.2:3:0::NN,-inf;"}},
         tree_error("context", 6, 3)},
        {"1e309 in the context tree",
         false,
         {{"\n1.2:3:0::NN,1;", "\n1.2:3:0::NN,1e309;"}},
         tree_error("context", 6, 3)},
        {"a negative probability",
         false,
         {{"COMMA,0.5;", "COMMA,-0.5;"}},
         tree_error("context", 6, 7)},
        {"a negative count in the context tree",
         false,
         {{"\n1.4:2:", "\n1.4:-2:"}},
         tree_error("context", 1, 5)},
        {"a negative depth", false, {{"\n1.4:2:", "\n-1.4:2:"}}, tree_error("context", 3, 5)},
        {"a probability of 1e308", false, {{"\n1.2:3:0::NN,1;", "\n1.2:3:0::NN,1e308;"}}, invalid},
        {"nan in the affix tree",
         false,
         {{"\n1.1@@1@@0@@@@DT,1;", "\n1.1@@1@@0@@@@DT,nan;"}},
         tree_error("affix", 6, 2)},
        {"a negative count in the affix tree",
         false,
         {{"\n1.3@@1@@", "\n1.3@@-1@@"}},
         tree_error("affix", 1, 4)},
        {"an affix tree probability of 1e308", false, {{"NNS,0.4;", "NNS,1e308;"}}, invalid},
        {"a negative size", false, {{"INPUT_WORDS_SIZE=\n19", "INPUT_WORDS_SIZE=\n-5"}}, invalid},
        {"a negative size of sentences",
         false,
         {{"INPUT_SENTENCES_SIZE=\n4", "INPUT_SENTENCES_SIZE=\n-4"}},
         invalid},
        {"a negative size of tags",
         false,
         {{"INPUT_TAGS_SIZE=\n19", "INPUT_TAGS_SIZE=\n-1"}},
         invalid},
        {"a negative word probability", false, {{"\ncat 1 NN", "\ncat -1 NN"}}, invalid},
        {"a word probability above 1", false, {{"\ncat 1 NN", "\ncat 1.5 NN"}}, invalid},
        {"a tag probability above 1", false, {{"\nRB 1 fast", "\nRB 2 fast"}}, invalid},
        {"a word row with a tag not counted", false, {{"\ncat 1 NN\n", "\ncat 1 NL\n"}}, invalid},
        {"a word row of no value with a tag not counted",
         false,
         {{"\ncat 1 NN\n", "\ncat 1 NN\ncat 0 NL\n"}},
         invalid},
        {"a tag row with a tag not counted", false, {{"\nRB 1 fast\n", "\nRBR 1 fast\n"}}, invalid},
        {"a word row moved to the tag rows",
         false,
         {{"\nfast 1 RB\n", "\n"}, {"TAG=\n", "TAG=\nfast 1 RB\n"}},
         invalid},
        {"a tag row moved to the word rows",
         false,
         {{"\nRB 1 fast\n", "\n"}, {"WORD=\n", "WORD=\nRB 1 fast\n"}},
         invalid},
        {"a tag count renamed", false, {{"\nNNS:2\n", "\nNN:2\n"}}, invalid},
        {"a context tree child renamed", false, {{"RB,1.5;", "RX,1.5;"}}, invalid},
        {"a context tree sprout renamed", false, {{":FPUNC,1;", ":FPUNK,1;"}}, invalid},
        {"an affix tree sprout renamed", false, {{"NNS,0.4;", "NNX,0.4;"}}, invalid},
        {"an empty tag in the affix tree", false, {{"@@DT,1;@@\n1.2", "@@,0;DT,1;@@\n1.2"}}, ""},
        {"a counted tag count renamed", true, {{"\nNNS:2\n", "\nNN:2\n"}}, invalid},
        {"a counted tag row with a tag not counted",
         true,
         {{"\nRB 1 fast\n", "\nRBR 1 fast\n"}},
         invalid},
        {"a negative count in a counted tree",
         true,
         {{"\n1.4:2:", "\n1.4:-2:"}},
         tree_error("context", 1, 5)},
        {"a counted tree value above 1",
         true,
         {{"\n1.2:3:0::NN,3;", "\n1.2:1e308:0::NN,1e308;"}},
         ""},
        // A count of a sprout is a count of its node too.
        {"a counted context tree sprout above its count",
         true,
         {{"\n1.2:3:0::NN,3;", "\n1.2:3:0::NN,4;"}},
         invalid},
        {"a counted context tree count below its sprout",
         true,
         {{"\n1.3:3:", "\n1.3:2:"}},
         invalid},
        {"a counted root count below its sprout", true, {{"TREE=\n0:4:", "TREE=\n0:2:"}}, invalid},
        {"a counted affix tree sprout above its count",
         true,
         {{"@@NNS,2;VBZ,3;@@", "@@NNS,2;VBZ,6;@@"}},
         invalid},
        {"a counted affix tree first sprout above its count",
         true,
         {{"@@NNS,2;VBZ,3;@@", "@@NNS,6;VBZ,3;@@"}},
         invalid},
        {"a counted affix tree root sprout above its count",
         true,
         {{"t~1.7^@@@@", "t~1.7^@@DT,1;@@"}},
         invalid},
        // In a trained model the tags' values are probabilities, which a count need not exceed.
        {"a trained context tree count below its sprout",
         false,
         {{"\n1.1:1:0::NNS,1;", "\n1.1:0:0::NNS,1;"}},
         ""},
        {"a trained affix tree count below its sprout",
         false,
         {{"\n1.1@@1@@0@@@@DT,1;", "\n1.1@@0.5@@0@@@@DT,1;"}},
         ""},
        // The final flag is 0 or 1, in either form.
        {"a final flag set", false, {{"\n1.2:3:0::NN,1;:0:", "\n1.2:3:0::NN,1;:1:"}}, ""},
        {"a final flag of 2 in a counted tree",
         true,
         {{"\n1.2:3:0::NN,3;:0:", "\n1.2:3:0::NN,3;:2:"}},
         tree_error("context", 1, 3)},
        // The first tag that each tree names.
        {"the first context tree child renamed",
         false,
         {{"TREE=\n0:4:7:COMMA,", "TREE=\n0:4:7:CMA,"}},
         invalid},
        {"the first affix tree sprout renamed",
         false,
         {{"@@DT,1;@@\n1.2", "@@DX,1;@@\n1.2"}},
         invalid},
    };
    for (const auto& c : cases) {
        std::string text = c.counts ? counted : trained;
        for (const auto& change : c.changes) {
            const size_t at = text.find(change.first);
            ASSERT_NE(at, std::string::npos) << c.what << ": " << change.first;
            text.replace(at, change.first.size(), change.second);
        }
        WriteFile("f.data", text);
        Automaton model = NewModel();
        const auto form = c.counts ? Automaton::COUNTED_FORM : Automaton::TRAINED_FORM;
        Captured captured =
            Capture([&] { EXPECT_EQ(model.readFromFile("f.data", form), c.error.empty()); });
        EXPECT_EQ(captured.err, c.error) << c.what;
    }
}

TEST_F(AutomatonTest, AFileWithoutAnyKeyIsNoModel) {
    for (const char* text : {"", " \n\t\n", "stray 1 NN\n", "WORD"}) {
        WriteFile("f.data", text);
        Automaton model = NewModel();
        Captured captured = Capture([&] { EXPECT_FALSE(model.readFromFile("f.data")); });
        EXPECT_EQ(captured.err, "Error: 'f.data': invalid file format\n") << text;
    }
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_FALSE(model.readFromFile("/dev/null")); });
    EXPECT_EQ(captured.err, "Error: '/dev/null': invalid file format\n");
}

// A reader told the form it expects refuses the other one; a file of neither form is no model.
TEST_F(AutomatonTest, ReadersOfOneFormRefuseTheOther) {
    algoParam.opened_tag_assigns = 2;
    WriteFile("trained.data", Saved(TrainedModel(SMALL_CORPUS), false));
    WriteFile("counted.data", Saved(Counted(SMALL_CORPUS), true));
    std::string neither = Saved(Counted(SMALL_CORPUS), true);
    neither.erase(neither.find("TAGC=\n"), 6);
    WriteFile("neither.data", neither);
    const struct {
        const char* file;
        Automaton::Form form;
        const char* error;
    } cases[] = {
        {"trained.data", Automaton::TRAINED_FORM, ""},
        {"trained.data", Automaton::ANY_FORM, ""},
        {"trained.data", Automaton::COUNTED_FORM,
         "Error: 'trained.data' holds a trained model, not a counted one\n"},
        {"counted.data", Automaton::COUNTED_FORM, ""},
        {"counted.data", Automaton::ANY_FORM, ""},
        {"counted.data", Automaton::TRAINED_FORM,
         "Error: 'counted.data' holds a counted model, not a trained one\n"},
        {"neither.data", Automaton::TRAINED_FORM, "Error: 'neither.data': invalid file format\n"},
        {"neither.data", Automaton::COUNTED_FORM, "Error: 'neither.data': invalid file format\n"},
        {"neither.data", Automaton::ANY_FORM, "Error: 'neither.data': invalid file format\n"},
    };
    for (const auto& c : cases) {
        Automaton model = NewModel();
        Captured captured = Capture(
            [&] { EXPECT_EQ(model.readFromFile(c.file, c.form), *c.error == '\0') << c.file; });
        EXPECT_EQ(captured.err, c.error) << c.file << " " << c.form;
    }
}

// The affix tree reader gives the context tree's marker back to the model's reader wherever the
// file's blocks are cut, also at its very end, where the file then lacks the context tree's root
// (and is refused for that alone, not for a line of the affix tree).
TEST_F(AutomatonTest, MarkerOnEitherSideOfABlockBoundary) {
    algoParam.opened_tag_assigns = 2;
    const std::string text = Saved(TrainedModel(SMALL_CORPUS), false);
    const size_t marker = text.find("\nTREE=\n") + 1;
    const size_t block = 1 << 16;
    for (size_t before = 0; before <= 7; ++before) {
        // Leading whitespace moves the marker; the model stays the same.
        const std::string padded = std::string(block - before - marker, ' ') + text;
        for (const std::string& file : {padded, padded.substr(0, block - before + 5)}) {
            WriteFile("f.data", file);
            Automaton model = NewModel();
            const bool whole = file.size() == padded.size();
            Captured captured =
                Capture([&] { EXPECT_EQ(model.readFromFile("f.data"), whole) << before; });
            EXPECT_EQ(captured.err, whole ? "" : "Error: 'f.data': invalid file format\n")
                << before;
            if (whole) {
                EXPECT_EQ(Saved(model, false), text) << before;
            }
        }
    }
}

TEST_F(AutomatonTest, ReadingAddsToTheModelAndKeepsWhatWasReadBeforeAFailure) {
    WriteFile("a.data",
              "stray 1 NN\nTAG=\nNN 0.5 dog\nNN 0 cat\nTAG_COUNTER=\nNN:3\nDT:0\n"
              "INPUT_SENTENCES_SIZE=\n0\nINPUT_TAGS_SIZE=\n3\nTAG_COUNTER=\nbad\nNN:9\n");
    Automaton model = NewModel();
    Capture([&] { EXPECT_FALSE(model.readFromFile("a.data")); });
    EXPECT_TRUE(model.isWordKnown("stray"));
    EXPECT_EQ(model.wordProbability("NN", "dog"), 0.5);
    EXPECT_EQ(model.wordProbability("NN", "cat"), 0.0);
    std::map<std::string, int> counter(model.tagStatesBegin(), model.tagStatesEnd());
    EXPECT_EQ(counter, (std::map<std::string, int>{{"DT", 0}, {"NN", 3}}));
    WriteFile("b.data", WholeModel("TAG_COUNTER=\nNN:7\n"));
    Capture([&] { EXPECT_TRUE(model.readFromFile("b.data")); });
    EXPECT_EQ(model.tagStatesBegin()->first, "DT");
    EXPECT_EQ(std::next(model.tagStatesBegin())->second, 7);
}

TEST_F(AutomatonTest, ModelWithoutEntriesWritesTreesAtSixDigits) {
    WriteFile("t.data",
              "WORD=\nINPUT_WORDS_SIZE=\n0\nINPUT_SENTENCES_SIZE=\n0\nTAG=\nTAG_COUNTER=\nNN:1\n"
              "INPUT_TAGS_SIZE=\n0\nAFFIX_TREE=\n0@@3@@0@@@@NN,0.333333333333333;@@\nTREE=\n"
              "0:3:0::NN,0.333333333333333;:0:\n");
    Automaton model = NewModel();
    Capture([&] { EXPECT_TRUE(model.readFromFile("t.data")); });
    EXPECT_EQ(Saved(model, false),
              "WORD=\nINPUT_WORDS_SIZE=\n0\nINPUT_SENTENCES_SIZE=\n0\nTAG=\nTAG_COUNTER=\nNN:1\n"
              "INPUT_TAGS_SIZE=\n0\nAFFIX_TREE=\n0@@3@@0@@@@NN,0.333333;@@\nTREE=\n"
              "0:3:0::NN,0.333333;:0:\n");
}

// A load takes no lock and waits for nobody, whatever lock another holds on the model. It runs
// in a process of its own, so that a load that waits fails rather than blocks.
TEST_F(AutomatonTest, LoadingWaitsForNoLock) {
    WriteFile("m.data", ReadFile(SourceDir() + "/tests/data/golden/loaded.data"));
    for (int lock : {LOCK_SH, LOCK_EX}) {
        const int holder = open("m.data", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, lock), 0);
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            alarm(30);
            bool loaded = false;
            Captured captured = Capture([&] {
                Automaton model;
                loaded = model.readFromFile("m.data");
            });
            _exit(loaded && captured.err.empty() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lock;
    }
}

// Calls its hook once, when the line `line` is written to it, and drops whatever is written.
class LineHook : public std::streambuf {
  public:
    LineHook(std::string line, std::function<void()> hook)
        : m_line(std::move(line)), m_hook(std::move(hook)) {}

  protected:
    int_type overflow(int_type c) override {
        if (c != '\n') {
            m_text += static_cast<char>(c);
            return c;
        }
        if (m_text == m_line && m_hook) {
            std::function<void()> hook = std::move(m_hook);
            m_hook = nullptr;
            hook();
        }
        m_text.clear();
        return c;
    }

  private:
    std::string m_line, m_text;
    std::function<void()> m_hook;
};

// Rewrites the file in place as a run does whose folder takes no new file: a mark over its first
// bytes, the rest of the new text, the file cut to length, then the text's first bytes.
void RewriteInPlace(const std::string& path, const std::string& text) {
    const std::string mark = "INCOMPLETE REWRITE\n";
    const size_t head = std::min(text.size(), mark.size());
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, mark.data(), mark.size(), 0), static_cast<ssize_t>(mark.size()));
    EXPECT_EQ(pwrite(fd, text.data() + head, text.size() - head, static_cast<off_t>(head)),
              static_cast<ssize_t>(text.size() - head));
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
    EXPECT_EQ(pwrite(fd, text.data(), head, 0), static_cast<ssize_t>(head));
    close(fd);
}

// A model that another run rewrites in place while it is read is refused, never read as a
// mixture of two texts: the rewriting comes when the reader has met its first key, with only the
// first block of a larger file read. The new text differs from the old only near its end, in a
// value, so that neither its size nor its first bytes tell; the old one's time is set back, so
// that the rewriting's time differs from it however coarse the file system's clock.
TEST_F(AutomatonTest, AModelRewrittenWhileItIsReadIsRefused) {
    std::vector<std::string> corpus;
    for (int i = 0; i < 6000; ++i) corpus.push_back("w" + std::to_string(i) + "/NN ./FPUNC");
    const std::string text = Saved(TrainedModel(corpus), false);
    ASSERT_GT(text.size(), size_t(1) << 17);
    std::string rewritten = text;
    const size_t entry = rewritten.rfind("\nNN 0.");
    ASSERT_GT(entry, size_t(1) << 17);
    rewritten[entry + 4] = '1';
    for (bool rewrite : {false, true}) {
        WriteFile("m.data", text);
        const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "m.data", old_times, 0), 0);
        Automaton model = NewModel();
        LineHook hook("\tReading words' probabilities...", [&] {
            if (rewrite) RewriteInPlace("m.data", rewritten);
        });
        vout.setLevel(VerboseOutput::VERBOSE);
        std::streambuf* console = std::cout.rdbuf(&hook);
        bool loaded = false;
        Captured captured = Capture([&] { loaded = model.readFromFile("m.data"); });
        std::cout.rdbuf(console);
        vout.setLevel(VerboseOutput::NORMAL);
        EXPECT_EQ(loaded, !rewrite);
        EXPECT_EQ(captured.err,
                  rewrite ? "Error: 'm.data': the file changed while it was read\n" : "");
        EXPECT_EQ(ReadFile("m.data"), rewrite ? rewritten : text);
    }
}

// Names that the plain format cannot hold are escaped, and read back as they were.
TEST_F(AutomatonTest, AwkwardNamesReadBack) {
    algoParam.opened_tag_assigns = 1;
    const std::vector<std::string> corpus = {"TREE=/: ab~/;-x cd^/a,b",
                                             "WORD%3D/: z/%3A TAG=/TREE=", "q/%25 p/: e/x@@y"};
    Automaton trained = TrainedModel(corpus);
    const std::string text = Saved(trained, false);
    EXPECT_NE(text.find("\nTREE%3D 1 :\n"), std::string::npos);
    EXPECT_NE(text.find("\nWORD%253D 1 :\n"), std::string::npos);
    EXPECT_NE(text.find("\nTAG%3D 1 TREE=\n"), std::string::npos);
    EXPECT_NE(text.find("\nTREE%3D 1 TAG=\n"), std::string::npos);
    EXPECT_NE(text.find("\n%3A:"), std::string::npos);
    EXPECT_NE(text.find("\n%253A:"), std::string::npos);
    EXPECT_NE(text.find("\n%2525:"), std::string::npos);
    EXPECT_NE(text.find("a%2Cb,"), std::string::npos);
    EXPECT_NE(text.find("%3B-x,"), std::string::npos);
    EXPECT_NE(text.find("@@x%40%40y,"), std::string::npos);
    EXPECT_NE(text.find("%7E~"), std::string::npos);
    EXPECT_NE(text.find("%5E~"), std::string::npos);
    Automaton loaded = NewModel();
    WriteFile("copy.data", text);
    Captured captured = Capture([&] { EXPECT_TRUE(loaded.readFromFile("copy.data")); });
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(Saved(loaded, false), text);
    std::set<std::string> tags;
    for (auto it = loaded.tagStatesBegin(); it != loaded.tagStatesEnd(); ++it)
        tags.insert(loaded.tagState(it));
    EXPECT_EQ(tags, (std::set<std::string>{":", ";-x", "a,b", "%3A", "TREE=", "%25", "x@@y"}));
    EXPECT_EQ(loaded.getKnownWords(), trained.getKnownWords());
    EXPECT_TRUE(loaded.isWordKnown("TREE="));
    EXPECT_EQ(loaded.wordProbability(";-x", "ab~"), 1.0);
    EXPECT_EQ(loaded.getTagsForWord("zz~"), (std::set<std::string>{";-x"}));
    EXPECT_EQ(loaded.getTagsForWord("zz^"), (std::set<std::string>{"a,b"}));
    // The file keeps 15 significant digits.
    EXPECT_NEAR(loaded.contextualProbability(History({":"}), ";-x"),
                trained.contextualProbability(History({":"}), ";-x"), 1e-14);
    EXPECT_GT(loaded.contextualProbability(History({":"}), ";-x"), 0.0);
    // Their counted form, whose names are escaped alike, reads back as a counted model.
    const std::string counted = Saved(Counted(corpus), true);
    WriteFile("copy.data", counted);
    Automaton loaded_counts = NewModel();
    captured = Capture(
        [&] { EXPECT_TRUE(loaded_counts.readFromFile("copy.data", Automaton::COUNTED_FORM)); });
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(Saved(loaded_counts, true), counted);
}

TEST_F(AutomatonTest, AnEmptyTagIsRefusedBeforeTheFileIsOpened) {
    Automaton model = TrainedModel({"w/ x/NN"});
    WriteFile("keep.data", "old model");
    for (bool counts : {true, false}) {
        Captured captured = Capture([&] { EXPECT_FALSE(model.writeToFile("keep.data", counts)); });
        EXPECT_EQ(captured.err,
                  "Error: could not write file 'keep.data': the model holds an empty tag, which a "
                  "model file cannot store\n");
    }
    EXPECT_EQ(ReadFile("keep.data"), "old model");
}

// A file that stops growing while its last section is written must not count as saved, nor
// take the place of the model saved before.
TEST_F(AutomatonTest, AFileCutShortIsAFailureAndKeepsTheEarlierModel) {
    Automaton model = TrainedModel(SMALL_CORPUS);
    const std::string text = Saved(model, false);
    const std::string name = dir.file("cut.data");
    WriteFile(name, "old model");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = text.size() - 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        bool written = true;
        Captured captured = Capture([&] { written = model.writeToFile(name, false); });
        _exit(!written && captured.err == "Error: could not write Context Tree to file '" + name +
                                              "': File too large\n"
                  ? 1
                  : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(name), "old model");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// The golden runs: the model's files and messages.

std::string GoldenDir() {
    return SourceDir() + "/tests/data/golden";
}

void ReadSentences(const std::string& file, SentenceList& words, SentenceList& tags) {
    std::vector<std::string> all_words;
    std::vector<std::string> all_tags;
    ASSERT_TRUE(ReadTaggedTextFromFile(file, "/", all_words, all_tags));
    const std::set<std::string> final_punctuation = {".", "?", "!", ";", ":", "..."};
    words = VectorStringTokenize(all_words, final_punctuation);
    tags = ImitateVectorStringTokenize(all_tags, words);
}

// Both roads of counting, the sentence lists and the driver's compact corpus (which counting
// leaves as it was), build the golden models.
TEST_F(AutomatonTest, GoldenDefaultModels) {
    const std::string golden = GoldenDir() + "/default/";
    for (bool compact : {false, true}) {
        SentenceList words;
        SentenceList tags;
        ReadSentences(GoldenDir() + "/train.txt", words, tags);
        TaggedCorpus corpus;
        ASSERT_TRUE(
            ReadTaggedTextFromFile(GoldenDir() + "/train.txt", "/", corpus.words, corpus.tags));
        CutIntoSentences(corpus, {".", "?", "!", ";", ":", "..."});
        const std::vector<std::string> corpus_words = Strings(corpus.words);
        Automaton model = NewModel();
        Captured captured = Capture([&] {
            if (compact) {
                model.doCounting(corpus);
                model.buildVLMM("counted.data");
            } else {
                model.buildVLMM(words, tags, "counted.data");
            }
            model.writeToFile("trained.data", false);
        });
        EXPECT_EQ(captured.err, "");
        EXPECT_EQ(MaskTimes(captured.out),
                  Between(ReadFile(golden + "stdout"), "[Counting", "[End Tree Statistics]\n"));
        for (const char* file :
             {"counted.data", "trained.data", "opened_tags.info", "closed_tags.info"})
            EXPECT_EQ(ReadFile(file), ReadFile(golden + file)) << file << " " << compact;
        EXPECT_EQ(Strings(corpus.words), corpus_words);
    }
}

TEST_F(AutomatonTest, GoldenTunedModel) {
    algoParam.K_is_set = algoParam.contextTree_density_is_set = true;
    algoParam.contextTree_max_order_is_set = algoParam.word_suffix_size_is_set = true;
    algoParam.opened_tag_assigns_is_set = true;
    algoParam.K = 0.5;
    algoParam.contextTree_max_order = 4;
    algoParam.contextTree_density = 1;
    algoParam.opened_tag_assigns = 3;
    algoParam.word_suffix_size = 0.4;
    vout.setLevel(VerboseOutput::VERBOSE);
    SentenceList words;
    SentenceList tags;
    ReadSentences(GoldenDir() + "/train.txt", words, tags);
    std::unique_ptr<Automaton> model;
    Captured constructed = Capture([&] { model.reset(new Automaton()); });
    Captured captured = Capture([&] {
        model->buildVLMM(words, tags, "");
        model->writeToFile("trained.data", false);
    });
    const std::string golden = GoldenDir() + "/tuned/";
    const std::string out = ReadFile(golden + "stdout");
    EXPECT_EQ(constructed.out, Between(out, "Minimum assignments", "order: 4\n"));
    EXPECT_EQ(MaskTimes(captured.out), Between(out, "Tags detected:", "[End Tree Statistics]\n"));
    for (const char* file : {"trained.data", "opened_tags.info", "closed_tags.info"})
        EXPECT_EQ(ReadFile(file), ReadFile(golden + file)) << file;
}

TEST_F(AutomatonTest, GoldenExtendedModels) {
    SentenceList words;
    SentenceList tags;
    ReadSentences(GoldenDir() + "/more.txt", words, tags);
    Automaton model = NewModel();
    Captured captured = Capture([&] {
        EXPECT_TRUE(model.readFromFile(GoldenDir() + "/extend.data"));
        model.buildVLMM(words, tags, "counted.data");
        model.writeToFile("trained.data", false);
    });
    const std::string golden = GoldenDir() + "/extend/";
    const std::string out = ReadFile(golden + "stdout");
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(MaskTimes(captured.out),
              Between(out, "\tReading Context", "[End Tree Statistics]\n"));
    for (const char* file :
         {"counted.data", "trained.data", "opened_tags.info", "closed_tags.info"})
        EXPECT_EQ(ReadFile(file), ReadFile(golden + file)) << file;
}

}  // namespace
