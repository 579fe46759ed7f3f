#include "AffixTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ostrel.h"
#include "support.h"

namespace {

std::string Section(const AffixTree& tree, int precision = 15) {
    std::ostringstream out;
    out.precision(precision);
    EXPECT_TRUE(tree.writeToFile(out));
    return out.str();
}

struct ReadOutcome {
    bool ok;
    std::string err;
    std::string next;  // the token that the model file reader would read next
};

ReadOutcome ReadSection(AffixTree& tree, const std::string& text) {
    std::istringstream in(text);
    ReadOutcome outcome{false, "", ""};
    outcome.err = Capture([&] { outcome.ok = tree.readFromFile(in); }).err;
    in.clear();
    in >> outcome.next;
    return outcome;
}

std::string PrintOf(const AffixTree& tree) {
    return Capture([&] { tree.print(); }).out;
}

std::string StatisticsOf(const AffixTree& tree) {
    return Capture([&] { tree.printStatistics(); }).out;
}

// A tree that counted the (path, tag) pairs in order.
AffixTree Counted(std::initializer_list<std::pair<std::string, std::string>> pairs,
                  int minimum = 1) {
    AffixTree tree(minimum);
    for (const auto& pair : pairs) tree.addBranch(pair.first, pair.second);
    return tree;
}

AffixTree ExampleTree() {
    return Counted({{"gni", "A"}, {"gn", "B"}});
}

}  // namespace

TEST(AffixTreeCounting, CountsEveryPrefixOfThePathAndNormalises) {
    AffixTree tree = ExampleTree();
    EXPECT_EQ(Section(tree),
              "AFFIX_TREE=\n"
              "0@@0@@1@@g~1.1^@@@@\n"
              "1.1@@2@@1@@n~2.1^@@A,1;B,1;@@\n"
              "2.1@@2@@1@@i~3.1^@@A,1;B,1;@@\n"
              "3.1@@1@@0@@@@A,1;@@\n");
    EXPECT_EQ(tree.getSproutProbability("B", "gn"), 1);  // counts before normalising
    tree.normalizeProbabilities();
    EXPECT_EQ(Section(tree),
              "AFFIX_TREE=\n"
              "0@@0@@1@@g~1.1^@@@@\n"
              "1.1@@2@@1@@n~2.1^@@A,0.5;B,0.5;@@\n"
              "2.1@@2@@1@@i~3.1^@@A,0.5;B,0.5;@@\n"
              "3.1@@1@@0@@@@A,1;@@\n");
    // The tree keeps no mark of being normalised: a second pass divides again.
    tree.normalizeProbabilities();
    EXPECT_EQ(tree.getSproutProbability("A", "gni"), 1);
    EXPECT_EQ(tree.getSproutProbability("A", "g"), 0.25);
}

TEST(AffixTreeCounting, SamePairTwiceDoublesCountsNotDepths) {
    AffixTree tree = Counted({{"ab", "X"}, {"ab", "X"}});
    EXPECT_EQ(Section(tree),
              "AFFIX_TREE=\n"
              "0@@0@@1@@a~1.1^@@@@\n"
              "1.1@@2@@1@@b~2.1^@@X,2;@@\n"
              "2.1@@2@@0@@@@X,2;@@\n");
}

