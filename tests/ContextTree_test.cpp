/*
 * Exercises the context tree that counts each tag after its preceding tags, normalises counts into
 * probabilities, prunes leaves whose weighted gain over their father falls below a threshold,
 * answers probability queries, and writes and reads its TREE= section. An event is the counted tag
 * followed by its history, nearest tag first; Count hands events to addBranch, while Section and
 * Read go through writeToFile and readFromFile. RefTree restates counting, normalising, pruning
 * and writing with plain maps, so randomised tests can compare its text with the real tree's
 * section and messages byte for byte. Settings saves and restores the global console level and
 * algorithm parameters around each test that changes them. Golden tests replay a small tagged
 * corpus and compare the result with stored model files.
 */
#include "ContextTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel.h"
#include "support.h"

namespace {

typedef std::vector<std::string> Event;  // counted tag first, then its history

// Sets the console level and the algorithm parameters for one test and puts both back.
class Settings {
  public:
    // Each test starts from order 10 and an unset K, so pruning derives its threshold from the
    // corpus sizes unless setK is called.
    explicit Settings(VerboseOutput::Level level = VerboseOutput::NORMAL) {
        vout.setLevel(level);
        algoParam.contextTree_max_order = 10;
        algoParam.K_is_set = false;
    }
    // Once K_is_set is true, pruning uses K as its threshold Kn, and the printed Kn line shows K
    // whatever the corpus sizes are.
    void setK(double k) {
        algoParam.K_is_set = true;
        algoParam.K = k;
    }

  private:
    GlobalsGuard m_saved;  // saved before the constructor's body changes anything
};

// Each event goes to addBranch as a deque; an empty event adds nothing, as the counting test
// checks.
void Count(ContextTree& tree, const std::vector<Event>& events) {
    for (const Event& e : events) tree.addBranch(std::deque<std::string>(e.begin(), e.end()));
}

// Fifteen digits keep values such as 0.333333333333333 comparable with RefTree::write and the
// golden files.
std::string Section(const ContextTree& tree, int precision = 15) {
    std::ostringstream out;
    out.precision(precision);
    EXPECT_TRUE(tree.writeToFile(out));
    return out.str();
}

// Reads `text` as the lines after the marker; returns the result and what went to stderr.
bool Read(ContextTree& tree, const std::string& text, std::string* err = nullptr) {
    std::istringstream in(text);
    bool ok = false;
    // stderr is captured so that parse errors can be asserted on as text.
    Captured c = Capture([&] { ok = tree.readFromFile(in); });
    if (err) *err = c.err;
    return ok;
}

// Takes section text without its TREE= line; a failed parse fails the test and shows the reader's
// message.
ContextTree FromSection(const std::string& text) {
    ContextTree tree;
    std::string err;
    EXPECT_TRUE(Read(tree, text, &err)) << err;
    return tree;
}

// The history lists the nearest tag first, as an event does after its counted tag.
double P(const ContextTree& tree, const std::string& tag, const std::deque<std::string>& history) {
    return tree.getSproutProbability(tag, history);
}

// The tree as the rules read, kept in plain maps: counting walks it event by event.
struct RefNode {
    // Distance from the root; add sets it on every node it walks through, so -1 survives only on
    // the unused default.
    int depth = -1;
    // Number of events through the node; sprouts hold per-tag counts until normalize divides them
    // by this count.
    double count = 0;
    // Marks a leaf that survived a pruning pass; later passes never examine it again.
    bool is_final = false;
    // std::map keeps keys sorted, which matches the order children and sprouts take in the tree's
    // section.
    std::map<std::string, RefNode> kids;
    std::map<std::string, double> sprouts;
};

struct RefTree {
    RefNode root;
    RefTree() { root.depth = 0; }

    // Only single-tag events count at the root. A longer event walks e[1], e[2], ... below the
    // root and credits e[0] at every node on the path, not just the deepest: {F, B, A} gives node
    // B at depth 1 and node B→A at depth 2 each count 1 and sprout F 1.
    void add(const Event& e) {
        if (e.empty()) return;
        if (e.size() == 1) {
            root.sprouts[e[0]] += 1.0;
            root.count += 1.0;
            return;
        }
        RefNode* cur = &root.kids[e[1]];
        for (size_t i = 1; i < e.size(); ++i) {
            cur->count += 1.0;
            cur->depth = static_cast<int>(i);
            cur->sprouts[e[0]] += 1.0;
            if (i + 1 < e.size()) cur = &cur->kids[e[i + 1]];
        }
    }

    // Each node's sprouts are divided by its own count, then its children below minimum are erased
    // before being queued, so a dropped node takes its whole subtree with it. First-level nodes
    // are never erased, whatever their count; a root with count 0 has no sprouts to divide.
    void normalize(int minimum) {
        for (auto& s : root.sprouts) s.second /= root.count;
        for (auto& first : root.kids) {
            std::deque<RefNode*> queue(1, &first.second);
            while (!queue.empty()) {
                RefNode* n = queue.front();
                queue.pop_front();
                for (auto& s : n->sprouts) s.second /= n->count;
                for (auto it = n->kids.begin(); it != n->kids.end();) {
                    if (static_cast<double>(minimum) > it->second.count) {
                        it = n->kids.erase(it);
                    } else {
                        queue.push_back(&it->second);
                        ++it;
                    }
                }
            }
        }
    }

