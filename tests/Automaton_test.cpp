#include "Automaton.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "ostrel.h"
#include "support.h"

namespace {

// The driver's defaults; each test runs at the normal level in a folder of its own, since
// counting writes the tag class files into the working directory.
class AutomatonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_parameters = algoParam;
        saved_output = vout;
        SetDefaultParameters();
        vout.setLevel(VerboseOutput::NORMAL);
        vout.setOutputPriority(VerboseOutput::MEDIUM);
        in_dir.reset(new InDir(dir.path()));
    }
    void TearDown() override {
        in_dir.reset();
        algoParam = saved_parameters;
        vout = saved_output;
    }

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
    AlgorithmicParameters saved_parameters;
    VerboseOutput saved_output;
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
    } cases[] = {{"0", false},  {"00", false}, {"0.5", false},
                 {"007", true}, {"3rd", true}, {"-5", false}};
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
              "WORD=\nINPUT_WORDS_SIZE=\n100\nINPUT_SENTENCES_SIZE=\n5\nTAGC=\n"
              "TAG_COUNTER=\nNN:100\nINPUT_TAGS_SIZE=\n100\n");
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
              "Error: could not write to file 'opened_tags.info'\n"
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
        // What the file does not hold is gone.
        EXPECT_EQ(loaded.getAmbiguousWords(), (std::set<std::string>{}));
        EXPECT_EQ(loaded.longRangeProbability(History({"NN", "DT", ""}), "VBZ"), 0.0);
        EXPECT_EQ(loaded.initialState(), "_INITIAL_STATE_");
    }
    EXPECT_NE(Saved(trained, false).find("TAG=\nCOMMA 1 ,\nDT 0.166666666666667 A\n"),
              std::string::npos);
}

TEST_F(AutomatonTest, ReadingReportsItsLinesAtTheLevelInForce) {
    WriteFile("m.data", "WORD=\nINPUT_WORDS_SIZE=\n3\nAFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n");
    vout.setLevel(VerboseOutput::VERBOSE);
    Automaton model = NewModel();
    Captured captured = Capture([&] { EXPECT_TRUE(model.readFromFile("m.data")); });
    EXPECT_EQ(captured.out,
              "\tReading file 'm.data'\n\tReading words' probabilities...\n"
              "\tReading input words' size...\n\tReading Affix Tree...\n"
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
        {"INPUT_WORDS_SIZE=", true, ""},
        {"WORD=\ndog 0.5", true, ""},
        {"TAG_COUNTER=\nNN:4", true, ""},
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
    Automaton model = NewModel();
    Captured missing = Capture([&] { EXPECT_FALSE(model.readFromFile("none.data")); });
    EXPECT_EQ(missing.err, "Error: could not open file 'none.data' for reading\n");
    Captured unwritable =
        Capture([&] { EXPECT_FALSE(model.writeToFile(dir.file("no/such.data"), false)); });
    EXPECT_EQ(unwritable.err,
              "Error: could not open file '" + dir.file("no/such.data") + "' for writing\n");
}

TEST_F(AutomatonTest, ReadingAddsToTheModelAndKeepsWhatWasReadBeforeAFailure) {
    WriteFile("a.data",
              "stray 1 NN\nTAG=\nNN 0.5 dog\nNN 0 cat\nTAG_COUNTER=\nNN:3\nDT:x\n"
              "INPUT_SENTENCES_SIZE=\n0\nINPUT_TAGS_SIZE=\n3\nTAG_COUNTER=\nbad\nNN:9\n");
    Automaton model = NewModel();
    Capture([&] { EXPECT_FALSE(model.readFromFile("a.data")); });
    EXPECT_TRUE(model.isWordKnown("stray"));
    EXPECT_EQ(model.wordProbability("NN", "dog"), 0.5);
    EXPECT_EQ(model.wordProbability("NN", "cat"), 0.0);
    std::map<std::string, int> counter(model.tagStatesBegin(), model.tagStatesEnd());
    EXPECT_EQ(counter, (std::map<std::string, int>{{"DT", 0}, {"NN", 3}}));
    WriteFile("b.data", "TAG_COUNTER=\nNN:7\n");
    Capture([&] { EXPECT_TRUE(model.readFromFile("b.data")); });
    EXPECT_EQ(model.tagStatesBegin()->first, "DT");
    EXPECT_EQ(std::next(model.tagStatesBegin())->second, 7);
}

TEST_F(AutomatonTest, ModelWithoutEntriesWritesTreesAtSixDigits) {
    WriteFile("t.data",
              "TAG_COUNTER=\nNN:1\nAFFIX_TREE=\n0@@3@@0@@@@NN,0.333333333333333;@@\nTREE=\n"
              "0:3:0::NN,0.333333333333333;:0:\n");
    Automaton model = NewModel();
    Capture([&] { EXPECT_TRUE(model.readFromFile("t.data")); });
    EXPECT_EQ(Saved(model, false),
              "WORD=\nINPUT_WORDS_SIZE=\n0\nINPUT_SENTENCES_SIZE=\n0\nTAG=\nTAG_COUNTER=\nNN:1\n"
              "INPUT_TAGS_SIZE=\n0\nAFFIX_TREE=\n0@@3@@0@@@@NN,0.333333;@@\nTREE=\n"
              "0:3:0::NN,0.333333;:0:\n");
}

// Names that the plain format cannot hold are escaped, and read back as they were.
TEST_F(AutomatonTest, AwkwardNamesReadBack) {
    algoParam.opened_tag_assigns = 1;
    Automaton trained =
        TrainedModel({"TREE=/: ab~/;-x cd^/a,b", "WORD%3D/: z/%3A TAG=/TREE=", "q/%25 p/: e/x@@y"});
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
        _exit(!written &&
                      captured.err == "Error: could not write Context Tree to file '" + name + "'\n"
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

TEST_F(AutomatonTest, GoldenDefaultModels) {
    SentenceList words;
    SentenceList tags;
    ReadSentences(GoldenDir() + "/train.txt", words, tags);
    Automaton model = NewModel();
    Captured captured = Capture([&] {
        model.buildVLMM(words, tags, "counted.data");
        model.writeToFile("trained.data", false);
    });
    const std::string golden = GoldenDir() + "/default/";
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(MaskTimes(captured.out),
              Between(ReadFile(golden + "stdout"), "[Counting", "[End Tree Statistics]\n"));
    for (const char* file :
         {"counted.data", "trained.data", "opened_tags.info", "closed_tags.info"})
        EXPECT_EQ(ReadFile(file), ReadFile(golden + file)) << file;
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