TEST(AffixTreeQueries, BackOffAndCandidateTags) {
    AffixTree tree = ExampleTree();
    tree.normalizeProbabilities();
    struct Case {
        const char* tag;
        const char* path;
        double probability;
    } cases[] = {
        {"B", "gnix", 0.5},  // i lacks B, its father n has it
        {"A", "gnix", 1},   {"A", "g", 0.5}, {"B", "gx", 0.5}, {"C", "gni", 0},
        {"A", "x", 0},      {"A", "", 0},    {"A", "ign", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.getSproutProbability(c.tag, c.path), c.probability)
            << c.tag << " " << c.path;
    using Names = std::set<std::string>;
    EXPECT_EQ(tree.getSproutsOfBranch("gnix"), (Names{"A"}));
    EXPECT_EQ(tree.getSproutsOfBranch("gx"), (Names{"A", "B"}));
    EXPECT_EQ(tree.getSproutsOfBranch("xgn"), Names{});
    EXPECT_EQ(tree.getSproutsOfBranch(""), Names{});
}

TEST(AffixTreeQueries, NewTreeKnowsNothingAndNormalisingChangesNothing) {
    AffixTree tree;
    for (const char* path : {"", "a", "abc"}) {
        EXPECT_EQ(tree.getSproutProbability("A", path), 0);
        EXPECT_TRUE(tree.getSproutsOfBranch(path).empty());
    }
    tree.normalizeProbabilities();
    EXPECT_EQ(Section(tree), "AFFIX_TREE=\n0@@0@@0@@@@@@\n");
    EXPECT_TRUE(tree.getSproutsOfRoot().empty());
}

TEST(AffixTreeQueries, EmptyPathCountsOnlyAtTheRoot) {
    AffixTree tree = Counted({{"", "R"}, {"", "Q"}, {"", "R"}, {"b", "S"}});
    EXPECT_EQ(tree.getSproutsOfRoot(), (std::deque<std::string>{"Q", "R"}));
    tree.normalizeProbabilities();
    EXPECT_DOUBLE_EQ(tree.getSproutProbability("R", ""), 2.0 / 3);
    EXPECT_EQ(tree.getSproutProbability("R", "x"), 0);  // the root never backs a path up
    EXPECT_EQ(tree.getSproutProbability("R", "b"), 0);
    EXPECT_TRUE(tree.getSproutsOfBranch("").empty());
    EXPECT_EQ(Section(tree, 6),
              "AFFIX_TREE=\n"
              "0@@3@@1@@b~1.1^@@Q,0.333333;R,0.666667;@@\n"
              "1.1@@1@@0@@@@S,1;@@\n");
}

TEST(AffixTreeOrder, HighBytesComeBeforeAscii) {
    AffixTree tree =
        Counted({{"ab", "T"}, {"\xe9", "T"}, {"\x7f", "T"}, {"\x80", "T"}, {"a\xff", "T"}});
    EXPECT_EQ(Section(tree),
              "AFFIX_TREE=\n"
              "0@@0@@4@@\x80~1.1^\xe9~1.2^a~1.3^\x7f~1.4^@@@@\n"
              "1.1@@1@@0@@@@T,1;@@\n"
              "1.2@@1@@0@@@@T,1;@@\n"
              "1.3@@2@@2@@\xff~2.1^b~2.2^@@T,2;@@\n"
              "1.4@@1@@0@@@@T,1;@@\n"
              "2.1@@1@@0@@@@T,1;@@\n"
              "2.2@@1@@0@@@@T,1;@@\n");
    std::string print = PrintOf(tree);
    EXPECT_LT(print.find("1:\xe9"), print.find("1:a"));
    EXPECT_LT(print.find("2:\xff"), print.find("2:b"));
    // Sprouts order by name with bytes as unsigned values.
    AffixTree tags = Counted({{"a", "\xe9t"}, {"a", "zz"}, {"a", "Z"}});
    EXPECT_EQ(Section(tags),
              "AFFIX_TREE=\n0@@0@@1@@a~1.1^@@@@\n1.1@@3@@0@@@@Z,1;zz,1;\xe9t,1;@@\n");
}

TEST(AffixTreeNormalising, MinimumCountErasesRareDeeperNodesOnly) {
    AffixTree tree = Counted(
        {{"abcd", "X"}, {"abce", "Y"}, {"ax", "X"}, {"ax", "X"}, {"ax", "X"}, {"q", "Y"}}, 3);
    tree.normalizeProbabilities();
    // b (counted twice) goes with c, d and e; x (three times) stays, and so does q, counted
    // once but on the first level.
    EXPECT_EQ(Section(tree),
              "AFFIX_TREE=\n"
              "0@@0@@2@@a~1.1^q~1.2^@@@@\n"
              "1.1@@5@@1@@x~2.1^@@X,0.8;Y,0.2;@@\n"
              "1.2@@1@@0@@@@Y,1;@@\n"
              "2.1@@3@@0@@@@X,1;@@\n");
    EXPECT_EQ(tree.getSproutProbability("Y", "abcd"), 0.2);
    EXPECT_EQ(tree.getSproutsOfBranch("abce"), (std::set<std::string>{"X", "Y"}));
    // The tree stays consistent for further counting after the erasure.
    tree.addBranch("abz", "Z");
    EXPECT_EQ(tree.getSproutProbability("Z", "abz"), 1);
    EXPECT_EQ(tree.getSproutProbability("X", "ax"), 1);
}

TEST(AffixTreeCopy, CopyOutlivesItsSource) {
    auto source = std::make_unique<AffixTree>(ExampleTree());
    source->addBranch("\xe9t", "C");
    source->normalizeProbabilities();
    const std::string section = Section(*source);
    const std::string print = PrintOf(*source);
    AffixTree copy(*source);
    AffixTree assigned;
    assigned.addBranch("zzz", "Z");
    assigned = *source;
    source.reset();
    for (const AffixTree* tree : {&copy, &assigned}) {
        EXPECT_EQ(Section(*tree), section);
        EXPECT_EQ(PrintOf(*tree), print);
        EXPECT_EQ(tree->getSproutProbability("B", "gnix"), 0.5);
        EXPECT_EQ(tree->getSproutProbability("Z", "zzz"), 0);
    }
    // Changing the copy leaves the other one alone.
    copy.addBranch("gq", "D");
    EXPECT_EQ(Section(assigned), section);
}

TEST(AffixTreeDumps, PrintShowsNodesBreadthFirst) {
    EXPECT_EQ(PrintOf(AffixTree()), "-----------------------------\n");
    AffixTree tree = ExampleTree();
    tree.addBranch("gx", "A");
    tree.addBranch("a", "A");
    EXPECT_EQ(PrintOf(tree),
              "-----------------------------\n"
              "1:a |Branches| = 0 P = 1 father's depth: 0\n"
              "-----------------------------\n"
              "1:g |Branches| = 2 P = 3 father's depth: 0\n"
              "2:n[1](2) - father's depth: 1\n"
              "2:x[0](1) - father's depth: 1\n"
              "3:i[0](1) - father's depth: 2\n"
              "-----------------------------\n");
}

TEST(AffixTreeDumps, StatisticsAverageAndDeepestLeaf) {
    GlobalsGuard globals;
    vout.setOutputPriority(VerboseOutput::LOW);
    EXPECT_EQ(StatisticsOf(AffixTree()),
              "[Tree Statistics: ]\n\tAverage branch size: nan\n"
              "\tGreatest branch size: 0, of branch: \n");
    EXPECT_EQ(vout.output_priority, VerboseOutput::MEDIUM);
    AffixTree tree = Counted({{"abc", "A"}, {"abd", "A"}, {"x", "A"}, {"yz", "A"}});
    // Leaves c, d (depth 3), x (1), z (2); below a first-level node the greatest key comes
    // first, so d wins the tie with c.
    EXPECT_EQ(StatisticsOf(tree),
              "[Tree Statistics: ]\n\tAverage branch size: 2.25\n"
              "\tGreatest branch size: 3, of branch: abd\n");
}

TEST(AffixTreeSection, ExampleWritesAndReadsBack) {
    AffixTree tree = Counted({{"gni", "VBG"}, {"de", "VBD"}});
    const std::string section =
        "AFFIX_TREE=\n"
        "0@@0@@2@@d~1.1^g~1.2^@@@@\n"
        "1.1@@1@@1@@e~2.1^@@VBD,1;@@\n"
        "1.2@@1@@1@@n~2.1^@@VBG,1;@@\n"
        "2.1@@1@@0@@@@VBD,1;@@\n"
        "2.2@@1@@1@@i~3.1^@@VBG,1;@@\n"
        "3.1@@1@@0@@@@VBG,1;@@\n";
    EXPECT_EQ(Section(tree), section);

    // Read into a tree holding other nodes: only the section's nodes remain.
    AffixTree read = Counted({{"zz", "OLD"}, {"", "OLD"}});
    ReadOutcome outcome = ReadSection(read, section.substr(12) + "\n  \t TREE=\n0@@");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.next, "TREE=");
    EXPECT_EQ(Section(read), section);
    EXPECT_EQ(read.getSproutProbability("OLD", ""), 0);
    EXPECT_EQ(read.getSproutProbability("VBG", "gnix"), 1);
    EXPECT_EQ(PrintOf(read), PrintOf(tree));  // fathers' depths come from the read links
}

