#include "AlgoViterbi.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ostrel.h"
#include "support.h"

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Every tag of this corpus is closed (fewer than ten words each), so the word endings know only
// the digits and a word never seen has no candidate tag of its own.
const std::vector<std::string> kSmallCorpus = {
    "The/DT dog/NN runs/VBZ ./.",
    "A/DT cat/NN sleeps/VBZ ,/, and/CC the/DT dog/NN barks/VBZ !/.",
    "We/PRP like/VBP Paris/NNP (/( and/CC Rome/NNP )/) ./.",
    "Yes/UH ?!/. no/UH !?/. so/RB .../. so/RB ;/: so/RB :/: so/RB ?/.",
};

// A model of one word x that is NN and VB alike in the word tables, and whose context tree gives
// NN and VB the shares given after any history: each step multiplies a path's score by 200 times
// its tag's share (the lexical value is 1).
std::string OneWordModel(const std::string& nn_share, const std::string& vb_share) {
    return "WORD=\nx 0.5 NN\nx 0.5 VB\nINPUT_WORDS_SIZE=\n2\nINPUT_SENTENCES_SIZE=\n1\n"
           "TAG=\nNN 1 x\nVB 1 x\nTAG_COUNTER=\nNN:1\nVB:1\nINPUT_TAGS_SIZE=\n2\n"
           "AFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n0:2:0::NN," +
           nn_share + ";VB," + vb_share + ";:0:\n";
}

// A model that knows only "the" (DT) and has no word endings and no opened tags, so that any
// other word has no candidate at all. After DT the context tree gives JJ 0.2, NN 0.5, VB 0.3.
const char* const kNoCandidatesModel =
    "WORD=\nthe 1 DT\nINPUT_WORDS_SIZE=\n4\nINPUT_SENTENCES_SIZE=\n1\n"
    "TAG=\nDT 1 the\nTAG_COUNTER=\nDT:1\nJJ:1\nNN:1\nVB:1\nINPUT_TAGS_SIZE=\n4\n"
    "AFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n0:1:1:DT,1.1;:DT,1;:0:\n"
    "1.1:1:0::JJ,0.2;NN,0.5;VB,0.3;:0:\n";

// A sentence opens with "b" (B), goes on with "a" (A) and ends with "w", which is X or Y alike.
// The context tree gives X 0.9 after ten A, and Y 0.95 after ten A and then, eleven places back,
// B; every other context of X and Y falls back to the unigram shares, X 1/14 and Y 2/14.
const char* const kDeepContextModel =
    "WORD=\na 1 A\nb 1 B\nw 0.5 X\nw 0.5 Y\nINPUT_WORDS_SIZE=\n14\nINPUT_SENTENCES_SIZE=\n1\n"
    "TAG=\nA 1 a\nB 1 b\nX 1 w\nY 1 w\nTAG_COUNTER=\nA:10\nB:1\nX:1\nY:2\nINPUT_TAGS_SIZE=\n14\n"
    "AFFIX_TREE=\n0@@0@@0@@@@@@\nTREE=\n"
    "0:1:1:A,1.1;:B,1;:0:\n"
    "1.1:1:1:A,2.1;::0:\n"
    "2.1:1:1:A,3.1;::0:\n"
    "3.1:1:1:A,4.1;::0:\n"
    "4.1:1:1:A,5.1;::0:\n"
    "5.1:1:1:A,6.1;::0:\n"
    "6.1:1:1:A,7.1;::0:\n"
    "7.1:1:1:A,8.1;::0:\n"
    "8.1:1:1:A,9.1;::0:\n"
    "9.1:1:1:A,10.1;::0:\n"
    "10.1:1:1:B,11.1;:X,0.9;:0:\n"
    "11.1:1:0::Y,0.95;:0:\n";