    // Pruning as its rules read: each pass walks the whole tree again from the first-level
    // nodes that have children, the greatest key taken first. Returns the pass messages.
    std::string prune(double Kn, int order) {
        std::ostringstream out;
        struct Item {
            RefNode* node;
            RefNode* father;
            std::string key;
        };
        // Passes repeat until one cuts nothing. A father whose last child is cut becomes a leaf
        // only in the next pass, so a chain loses one node per pass.
        for (;;) {
            int pruned = 0, not_pruned = 0, max_depth = 0;
            double max_count = 0;
            std::vector<Item> stack;
            // First-level nodes without children are never pushed, so they are never examined or
            // cut.
            for (auto& first : root.kids)
                if (!first.second.kids.empty())
                    stack.push_back({&first.second, &root, first.first});
            while (!stack.empty()) {
                Item item = stack.back();
                stack.pop_back();
                RefNode& n = *item.node;
                // Inner nodes and final leaves only pass their non-final children on.
                if (!n.kids.empty() || n.is_final) {
                    for (auto& kid : n.kids)
                        if (!kid.second.is_final) stack.push_back({&kid.second, &n, kid.first});
                    continue;
                }
                // Integer division: order 3 and depth 4 weigh 4/3 + 1 = 2, order 10 and depth 2
                // weigh 1, and order -1 with depth 4 weighs -3.
                const double weight = order == 0 ? 1.0 : static_cast<double>(n.depth / order + 1);
                double delta = 0;
                for (const auto& s : n.sprouts) {
                    // A sprout the father lacks counts as probability 0, making its term p ln(p/0)
                    // infinite.
                    const auto in_father = item.father->sprouts.find(s.first);
                    const double q =
                        in_father == item.father->sprouts.end() ? 0.0 : in_father->second;
                    if (q == 0.0)
                        out << "Sprout: " << s.first
                            << " Cut branch prob: 0.0 Depth: " << item.father->depth << "\n";
                    // The gain is the leaf's count times the Kullback-Leibler divergence of its
                    // sprouts from its father's, times the weight: A 1 against A 0.5 with count 10
                    // gives 10 ln 2, about 6.93.
                    delta += ((s.second * std::log(s.second / q)) * n.count) * weight;
                    // The largest count is only recorded for leaves that have at least one sprout,
                    // the update sitting inside the sprout loop.
                    if (n.count > max_count) {
                        max_count = n.count;
                        max_depth = n.depth;
                    }
                }
                // NaN and infinite gains fail this comparison, so such leaves are kept and marked
                // final.
                if (Kn > delta) {
                    item.father->kids.erase(item.key);
                    ++pruned;
                } else {
                    n.is_final = true;
                    ++not_pruned;
                }
            }
            out << "\tTimes pruned: " << pruned << " Times not pruned: " << not_pruned << "\n";
            // The Max branch count line follows only a pass that cut something.
            if (pruned == 0) return out.str();
            out << "\tMax branch count: " << max_count << " with size: " << max_depth << "\n";
        }
    }

    // The root line is labelled 0, then nodes follow breadth-first, each labelled depth.position
    // with the position restarting at 1 when the depth grows. A child reference uses the child's
    // position among its siblings, so children of different fathers can both be referenced as 2.1.
    std::string write() const {
        std::ostringstream out;
        out.precision(15);
        out << "TREE=\n";
        std::deque<const RefNode*> queue;
        auto line = [&](const RefNode& n) {
            // Each line holds count, number of children, children, sprouts and final flag, each
            // closed by a colon.
            out << n.count << ":" << n.kids.size() << ":";
            int pos = 1;
            for (const auto& k : n.kids) {
                out << k.first << "," << k.second.depth << "." << pos++ << ";";
                queue.push_back(&k.second);
            }
            out << ":";
            for (const auto& s : n.sprouts) out << s.first << "," << s.second << ";";
            out << ":" << (n.is_final ? 1 : 0) << ":\n";
        };
        out << 0 << ":";
        line(root);
        int depth = 0, pos = 1;
        while (!queue.empty()) {
            const RefNode* n = queue.front();
            queue.pop_front();
            if (n->depth > depth) {
                depth = n->depth;
                pos = 1;
            }
            out << n->depth << "." << pos++ << ":";
            line(*n);
        }
        return out.str();
    }
};

// The events a model counts from a tagged corpus: sentences end at the final punctuation
// words, and each tag comes with at most order - 1 previous tags of its sentence.
std::vector<Event> CorpusEvents(const std::string& path, int order) {
    std::istringstream in(ReadFile(path));
    const std::set<std::string> closers = {".", "?", "!", ";", ":", "..."};
    std::vector<Event> events, sentence;
    std::deque<std::string> history;
    std::string token;
    // Tokens are word/tag pairs split at the first slash.
    while (in >> token) {
        size_t slash = token.find('/');
        std::string word = token.substr(0, slash), tag = token.substr(slash + 1);
        // These are the renames ChangeConflictingTags makes for punctuation tags.
        if (tag == ",") tag = "COMMA";
        if (tag == ".") tag = "FPUNC";
        if (tag == "(") tag = "PARENTHESES";
        history.push_front(tag);
        if (static_cast<int>(history.size()) > order) history.pop_back();
        sentence.emplace_back(history.begin(), history.end());
        // Events are held back per sentence and released only at a closer word, so tokens after
        // the last closer give no events.
        if (closers.count(word)) {
            events.insert(events.end(), sentence.begin(), sentence.end());
            sentence.clear();
            // Clearing the history keeps one sentence's tags out of the next sentence's events.
            history.clear();
        }
    }
    return events;
}

std::string Golden(const std::string& name) {
    return ReadFile(SourceDir() + "/tests/data/golden/" + name);
}

std::string TreeSectionOf(const std::string& model) {
    // Starts at the TREE= line, dropping the model's earlier key lines so the text compares with
    // Section.
    return model.substr(model.find("\nTREE=\n") + 1);
}

// The number after a key line of a model file.
int ModelNumber(const std::string& model, const std::string& key) {
    // The number sits on the line after the key; stoi reads it from the start of that line.
    return std::stoi(model.substr(model.find(key + "\n") + key.size() + 1));
}

// A alone, B after A, and F after B then A: a root sprout, two first-level nodes and one
// second-level node.
const std::vector<Event> kExample = {{"A"}, {"B", "A"}, {"F", "B", "A"}};

}  // namespace

TEST(ContextTreeCounting, CountsEventsIntoTheTree) {
    ContextTree tree;
    // An empty tree still writes its root line: label 0, count 0, no children, no sprouts, not
    // final.
    EXPECT_EQ(Section(tree), "TREE=\n0:0:0:::0:\n");
    EXPECT_EQ(tree.getNumberOfTags(), 0);
    tree.normalizeProbabilities();
    EXPECT_EQ(Section(tree), "TREE=\n0:0:0:::0:\n");

    Count(tree, kExample);
    Count(tree, {{}});  // no event
    // The tag count is the number of first-level nodes, A and B; F occurs only as a counted tag.
    EXPECT_EQ(tree.getNumberOfTags(), 2);
    // Root count 1 comes from the single-tag event alone; B→A is referenced and labelled 2.1.
    EXPECT_EQ(Section(tree),
              "TREE=\n"
              "0:1:2:A,1.1;B,1.2;:A,1;:0:\n"
              "1.1:1:0::B,1;:0:\n"
              "1.2:1:1:A,2.1;:F,1;:0:\n"
              "2.1:1:0::F,1;:0:\n");
}

