/*
 * Exercises the string and tag helpers, the readers and writers of tagged and untagged text, and
 * the accuracy report. Each file case runs inside a scratch folder. Capture collects what a call
 * prints to standard output and standard error, so the exact warning and error texts are part of
 * what is checked. Each reader, writer and report is run in both its string-vector form and its
 * CompactText form against the same expectations, so the two forms must stay in step. The last
 * case rebuilds whole-run reports from golden files under SourceDir().
 */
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

namespace {

// Text files are read and written in a scratch folder that is the working directory.
using TextFiles = InScratchFolder;
using Words = std::vector<std::string>;

// The cases pin down the edges. A single trailing delimiter adds no empty piece ("a/" gives
// {"a"}), but a leading one does. An empty source gives no pieces at all. Matches do not overlap
// and are taken from the left, so "a///b" at "//" leaves "/b" as the second piece.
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
    // The vector starts with a stale element, so a split that appended instead of replacing the
    // contents would fail the comparison below.
    std::vector<std::string_view> views{"left over"};
    for (const auto& c : cases) {
        EXPECT_EQ(StringTokenize(c.source, c.delimiter), c.pieces)
            << "'" << c.source << "' at '" << c.delimiter << "'";
        // The views form of the same split reuses its vector and points into the source.
        const std::string_view source(c.source);
        SplitPieces(source, c.delimiter, views);
        EXPECT_EQ(Words(views.begin(), views.end()), c.pieces) << "'" << c.source << "'";
        // Empty views are exempt because their data pointer may point anywhere. Every non-empty
        // piece must lie inside the source's bytes, which shows the pieces point into the source
        // and are not copies.
        for (std::string_view piece : views)
            EXPECT_TRUE(piece.empty() ||
                        (piece.data() >= source.data() &&
                         piece.data() + piece.size() <= source.data() + source.size()));
    }
}

// Tokens are grouped into sentences that end with a closer, which stays in its group. Tokens after
// the last closer belong to no group, so {"no", "closer"} yields nothing. Show prints each group
// as [a,b].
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
    // With only "|" as the closer, "?" is an ordinary token and stays inside the second group.
    EXPECT_EQ(Show(VectorStringTokenize(Words{"a", "|", "b", "?", "c", "|"}, std::string("|"))),
              "[a,|][b,?,c,|]");
}

// The source is cut into groups as long as the model's groups. Lengths 2 and 3 over five words
// give [a,b][c,d,e]. A model needing 2+4=6 words keeps only the first group and warns. Source
// words left over after the model (2+2=4 of 5) are dropped without a message, and an empty model
// group gives an empty group.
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
        // The function only warns through standard error, so its output is captured and compared
        // exactly, including the empty standard output.
        Captured captured = Capture([&] { result = ImitateVectorStringTokenize(source, c.model); });
        EXPECT_EQ(Show(result), c.expected);
        EXPECT_EQ(captured.err, c.err);
        EXPECT_EQ(captured.out, "");
    }
}

// Only "(", "," and "." are renamed; ")" and ":" pass through. UpdateTags maps the three internal
// names back, so a tag that was already "COMMA" also comes back as ",", and the round trip does
// not tell the two apart.
TEST(TagRenaming, MapsThreeTagsToInternalNamesAndBack) {
    Words tags{"(", ")", ",", ".", ":", "COMMA"};
    ChangeConflictingTags(tags);
    EXPECT_EQ(tags, (Words{"PARENTHESES", ")", "COMMA", "FPUNC", ":", "COMMA"}));
    UpdateTags(tags);
    EXPECT_EQ(tags, (Words{"(", ")", ",", ".", ":", ","}));

    // In both set cases, all three internal names end up in the set, whether or not the symbols
    // they replace were present. The empty set gains FPUNC even though it had no ".".
    std::set<std::string> none;
    ChangeConflictingTags(none);
    EXPECT_EQ(none, (std::set<std::string>{"COMMA", "FPUNC", "PARENTHESES"}));
    std::set<std::string> some{",", "NN", "("};
    ChangeConflictingTags(some);
    EXPECT_EQ(some, (std::set<std::string>{"COMMA", "FPUNC", "NN", "PARENTHESES"}));
}

// isPunctuation accepts exactly the six characters of the first loop among those tried, and
// rejects "!", "?", a letter and a hyphen.
TEST(SmallHelpers, DecimalTextAndPunctuation) {
    EXPECT_EQ(ToString(0), "0");
    EXPECT_EQ(ToString(-12), "-12");
    for (char c : std::string(".,:;()")) EXPECT_TRUE(isPunctuation(c)) << c;
    for (char c : std::string("!?a-")) EXPECT_FALSE(isPunctuation(c)) << c;
}

