#include "functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ostrel.h"
#include "support.h"

TEST(StringIds, InternsInFirstSeenOrderAndSortsByUnsignedBytes) {
    StringIds ids;
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.intern("\xe9"), 1);
    EXPECT_EQ(ids.intern("a"), 2);
    EXPECT_EQ(ids.intern("b"), 0);
    EXPECT_EQ(ids.find("ab"), -1);
    EXPECT_EQ(ids.idsByName(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(ids.ranks(), (std::vector<int>{1, 2, 0}));
}

TEST(StringIds, KeepsEveryIdAcrossGrowthAndForgetsAllOnClear) {
    StringIds ids;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(ids.intern("w" + std::to_string(i)), i);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(ids.find("w" + std::to_string(i)), i);
        ASSERT_EQ(ids.name(i), "w" + std::to_string(i));
    }
    EXPECT_EQ(ids.find(""), -1);
    StringIds copy = ids;
    ids.clear();
    EXPECT_EQ(ids.size(), 0);
    EXPECT_EQ(ids.find("w1"), -1);
    EXPECT_EQ(ids.intern("w1"), 0);
    EXPECT_EQ(copy.find("w1"), 1);
}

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
    const char* texts[] = {"1.5", "0x10", "+3", " 7", "2abc", "", "nan", "1e400", "-0.5"};
    for (const char* t : texts) {
        double expected = std::atof(t);
        double got = ParseDouble(t);
        if (expected != expected)
            EXPECT_NE(got, got) << t;
        else
            EXPECT_EQ(got, expected) << t;
    }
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
    ASSERT_EQ(length != 0, stream_read) << "'" << text << "'";
    if (!stream_read) return;
    EXPECT_EQ(got, expected) << "'" << text << "'";
    EXPECT_EQ(text.substr(length), rest) << "'" << text << "'";
}

}  // namespace

TEST(NumberPrefix, ReadsAsTheStreamReads) {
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
        ExpectReadLikeTheStream<int>(c.text, ReadIntPrefix);
        ExpectReadLikeTheStream<double>(c.text, ReadDoublePrefix);
    }
    // Short strings of the bytes that matter to a number, against the stream itself.
    const std::string alphabet = "0123456789+-.eExinaf~";
    std::mt19937 random(12345);
    for (int n = 0; n < 5000; ++n) {
        std::string text(random() % 9, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        ExpectReadLikeTheStream<int>(text, ReadIntPrefix);
        ExpectReadLikeTheStream<double>(text, ReadDoublePrefix);
    }
}