TEST(ContextTreeCounting, SharedHistoriesAddUp) {
    ContextTree twice;
    Count(twice, {{"A"}, {"A"}});
    // Two single-tag events give root count 2 and sprout A 2, with no children.
    EXPECT_EQ(Section(twice), "TREE=\n0:2:0::A,2;:0:\n");

    ContextTree tree;
    Count(tree, {{"B", "A"}, {"F", "A"}});
    // Without a single-tag event the root count stays 0, yet A becomes a first-level node through
    // both events.
    EXPECT_EQ(Section(tree), "TREE=\n0:0:1:A,1.1;::0:\n1.1:2:0::B,1;F,1;:0:\n");
    tree.normalizeProbabilities();
    // Each sprout is divided by the node count 2; the root, with count 0 and no sprouts, is left
    // as it was.
    EXPECT_EQ(Section(tree), "TREE=\n0:0:1:A,1.1;::0:\n1.1:2:0::B,0.5;F,0.5;:0:\n");
    // The tree keeps no record of having been normalised.
    tree.normalizeProbabilities();
    EXPECT_EQ(Section(tree), "TREE=\n0:0:1:A,1.1;::0:\n1.1:2:0::B,0.25;F,0.25;:0:\n");
}

TEST(ContextTreeCounting, NormalisingDropsRareHistoriesBelowTheFirstLevel) {
    // The constructor argument is the minimum count a node below the first level needs to survive
    // normalising.
    ContextTree tree(2);
    Count(tree, {{"F", "B", "A"}, {"F", "B", "A"}, {"D", "B", "E"}, {"X", "C", "Y"}});
    tree.normalizeProbabilities();
    // C was counted once and stays, being a first-level node; E and Y go.
    EXPECT_EQ(Section(tree),
              "TREE=\n"
              "0:0:2:B,1.1;C,1.2;::0:\n"
              "1.1:3:1:A,2.1;:D,0.333333333333333;F,0.666666666666667;:0:\n"
              "1.2:1:0::X,1;:0:\n"
              "2.1:2:0::F,1;:0:\n");
    // B has count 3 with D 1 and F 2, giving 1/3 and 2/3; B→A with count 2 meets the minimum.
    EXPECT_EQ(tree.getNumberOfTags(), 2);
}

TEST(ContextTreeCounting, EventsFoldIntoNodesReadFromASection) {
    // A node read with another depth number takes its depth from the first event through it;
    // a count that is not a whole number grows by 1.0 per event.
    ContextTree tree(2);
    // Both references say 1.1 and the deeper lines are labelled 5.x, yet lines attach by order:
    // 1.2 becomes B, 5.1 becomes A→C and 5.2 becomes B→C.
    ASSERT_TRUE(Read(tree,
                     "0:0:2:A,1.1;B,1.1;::0:\n"
                     "1.1:0.5:1:C,9.9;:X,0.5;:1:\n"
                     "1.2:1:1:C,1.1;:Y,1;:0:\n"
                     "5.1:1:0::X,1;:0:\n"
                     "5.2:1:0::Y,1;:0:\n"));
    // Two events through A→C raise A from 0.5 to 2.5 and its X to 2.5, and A→C from 1 to 3 at
    // depth 2; Z gives the root its first count and sprout.
    Count(tree, {{"X", "A", "C"}, {"X", "A", "C"}, {"Z"}});
    EXPECT_EQ(Section(tree),
              "TREE=\n"
              "0:1:2:A,1.1;B,1.2;:Z,1;:0:\n"
              "1.1:2.5:1:C,2.1;:X,2.5;:1:\n"
              "1.2:1:1:C,5.1;:Y,1;:0:\n"
              "2.1:3:0::X,3;:0:\n"
              "5.1:1:0::Y,1;:0:\n");
    // With minimum 2, B→C (count 1) goes; A's X becomes 2.5 / 2.5 = 1 and A keeps the final flag
    // it was read with.
    tree.normalizeProbabilities();
    EXPECT_EQ(Section(tree),
              "TREE=\n"
              "0:1:2:A,1.1;B,1.2;:Z,1;:0:\n"
              "1.1:2.5:1:C,2.1;:X,1;:1:\n"
              "1.2:1:0::Y,1;:0:\n"
              "2.1:3:0::X,1;:0:\n");
}

// Counting through the pending events, with folds forced at random moments by queries, dumps
// and copies, gives the tree that counting one event at a time gives, also on top of a tree
// read from a section.
TEST(ContextTreeCounting, FoldingEqualsCountingOneByOne) {
    // The tag set includes the empty string, which sections and pending events must carry like any
    // other tag.
    const std::vector<std::string> tags = {"A", "B", "", "\xe9t", "nn", "C"};
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        // pick(n) yields 0 to n - 1: minimum ranges over 0 to 3, there are 1 to 3 rounds, and a
        // round may count no events.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const int minimum = pick(4);
        RefTree reference;
        auto tree = std::make_unique<ContextTree>(minimum);
        const int rounds = 1 + pick(3);
        for (int round = 0; round < rounds; ++round) {
            const int events = pick(120);
            for (int e = 0; e < events; ++e) {
                Event event(1 + pick(6));
                for (auto& t : event) t = tags[pick(static_cast<int>(tags.size()))];
                reference.add(event);
                tree->addBranch(std::deque<std::string>(event.begin(), event.end()));
                // Three draws in forty trigger a query, a copy or an assignment round trip, each
                // of which must fold pending events without losing or doubling any.
                switch (pick(40)) {
                    case 0:
                        P(*tree, tags[0], {tags[1], tags[2]});
                        break;
                    case 1:
                        tree = std::make_unique<ContextTree>(*tree);
                        break;
                    case 2: {
                        ContextTree assigned;
                        assigned = *tree;
                        *tree = assigned;
                        break;
                    }
                }
            }
            // The counted tree, before normalising, must match the reference byte for byte.
            ASSERT_EQ(Section(*tree), reference.write()) << "seed " << seed;
            // Go on from the section, as a counted model extended with more corpus does.
            auto loaded = std::make_unique<ContextTree>(minimum);
            // substr(6) drops TREE= and its line break, since readFromFile takes the lines after
            // the marker.
            ASSERT_TRUE(Read(*loaded, Section(*tree).substr(6)));
            tree = std::move(loaded);
        }
        // Both trees normalise once at the end with the same minimum.
        reference.normalize(minimum);
        tree->normalizeProbabilities();
        ASSERT_EQ(Section(*tree), reference.write()) << "seed " << seed;
    }
}