TEST(AffixTreeSection, EmptyAndEndingSections) {
    AffixTree tree = ExampleTree();
    const std::string before = Section(tree);
    // No lines at all: success, the tree as it was, "TREE=" still to be read.
    for (const char* text : {"TREE=", "\nTREE=\n", ""}) {
        ReadOutcome outcome = ReadSection(tree, text);
        EXPECT_TRUE(outcome.ok) << text;
        EXPECT_EQ(outcome.next, std::string(text).empty() ? "" : "TREE=");
        EXPECT_EQ(Section(tree), before);
    }
    // A section that closes the file, with or without a last line break.
    for (const char* end : {"\n", ""}) {
        AffixTree read;
        ReadOutcome outcome =
            ReadSection(read, "\n0@@0@@1@@a~1.1^@@@@\n1.1@@1@@0@@@@X,1;@@" + std::string(end));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(read.getSproutProbability("X", "a"), 1);
    }
    AffixTree empty;
    EXPECT_TRUE(ReadSection(empty, "0@@0@@0@@@@@@\nTREE=").ok);
    EXPECT_EQ(Section(empty), "AFFIX_TREE=\n0@@0@@0@@@@@@\n");
}

TEST(AffixTreeSection, OddButReadableInput) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string rewritten;  // the section written back after reading
    } cases[] = {
        // A single "@" in a tag or a key.
        {"0@@0@@1@@@~1.1^@@@@\n1.1@@1@@0@@@@@x,1;y@,2;@@",
         "AFFIX_TREE=\n0@@0@@1@@@~1.1^@@@@\n1.1@@1@@0@@@@@x,1;y@,2;@@\n"},
        // An empty key piece is the byte 0; a repeated key makes one child; a repeated tag
        // keeps its later value; an empty tag is a tag.
        {"0@@0@@3@@~1.1^a~1.1^a~1.2^@@,4;@@\n1.1@@1@@0@@@@X,1;X,3;@@\n1.2@@1@@0@@@@@@",
         "AFFIX_TREE=\n0@@0@@2@@\0~1.1^a~1.2^@@,4;@@\n1.1@@1@@0@@@@X,3;@@\n1.2@@1@@0@@@@@@\n"s},
        // Depth numbers below the first level are taken as given; the second id piece and the
        // child entries' numbers are not checked; the sprout list needs no trailing "@@".
        {"0.9@@2@@1@@b~8.8^@@@@\n1.5@@2@@1@@c~1.1^@@X,2;\n3.1@@1@@1@@d~0.0^@@X,1;@@\n"
         "7.4@@1@@0@@@@@@",
         "AFFIX_TREE=\n0@@2@@1@@b~1.1^@@@@\n1.1@@2@@1@@c~3.1^@@X,2;@@\n"
         "3.1@@1@@1@@d~7.1^@@X,1;@@\n7.1@@1@@0@@@@@@\n"},
        // Numbers in any decimal notation.
        {"0@@2.5e1@@1@@z~q^@@T,1e+1;@@\n1.1@@7.0@@0@@@@T,5E-1;@@",
         "AFFIX_TREE=\n0@@25@@1@@z~1.1^@@T,10;@@\n1.1@@7@@0@@@@T,0.5;@@\n"},
    };
    for (const Case& c : cases) {
        AffixTree tree;
        ReadOutcome outcome = ReadSection(tree, c.text);
        EXPECT_TRUE(outcome.ok) << c.text << outcome.err;
        EXPECT_EQ(Section(tree), c.rewritten) << c.text;
    }
}