namespace {

using Words = std::vector<std::string>;

std::string Show(const Words& v) {
    std::string text = "[";
    for (size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + v[i];
    return text + "]";
}

std::string Show(const SentenceList& list) {
    std::string text;
    for (const auto& piece : list) text += Show(piece);
    return text;
}

TEST(StringTokenize, SplitsAtTheWholeDelimiter) {
    struct Case {
        const char* source;
        const char* delimiter;
        Words pieces;
    } cases[] = {
        {"a/b", "/", {"a", "b"}},
        {"a//b", "/", {"a", "", "b"}},
        {"/a", "/", {"", "a"}},
        {"a/", "/", {"a"}},
        {"a//", "/", {"a", ""}},
        {"/", "/", {""}},
        {"", "/", {}},
        {"a", "/", {"a"}},
        {"a///b", "//", {"a", "/b"}},
        {"x::y", "::", {"x", "y"}},
        // An empty delimiter cannot advance: the source comes back whole.
        {"a/b", "", {"a/b"}},
        {"", "", {}},
    };
    std::vector<std::string_view> views{"left over"};
    for (const auto& c : cases) {
        EXPECT_EQ(StringTokenize(c.source, c.delimiter), c.pieces)
            << "'" << c.source << "' at '" << c.delimiter << "'";
        // The views form of the same split reuses its vector and points into the source.
        const std::string_view source(c.source);
        SplitPieces(source, c.delimiter, views);
        EXPECT_EQ(Words(views.begin(), views.end()), c.pieces) << "'" << c.source << "'";
        for (std::string_view piece : views)
            EXPECT_TRUE(piece.empty() ||
                        (piece.data() >= source.data() &&
                         piece.data() + piece.size() <= source.data() + source.size()));
    }
}

TEST(VectorStringTokenize, CutsAfterEachCloserAndDropsTheTail) {
    const std::set<std::string> closers{".", "?"};
    struct Case {
        Words source;
        const char* expected;
    } cases[] = {
        {{"The", "dog", ".", "It", "runs", "?", "Yes"}, "[The,dog,.][It,runs,?]"},
        {{".", "."}, "[.][.]"},
        {{}, ""},
        {{"no", "closer"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Show(VectorStringTokenize(c.source, closers)), c.expected) << Show(c.source);
    }
    EXPECT_EQ(Show(VectorStringTokenize(Words{"a", "|", "b", "?", "c", "|"}, std::string("|"))),
              "[a,|][b,?,c,|]");
}

TEST(CompactText, HoldsEachStringOnceAndReadsLikeASequence) {
    CompactText text = Compact({"the", "dog", "the", "", "dog"});
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(text.names().size(), 3);
    EXPECT_EQ(text.id(0), text.id(2));
    EXPECT_EQ(Strings(text), (Words{"the", "dog", "the", "", "dog"}));
    text.keepIf([](size_t i) { return i % 2 == 0; });
    EXPECT_EQ(Strings(text), (Words{"the", "the", "dog"}));
    text.truncate(1);
    EXPECT_EQ(Strings(text), Words{"the"});
    text.release();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.names().size(), 0);

    // Strings that a renaming makes equal become one.
    CompactText tags = Compact({"COMMA", ",", "FPUNC", "NN", "(", "COMMA"});
    UpdateTags(tags);
    EXPECT_EQ(Strings(tags), (Words{",", ",", ".", "NN", "(", ","}));
    EXPECT_EQ(tags.names().size(), 4);
    ChangeConflictingTags(tags);
    EXPECT_EQ(Strings(tags), (Words{"COMMA", "COMMA", "FPUNC", "NN", "PARENTHESES", "COMMA"}));
}

// The driver's sentences: cut as VectorStringTokenize and ImitateVectorStringTokenize cut the
// words and tags, and selected sentence by sentence.
TEST(TaggedCorpus, CutsAsTheSentenceListsAndKeepsChosenSentences) {
    const std::set<std::string> closers{".", "?"};
    const Words cases[] = {{"The", "dog", ".", "It", "runs", "?", "Yes"},
                           {".", "."},
                           {},
                           {"no", "closer"},
                           {"a", ".", "b", "?", "c", "."}};
    for (const Words& words : cases) {
        Words tags;
        for (size_t i = 0; i < words.size(); ++i) tags.push_back("T" + std::to_string(i));
        TaggedCorpus corpus;
        corpus.words = Compact(words);
        corpus.tags = Compact(tags);
        CutIntoSentences(corpus, closers);
        const SentenceList word_sentences = VectorStringTokenize(words, closers);
        const SentenceList tag_sentences = ImitateVectorStringTokenize(tags, word_sentences);
        ASSERT_EQ(corpus.sentences(), word_sentences.size()) << Show(words);
        SentenceList cut_words, cut_tags;
        for (size_t s = 0; s < corpus.sentences(); ++s) {
            cut_words.emplace_back();
            cut_tags.emplace_back();
            for (size_t i = corpus.sentenceBegin(s); i < corpus.sentenceEnd(s); ++i) {
                cut_words.back().push_back(corpus.words[i]);
                cut_tags.back().push_back(corpus.tags[i]);
            }
        }
        EXPECT_EQ(cut_words, word_sentences) << Show(words);
        EXPECT_EQ(cut_tags, tag_sentences) << Show(words);
        EXPECT_EQ(corpus.words.size(), corpus.tags.size());
    }

    TaggedCorpus corpus;
    corpus.words = Compact({"a", ".", "b", "c", "?", "d", "."});
    corpus.tags = Compact({"A", "P", "B", "C", "Q", "D", "P"});
    CutIntoSentences(corpus, closers);
    corpus.keepSentences({0, 1, 0});
    EXPECT_EQ(Strings(corpus.words), (Words{"b", "c", "?"}));
    EXPECT_EQ(Strings(corpus.tags), (Words{"B", "C", "Q"}));
    EXPECT_EQ(corpus.sentence_ends, std::vector<size_t>{3});
    corpus.keepSentences({0});
    EXPECT_EQ(corpus.sentences(), 0u);
    EXPECT_TRUE(corpus.words.empty() && corpus.tags.empty());
}

TEST(ImitateVectorStringTokenize, CopiesThePieceLengths) {
    const Words source{"a", "b", "c", "d", "e"};
    const char* warning =
        "Warning: in function ImitateVectorStringTokenize:\n"
        "\t Operation incomplete: the source is shorter than the model\n";
    struct Case {
        SentenceList model;
        const char* expected;
        const char* err;
    } cases[] = {
        {{{"1", "2"}, {"1", "2", "3"}}, "[a,b][c,d,e]", ""},
        {{{"1", "2"}, {"1", "2", "3", "4"}}, "[a,b]", warning},
        {{{"1", "2"}, {"1", "2"}}, "[a,b][c,d]", ""},
        {{{"1"}, {}, {"1"}}, "[a][][b]", ""},
    };
    for (const auto& c : cases) {
        SentenceList result;
        Captured captured = Capture([&] { result = ImitateVectorStringTokenize(source, c.model); });
        EXPECT_EQ(Show(result), c.expected);
        EXPECT_EQ(captured.err, c.err);
        EXPECT_EQ(captured.out, "");
    }
}

TEST(TagRenaming, MapsThreeTagsToInternalNamesAndBack) {
    Words tags{"(", ")", ",", ".", ":", "COMMA"};
    ChangeConflictingTags(tags);
    EXPECT_EQ(tags, (Words{"PARENTHESES", ")", "COMMA", "FPUNC", ":", "COMMA"}));
    UpdateTags(tags);
    EXPECT_EQ(tags, (Words{"(", ")", ",", ".", ":", ","}));

    std::set<std::string> none;
    ChangeConflictingTags(none);
    EXPECT_EQ(none, (std::set<std::string>{"COMMA", "FPUNC", "PARENTHESES"}));
    std::set<std::string> some{",", "NN", "("};
    ChangeConflictingTags(some);
    EXPECT_EQ(some, (std::set<std::string>{"COMMA", "FPUNC", "NN", "PARENTHESES"}));
}

TEST(SmallHelpers, DecimalTextAndPunctuation) {
    EXPECT_EQ(ToString(0), "0");
    EXPECT_EQ(ToString(-12), "-12");
    for (char c : std::string(".,:;()")) EXPECT_TRUE(isPunctuation(c)) << c;
    for (char c : std::string("!?a-")) EXPECT_FALSE(isPunctuation(c)) << c;
    std::string text = "n=";
    AppendInt(text, -12);
    AppendInt(text, 0);
    AppendInt(text, 9223372036854775807LL);
    EXPECT_EQ(text, "n=-1209223372036854775807");
}

TEST(SmallHelpers, QuotientsAndProgressGoThroughTheConsoleWriter) {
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

TEST(SmallHelpers, CharacterClassesOfTheClassicLocale) {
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
    for (const auto& c : cases) {
        std::string lower = c.word, upper = c.word;
        LowerFirstByte(lower);
        UpperFirstByte(upper);
        EXPECT_EQ(lower, c.lower) << c.word;
        EXPECT_EQ(upper, c.upper) << c.word;
    }
}

TEST(SmallHelpers, CountsAddAsSingleIncrementsWould) {
    auto stepwise = [](double value, int count) {
        for (int i = 0; i < count; ++i) value += 1.0;
        return value;
    };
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
    double zero = -0.0;
    AddCount(zero, 0);
    EXPECT_TRUE(std::signbit(zero));
    double not_a_number = std::nan("");
    AddCount(not_a_number, 4);
    EXPECT_TRUE(std::isnan(not_a_number));
}

TEST(SmallHelpers, NumbersOfAPieceAsAtoiAndAtofReadThem) {
    std::string scratch = "a longer text left in the buffer";
    const std::string_view line = "12abc: 7:x:-3:1e3:0x10";
    std::vector<std::string_view> pieces;
    SplitPieces(line, ":", pieces);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(PieceToInt(pieces[0], scratch), 12);
    EXPECT_EQ(PieceToInt(pieces[1], scratch), 7);
    EXPECT_EQ(PieceToInt(pieces[2], scratch), 0);
    EXPECT_EQ(PieceToInt(pieces[3], scratch), -3);
    EXPECT_EQ(PieceToDouble(pieces[4], scratch), 1000.0);
    EXPECT_EQ(PieceToDouble(pieces[5], scratch), 16.0);
    EXPECT_EQ(PieceToDouble(pieces[0], scratch), 12.0);
}

// Text files are read and written in a scratch folder that is the working directory.
// The names in a folder, hidden ones included.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class TextFiles : public ::testing::Test {
  protected:
    TextFiles() : in_dir(dir.path()) {}
    ScratchDir dir;
    InDir in_dir;
};

std::string MissingWarning(const std::string& token) {
    return "Warning: reading file 'in.txt': in line '" + token +
           "': missing a word or tag. Proceeding.\n";
}

std::string EmptyWordWarning(int number, const std::string& token) {
    return "Warning: reading file 'in.txt': in line[" + std::to_string(number) + "] '" + token +
           "'\n         Word has length zero. Proceeding.\n         (The line is: '" + token +
           "')\n";
}

TEST_F(TextFiles, ReaderTakesOrSkipsEachToken) {
    struct Case {
        const char* token;
        const char* delimiter;
        Words words;  // empty when the token is skipped
        Words tags;
        std::string err;
    } cases[] = {
        {"dog/NN", "/", {"dog"}, {"NN"}, ""},
        {"a/b/c", "/", {}, {}, MissingWarning("a/b/c")},
        {"dog", "/", {}, {}, MissingWarning("dog")},
        {"/NN", "/", {}, {}, EmptyWordWarning(1, "/NN")},
        {"w//", "/", {"w"}, {""}, ""},
        {"a_b_NN", "_", {"ab"}, {"NN"}, ""},
        {"__SYM", "_", {"_"}, {"SYM"}, ""},
        {"_x_NN", "_", {"_"}, {"NN"}, ""},
        {"a_b__", "_", {"ab"}, {"b"}, ""},
        {"a_b_c_d", "_", {}, {}, MissingWarning("a_b_c_d")},
        {"a__b__c", "__", {}, {}, MissingWarning("a__b__c")},
        {"x::NN", "::", {"x"}, {"NN"}, ""},
        {"x:NN", "::", {}, {}, MissingWarning("x:NN")},

        {"x/,", "/", {"x"}, {"COMMA"}, ""},
        {"x/.", "/", {"x"}, {"FPUNC"}, ""},
        {"x/(", "/", {"x"}, {"PARENTHESES"}, ""},
        {"x/)", "/", {"x"}, {")"}, ""},
    };
    for (const auto& c : cases) {
        WriteFile("in.txt", std::string(c.token) + "\n");
        Words words, tags;
        bool ok = false;
        Captured captured =
            Capture([&] { ok = ReadTaggedTextFromFile("in.txt", c.delimiter, words, tags); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(words, c.words) << c.token;
        EXPECT_EQ(tags, c.tags) << c.token;
        EXPECT_EQ(captured.err, c.err) << c.token;
        EXPECT_EQ(captured.out, "");
        // The compact reader takes and skips the same tokens with the same messages.
        CompactText compact_words, compact_tags;
        Captured compact = Capture([&] {
            ok = ReadTaggedTextFromFile("in.txt", c.delimiter, compact_words, compact_tags);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(Strings(compact_words), c.words) << c.token;
        EXPECT_EQ(Strings(compact_tags), c.tags) << c.token;
        EXPECT_EQ(compact.err, c.err) << c.token;
    }
}

TEST_F(TextFiles, ReaderNumbersTokensAppendsAndRenamesEarlierTags) {
    // Every C-locale whitespace byte separates tokens; the last one has no line break after it.
    WriteFile("in.txt", " a/DT\t/NN\r\nb/,\v\fdog c/.");
    Words words{"old"}, tags{","};
    Captured captured = Capture([&] { ReadTaggedTextFromFile("in.txt", "/", words, tags); });
    EXPECT_EQ(words, (Words{"old", "a", "b", "c"}));
    EXPECT_EQ(tags, (Words{"COMMA", "DT", "COMMA", "FPUNC"}));
    EXPECT_EQ(captured.err, EmptyWordWarning(2, "/NN") + MissingWarning("dog"));

    CompactText compact_words = Compact({"old"}), compact_tags = Compact({","});
    Captured compact =
        Capture([&] { ReadTaggedTextFromFile("in.txt", "/", compact_words, compact_tags); });
    EXPECT_EQ(Strings(compact_words), words);
    EXPECT_EQ(Strings(compact_tags), tags);
    EXPECT_EQ(compact.err, captured.err);
}

// Every reader of text and model files takes its tokens from a TokenReader.
TEST(TokenReader, GivesWhatStreamExtractionGivesAndLeavesTheStreamBehindTheLastToken) {
    std::mt19937 random(11);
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

TEST_F(TextFiles, FileBufferKeepsAMarkerAcrossItsBlocksAndRewindsFilesOnly) {
    // The marker starts a few bytes before the end of the first block of the file.
    for (size_t before : {65530, 65533, 65535, 65536}) {
        WriteFile("in.txt", std::string(before - 1, 'x') + " TREE= rest");
        FileReadBuffer file;
        ASSERT_TRUE(file.open("in.txt"));
        std::string_view token;
        {
            TokenReader reader(file);
            ASSERT_TRUE(reader.next(token) && reader.next(token));
            ASSERT_EQ(token, "TREE=");
            EXPECT_TRUE(reader.unread()) << before;
        }
        TokenReader again(file);
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token, "TREE=") << before;
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token, "rest");
        EXPECT_FALSE(again.next(token));
        EXPECT_FALSE(file.failed());
        EXPECT_TRUE(file.rewind());
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token.size(), before - 1);
    }
    std::filesystem::create_directory("folder");
    FileReadBuffer folder;
    EXPECT_FALSE(folder.open("folder"));
    EXPECT_FALSE(folder.open("missing.txt"));

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "a b", 3), 3);
    close(ends[1]);
    FileReadBuffer piped;
    ASSERT_TRUE(piped.open("/proc/self/fd/" + std::to_string(ends[0])));
    EXPECT_FALSE(piped.rewind());
    TokenReader reader(piped);
    std::string_view token;
    ASSERT_TRUE(reader.next(token));
    EXPECT_EQ(token, "a");
    close(ends[0]);
}

TEST(SectionLine, SplitsALineOfEitherTreeSectionOrNamesItsFault) {
    const SectionLine::Syntax context = {":", 6, ";", ","};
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
    };
    SectionLine line;
    for (const auto& c : cases) EXPECT_EQ(line.parse(c.line, *c.syntax), c.error) << c.line;
    ASSERT_EQ(line.parse(cases[0].line, context), 0);
    EXPECT_EQ(line.depth, 1);
    EXPECT_EQ(line.count, 3);
    EXPECT_EQ(Words(line.children.begin(), line.children.end()), (Words{"A", "B"}));
    ASSERT_EQ(line.sprouts.size(), 2u);
    EXPECT_EQ(line.sprouts[1].first, "Y");
    EXPECT_EQ(line.sprouts[1].second, 1e-3);
    EXPECT_EQ(line.fields[5], "0");
}

TEST_F(TextFiles, ReadersTakeTokensLongerThanAnyBuffer) {
    // Tokens of every length cross whatever chunk boundaries the reader uses.
    std::string content;
    Words expected_words, expected_tags;
    for (int i = 0; i < 20000; ++i) {
        std::string word(static_cast<size_t>(i % 37) + 1, static_cast<char>('a' + i % 26));
        if (i == 7000) word = std::string(200000, 'x');
        content += word + "/T" + std::to_string(i % 5) + (i % 3 ? " " : "\n\t");
        expected_words.push_back(word);
        expected_tags.push_back("T" + std::to_string(i % 5));
    }
    WriteFile("in.txt", content);
    Words words, tags;
    ASSERT_TRUE(ReadTaggedTextFromFile("in.txt", "/", words, tags));
    EXPECT_EQ(words, expected_words);
    EXPECT_EQ(tags, expected_tags);
    Words untagged;
    ASSERT_TRUE(ReadUntaggedTextFromFile("in.txt", untagged));
    ASSERT_EQ(untagged.size(), expected_words.size());
    EXPECT_EQ(untagged[7000], std::string(200000, 'x') + "/T0");
}

TEST_F(TextFiles, ReadersOfEmptyAndMissingFiles) {
    for (const char* content : {"", " \n\t\n"}) {
        WriteFile("in.txt", content);
        Words words, tags;
        EXPECT_TRUE(ReadTaggedTextFromFile("in.txt", "/", words, tags));
        EXPECT_TRUE(ReadUntaggedTextFromFile("in.txt", words));
        EXPECT_TRUE(words.empty());
        EXPECT_TRUE(tags.empty());
    }
    // A folder opens on some systems but cannot be read, and /proc/self/mem opens and then fails
    // to read its first page, which is never mapped: both fail like a missing file, not like an
    // empty one.
    std::filesystem::create_directory("folder");
    for (const char* name : {"missing.txt", "folder", "/proc/self/mem"}) {
        Words words{"kept"}, tags{","};
        bool tagged = true, untagged = true;
        Captured captured = Capture([&] {
            tagged = ReadTaggedTextFromFile(name, "/", words, tags);
            untagged = ReadUntaggedTextFromFile(name, words);
        });
        EXPECT_FALSE(tagged);
        EXPECT_FALSE(untagged);
        EXPECT_EQ(words, Words{"kept"});
        EXPECT_EQ(tags, Words{","});
        const std::string error =
            "Error: could not open file '" + std::string(name) + "' for reading\n";
        EXPECT_EQ(captured.err, error + error);

        CompactText compact_words = Compact({"kept"}), compact_tags = Compact({","});
        Captured compact = Capture([&] {
            tagged = ReadTaggedTextFromFile(name, "/", compact_words, compact_tags);
            untagged = ReadUntaggedTextFromFile(name, compact_words);
        });
        EXPECT_FALSE(tagged);
        EXPECT_FALSE(untagged);
        EXPECT_EQ(Strings(compact_words), Words{"kept"});
        EXPECT_EQ(Strings(compact_tags), Words{","});
        EXPECT_EQ(compact.err, error + error);
    }
}

TEST_F(TextFiles, UntaggedReaderTakesWholeTokens) {
    WriteFile("in.txt", "The dog/NN\n\t,  runs");
    Words words{"x"};
    Captured captured = Capture([&] { EXPECT_TRUE(ReadUntaggedTextFromFile("in.txt", words)); });
    EXPECT_EQ(words, (Words{"x", "The", "dog/NN", ",", "runs"}));
    EXPECT_EQ(captured.err, "");
    CompactText compact = Compact({"x"});
    EXPECT_TRUE(ReadUntaggedTextFromFile("in.txt", compact));
    EXPECT_EQ(Strings(compact), words);
}

TEST_F(TextFiles, FlatWriterBreaksLinesAfterFullStops) {
    const struct {
        const char* delim;
        Words tags;
        const char* text;
    } cases[] = {{"/", {"DT", "NN", "."}, "The/DT dog/NN ./. \n"},
                 {"::", {"DT", "NN", "FPUNC"}, "The::DT dog::NN .::FPUNC "}};
    const Words words{"The", "dog", "."};
    for (const auto& c : cases) {
        EXPECT_TRUE(WriteTaggedTextToFile("out.txt", c.delim, words, c.tags));
        EXPECT_EQ(ReadFile("out.txt"), c.text);
        EXPECT_TRUE(WriteTaggedTextToFile("out.txt", c.delim, Compact(words), Compact(c.tags)));
        EXPECT_EQ(ReadFile("out.txt"), c.text);
    }
    EXPECT_TRUE(WriteTaggedTextToFile("out.txt", "/", Words{}, Words{}));
    EXPECT_EQ(ReadFile("out.txt"), "");
}

TEST_F(TextFiles, SentenceWriterWritesOneLinePerSentence) {
    EXPECT_TRUE(WriteTaggedTextToFile("out.txt", "/", SentenceList{{"a", "b"}, {}},
                                      SentenceList{{"X", "Y"}, {}}));
    EXPECT_EQ(ReadFile("out.txt"), "a/X b/Y \n\n");
    TaggedCorpus corpus;
    corpus.words = Compact({"a", "b"});
    corpus.tags = Compact({"X", "Y"});
    corpus.sentence_ends = {2, 2};
    EXPECT_TRUE(WriteTaggedTextToFile("out.txt", "/", corpus));
    EXPECT_EQ(ReadFile("out.txt"), "a/X b/Y \n\n");
}

TEST_F(TextFiles, WritersRefuseUnequalLengthsAndKeepTheEarlierFile) {
    const std::string error =
        "Error: writing tagged text: number of words not equal number of tags. Aborting.\n";
    WriteFile("out.txt", "old content");
    bool results[3] = {true, true, true};
    Captured captured = Capture([&] {
        results[0] = WriteTaggedTextToFile("out.txt", "/", Words{"a", "b"}, Words{"X"});
        results[1] = WriteTaggedTextToFile("out.txt", "/", SentenceList{{"a"}}, SentenceList{});
        // Sentences before the mismatch are no reason to replace the file either.
        results[2] = WriteTaggedTextToFile("out.txt", "/", SentenceList{{"a"}, {"b", "c"}, {"d"}},
                                           SentenceList{{"X"}, {"Y"}, {"Z"}});
        EXPECT_FALSE(WriteTaggedTextToFile("new.txt", "/", Words{"a"}, Words{}));
    });
    for (bool ok : results) EXPECT_FALSE(ok);
    EXPECT_EQ(captured.err, error + error + error + error);
    EXPECT_EQ(ReadFile("out.txt"), "old content");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"out.txt"}));
}