TEST(ContextTreeQueries, ProbabilityAfterAHistory) {
    ContextTree fresh;
    // With nothing counted every query answers 0.
    EXPECT_EQ(P(fresh, "A", {}), 0.0);
    EXPECT_EQ(P(fresh, "A", {"B"}), 0.0);

    ContextTree tree;
    Count(tree, kExample);
    tree.normalizeProbabilities();
    const struct {
        std::string tag;
        std::deque<std::string> history;
        double expected;
    } cases[] = {
        {"A", {}, 1},               // the root
        {"F", {"B", "A"}, 1},       //
        {"B", {"A"}, 1},            //
        {"F", {"Z"}, 0},            // Z is no first-level key: the root answers
        {"A", {"Z"}, 1},            //
        {"F", {"A"}, 0},            // no fallback to the root
        {"F", {"B", "A", "X"}, 1},  // deeper than the tree
        {"Q", {"B"}, 0},            // unknown tag
    };
    // The id-based path, matchHistory then sproutProbability, must give the same value as
    // getSproutProbability in every case.
    std::vector<const ContextTree::node*> matched;
    for (const auto& c : cases) {
        EXPECT_EQ(P(tree, c.tag, c.history), c.expected) << c.tag;
        std::vector<int> ids;
        // Ids are taken even for tags the tree lacks, such as Z, X and Q, and the answer must
        // still agree.
        for (const auto& t : c.history) ids.push_back(tree.tagId(t));
        tree.matchHistory(ids.data(), ids.size(), matched);
        EXPECT_EQ(tree.sproutProbability(matched, tree.tagId(c.tag)), c.expected) << c.tag;
    }
}

TEST(ContextTreeQueries, TheGreatestValueOverTheMatchedNodes) {
    ContextTree tree = FromSection(
        "0:0:1:B,1.1;::0:\n"
        "1.1:1:1:A,2.1;:D,0.2;F,0.8;:0:\n"
        "2.1:1:0::D,0.7;F,0.3;:0:\n");
    // 0.8 at B beats 0.3 at B→A, so the value is the maximum over all matched nodes, not the
    // deepest one's; for D, 0.7 at B→A beats 0.2.
    EXPECT_EQ(P(tree, "F", {"B", "A"}), 0.8);
    EXPECT_EQ(P(tree, "D", {"B", "A"}), 0.7);
    // X is no child of B, so only B matches.
    EXPECT_EQ(P(tree, "F", {"B", "X"}), 0.8);

    typedef std::deque<std::string> Names;
    // The result is the first argument, then the history tags that match below it: A matches under
    // B and X does not.
    EXPECT_EQ(tree.getRelevantContextOfHistory("B", {"A", "X"}), (Names{"B", "A"}));
    EXPECT_EQ(tree.getRelevantContextOfHistory("Q", {"A"}), (Names{"Q"}));
    EXPECT_EQ(tree.getRelevantContextOfHistory("B", {}), (Names{"B"}));
    // B→A is reached and X ignored; an unknown or empty branch gives no sprouts.
    EXPECT_EQ(tree.getSproutsOfBranch({"B", "A", "X"}), (Names{"D", "F"}));
    EXPECT_EQ(tree.getSproutsOfBranch({"Q"}), Names());
    EXPECT_EQ(tree.getSproutsOfBranch({}), Names());
    EXPECT_EQ(tree.getSproutsOfNode("B"), (Names{"D", "F"}));
    // Only first-level nodes are looked up: A exists solely below B, so it gives none.
    EXPECT_EQ(tree.getSproutsOfNode("A"), Names());
    EXPECT_EQ(tree.getSproutsOfRoot(), Names());
}

namespace {

// B has count 3 and two leaf children, A and E; D is a first-level leaf, making three branches of
// sizes 2, 2 and 1.
const char* const kStatsTree =
    "0:0:2:B,1.1;D,1.2;::0:\n"
    "1.1:3:2:A,2.1;E,2.2;:x,1;:0:\n"
    "1.2:1:0::x,1;:0:\n"
    "2.1:1:0::x,1;:0:\n"
    "2.2:1:0::x,1;:0:\n";

std::string Statistics(const ContextTree& tree, VerboseOutput::Level level) {
    // The console level is restored once the statistics are captured.
    Settings settings(level);
    return Capture([&] { tree.printStatistics(); }).out;
}

}  // namespace

TEST(ContextTreeStatistics, ShapeOfTheTreeAtEachLevel) {
    ContextTree tree = FromSection(kStatsTree);
    // Average size (2 + 2 + 1) / 3 = 1.66667; branches print leaf first, and E B is named as the
    // greatest though A B has the same size.
    const std::string normal =
        "[Tree Statistics: ]\n"
        "\tNumber of branches: 3\n"
        "\tAverage branch size: 1.66667\n"
        "\tGreatest branch size: 2, of branch: E B \n"
        "\tNumber of branches with size (1): 1\n"
        "\tNumber of branches with size (2): 2\n";
    // QUIET prints nothing; VERBOSE adds every branch of the greatest size.
    EXPECT_EQ(Statistics(tree, VerboseOutput::QUIET), "");
    EXPECT_EQ(Statistics(tree, VerboseOutput::NORMAL), normal + "[End Tree Statistics]\n");
    EXPECT_EQ(Statistics(tree, VerboseOutput::VERBOSE),
              normal + "\tBranches with this size:\n\t\tE B \n\t\tA B \n[End Tree Statistics]\n");

    // An empty tree divides 0 sizes by 0 branches, printed as nan.
    EXPECT_EQ(Statistics(ContextTree(), VerboseOutput::VERBOSE),
              "[Tree Statistics: ]\n"
              "\tNumber of branches: 0\n"
              "\tAverage branch size: nan\n"
              "\tGreatest branch size: 0, of branch: \n"
              "\tBranches with this size:\n"
              "[End Tree Statistics]\n");
}

TEST(ContextTreeStatistics, Dumps) {
    ContextTree tree = FromSection(kStatsTree);
    // print walks first-level nodes in key order, each followed by its children, between dashed
    // rules.
    EXPECT_EQ(Capture([&] { tree.print(); }).out,
              "-----------------------------\n"
              "1:B |Branches| = 2 P = 3 father's depth: 0\n"
              "2:A[0](1) - father's depth: 1\n"
              "2:E[0](1) - father's depth: 1\n"
              "-----------------------------\n"
              "1:D |Branches| = 0 P = 1 father's depth: 0\n"
              "-----------------------------\n");
    // printSpecialBranch dumps one first-level node's subtree with its sprouts; an unknown key
    // prints only a warning.
    EXPECT_EQ(Capture([&] { tree.printSpecialBranch("B"); }).out,
              "=============================\n"
              "Sub tree of special sub root: 'B' |Branches| = 2 P = 3 Sprouts: x|1 \n"
              "-----------------------------\n"
              "2:A |Branches| = 0 P = 1 father's depth: 1 Sprouts: x|1 \n"
              "-----------------------------\n"
              "2:E |Branches| = 0 P = 1 father's depth: 1 Sprouts: x|1 \n"
              "-----------------------------\n");
    EXPECT_EQ(Capture([&] { tree.printSpecialBranch("Q"); }).out,
              "Attention: in ContextTree: could find special sub root named: Q\n");
}