// The driver's defaults, at the normal level.
class Decoder : public ::testing::Test {
  protected:
    void SetUp() override {
        algoParam.setDefaults();
        vout.setLevel(VerboseOutput::NORMAL);
        vout.setOutputPriority(VerboseOutput::MEDIUM);
    }
    Automaton ModelFrom(const std::string& text) {
        ScratchDir dir;
        WriteFile(dir.file("model.data"), text);
        Automaton model;
        Capture([&] { EXPECT_TRUE(model.readFromFile(dir.file("model.data"))); });
        return model;
    }
    // Every choice between NN and VB is a tie.
    Automaton TieModel() { return ModelFrom(OneWordModel("0.5", "0.5")); }
    // Tags `text` and returns what run2 wrote, with the priority the driver sets before it.
    std::string Run(AlgoViterbi& decoder, const std::string& text, std::vector<std::string>& tags) {
        return Capture([&] {
                   vout.setOutputPriority(VerboseOutput::MEDIUM);
                   tags = decoder.run2(Words(text));
               })
            .out;
    }
    GlobalsGuard globals;
};

TEST_F(Decoder, GivesOneTagPerWordWithTheExternalNames) {
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    std::vector<std::string> tags;
    Run(decoder, "The cat runs , and the dog sleeps . We like Rome ( and Paris )", tags);
    EXPECT_EQ(tags, Words("DT NN VBZ , CC DT NN VBZ . PRP VBP NNP ( CC NNP )"));
}

// The driver's compact road: the text it is given stays as it was (sentence-initial words are
// lower-cased in the decoder's own copy), and an empty text gives no tags.
TEST_F(Decoder, TagsACompactTextWithoutChangingIt) {
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    const std::vector<std::string> words =
        Words("The cat runs , and The dog sleeps . We like Rome");
    const CompactText text = Compact(words);
    CompactText tags;
    Capture([&] { tags = decoder.tagText(text); });
    EXPECT_EQ(Strings(tags), Words("DT NN VBZ , CC DT NN VBZ . PRP VBP NNP"));
    EXPECT_EQ(Strings(text), words);
    Captured empty = Capture([&] {
        vout.setOutputPriority(VerboseOutput::MEDIUM);
        tags = decoder.tagText(CompactText());
    });
    EXPECT_TRUE(tags.empty());
    EXPECT_EQ(empty.out, "\r");
}

TEST_F(Decoder, CutsSentencesAtItsOwnTerminators) {
    struct Case {
        const char* text;
        const char* progress;
    } cases[] = {
        {"the dog runs", "\r0%\r"},                 // no terminator: one sentence
        {"the dog runs . the cat", "\r0%\r50%\r"},  // words after the last one
        {"the dog runs !? the cat", "\r0%\r50%\r"},
        {"the dog ?! the cat . .", "\r0%\r33%\r66%\r"},  // a lone second "."
        {"so ... so ; so : so ! so ? so", "\r0%\r16%\r33%\r50%\r66%\r83%\r"},
    };
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    for (const Case& c : cases) {
        std::vector<std::string> tags;
        EXPECT_EQ(Run(decoder, c.text, tags), c.progress) << c.text;
        EXPECT_EQ(tags.size(), Words(c.text).size()) << c.text;
    }
}

TEST_F(Decoder, ProgressStepsByATwentiethOfTheSentences) {
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    auto progress = [](int sentences, int step) {
        std::string text;
        for (int i = 0; i < sentences; i += step)
            text += "\r" + std::to_string(i * 100 / sentences) + "%";
        return text + "\r";
    };
    std::string forty, thirty_nine;
    for (int i = 0; i < 40; ++i) forty += "dog runs . ";
    for (int i = 0; i < 39; ++i) thirty_nine += "dog runs . ";
    std::vector<std::string> tags;
    EXPECT_EQ(Run(decoder, forty, tags), progress(40, 2));        // 0%, 5%, ... 95%
    EXPECT_EQ(Run(decoder, thirty_nine, tags), progress(39, 1));  // 0%, 2%, ... 97%
    // Quiet: nothing shows, the tags are the same.
    vout.setLevel(VerboseOutput::QUIET);
    std::vector<std::string> quiet_tags;
    EXPECT_EQ(Run(decoder, thirty_nine, quiet_tags), "");
    EXPECT_EQ(quiet_tags, tags);
}