// Expected message for a token that does not split into a usable word and tag. The file name is
// fixed because every reader case writes "in.txt".
std::string MissingWarning(const std::string& token) {
    return "Warning: reading file 'in.txt': in line '" + token +
           "': missing a word or tag. Proceeding.\n";
}

// Expected message for a token whose word is empty. `number` is the token's 1-based position in
// the file, and the token is repeated as the line text.
std::string EmptyWordWarning(int number, const std::string& token) {
    return "Warning: reading file 'in.txt': in line[" + std::to_string(number) + "] '" + token +
           "'\n         Word has length zero. Proceeding.\n         (The line is: '" + token +
           "')\n";
}

// With "/" a token must split into exactly two pieces. With "_", three-piece tokens are also
// taken, as "a_b_NN", "__SYM", "_x_NN" and "a_b__" show, while four pieces or a doubled delimiter
// are skipped. Tags "," "." and "(" are renamed on reading, but ")" is not.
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
        // No model file could hold an empty tag.
        {"w//", "/", {}, {}, MissingWarning("w//")},
        {"w__", "_", {}, {}, MissingWarning("w__")},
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
        // Each case gets a fresh one-token file, so the token number in any warning is 1.
        WriteFile("in.txt", std::string(c.token) + "\n");
        Words words, tags;
        bool ok = false;
        Captured captured =
            Capture([&] { ok = ReadTaggedTextFromFile("in.txt", c.delimiter, words, tags); });
        // Skipping a token is not a failure: the reader still returns true and reports the skip
        // only by a warning.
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

// Reading appends to the vectors it is given, and the earlier "," tag already in `tags` is renamed
// to COMMA along with the new ones.
TEST_F(TextFiles, ReaderNumbersTokensAppendsAndRenamesEarlierTags) {
    // Every C-locale whitespace byte separates tokens; the last one has no line break after it.
    WriteFile("in.txt", " a/DT\t/NN\r\nb/,\v\fdog c/.");
    Words words{"old"}, tags{","};
    Captured captured = Capture([&] { ReadTaggedTextFromFile("in.txt", "/", words, tags); });
    EXPECT_EQ(words, (Words{"old", "a", "b", "c"}));
    EXPECT_EQ(tags, (Words{"COMMA", "DT", "COMMA", "FPUNC"}));
    // Warnings come in file order. "/NN" is the second token, so skipped tokens still count in the
    // numbering.
    EXPECT_EQ(captured.err, EmptyWordWarning(2, "/NN") + MissingWarning("dog"));

    // Compact builds a CompactText from a list of strings, so both forms start from the same
    // earlier contents.
    CompactText compact_words = Compact({"old"}), compact_tags = Compact({","});
    Captured compact =
        Capture([&] { ReadTaggedTextFromFile("in.txt", "/", compact_words, compact_tags); });
    EXPECT_EQ(Strings(compact_words), words);
    EXPECT_EQ(Strings(compact_tags), tags);
    EXPECT_EQ(compact.err, captured.err);
}

// Every reader of text and model files takes its tokens from a TokenReader.

TEST_F(TextFiles, ReadersTakeTokensLongerThanAnyBuffer) {
    // Tokens of every length cross whatever chunk boundaries the reader uses.
    std::string content;
    // Words cycle through lengths 1 to 37 and letters a to z, and tags cycle through T0 to T4.
    // Every third token (i % 3 == 0) ends in a line break and tab, and the others end in a space.
    // Token 7000 is replaced by a 200000-byte word, and 7000 % 5 == 0 gives it tag T0.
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
    // The untagged reader splits only at whitespace, so token 7000 keeps its "/T0" tail.
    Words untagged;
    ASSERT_TRUE(ReadUntaggedTextFromFile("in.txt", untagged));
    ASSERT_EQ(untagged.size(), expected_words.size());
    EXPECT_EQ(untagged[7000], std::string(200000, 'x') + "/T0");
}