namespace {

// A first-level node X (A 0.5, B 0.5) over a leaf Y of count 10 holding A 1: its gain is
// 10 ln 2 times the depth weight.
std::string GainTree(int leaf_depth) {
    // With order 10 and leaf depth 2 the weight is 1, so K 7 cuts the leaf and K 6.9 keeps it.
    return "0:0:1:X,1.1;::0:\n1.1:20:1:Y,2.1;:A,0.5;B,0.5;:0:\n" + std::to_string(leaf_depth) +
           ".1:10:0::A,1;:0:\n";
}

std::string Prune(ContextTree& tree) {
    Captured c = Capture([&] { EXPECT_TRUE(tree.prune()); });
    // Pruning must leave the output priority at LOW.
    EXPECT_EQ(vout.output_priority, VerboseOutput::LOW);
    return c.out;
}

}  // namespace

TEST(ContextTreePruning, CutsALeafWhoseGainIsBelowTheThreshold) {
    Settings settings(VerboseOutput::VERBOSE);
    settings.setK(7);
    ContextTree tree = FromSection(GainTree(2));
    // With K set, these sizes only appear in the message, where one first-level node gives one tag
    // and log 100 / log 1 = inf.
    tree.input_size = 100;
    tree.average_sentence_size = 12.5;
    EXPECT_EQ(Prune(tree),
              "[Prunning Context Tree]\n"
              "Kn = 7 (C: 12.5 |words|: 100 |tags|: 1 log(|words|)/log(|tags|): inf\n"
              "\tTimes pruned: 1 Times not pruned: 0\n"
              "\tMax branch count: 10 with size: 2\n"
              "\tTimes pruned: 0 Times not pruned: 0\n");
    EXPECT_EQ(Section(tree), "TREE=\n0:0:1:X,1.1;::0:\n1.1:20:0::A,0.5;B,0.5;:0:\n");

    settings.setK(6.9);
    // The freshly read tree has sizes 0, so the message shows log 0 / log 1 = -inf.
    tree = FromSection(GainTree(2));
    EXPECT_EQ(Prune(tree),
              "[Prunning Context Tree]\n"
              "Kn = 6.9 (C: 0 |words|: 0 |tags|: 1 log(|words|)/log(|tags|): -inf\n"
              "\tTimes pruned: 0 Times not pruned: 1\n");
    // The kept leaf is written with final flag 1.
    EXPECT_EQ(Section(tree),
              "TREE=\n0:0:1:X,1.1;::0:\n1.1:20:1:Y,2.1;:A,0.5;B,0.5;:0:\n"
              "2.1:10:0::A,1;:1:\n");
    // A leaf marked final is never examined again.
    settings.setK(100);
    EXPECT_EQ(Prune(tree),
              "[Prunning Context Tree]\n"
              "Kn = 100 (C: 0 |words|: 0 |tags|: 1 log(|words|)/log(|tags|): -inf\n"
              "\tTimes pruned: 0 Times not pruned: 0\n");
}

TEST(ContextTreePruning, DepthWeight) {
    Settings settings;
    const struct {
        // Gain 10 ln 2 ≈ 6.93 times the weight: order 3 and depth 4 weigh 2 (≈ 13.86, kept at K
        // 10, cut at K 14); order -1 weighs -3, a negative gain that any positive K cuts.
        int order, depth;
        double K;
        bool cut;
    } cases[] = {
        {10, 2, 7, true}, {10, 2, 6.9, false}, {3, 4, 10, false},  // weight 2
        {3, 4, 14, true}, {0, 4, 7, true},                         // order 0: weight 1
        {-1, 4, 7, true},                                          // weight -3
    };
    for (const auto& c : cases) {
        algoParam.contextTree_max_order = c.order;
        settings.setK(c.K);
        ContextTree tree = FromSection(GainTree(c.depth));
        Prune(tree);
        // After a cut X answers alone with 0.5; a kept leaf makes the answer the greater 1.
        EXPECT_EQ(P(tree, "A", {"X", "Y"}), c.cut ? 0.5 : 1.0) << c.order << " " << c.K;
    }
}

TEST(ContextTreePruning, AChainShrinksOneNodePerPass) {
    Settings settings(VerboseOutput::VERBOSE);
    settings.setK(1);
    ContextTree tree(2);
    // The chain X→Y→Z→W, counted twice, survives minimum 2; V is a first-level node with no
    // children.
    Count(tree, {{"A", "X", "Y", "Z", "W"}, {"A", "X", "Y", "Z", "W"}, {"B", "V"}});
    tree.normalizeProbabilities();
    // Each leaf holds A at 1 like its father, so its gain is 0 < K 1; one leaf goes per pass, W at
    // depth 4, then Z, then Y, and the fourth pass finds X childless.
    EXPECT_EQ(Prune(tree),
              "[Prunning Context Tree]\n"
              "Kn = 1 (C: 0 |words|: 0 |tags|: 2 log(|words|)/log(|tags|): -inf\n"
              "\tTimes pruned: 1 Times not pruned: 0\n"
              "\tMax branch count: 2 with size: 4\n"
              "\tTimes pruned: 1 Times not pruned: 0\n"
              "\tMax branch count: 2 with size: 3\n"
              "\tTimes pruned: 1 Times not pruned: 0\n"
              "\tMax branch count: 2 with size: 2\n"
              "\tTimes pruned: 0 Times not pruned: 0\n");
    EXPECT_EQ(Section(tree),
              "TREE=\n0:0:2:V,1.1;X,1.2;::0:\n1.1:1:0::B,1;:0:\n"
              "1.2:2:0::A,1;:0:\n");
}