TEST(AffixTreeSection, MalformedLinesReportTheirLine) {
    struct Case {
        const char* text;
        const char* err;
        const char* next;
    } cases[] = {
        {"0@@0@@0@@@@", "ERROR[1]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1@@1@@0@@@@a@@b,1;@@\nTREE=",
         "ERROR[1]: affix tree file on line 2: invalid line format\n", "TREE="},
        {"@@0@@0@@@@@@", "ERROR[2]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1@@1@@0@@@@@@",
         "ERROR[3]: affix tree file on line 2: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1.1@@1@@0@@@@@@",
         "ERROR[3]: affix tree file on line 2: invalid line format\n", ""},
        // A key "^" splits its entry; a wrong count is reported before a bad entry.
        {"0@@0@@1@@^~1.1^@@@@", "ERROR[4]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@99999999999@@@@@@", "ERROR[4]: affix tree file on line 1: invalid line format\n",
         ""},
        {"0@@0@@2@@a1.1^@@@@", "ERROR[4]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@1@@~~1.1^@@@@", "ERROR[5]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@2@@a~1.1^^@@@@", "ERROR[5]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@a,b,1;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@a,1;;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n", ""},
        // No count or value is negative or other than finite; no depth is negative.
        {"0@@0@@1@@a~1.1^@@@@\n-1.1@@1@@0@@@@@@",
         "ERROR[3]: affix tree file on line 2: invalid line format\n", ""},
        {"0@@-1@@0@@@@@@", "ERROR[1]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1@@nan@@0@@@@@@",
         "ERROR[1]: affix tree file on line 2: invalid line format\n", ""},
        {"0@@1e309@@0@@@@@@", "ERROR[1]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@a,-0.5;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@a,1;b,inf;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n",
         ""},
        {"0@@0@@0@@@@a,-inf;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n", ""},
        // Every number fills its piece.
        {"0@@0@@1@@a~1.1^@@@@\n1e-400.7@@1@@0@@@@@@",
         "ERROR[3]: affix tree file on line 2: invalid line format\n", ""},
        {"0@@0x10@@0@@@@@@", "ERROR[1]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@nan@@@@@@", "ERROR[4]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@a,1;b,abc;@@", "ERROR[6]: affix tree file on line 1: invalid line format\n",
         ""},
        // Lines that find no placeholder, or placeholders that never get their line.
        {"1.1@@1@@0@@@@@@", "ERROR[7]: affix tree file on line 1: invalid line format\n", ""},
        {"0@@0@@0@@@@@@\n0@@0@@0@@@@@@",
         "ERROR[7]: affix tree file on line 2: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1@@1@@0@@@@@@\n1.2@@1@@0@@@@@@",
         "ERROR[7]: affix tree file on line 3: invalid line format\n", ""},
        {"0@@0@@2@@a~1.1^b~1.2^@@@@\n1.1@@1@@0@@@@@@\nTREE=\n0@@",
         "ERROR[7]: affix tree file on line 3: invalid line format\n", "TREE="},
        {"0@@0@@2@@a~1.1^b~1.2^@@@@\n1.1@@1@@1@@c~2.1^@@@@\n2.1@@1@@0@@@@@@",
         "ERROR[7]: affix tree file on line 3: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1@@1@@1@@c~2.1^@@@@\n",
         "ERROR[7]: affix tree file on line 3: invalid line format\n", ""},
        {"0@@0@@1@@a~1.1^@@@@\n1.1@@1@@0@@@@@@\n2.1@@1@@0@@@@@@",
         "ERROR[7]: affix tree file on line 3: invalid line format\n", ""},
    };
    GlobalsGuard globals;
    for (const Case& c : cases) {
        vout.setOutputPriority(VerboseOutput::LOW);
        AffixTree tree;
        ReadOutcome outcome = ReadSection(tree, c.text);
        EXPECT_FALSE(outcome.ok) << c.text;
        EXPECT_EQ(outcome.err, c.err) << c.text;
        EXPECT_EQ(outcome.next, c.next) << c.text;
        EXPECT_EQ(vout.output_priority, VerboseOutput::MEDIUM);
    }
}