TEST_F(TextFiles, ReadersOfEmptyAndMissingFiles) {
    // A file that is empty or holds only whitespace reads as success with nothing appended.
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
    // A failed open leaves both vectors exactly as they were. Each of the two calls prints the
    // error once, hence the message twice.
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

// Only whitespace separates tokens here: "dog/NN" stays whole, and the result is appended after
// the existing "x" without any message.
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

// Each pair is written as word, delimiter, tag and a space. A line break follows a pair whose tag
// is ".". The words are the same in both cases, so with tag FPUNC no break is written. Empty
// inputs give an empty file.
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

// Each sentence becomes one line, and an empty sentence gives an empty line. In TaggedCorpus,
// sentence_ends holds running end offsets: {2, 2} ends the first sentence after two words and the
// second with none.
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

// Lengths are compared before the file is opened. The earlier content survives, and no new file is
// created for the last call.
TEST_F(TextFiles, WritersRefuseUnequalLengthsAndKeepTheEarlierFile) {
    const std::string error =
        "Error: writing tagged text: number of words not equal number of tags. Aborting.\n";
    WriteFile("out.txt", "old content");
    bool results[3] = {true, true, true};
    Captured captured = Capture([&] {
        results[0] = WriteTaggedTextToFile("out.txt", "/", Words{"a", "b"}, Words{"X"});
        // Differing sentence counts are a mismatch, even when the first sentence alone would pair
        // up.
        results[1] = WriteTaggedTextToFile("out.txt", "/", SentenceList{{"a"}}, SentenceList{});
        // Sentences before the mismatch are no reason to replace the file either.
        results[2] = WriteTaggedTextToFile("out.txt", "/", SentenceList{{"a"}, {"b", "c"}, {"d"}},
                                           SentenceList{{"X"}, {"Y"}, {"Z"}});
        // Fourth call, so the message appears four times in the captured output below.
        EXPECT_FALSE(WriteTaggedTextToFile("new.txt", "/", Words{"a"}, Words{}));
    });
    for (bool ok : results) EXPECT_FALSE(ok);
    EXPECT_EQ(captured.err, error + error + error + error);
    EXPECT_EQ(ReadFile("out.txt"), "old content");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"out.txt"}));
}

// A folder cannot be opened for writing. All three writers fail at the open with the same message,
// even with nothing to write.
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
        EXPECT_EQ(full.err,
                  "Error: could not write to file '/dev/full': No space left on device\n");
    }
}

// Both the flat form and the sentence form read back as the same flat sequence. The written "."
// tag comes back renamed to FPUNC, and the literal COMMA tag stays COMMA.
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

// The headline is written first, and each element is followed by the separator, including the
// last, with no final line break.
TEST_F(TextFiles, TextWriterWritesHeadlineAndSeparatedElements) {
    EXPECT_TRUE(WriteTextToFile("out.txt", "head:", Words{"a", "b"}, ", "));
    EXPECT_EQ(ReadFile("out.txt"), "head:a, b, ");
}

// Files replaced whole: the text goes to a hidden file beside the target until it is complete.
// The report writes "errors.info" into the working directory.
class Accuracy : public TextFiles {
  protected:
    // share is the returned accuracy, printed is what the call printed, and errors is the content
    // of errors.info afterwards.
    struct Report {
        double share;
        Captured printed;
        std::string errors;
    };
    // The string form runs first and its errors.info is read before the compact form overwrites
    // it. The compact form must then match the share, both printed streams and the file. The isnan
    // case is needed because NaN never equals itself.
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
        // Every word is both known and ambiguous. The list is cut from just after its 25-character
        // header up to the "Known words" line.
        std::string out = Run(model_tags, test_tags, words, ambiguous, ambiguous).printed.out;
        size_t from = out.find("Most wrong tagged words:\n") + 25;
        return out.substr(from, out.find("Known words") - from);
    }
};

// Five of seven tags match, so the share is 5/7. The "known words: 6" in the first line is the
// size of the known set, while "Known words: 7" counts positions, with "." known twice. Both wrong
// words are ambiguous, and the most-wrong list ends with an empty entry of count 0.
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

// Only the four positions with a tagger tag are compared, yet the share is 1/5 over all five. "x"
// counts as unknown but is never compared. In errors.info, (U) marks an unknown word, (!ambiguous)
// a known word that is not ambiguous, and a plain "word" an ambiguous one. The first and last
// compared positions have empty context on one side.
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

// Among equal counts, the later-added word is listed first: gamma before alpha.
TEST_F(Accuracy, ListsTheMostWrongWords) {
    EXPECT_EQ(MostWrongList({{"alpha", 2}, {"beta", 5}, {"gamma", 2}}),
              "\t\tbeta: 5\n\t\tgamma: 2\n\t\talpha: 2\n\t\t: 0\n");
    // Ten words push the seed out; an eleventh with an equal count does not enter.
    std::vector<std::pair<std::string, int> > eleven;
    std::string expected;
    for (char c = 'a'; c <= 'k'; ++c) eleven.push_back({std::string(1, c), 1});
    // Ten entries fit. For eleven words each wrong once, "k" does not enter, the empty seed is
    // pushed out, and the list runs from j down to a.
    for (char c = 'j'; c >= 'a'; --c) expected += std::string("\t\t") + c + ": 1\n";
    EXPECT_EQ(MostWrongList(eleven), expected);
    // Later words enter by beating the smallest count, which leaves first.
    eleven.push_back({"l", 3});
    // "l" with count 3 goes to the top, and "a", the earliest of the smallest counts, leaves.
    expected = "\t\tl: 3\n" + expected.substr(0, expected.rfind("\t\ta: 1\n"));
    EXPECT_EQ(MostWrongList(eleven), expected);
}