TEST(ContextTreePruning, ThresholdFromTheCorpus) {
    Settings settings(VerboseOutput::VERBOSE);
    // One first-level node: ln 1 = 0 makes the threshold infinite and every leaf goes.
    ContextTree one(1);
    // Y, Z and Z's child W all go, since inf exceeds every finite gain; X stays as a first-level
    // node.
    Count(one, {{"A", "X", "Y"}, {"B", "X", "Z", "W"}});
    one.normalizeProbabilities();
    one.input_size = 100;
    one.average_sentence_size = 12.5;
    std::string out = Prune(one);
    // The header is 24 characters, so searching from 25 finds the end of the Kn line and the
    // comparison covers just those two lines.
    EXPECT_EQ(out.substr(0, out.find('\n', 25) + 1),
              "[Prunning Context Tree]\n"
              "Kn = inf (C: 12.5 |words|: 100 |tags|: 1 log(|words|)/log(|tags|): inf\n");
    EXPECT_EQ(Section(one), "TREE=\n0:0:1:X,1.1;::0:\n1.1:2:0::A,0.5;B,0.5;:0:\n");

    // 100 words, 10 tags and 12.5 words per sentence give 12.5 × 2.
    ContextTree ten;
    // Events x after a through j make ten first-level nodes, hence ten tags.
    for (char t = 'a'; t < 'k'; ++t) Count(ten, {{"x", std::string(1, t)}});
    ten.input_size = 100;
    ten.average_sentence_size = 12.5;
    double threshold = 0;
    // errorValue returns the threshold and prints the Kn line.
    Captured c = Capture([&] { threshold = ten.errorValue(); });
    EXPECT_EQ(threshold, 12.5 * (std::log(100.0) / std::log(10.0)));
    EXPECT_EQ(c.out, "Kn = 25 (C: 12.5 |words|: 100 |tags|: 10 log(|words|)/log(|tags|): 2\n");
}

TEST(ContextTreePruning, LeavesThatNeverCut) {
    Settings settings;
    settings.setK(1000);
    // A sprout the father lacks gives an infinite gain; a sprout at 0 a gain that is not a
    // number. Both leaves stay, marked final.
    ContextTree tree = FromSection(
        "0:0:1:X,1.1;::0:\n"
        "1.1:4:2:Y,2.1;Z,2.2;:A,1;:0:\n"
        "2.1:2:0::B,1;:0:\n"
        "2.2:2:0::A,0;:0:\n");
    // A at 0 gives 0 · ln(0/1) = 0 · -inf = NaN. At the default level only the header and the
    // zero-probability sprout message print; the Kn and pass lines appear at VERBOSE.
    EXPECT_EQ(Prune(tree),
              "[Prunning Context Tree]\n"
              "Sprout: B Cut branch prob: 0.0 Depth: 1\n");
    EXPECT_EQ(Section(tree),
              "TREE=\n0:0:1:X,1.1;::0:\n1.1:4:2:Y,2.1;Z,2.2;:A,1;:0:\n"
              "2.1:2:0::B,1;:1:\n2.2:2:0::A,0;:1:\n");
}

// Pruning goes one first-level node's subtree at a time, folding and normalising each first
// when normalising still waits; the tree and the messages are those of passes over the whole
// tree, whichever way the tree got there: normalised and pruned straight from the counted
// events, read back from its counted section (and counted further), or asked first.
TEST(ContextTreePruning, SubtreeBySubtreeEqualsPassesOverTheWholeTree) {
    Settings settings(VerboseOutput::VERBOSE);
    const std::vector<std::string> tags = {"A", "B", "", "\xe9t", "nn", "C", "D"};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // Random minimum 0–3, order 1–5, one of six K values and one of four roads: 0 prunes
        // straight after counting, 1 goes through a written and read section, 2 also counts the
        // odd-numbered events only after reading, 3 queries once before pruning.
        const int minimum = pick(4);
        const int order = 1 + pick(5);
        algoParam.contextTree_max_order = order;
        const double Ks[] = {0, 0.05, 0.3, 1, 3, 1e9};
        settings.setK(Ks[pick(6)]);
        const int road = pick(4);
        RefTree reference;
        std::vector<Event> events, more;
        for (int e = 0, count = 1 + pick(300); e < count; ++e) {
            Event event(1 + pick(order + 2));
            // Nested picks favour the first tags, making shared histories more likely.
            for (auto& t : event) t = tags[pick(1 + pick(static_cast<int>(tags.size())))];
            (road == 2 && e % 2 ? more : events).push_back(event);
            // The reference counts every event in one go, whatever road the real tree takes.
            reference.add(event);
        }
        ContextTree tree(minimum);
        Count(tree, events);
        if (road == 1 || road == 2) {
            ContextTree read(minimum);
            ASSERT_TRUE(Read(read, Section(tree).substr(6)));
            tree = read;
            Count(tree, more);
        }
        tree.normalizeProbabilities();
        if (road == 3) P(tree, tags[0], {tags[1]});
        reference.normalize(minimum);
        // The reference prunes with the same global K and order the tree uses.
        const std::string expected = reference.prune(algoParam.K, order);
        const std::string out = Prune(tree);
        // Everything after the Kn line must match the reference's pass messages exactly.
        ASSERT_EQ(out.substr(out.find('\n', 25) + 1), expected) << "seed " << seed;
        ASSERT_EQ(Section(tree), reference.write()) << "seed " << seed;
    }
}

// Pruning a tree that was counted and never normalised prunes the counts: the events still
// waiting are folded in first, as any other reader of the tree folds them.
TEST(ContextTreePruning, PruningStraightAfterCountingKeepsTheCountedEvents) {
    Settings settings;
    settings.setK(0.5);
    const std::vector<Event> events = {{"A", "X", "Y"}, {"A", "X", "Y"}, {"B", "X", "Z"}, {"A"}};
    ContextTree straight(1), read_first(1);
    Count(straight, events);
    Count(read_first, events);
    // Writing read_first's section folds its pending events before pruning, while straight still
    // has them pending when prune starts; both must end alike, with X at count 3.
    const std::string counted = Section(read_first);
    Prune(straight);
    Prune(read_first);
    EXPECT_NE(Section(straight).find("1.1:3:"), std::string::npos) << counted;
    EXPECT_EQ(Section(straight), Section(read_first));
}