TEST(AffixTreeSection, ReservedBytesAreEscapedAndReadBack) {
    struct Case {
        const char* path;
        const char* tag;
        const char* line;  // the line of the node that holds the byte
    } cases[] = {
        {"~", "X", "0@@0@@1@@%7E~1.1^@@@@"},     {"^", "X", "0@@0@@1@@%5E~1.1^@@@@"},
        {"%", "X", "0@@0@@1@@%~1.1^@@@@"},       {"a", "x@@y", "1.1@@1@@0@@@@x%40%40y,1;@@"},
        {"a", "x,y", "1.1@@1@@0@@@@x%2Cy,1;@@"}, {"a", "x;y", "1.1@@1@@0@@@@x%3By,1;@@"},
        {"a", "%3B", "1.1@@1@@0@@@@%253B,1;@@"}, {"a", "@x@", "1.1@@1@@0@@@@@x@,1;@@"},
    };
    for (const Case& c : cases) {
        AffixTree tree;
        tree.addBranch(c.path, c.tag);
        const std::string text = Section(tree);
        EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
        AffixTree read;
        ReadOutcome outcome = ReadSection(read, text.substr(12));
        EXPECT_TRUE(outcome.ok) << text << outcome.err;
        EXPECT_EQ(Section(read), text);
        EXPECT_EQ(read.getSproutsOfBranch(c.path), (std::set<std::string>{c.tag})) << c.tag;
    }
    // Words hold no whitespace, so a blank is not escaped: it cuts its line.
    AffixTree tree;
    tree.addBranch("a ", "X");
    AffixTree read;
    ReadOutcome outcome = ReadSection(read, Section(tree).substr(12));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.err, "ERROR[1]: affix tree file on line 2: invalid line format\n");
}