TEST_F(TextFiles, WritersReportFilesThatCannotBeWritten) {
    std::filesystem::create_directory("folder");
    bool results[3] = {true, true, true};
    Captured opening = Capture([&] {
        results[0] = WriteTaggedTextToFile("folder", "/", Words{"a"}, Words{"X"});
        results[1] = WriteTaggedTextToFile("folder", "/", SentenceList{}, SentenceList{});
        results[2] = WriteTextToFile("folder", "head", Words{}, " ");
    });
    for (bool ok : results) EXPECT_FALSE(ok);
    const std::string error = "Error: could not open file 'folder' for writing\n";
    EXPECT_EQ(opening.err, error + error + error);

    // A full disk must not pass for a written text.
    if (FileExists("/dev/full")) {
        bool ok = true;
        Captured full =
            Capture([&] { ok = WriteTaggedTextToFile("/dev/full", "/", Words{"a"}, Words{"X"}); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(full.err, "Error: could not write to file '/dev/full'\n");
    }
}

TEST_F(TextFiles, WrittenTextReadsBack) {
    const Words words{"The", "dog", ".", "a_b", "w"};
    const Words tags{"DT", "NN", ".", "NP", "COMMA"};
    for (const char* delim : {"/", "::"}) {
        ASSERT_TRUE(WriteTaggedTextToFile("flat.txt", delim, words, tags));
        ASSERT_TRUE(WriteTaggedTextToFile("sentences.txt", delim,
                                          SentenceList{{"The", "dog", "."}, {"a_b", "w"}},
                                          SentenceList{{"DT", "NN", "."}, {"NP", "COMMA"}}));
        for (const char* name : {"flat.txt", "sentences.txt"}) {
            Words read_words, read_tags;
            ASSERT_TRUE(ReadTaggedTextFromFile(name, delim, read_words, read_tags));
            EXPECT_EQ(read_words, words);
            EXPECT_EQ(read_tags, (Words{"DT", "NN", "FPUNC", "NP", "COMMA"}));
        }
    }
    // An empty tag is written as the word and the delimiter, which reads back as one piece.
    ASSERT_TRUE(WriteTaggedTextToFile("flat.txt", "/", Words{"w"}, Words{""}));
    Words read_words, read_tags;
    Captured captured =
        Capture([&] { ReadTaggedTextFromFile("flat.txt", "/", read_words, read_tags); });
    EXPECT_TRUE(read_words.empty());
    EXPECT_EQ(captured.err,
              "Warning: reading file 'flat.txt': in line 'w/': missing a word or tag. "
              "Proceeding.\n");
}

TEST_F(TextFiles, TextWriterWritesHeadlineAndSeparatedElements) {
    EXPECT_TRUE(WriteTextToFile("out.txt", "head:", Words{"a", "b"}, ", "));
    EXPECT_EQ(ReadFile("out.txt"), "head:a, b, ");
}

// Files replaced whole: the text goes to a hidden file beside the target until it is complete.
using Replacing = TextFiles;

mode_t ModeOf(const std::string& name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool IsLink(const std::string& name) {
    struct stat status;
    return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST_F(Replacing, TheEarlierFileStaysUntilTheWholeTextIsCommitted) {
    WriteFile("m.txt", "old");
    {
        ReplacingFile file("m.txt");
        ASSERT_TRUE(file.opened());
        file.stream() << "new";
        file.stream().flush();
        EXPECT_EQ(ReadFile("m.txt"), "old");
        std::set<std::string> names = Listing(".");
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names.begin()->substr(0, 7), ".m.txt.");  // recognisable when left behind
    }
    // Gone without a commit: nothing changes and nothing is left.
    EXPECT_EQ(ReadFile("m.txt"), "old");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
    {
        ReplacingFile file("m.txt");
        file.stream() << "new";
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(ReadFile("m.txt"), "new");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
}

// A write that fails part-way (here the file size limit; a full disk behaves alike) reports
// the failure and leaves the earlier file as it was.
TEST_F(Replacing, AFailedWriteKeepsTheEarlierFile) {
    WriteFile("m.txt", "old");
    const Words words(20000, "word");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        bool written = true;
        Captured captured =
            Capture([&] { written = WriteTaggedTextToFile("m.txt", "/", words, words); });
        _exit(!written && captured.err == "Error: could not write to file 'm.txt'\n" ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile("m.txt"), "old");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
}

TEST_F(Replacing, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
    WriteFile("kept.txt", "old");
    chmod("kept.txt", 0640);
    const mode_t previous = umask(027);
    const bool written = WriteTextToFile("kept.txt", "new", Words{}, "") &&
                         WriteTextToFile("masked.txt", "new", Words{}, "");
    umask(0);
    const bool open_to_all = WriteTextToFile("open.txt", "new", Words{}, "");
    umask(previous);
    ASSERT_TRUE(written && open_to_all);
    EXPECT_EQ(ReadFile("kept.txt"), "new");
    EXPECT_EQ(ModeOf("kept.txt"), 0640u);
    EXPECT_EQ(ModeOf("masked.txt"), 0640u);
    EXPECT_EQ(ModeOf("open.txt"), 0666u);
}

// The hidden name holds the target's name, shortened where it would pass the longest name a
// folder takes.
TEST_F(Replacing, LongNamesAreWrittenNewAndOverAnEarlierFile) {
    const std::string name(250, 'n');
    ASSERT_TRUE(WriteTextToFile(name, "first", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile(name, "second", Words{}, ""));
    EXPECT_EQ(ReadFile(name), "second");
    EXPECT_EQ(Listing("."), (std::set<std::string>{name}));
}

TEST_F(Replacing, LinksStayLinksAndTheFileTheyLeadToIsReplaced) {
    std::filesystem::create_directory("sub");
    WriteFile("sub/real.txt", "old");
    // Relative links count from their own folder; a chain is followed to its end.
    ASSERT_EQ(symlink("real.txt", "sub/link"), 0);
    ASSERT_EQ(symlink("sub/link", "chain"), 0);
    ASSERT_EQ(symlink("sub/made.txt", "dangling"), 0);
    ASSERT_EQ(symlink("new.txt", "sub/new"), 0);
    {
        // The text waits beside the file that the link leads to, which stays as it was.
        ReplacingFile file("sub/link");
        file.stream() << "uncommitted";
        file.stream().flush();
        EXPECT_EQ(ReadFile("sub/real.txt"), "old");
        EXPECT_EQ(Listing(".").size(), 3u);
        const std::set<std::string> waiting = Listing("sub");
        ASSERT_EQ(waiting.size(), 4u);
        EXPECT_EQ(waiting.begin()->substr(0, 10), ".real.txt.");
    }
    ASSERT_TRUE(WriteTextToFile("chain", "new", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile("dangling", "made", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile("sub/new", "made beside", Words{}, ""));
    EXPECT_TRUE(IsLink("chain") && IsLink("sub/link") && IsLink("dangling") && IsLink("sub/new"));
    EXPECT_EQ(ReadFile("sub/real.txt"), "new");
    EXPECT_EQ(ReadFile("sub/made.txt"), "made");
    EXPECT_EQ(ReadFile("sub/new.txt"), "made beside");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"sub", "chain", "dangling"}));
    EXPECT_EQ(Listing("sub"),
              (std::set<std::string>{"real.txt", "link", "made.txt", "new", "new.txt"}));
}

TEST_F(Replacing, TargetsThatAreNoRegularFileAreWrittenDirectly) {
    EXPECT_TRUE(WriteTextToFile("/dev/null", "text", Words{}, ""));
    // A FIFO keeps being one, and its reader gets the text.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteTextToFile("pipe", "through the pipe", Words{}, ""));
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer - 1), 16);
    close(reader);
    EXPECT_STREQ(buffer, "through the pipe");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"pipe"}));

    // Standard output sent to a file is an open file, not a name to replace: the text reaches
    // that open file through /dev/stdout, as before.
    const int redirected = open("redirected.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(redirected, 0);
    fflush(stdout);
    const int saved = dup(1);
    dup2(redirected, 1);
    const bool written = WriteTextToFile("/dev/stdout", "on stdout", Words{}, "");
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(written);
    char text[16] = {};
    EXPECT_EQ(pread(redirected, text, sizeof text - 1, 0), 9);
    close(redirected);
    EXPECT_STREQ(text, "on stdout");
}