TEST_F(Decoder, LooksTheFirstWordUpLowerCasedThenCapitalised) {
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    std::vector<std::string> tags;
    // "the" is known from the sentence starts; "paris" is not, "Paris" is.
    Run(decoder, "The dog runs . paris sleeps .", tags);
    EXPECT_EQ(tags, Words("DT NN VBZ . NNP VBZ ."));
}

TEST_F(Decoder, WordWithoutCandidatesTriesEveryTag) {
    AlgoViterbi decoder(TrainedModel(kSmallCorpus));
    vout.setLevel(VerboseOutput::VERBOSE);
    std::vector<std::string> tags;
    std::string out = Run(decoder, "the zorp runs . the zorp", tags);
    EXPECT_EQ(tags.size(), 6u);
    size_t first = out.find("WARNING: no tag for word zorp\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: no tag for word zorp\n", first + 1), std::string::npos);
    EXPECT_EQ(tags[1], "NN");  // the corpus has nothing but NN after DT
    EXPECT_EQ(tags[5], "NN");

    // Every tag of the model competes for "zorp", and the best of them wins. Its lexical score is
    // 0 under each, so each scores its context alone after "the"/DT (scored 1 x 1 x 200 x 100):
    // JJ 0.2, NN 0.5, VB 0.3, and DT, which the tree does not give after DT, its unigram share
    // 1/4. NN wins, neither the first nor the last tag in key order.
    AlgoViterbi fallback(ModelFrom(kNoCandidatesModel));
    Run(fallback, "the zorp", tags);
    EXPECT_EQ(tags, Words("DT NN"));
}

TEST_F(Decoder, TiesGoToTheTagLastInKeyOrder) {
    AlgoViterbi decoder(TieModel());
    EXPECT_EQ(decoder.mostLikelyPath({"x", "x", "x"}), Words("VB VB VB"));
}

TEST_F(Decoder, BestPredecessorAndItsScore) {
    AlgoViterbi decoder(TieModel());
    decoder.mostLikelyPath({"x", "x"});  // the words that sigmaFunction scores
    typedef std::map<std::string, AlgoViterbi::subpath_t> table;
    // Each step scores 100 (lexical 1, context 0.5, times 200).
    double score = 0;
    EXPECT_EQ(decoder.sigmaFunction("NN", 0, score, {}), Words("NN"));
    EXPECT_DOUBLE_EQ(score, 100 * 100);
    // A dead predecessor never displaces one with a positive product, even when later.
    EXPECT_EQ(
        decoder.sigmaFunction("NN", 1, score, table{{"NN", {{"NN"}, 1}}, {"VB", {{"VB"}, 0}}}),
        Words("NN NN"));
    EXPECT_DOUBLE_EQ(score, 100);
    // All products 0: the predecessor last in key order.
    EXPECT_EQ(
        decoder.sigmaFunction("NN", 1, score, table{{"NN", {{"NN"}, 0}}, {"VB", {{"VB"}, 0}}}),
        Words("VB NN"));
    EXPECT_EQ(score, 0);
    // One candidate is not a position: its score is the best product, however small or large.
    const double products[] = {5e-251, 2e-250, 3e251};
    for (double product : products) {
        decoder.sigmaFunction("NN", 1, score, table{{"NN", {{"NN"}, product / 100}}});
        EXPECT_DOUBLE_EQ(score, product);
    }
}