TEST(AffixTreeSection, StreamsThatAreNotGood) {
    AffixTree tree = ExampleTree();
    std::ostringstream out;
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(tree.writeToFile(out));
    out.clear();
    EXPECT_EQ(out.str(), "");

    GlobalsGuard globals;
    vout.setOutputPriority(VerboseOutput::HIGH);
    std::istringstream in("0@@0@@0@@@@@@");
    in.setstate(std::ios::eofbit);
    Captured captured = Capture([&] { EXPECT_FALSE(tree.readFromFile(in)); });
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(vout.output_priority, VerboseOutput::MEDIUM);
    EXPECT_EQ(Section(tree), Section(ExampleTree()));
}

TEST(AffixTreeSection, FileStreamStopsInFrontOfTheContextTree) {
    ScratchDir dir;
    AffixTree tree = ExampleTree();
    tree.normalizeProbabilities();
    {
        std::ofstream out(dir.file("model"));
        out.precision(15);
        out << "INPUT_TAGS_SIZE=\n3\n";
        ASSERT_TRUE(tree.writeToFile(out));
        out << "TREE=\nrest";
    }
    std::ifstream in(dir.file("model"));
    std::string token;
    in >> token >> token >> token;
    ASSERT_EQ(token, "AFFIX_TREE=");
    AffixTree read;
    EXPECT_TRUE(read.readFromFile(in));
    in >> token;
    EXPECT_EQ(token, "TREE=");
    in >> token;
    EXPECT_EQ(token, "rest");
    EXPECT_EQ(Section(read), Section(tree));
}

namespace {

// Hands out a text a few bytes at a time and keeps none of the bytes before the current block,
// like a file buffer that has moved on; it seeks only when `seekable` (a file, not a pipe).
class BlockBuffer : public std::streambuf {
  public:
    BlockBuffer(std::string text, size_t block, bool seekable)
        : m_text(std::move(text)), m_block(block), m_seekable(seekable) {}

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (m_next >= m_text.size()) return traits_type::eof();
        char* start = &m_text[m_next];
        const size_t n = std::min(m_block, m_text.size() - m_next);
        setg(start, start, start + n);
        m_next += n;
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        const off_type here = static_cast<off_type>(m_next) - (egptr() - gptr());
        const off_type to = dir == std::ios::beg ? off : dir == std::ios::cur ? here + off : -1;
        if (!m_seekable || to < 0 || to > static_cast<off_type>(m_text.size()))
            return pos_type(off_type(-1));
        m_next = static_cast<size_t>(to);
        setg(nullptr, nullptr, nullptr);
        return pos_type(to);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override {
        return seekoff(off_type(pos), std::ios::beg, which);
    }