// Runs `body` in a child process, as the user nobody where the tests run as root (who may write
// any folder), and returns its exit code.
int AsOtherUser(const std::function<int()>& body) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Folders for AsOtherUser: "locked" takes no new file and holds own.txt, which that user may
// write; "staging" is the temporary folder that anyone may write.
void MakeLockedFolder(const std::string& root, const std::string& text) {
    chmod(root.c_str(), 0755);
    std::filesystem::create_directory("locked");
    std::filesystem::create_directory("staging");
    chmod("staging", 0777);
    WriteFile("locked/own.txt", text);
    if (geteuid() == 0 && chown("locked/own.txt", 65534, 65534) != 0) return;
    chmod("locked", 0555);
}

const char* const kRewritingOwn =
    "Warning: rewriting 'locked/own.txt' in place, since its folder takes no new file\n";

// Whether a file may be written stays the system's answer: a writable file in a folder that
// takes no new file is rewritten in place, a file the user may not write is refused.
TEST_F(Replacing, PermissionsDecideAsForWritingInPlace) {
    MakeLockedFolder(dir.path(), "old");
    std::filesystem::create_directory("open");
    WriteFile("open/theirs.txt", "old");
    chmod("open", 0777);
    chmod("open/theirs.txt", 0444);
    const int code = AsOtherUser([] {
        setenv("TMPDIR", "staging", 1);
        bool own = false, theirs = true, absent = true;
        Captured captured = Capture([&] {
            own = WriteTextToFile("locked/own.txt", "new", Words{}, "");
            theirs = WriteTextToFile("open/theirs.txt", "new", Words{}, "");
            absent = WriteTextToFile("locked/absent.txt", "new", Words{}, "");
        });
        return own && !theirs && !absent &&
                       captured.err ==
                           std::string(kRewritingOwn) +
                               "Error: could not open file 'open/theirs.txt' for writing\n"
                               "Error: could not open file 'locked/absent.txt' for writing\n"
                   ? 1
                   : 0;
    });
    chmod("locked", 0755);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile("locked/own.txt"), "new");
    EXPECT_EQ(ReadFile("open/theirs.txt"), "old");
    EXPECT_EQ(Listing("locked"), (std::set<std::string>{"own.txt"}));
    EXPECT_EQ(Listing("open"), (std::set<std::string>{"theirs.txt"}));
    EXPECT_EQ(Listing("staging"), (std::set<std::string>{}));
}