TEST(ContextTreeCopy, ACopyOutlivesItsSource) {
    Settings settings(VerboseOutput::VERBOSE);
    settings.setK(0.3);
    auto source = std::make_unique<ContextTree>(1);
    // Minimum 1 keeps every counted node, so the copies hold several levels for the queries,
    // dumps, pruning and statistics below.
    Count(*source, {{"A", "X", "Y", "Z"}, {"B", "X", "Y"}, {"A", "X", "Y", "W"}, {"C"}});
    ContextTree pending_copy(*source);  // copied before the events were folded in
    source->normalizeProbabilities();
    pending_copy.normalizeProbabilities();
    ContextTree copy(*source);
    ContextTree assigned;
    Count(assigned, kExample);
    // Assignment must replace a tree that already held counted events.
    assigned = *source;

    // answers runs every reader, and pruning, and collects all output; since the source is
    // destroyed before the copies answer, any state shared with it would show.
    auto answers = [](ContextTree& tree) {
        std::ostringstream all;
        all << P(tree, "A", {"X", "Y", "Z"}) << P(tree, "B", {"X"}) << P(tree, "C", {});
        all << Capture([&] { tree.print(); }).out;
        all << Capture([&] { tree.printSpecialBranch("X"); }).out;
        all << Prune(tree) << Section(tree);
        all << Capture([&] { tree.printStatistics(); }).out;
        return all.str();
    };
    const std::string expected = answers(*source);
    source.reset();
    EXPECT_EQ(answers(copy), expected);
    EXPECT_EQ(answers(assigned), expected);
    EXPECT_EQ(answers(pending_copy), expected);
}

TEST(ContextTreeSection, WritesAndReadsTheExample) {
    ContextTree tree;
    Count(tree,
          {{"DT"}, {"NN", "DT"}, {"VB", "NN", "DT"}, {"DT"}, {"JJ", "DT"}, {"NN", "JJ", "DT"}});
    // Root count 2 from the two DT events. JJ and NN each reference their DT child as 2.1, its
    // place among siblings, while the lines label them 2.1 and 2.2 across the level.
    const std::string section =
        "TREE=\n"
        "0:2:3:DT,1.1;JJ,1.2;NN,1.3;:DT,2;:0:\n"
        "1.1:2:0::JJ,1;NN,1;:0:\n"
        "1.2:1:1:DT,2.1;:NN,1;:0:\n"
        "1.3:1:1:DT,2.1;:VB,1;:0:\n"
        "2.1:1:0::NN,1;:0:\n"
        "2.2:1:0::VB,1;:0:\n";
    EXPECT_EQ(Section(tree), section);
    // Reading replaces what the tree held, pending events included.
    ContextTree other;
    Count(other, kExample);
    // other held kExample's counts as pending events; reading discards them, leaving exactly the
    // read section and three first-level tags.
    ASSERT_TRUE(Read(other, section.substr(6)));
    EXPECT_EQ(Section(other), section);
    EXPECT_EQ(other.getNumberOfTags(), 3);
    // The stream's precision decides the digits.
    ContextTree thirds;
    Count(thirds, {{"A", "X"}, {"B", "X"}, {"C", "X"}});
    thirds.normalizeProbabilities();
    // Thirds written at precision 3 print as 0.333.
    EXPECT_EQ(Section(thirds, 3),
              "TREE=\n0:0:1:X,1.1;::0:\n1.1:3:0::A,0.333;B,0.333;C,0.333;:0:\n");
}

TEST(ContextTreeSection, ReadsWhatTheWriterNeverWrites) {
    // Numbers that match nothing, repeated tags, exchanged lines, a set flag, and a last line
    // without its line break and its last ":".
    ContextTree tree;
    std::ostringstream unused;
    // Three child entries name two keys: B collapses to one child, and of the two X sprouts the
    // later value 3 stays. Node lines attach to the distinct children in key order whatever their
    // labels, so the 1.5 line becomes A and the 1.1 line becomes B.
    ASSERT_TRUE(Read(tree,
                     "0:3:3:B,9.9;A,7.7;B,1.1;:X,1;X,3;:0:\n"
                     "1.5:1:0::Y,1;:1:\n"
                     "1.1:2:0::Z,1;:0"));
    EXPECT_EQ(Section(tree),
              "TREE=\n0:3:2:A,1.1;B,1.2;:X,3;:0:\n1.1:1:0::Y,1;:1:\n"
              "1.2:2:0::Z,1;:0:\n");

    // An empty section leaves the tree as it was, pending events included.
    Count(tree, {{"Q"}});
    const std::string before = Section(tree);
    // An empty text and one of blank lines both succeed without touching the tree.
    EXPECT_TRUE(Read(tree, ""));
    EXPECT_TRUE(Read(tree, " \n\n"));
    EXPECT_EQ(Section(tree), before);

    std::istringstream bad("0:0:0:::0:\n");
    bad.setstate(std::ios::failbit);
    std::string err;
    // An already failed stream gives false without any stderr message; writing to a bad stream
    // reports failure too.
    Captured c = Capture([&] { EXPECT_FALSE(tree.readFromFile(bad)); });
    EXPECT_EQ(c.err, "");
    std::ostringstream closed;
    closed.setstate(std::ios::badbit);
    EXPECT_FALSE(tree.writeToFile(closed));
}