// With nothing to count, each 0/0 share prints as "nan%", and the returned share is NaN. In the
// runs shown, the Unknown words line appears only when there are unknown words.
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

// The report is printed all the same, and the caller learns that the file is missing.
TEST_F(Accuracy, ReportsWhenTheErrorFileCannotBeWritten) {
    // A folder named errors.info makes its open fail; the report is still printed, with a warning
    // on standard error.
    std::filesystem::create_directory("errors.info");
    Report report = Run({"NN"}, {"VB"}, {"dog"}, {"dog"}, {});
    EXPECT_EQ(report.share, 0);
    EXPECT_EQ(report.printed.err,
              "Warning: could not open file 'errors.info' for writing tagging errors.\n");
    EXPECT_NE(report.printed.out.find("Total correct tags: 0 Total wrong tags: 1\n"),
              std::string::npos);
    // The folder is removed so that the loop can create errors.info normally, or as a link to
    // /dev/full.
    std::filesystem::remove("errors.info");
    const std::set<std::string> none, closers{"."};
    // On the first pass the file is written normally. On the second, errors.info links to
    // /dev/full, so the open succeeds and the write fails; the pass is skipped if the link cannot
    // be made.
    for (const bool full : {false, true}) {
        if (full && symlink("/dev/full", "errors.info") != 0) continue;
        // The flag starts at the opposite of the expected result, so the check below shows that
        // the call set it.
        bool written = full;
        const Captured captured = Capture([&] {
            CalculateAccuracy(Compact({"NN"}), Compact({"VB"}), Compact({"dog"}), none, none,
                              closers, &written);
        });
        EXPECT_EQ(written, !full);
        EXPECT_EQ(
            captured.err,
            full ? "Error: could not write to file 'errors.info': No space left on device\n" : "");
    }
}

// A draw lies in [0, 1]: a share takes the sentences whose draw falls below it, none at 0, and
// every one at 1, the draw of exactly 1 included.
TEST(RandomSelection, SharesAtBothEnds) {
    const struct {
        double share, draw;
        bool taken;
    } cases[] = {{0, 0, false},  {0, 1, false},     {1, 0, true},   {1, 1, true},
                 {0.5, 0, true}, {0.5, 0.5, false}, {0.5, 1, false}};
    // A draw equal to the share is not taken: 0.5 at 0.5 is false. A share of 1 takes even a draw
    // of 1.
    for (const auto& c : cases)
        EXPECT_EQ(TakesSentence(c.share, c.draw), c.taken) << c.share << " " << c.draw;
}

// The report of a whole run, from the golden outputs: the reference tags of the test file, the
// tagger's result in the tagged output, and the known words of the model's word table ("word
// probability tag" lines after "WORD="). Ambiguous words are those of more than one line, whether
// the run trained the model or loaded it from a trained file.
TEST_F(Accuracy, ReproducesTheGoldenRunReports) {
    const std::string golden = SourceDir() + "/tests/data/golden/";
    struct Case {
        const char* folder;
        const char* model;
        bool trained;
    } cases[] = {{"default", "default/trained.data", true},
                 {"loaded", "loaded.data", true},
                 {"tuned", "tuned/trained.data", true}};
    for (const auto& c : cases) {
        const std::string folder = golden + c.folder + "/";
        Words words, reference, tagged_words, assigned;
        ASSERT_TRUE(ReadTaggedTextFromFile(folder + "test.txt", "/", words, reference));
        ASSERT_TRUE(
            ReadTaggedTextFromFile(folder + "test.txt.tagged", "/", tagged_words, assigned));
        // The reader renamed ",", "." and "(" to internal names, and UpdateTags turns them back so
        // that the report shows the symbols seen in the golden errors.info, such as "./.".
        UpdateTags(reference);
        UpdateTags(assigned);
        std::set<std::string> known, ambiguous;
        std::istringstream model(ReadFile(golden + c.model));
        std::string line;
        // Lines are skipped up to the "WORD=" line that opens the word table.
        while (std::getline(model, line) && line != "WORD=") {
        }
        // The table ends at the first later line containing '=', or at the end of the file.
        while (std::getline(model, line) && line.find('=') == std::string::npos) {
            std::string word = line.substr(0, line.find(' '));
            // A word already in the set has a second line, so it becomes ambiguous when the case
            // has `trained` set, which every case shown does.
            if (!known.insert(word).second && c.trained) ambiguous.insert(word);
        }
        Report report = Run(reference, assigned, words, known, ambiguous);

        std::string expected = ReadFile(folder + "stdout");
        // Only the part of the golden standard output from "Model tags: " up to "[Accuracy: " is
        // produced by the report itself.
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