// Rewriting in place touches the file only once its whole new text stands in the temporary
// folder: a write cut short there, or a temporary folder that takes nothing, leaves it as it was;
// a longer and a shorter text both replace it whole. The step that went wrong is the exit code.
TEST_F(Replacing, AFileRewrittenInPlaceChangesOnlyOnceItsTextIsWhole) {
    const std::string old_text(5000, 'o');
    MakeLockedFolder(dir.path(), old_text);
    const int code = AsOtherUser([&] {
        const Words many(2000, "word");
        std::string longer;
        for (size_t i = 0; i < many.size(); ++i) longer += "word/word ";
        struct Step {
            const char* temporary_folder;
            rlim_t size_limit;
            const Words* words;
            bool written;
            std::string err;
            std::string text;
        } steps[] = {
            {"staging", 4096, &many, false, "Error: could not write to file 'locked/own.txt'\n",
             old_text},
            {"missing", RLIM_INFINITY, &many, false,
             "Error: could not open file 'locked/own.txt' for writing\n", old_text},
            {"staging", RLIM_INFINITY, &many, true, kRewritingOwn, longer},
            {"", RLIM_INFINITY, nullptr, true, kRewritingOwn, "short/text "},
        };
        signal(SIGXFSZ, SIG_IGN);
        int number = 10;
        for (const Step& step : steps) {
            ++number;
            if (*step.temporary_folder) setenv("TMPDIR", step.temporary_folder, 1);
            // The soft limit only, so that it can be lifted again.
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = std::min(step.size_limit, unlimited);
            setrlimit(RLIMIT_FSIZE, &limit);
            bool written = !step.written;
            const Words one_word{"short"}, one_tag{"text"};
            Captured captured = Capture([&] {
                written =
                    step.words
                        ? WriteTaggedTextToFile("locked/own.txt", "/", *step.words, *step.words)
                        : WriteTaggedTextToFile("locked/own.txt", "/", one_word, one_tag);
            });
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            if (written != step.written || captured.err != step.err ||
                ReadFile("locked/own.txt") != step.text || !Listing("staging").empty() ||
                Listing("locked").size() != 1)
                return number;
        }
        return 1;
    });
    chmod("locked", 0755);
    EXPECT_EQ(code, 1);
}