TEST(ContextTreeSection, MalformedLines) {
    const struct {
        std::string text;
        int error, line;
    } cases[] = {
        {"0:0:0::0:\n", 1, 1},
        {"0:0:0:::0:x:\n", 1, 1},
        {":0:0:::0:\n", 2, 1},
        {"0:0:1:A,1.1;::0:\n1:1:0:::0:\n", 3, 2},
        {"0:0:1:A,1.1;::0:\n1.1.1:1:0:::0:\n", 3, 2},
        {"0:0:2:A,1.1;::0:\n", 4, 1},
        {"0:0:2:A;::0:\n", 4, 1},  // the child count is checked first
        {"0:0:99999999999:A,1.1;::0:\n", 4, 1},
        {"0:0:-1:::0:\n", 4, 1},
        {"0:0:1:A;::0:\n", 5, 1},
        {"0:0:1:A,1,1;::0:\n", 5, 1},
        {"0:0:0::A;:0:\n", 6, 1},
        {"0:0:0::;:0:\n", 6, 1},
        // No count or value is negative or other than finite; no depth is negative.
        {"0:0:1:A,1.1;::0:\n-1.1:1:0:::0:\n", 3, 2},
        {"0:-1:0:::0:\n", 1, 1},
        {"0:0:1:A,1.1;::0:\n1.1:nan:0:::0:\n", 1, 2},
        {"0:inf:0:::0:\n", 1, 1},
        {"0:0:0::A,1e309;:0:\n", 6, 1},
        {"0:0:0::A,0.5;B,-0.5;:0:\n", 6, 1},
        {"0:0:0::A,nan;:0:\n", 6, 1},
        // Every number fills its piece.
        {"0:0:1:A,1.1;::0:\n1e-400.7:1:0:::0:\n", 3, 2},
        {"0:0::::0:\n", 4, 1},
        {"0:0.25x:0:::0:\n", 1, 1},
        {"0:0:0::A,;:0:\n", 6, 1},
        // The final flag is 0 or 1 alone.
        {"0:0:0:::abc:\n", 1, 1},
        {"0:0:0:::2:\n", 1, 1},
        {"0:0:0:::-1:\n", 1, 1},
        {"0:0:0:::1e308:\n", 1, 1},
        {"0:0:0:::+1:\n", 1, 1},
        {"0:0:0:::1x:\n", 1, 1},
        {"0:0:0:::0x1:\n", 1, 1},
        {"0:0:0::::\n", 1, 1},
        {"0:0:0:::01:\n", 1, 1},
        {"0:0:1:A,1.1;::0:\n1.1:1:0:::1x:\n", 1, 2},
        {"0:0:0::A;:2:\n", 6, 1},  // the sprouts are checked first
        {"1.1:0:0:::0:\n", 7, 1},
        {"0:0:0:::0:\n0:0:0:::0:\n", 7, 2},
        {"0:0:1:A,1.1;::0:\n1.1:1:0:::0:\n1.2:1:0:::0:\n", 7, 3},
        {"0:0:0:::0:\n1.1:1:0:::0:\n", 7, 2},
        {"0:0:3:A,1.1;B,1.2;C,1.3;::0:\n1.1:1:0:::0:\n1.2:1:0:::0:\n2.1:1:0:::0:\n", 7, 4},
        {"0:0:3:A,1.1;B,1.2;C,1.3;::0:\n1.1:1:0:::0:\n1.2:1:0:::0:\n", 7, 4},
        {"0:0:1:A,1.1;::0:\n1.1:1:1:B,2.1;::0:\n", 7, 3},
        {"0:0:1:A,1.1;::0:\n1.1:1:0:::0:\n2.1:1:0:::0:\n", 7, 3},
    };
    // Each case gives the text, the expected error number and the 1-based line the reader must
    // report; where a line breaks two rules, the commented cases pin which one is reported.
    for (const auto& c : cases) {
        ContextTree tree;
        std::string err;
        EXPECT_FALSE(Read(tree, c.text, &err)) << c.text;
        EXPECT_EQ(err, "ERROR[" + std::to_string(c.error) + "]: context tree file on line " +
                           std::to_string(c.line) + ": invalid line format\n")
            << c.text;
        Section(tree);  // what a failed read leaves is still a tree
    }
    // Tags that hold the bytes the section reserves are escaped, and read back as they were.
    ContextTree awkward;
    // These tags hold the comma, colon, semicolon and percent sign that delimit a section. Each is
    // percent-escaped, the percent sign included, so the tag %3A is written %253A and not read
    // back as a colon.
    Count(awkward, {{"a,b", ":"}, {"%3A", ";x"}});
    const std::string text = Section(awkward);
    EXPECT_EQ(text,
              "TREE=\n0:0:2:%3A,1.1;%3Bx,1.2;::0:\n1.1:1:0::a%2Cb,1;:0:\n"
              "1.2:1:0::%253A,1;:0:\n");
    ContextTree read;
    std::string err;
    EXPECT_TRUE(Read(read, text.substr(6), &err)) << err;
    EXPECT_EQ(Section(read), text);
    // The query uses the original, unescaped strings.
    EXPECT_EQ(read.getSproutProbability("a,b", std::deque<std::string>{":"}), 1.0);
}

TEST(ContextTreeGolden, CountedAndTrainedTrees) {
    Settings settings(VerboseOutput::QUIET);
    const std::string corpus = SourceDir() + "/tests/data/golden/train.txt";
    // Minimum 2, histories of up to nine previous tags, and with K unset a threshold derived from
    // 442 words in 60 sentences.
    ContextTree tree(2);
    Count(tree, CorpusEvents(corpus, 10));
    EXPECT_EQ(Section(tree), TreeSectionOf(Golden("default/counted.data")));
    tree.normalizeProbabilities();
    tree.input_size = 442;
    tree.average_sentence_size = 442.0 / 60;
    tree.prune();
    EXPECT_EQ(Section(tree), TreeSectionOf(Golden("default/trained.data")));
}

TEST(ContextTreeGolden, TunedTreeWithItsMessages) {
    Settings settings(VerboseOutput::VERBOSE);
    // K 0.5, order 4 and minimum 1 rebuild the tuned model whose messages the golden stdout holds.
    settings.setK(0.5);
    algoParam.contextTree_max_order = 4;
    ContextTree tree(1);
    Count(tree, CorpusEvents(SourceDir() + "/tests/data/golden/train.txt", 4));
    tree.normalizeProbabilities();
    tree.input_size = 442;
    tree.average_sentence_size = 442.0 / 60;
    std::string out = Capture([&] {
                          tree.prune();
                          tree.printStatistics();
                      }).out;
    std::string expected = Golden("tuned/stdout");
    // Keeps the golden stdout from the pruning header to the end of the statistics; 22 is the
    // length of the closing line with its line break.
    expected = expected.substr(expected.find("[Prunning"));
    expected = expected.substr(0, expected.find("[End Tree Statistics]\n") + 22);
    // The building line sits between pruning and statistics in the golden output, but these two
    // calls do not print it, so it is cut from the expected text.
    expected.erase(expected.find("[OK Building"),
                   std::string("[OK Building Context Tree in Ts]\n").size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Section(tree), TreeSectionOf(Golden("tuned/trained.data")));
}

TEST(ContextTreeGolden, CountedModelExtendedWithMoreCorpus) {
    Settings settings(VerboseOutput::QUIET);
    const std::string counted = Golden("extend.data");
    ContextTree tree(2);
    // The counted model's section is read, then more corpus is counted on top of it.
    ASSERT_TRUE(Read(tree, TreeSectionOf(counted).substr(6)));
    Count(tree, CorpusEvents(SourceDir() + "/tests/data/golden/more.txt", 10));
    const std::string extended = Golden("extend/counted.data");
    EXPECT_EQ(Section(tree), TreeSectionOf(extended));
    tree.normalizeProbabilities();
    // Sizes come from the extended model, so the derived threshold matches the stored trained
    // tree.
    tree.input_size = ModelNumber(extended, "INPUT_WORDS_SIZE=");
    tree.average_sentence_size =
        static_cast<double>(tree.input_size) / ModelNumber(extended, "INPUT_SENTENCES_SIZE=");
    tree.prune();
    EXPECT_EQ(Section(tree), TreeSectionOf(Golden("extend/trained.data")));
}