// Over a long sentence the products leave the range of a double unless the scores of each
// position are scaled together. Grown to infinity or shrunk to 0, every choice would be a tie,
// which VB, last in key order, wins; scaled one by one, a VB cell below the floor would be scaled
// up alone and outweigh the NN cell beside it. A step that scores far below 1 needs scores scaled
// up well clear of the least double, or it rounds them all to 0. Here NN is the better tag at
// every step.
TEST_F(Decoder, KeepsTheScoresOfALongSentenceInRange) {
    const struct {
        const char* nn;
        const char* vb;
        size_t words;
    } cases[] = {
        {"0.6", "0.4", 400},         // NN 120, VB 80 a step: past 1e308 within 150 words
        {"0.002", "0.00002", 1000},  // NN 0.4, VB 0.004 a step: down to 0 within 820 words
        {"1e-20", "1e-22", 200},     // NN 2e-18, VB 2e-20 a step: 1e-306 to 0 in one step
    };
    for (const auto& c : cases) {
        AlgoViterbi decoder(ModelFrom(OneWordModel(c.nn, c.vb)));
        const std::vector<std::string> sentence(c.words, "x");
        EXPECT_EQ(decoder.mostLikelyPath(sentence), std::vector<std::string>(c.words, "NN"))
            << c.nn;
        EXPECT_GE(decoder.bestPathScore(), 1e-250) << c.nn;
        EXPECT_LE(decoder.bestPathScore(), 1e250) << c.nn;
    }
}

// The model sees the ten newest tags of a path, no more and no fewer. For the last word of
// "b a a a a a a a a a a w" the eleven tags before it are B and ten A: with ten, X scores 0.9
// against Y's unigram share; seeing the eleventh, B, would give Y 0.95, and seeing only nine would
// leave both to their unigram shares, where Y wins.
TEST_F(Decoder, SeesTheTenNewestTagsOfAPath) {
    AlgoViterbi decoder(ModelFrom(kDeepContextModel));
    EXPECT_EQ(decoder.mostLikelyPath(Words("b a a a a a a a a a a w")),
              Words("B A A A A A A A A A A X"));
}

// More than ten capitalised words, upper-case words and numbers, each class under one tag, so
// that every class keeps its tag and the word endings know the digits (under CD). The tags of
// more than one word (DT, NN, NNP) are opened, so the endings know theirs too.
const std::vector<std::string> kScoringCorpus = [] {
    std::vector<std::string> corpus = {"The/DT dog/NN saw/VBD the/DT cat/NN ./.",
                                       "A/DT saw/NN cuts/VBZ ./."};
    for (int i = 0; i < 11; ++i)
        corpus.push_back("we/PRP saw/VBD 3/CD dogs/NNS in/IN Paris/NNP and/CC USA/NNP ./.");
    return corpus;
}();