// A name that leads to one of the process's own open descriptors is written through it: it
// appends where the descriptor appends, and what the console wrote before stays before it.
TEST_F(Replacing, NamesOfOwnDescriptorsAreWrittenThroughThem) {
    WriteFile("log.txt", "earlier\n");
    const int appending = open("log.txt", O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    const std::string number = std::to_string(appending);
    for (const std::string& name : {"/dev/fd/" + number, "/proc/self/fd/" + number})
        EXPECT_TRUE(WriteTextToFile(name, name + "\n", Words{}, "")) << name;
    close(appending);
    EXPECT_EQ(ReadFile("log.txt"),
              "earlier\n/dev/fd/" + number + "\n/proc/self/fd/" + number + "\n");

    ASSERT_EQ(symlink("/dev/stdout", "out"), 0);
    bool written = false;
    Captured captured = Capture([&] {
        std::cout << "before ";
        written = WriteTextToFile("out", "through a link", Words{}, "") &&
                  WriteTextToFile("/dev/stderr", "on stderr", Words{}, "");
        std::cout << " after";
    });
    EXPECT_TRUE(written);
    EXPECT_EQ(captured.out, "before through a link after");
    EXPECT_EQ(captured.err, "on stderr");

    // A descriptor open for reading only takes no text, and its file stays as it was.
    const int reading = open("log.txt", O_RDONLY);
    ASSERT_GE(reading, 0);
    const std::string name = "/dev/fd/" + std::to_string(reading);
    captured = Capture([&] { written = WriteTextToFile(name, "lost", Words{}, ""); });
    close(reading);
    EXPECT_FALSE(written);
    EXPECT_EQ(captured.err, "Error: could not open file '" + name + "' for writing\n");
    EXPECT_EQ(ReadFile("log.txt"),
              "earlier\n/dev/fd/" + number + "\n/proc/self/fd/" + number + "\n");
}

// The report writes "errors.info" into the working directory.
class Accuracy : public TextFiles {
  protected:
    struct Report {
        double share;
        Captured printed;
        std::string errors;
    };
    Report Run(const Words& model_tags, const Words& test_tags, const Words& words,
               const std::set<std::string>& known, const std::set<std::string>& ambiguous) {
        const std::set<std::string> closers{".", "?", "!", ";", ":", "..."};
        Report report{0, {}, {}};
        report.printed = Capture([&] {
            report.share =
                CalculateAccuracy(model_tags, test_tags, words, known, ambiguous, closers);
        });
        report.errors = ReadFile("errors.info");
        // The compact form reports the same.
        double share = 0;
        Captured printed = Capture([&] {
            share = CalculateAccuracy(Compact(model_tags), Compact(test_tags), Compact(words),
                                      known, ambiguous, closers);
        });
        EXPECT_TRUE(share == report.share || (std::isnan(share) && std::isnan(report.share)));
        EXPECT_EQ(printed.out, report.printed.out);
        EXPECT_EQ(printed.err, report.printed.err);
        EXPECT_EQ(ReadFile("errors.info"), report.errors);
        return report;
    }
    // The most-wrong list of a report in which every listed word is ambiguous and tagged
    // wrongly as often as `wrong_counts` says.
    std::string MostWrongList(const std::vector<std::pair<std::string, int> >& wrong_counts) {
        Words words, model_tags, test_tags;
        std::set<std::string> ambiguous;
        for (const auto& entry : wrong_counts) {
            ambiguous.insert(entry.first);
            for (int n = 0; n < entry.second; ++n) {
                words.push_back(entry.first);
                model_tags.push_back("A");
                test_tags.push_back("B");
            }
        }
        std::string out = Run(model_tags, test_tags, words, ambiguous, ambiguous).printed.out;
        size_t from = out.find("Most wrong tagged words:\n") + 25;
        return out.substr(from, out.find("Known words") - from);
    }
};

TEST_F(Accuracy, ReportsTheExampleWithoutUnknownWords) {
    Report report =
        Run({"DT", "JJ", "NN", ".", "PRP", "VBZ", "."}, {"DT", "NN", "NN", ".", "PRP", "NNS", "."},
            {"The", "old", "man", ".", "He", "runs", "."}, {"The", "old", "man", ".", "He", "runs"},
            {"old", "runs"});
    EXPECT_DOUBLE_EQ(report.share, 5.0 / 7);
    EXPECT_EQ(report.printed.out,
              "Model tags: 7 Test tags: 7 words: 7 known words: 6\n"
              "[Stats of tagging]\n"
              "\tMost wrong tagged words:\n"
              "\t\truns: 1\n"
              "\t\told: 1\n"
              "\t\t: 0\n"
              "Known words: 7 (100%) Correct tagged: 5 Wrong tagged: 2 Accuracy: 71.4286%\n"
              "Ambiguous words: 2 (28.5714%) Correct tagged: 0 Wrong tagged: 2 Accuracy: 0%\n"
              "Total correct tags: 5 Total wrong tags: 2\n");
    EXPECT_EQ(report.printed.err, "");
    EXPECT_EQ(report.errors,
              "CONTEXT WORD/WRONG_TAG%CORRECT_TAG CONTEXT\n"
              "On sentence 1 word 1:  The/DT old/NN%JJ man/NN\n"
              "On sentence 2 word 2: ./. He/PRP runs/NNS%VBZ ./.\n");
}

TEST_F(Accuracy, LabelsEdgesAndAShorterTaggerResult) {
    // Run is unknown and wrong at position 0; the full stop is known, not ambiguous, and wrong,
    // so it closes its own sentence; now is the last compared position.
    Report report = Run({"VB", "RB", ".", "RB", "NN"}, {"NN", "RB", ",", "JJ"},
                        {"Run", "fast", ".", "now", "x"}, {"fast", ".", "now"}, {"now"});
    EXPECT_DOUBLE_EQ(report.share, 1.0 / 5);
    EXPECT_EQ(report.printed.out,
              "Model tags: 5 Test tags: 4 words: 5 known words: 3\n"
              "[Stats of tagging]\n"
              "\tMost wrong tagged words:\n"
              "\t\tnow: 1\n"
              "\t\t: 0\n"
              "Known words: 3 (60%) Correct tagged: 1 Wrong tagged: 2 Accuracy: 33.3333%\n"
              "Unknown words: 2 (40%) Correct tagged: 0 Wrong tagged: 1 Accuracy: 0%\n"
              "Ambiguous words: 1 (20%) Correct tagged: 0 Wrong tagged: 1 Accuracy: 0%\n"
              "Total correct tags: 1 Total wrong tags: 3\n");
    EXPECT_EQ(report.errors,
              "CONTEXT WORD/WRONG_TAG%CORRECT_TAG CONTEXT\n"
              "On sentence 1 word(U) 0:   Run/NN%VB fast/RB\n"
              "On sentence 1 word(!ambiguous) 2: Run/NN fast/RB ./,%. now/JJ\n"
              "On sentence 2 word 1: fast/RB ./, now/JJ%RB \n");
}

TEST_F(Accuracy, ListsTheMostWrongWords) {
    EXPECT_EQ(MostWrongList({{"alpha", 2}, {"beta", 5}, {"gamma", 2}}),
              "\t\tbeta: 5\n\t\tgamma: 2\n\t\talpha: 2\n\t\t: 0\n");
    // Ten words push the seed out; an eleventh with an equal count does not enter.
    std::vector<std::pair<std::string, int> > eleven;
    std::string expected;
    for (char c = 'a'; c <= 'k'; ++c) eleven.push_back({std::string(1, c), 1});
    for (char c = 'j'; c >= 'a'; --c) expected += std::string("\t\t") + c + ": 1\n";
    EXPECT_EQ(MostWrongList(eleven), expected);
    // Later words enter by beating the smallest count, which leaves first.
    eleven.push_back({"l", 3});
    expected = "\t\tl: 3\n" + expected.substr(0, expected.rfind("\t\ta: 1\n"));
    EXPECT_EQ(MostWrongList(eleven), expected);
}

TEST_F(Accuracy, ZeroDenominatorsPrintTheUndefinedText) {
    Report empty = Run({}, {}, {}, {}, {});
    EXPECT_TRUE(std::isnan(empty.share));
    EXPECT_EQ(empty.printed.out,
              "Model tags: 0 Test tags: 0 words: 0 known words: 0\n"
              "[Stats of tagging]\n"
              "\tMost wrong tagged words:\n"
              "\t\t: 0\n"
              "Known words: 0 (nan%) Correct tagged: 0 Wrong tagged: 0 Accuracy: nan%\n"
              "Ambiguous words: 0 (nan%) Correct tagged: 0 Wrong tagged: 0 Accuracy: nan%\n"
              "Total correct tags: 0 Total wrong tags: 0\n");
    EXPECT_EQ(empty.errors, "CONTEXT WORD/WRONG_TAG%CORRECT_TAG CONTEXT\n");

    // Words but no reference tags: nothing is compared, and the share has no denominator.
    Report untagged = Run({}, {"NN"}, {"dog"}, {}, {});
    EXPECT_TRUE(std::isnan(untagged.share));
    EXPECT_EQ(untagged.printed.out,
              "Model tags: 0 Test tags: 1 words: 1 known words: 0\n"
              "[Stats of tagging]\n"
              "\tMost wrong tagged words:\n"
              "\t\t: 0\n"
              "Known words: 0 (0%) Correct tagged: 0 Wrong tagged: 0 Accuracy: nan%\n"
              "Unknown words: 1 (100%) Correct tagged: 0 Wrong tagged: 0 Accuracy: 0%\n"
              "Ambiguous words: 0 (0%) Correct tagged: 0 Wrong tagged: 0 Accuracy: nan%\n"
              "Total correct tags: 0 Total wrong tags: 0\n");
}

TEST_F(Accuracy, ReportsWhenTheErrorFileCannotBeWritten) {
    std::filesystem::create_directory("errors.info");
    Report report = Run({"NN"}, {"VB"}, {"dog"}, {"dog"}, {});
    EXPECT_EQ(report.share, 0);
    EXPECT_EQ(report.printed.err,
              "Warning: could not open file 'errors.info' for writing tagging errors.\n");
    EXPECT_NE(report.printed.out.find("Total correct tags: 0 Total wrong tags: 1\n"),
              std::string::npos);
}

// The report of a whole run, from the golden outputs: the reference tags of the test file, the
// tagger's result in the tagged output, and the known words of the model's word table ("word
// probability tag" lines after "WORD="). Ambiguous words are those of more than one line when the
// run trained the model; a model that was only loaded knows none.
TEST_F(Accuracy, ReproducesTheGoldenRunReports) {
    const std::string golden = SourceDir() + "/tests/data/golden/";
    struct Case {
        const char* folder;
        const char* model;
        bool trained;
    } cases[] = {{"default", "default/trained.data", true},
                 {"loaded", "loaded.data", false},
                 {"tuned", "tuned/trained.data", true}};
    for (const auto& c : cases) {
        const std::string folder = golden + c.folder + "/";
        Words words, reference, tagged_words, assigned;
        ASSERT_TRUE(ReadTaggedTextFromFile(folder + "test.txt", "/", words, reference));
        ASSERT_TRUE(
            ReadTaggedTextFromFile(folder + "test.txt.tagged", "/", tagged_words, assigned));
        UpdateTags(reference);
        UpdateTags(assigned);
        std::set<std::string> known, ambiguous;
        std::istringstream model(ReadFile(golden + c.model));
        std::string line;
        while (std::getline(model, line) && line != "WORD=") {
        }
        while (std::getline(model, line) && line.find('=') == std::string::npos) {
            std::string word = line.substr(0, line.find(' '));
            if (!known.insert(word).second && c.trained) ambiguous.insert(word);
        }
        Report report = Run(reference, assigned, words, known, ambiguous);

        std::string expected = ReadFile(folder + "stdout");
        expected = expected.substr(expected.find("Model tags: "));
        expected = expected.substr(0, expected.find("[Accuracy: "));
        // The golden runs print the platform's text for 0/0; this system prints its own.
        for (size_t at; (at = expected.find("-nan")) != std::string::npos;)
            expected.replace(at, 4, UNDEFINED_QUOTIENT_TEXT);
        EXPECT_EQ(report.printed.out, expected) << c.folder;
        EXPECT_EQ(report.errors, ReadFile(folder + "errors.info")) << c.folder;
    }
}

}  // namespace