  private:
    std::string m_text;
    size_t m_block;
    bool m_seekable;
    size_t m_next = 0;
};

}  // namespace

// The marker is given back where the buffer still holds it, else the stream returns to it; a
// stream that can do neither fails, so that its next reader never takes a line for the marker.
TEST(AffixTreeSection, MarkerGivenBackOrReturnedTo) {
    const std::string section = "0@@0@@1@@a~1.1^@@@@\n1.1@@1@@0@@@@X,1;@@\n";
    for (const std::string after : {"TREE=\nrest", "TREE="}) {
        for (size_t block : {1, 2, 3, 5, 1 << 16}) {
            for (bool seekable : {true, false}) {
                BlockBuffer buffer(section + after, block, seekable);
                std::istream in(&buffer);
                AffixTree read;
                Captured captured = Capture([&] { EXPECT_TRUE(read.readFromFile(in)); });
                EXPECT_EQ(captured.err, "");
                EXPECT_EQ(read.getSproutProbability("X", "a"), 1);
                const std::string label = after + " " + std::to_string(block) + " " +
                                          (seekable ? "seekable" : "not seekable");
                // Only a pipe-like stream whose block no longer holds the marker fails.
                const bool may_fail = !seekable && block < 1 << 16;
                if (in.fail()) {
                    EXPECT_TRUE(may_fail) << label;
                    continue;
                }
                std::string token, rest;
                in >> token >> rest;
                EXPECT_EQ(token, "TREE=") << label;
                EXPECT_EQ(rest, after.size() > 5 ? "rest" : "") << label;
            }
        }
    }
    // A block of one byte never holds the whole marker.
    BlockBuffer buffer(section + "TREE=\n", 1, false);
    std::istream in(&buffer);
    AffixTree read;
    EXPECT_TRUE(read.readFromFile(in));
    EXPECT_TRUE(in.fail());
}

// Sections that an independent reading produced for whole runs read and write back unchanged.
TEST(AffixTreeSection, GoldenModelSectionsRoundTrip) {
    const std::string golden = SourceDir() + "/tests/data/golden";
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(golden)) {
        if (entry.path().extension() != ".data") continue;
        const std::string text = ReadFile(entry.path().string());
        const std::size_t begin = text.find("\nAFFIX_TREE=\n");
        const std::size_t end = text.find("\nTREE=\n");
        ASSERT_NE(begin, std::string::npos) << entry.path();
        ASSERT_NE(end, std::string::npos) << entry.path();
        AffixTree tree;
        ReadOutcome outcome = ReadSection(tree, text.substr(begin + 12));
        EXPECT_TRUE(outcome.ok) << entry.path() << outcome.err;
        EXPECT_EQ(outcome.next, "TREE=");
        EXPECT_EQ(Section(tree), text.substr(begin + 1, end - begin)) << entry.path();
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(AffixTreeSection, LargeTreeRoundTrips) {
    // Big enough to be written in several pieces.
    AffixTree tree;
    std::string path;
    for (int i = 0; i < 20000; ++i) {
        path.clear();
        for (int v = i * 7919 + 1; v > 0; v /= 26) path.push_back(static_cast<char>(v % 26 + 'a'));
        tree.addBranch(path, "T" + std::to_string(i % 13));
    }
    tree.normalizeProbabilities();
    const std::string section = Section(tree);
    ASSERT_GT(section.size(), 200000u);
    AffixTree read;
    ReadOutcome outcome = ReadSection(read, section.substr(12));
    EXPECT_TRUE(outcome.ok) << outcome.err;
    EXPECT_TRUE(Section(read) == section);  // too long to be worth printing
    EXPECT_EQ(read.getSproutsOfBranch(path), tree.getSproutsOfBranch(path));
}