// The queries by name score as the decoder does. A word's lexical value under a tag is that of
// the pair the decoder prepares, and the warning of a word shorter than its ending is written
// once. A partial path is scored after its ten newest tags, newest first and filled up with the
// empty tag, as the model scores that history; a dead path beside it is not looked at. The rows'
// words, in order, are the sentence decoded, and the decoder's own path is the one extended.
TEST_F(Decoder, QueriesByNameScoreAsTheDecoderDoes) {
    algoParam.opened_tag_assigns = 2;
    const Automaton model = TrainedModel(kScoringCorpus);
    const struct {
        const char* word;
        const char* tag;
        double share;  // the ending's share of the word, 0 for the default rule
        double lexical;
        const char* warning;
    } rows[] = {
        {"The", "DT", 0, 1.0 / 5, ""},  // sentence-initial, counted as written and lower-cased
        {"the", "DT", 0, 2.0 / 5, ""},
        {"dog", "NN", 0, 1.0 / 3, ""},
        {"dog", "VBD", 0, 0, ""},  // a counted tag outside the word's table
        {"saw", "VBD", 0, 1, ""},
        {"3", "CD", 0, 1, ""},
        {"bat", "NN", 0, 5, ""},        // unknown: the ending "t" of "cat" only
        {"Berlin", "NNP", 0, 100, ""},  // unknown, capitalised, an ending the tree lacks
        {"UK", "NNP", 0, 100, ""},      // unknown and upper-case
        {"1990", "CD", 0, 5, ""},       // an unknown number, by the digits
        {"paris", "NNP", 0, 5, ""},     // only "Paris" is known
        {"walking", "NN", 2.0, 0,
         "Warning!: word 'walking' is shorter than its suffix! 7 vs. 14\n"},
        {"walking", "NN", -0.5, 0,
         "Warning!: word 'walking' is shorter than its suffix! 7 vs. 4294967293\n"},
        {"dog", "ZZ", 0, 0, ""},  // a tag the model never counted
        {"bat", "ZZ", 0, 0, ""},
        {"Paris", "", 0, 0, ""},
        {"Berlin", "", 0, 0, ""},
        {"Paris", "NNP", 0, 0.5, ""},
    };
    AlgoViterbi decoder(model);
    std::vector<std::string> sentence;
    for (const auto& row : rows) sentence.push_back(row.word);
    std::vector<std::string> path;
    Capture([&] { path = decoder.mostLikelyPath(sentence); });
    ASSERT_EQ(path.size(), sentence.size());
    for (size_t t = 0; t < sentence.size(); ++t) {
        const auto& row = rows[t];
        const std::string label = std::to_string(t) + " " + row.word + "/" + row.tag;
        algoParam.word_suffix_size_is_set = row.share != 0;
        algoParam.word_suffix_size = row.share;

        double lexical = -1;
        Captured by_name = Capture([&] { lexical = model.lexicalProbability(row.word, row.tag); });
        Automaton::ScoringCandidate candidate;
        Captured by_id = Capture([&] { model.prepareCandidate(row.word, row.tag, candidate); });
        EXPECT_EQ(lexical, row.lexical) << label;
        EXPECT_EQ(candidate.lexical, row.lexical) << label;
        EXPECT_EQ(by_name.out, row.warning) << label;
        EXPECT_EQ(by_id.out, "") << label;  // every score of the pair writes it

        const std::vector<std::string> before(path.begin(), path.begin() + t);
        std::map<std::string, AlgoViterbi::subpath_t> predecessors;
        std::deque<std::string> history;
        if (t > 0) {
            predecessors[before.back()] = {before, 0.5};
            predecessors[""] = {std::vector<std::string>(12, "DT"), 0};
            for (size_t back = 1; back <= 10; ++back)
                history.push_back(back <= t ? path[t - back] : "");
        }
        double score = -1;
        std::vector<std::string> extended;
        Captured by_path =
            Capture([&] { extended = decoder.sigmaFunction(row.tag, t, score, predecessors); });
        double expected = -1;
        Captured by_history = Capture([&] {
            expected = model.contextTransitionProbability(history, row.word, row.tag) *
                       (t == 0 ? 100 : 0.5);
        });
        EXPECT_EQ(score, expected) << label;
        EXPECT_EQ(by_path.out, by_history.out) << label;
        std::vector<std::string> expected_path = before;
        expected_path.push_back(row.tag);
        EXPECT_EQ(extended, expected_path) << label;
    }
    // A path without tags is scored after empty tags alone.
    double score = -1;
    decoder.sigmaFunction("NN", 2, score, {{"", {{}, 0.5}}});
    EXPECT_EQ(
        score,
        model.contextTransitionProbability(std::deque<std::string>(10, ""), "dog", "NN") * 0.5);
}

TEST_F(Decoder, ModelWithoutTagsGivesEmptyTags) {
    Automaton empty;
    AlgoViterbi decoder(empty);
    std::vector<std::string> tags;
    Run(decoder, "a b . c", tags);
    EXPECT_EQ(tags, std::vector<std::string>(4, ""));
}

TEST_F(Decoder, TaggingLeavesTheDriversModelAlone) {
    Automaton model = TrainedModel(kSmallCorpus);
    ScratchDir dir;
    Capture([&] { model.writeToFile(dir.file("before.data"), false); });
    {
        AlgoViterbi decoder(model);
        std::vector<std::string> tags;
        Run(decoder, "The zorp runs . paris sleeps", tags);
    }
    Capture([&] { model.writeToFile(dir.file("after.data"), false); });
    EXPECT_TRUE(ReadFile(dir.file("before.data")) == ReadFile(dir.file("after.data")));
}

}  // namespace
