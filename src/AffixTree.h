// The affix tree: counts of word endings (keys read byte by byte) per tag, turned into
// probabilities; it proposes and scores tags for words that training never showed, and is saved
// as a section of the model file.
#ifndef AFFIXTREE_H
#define AFFIXTREE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "StringIds.h"

class AffixTree {
  public:
    struct sprout {
        double probability;
    };
    struct node;  // defined below with the tree's own representation

    // An empty tree; a node below the first level stays in it only when counted at least
    // `min_times` times (1 unless given).
    AffixTree();
    explicit AffixTree(int min_times);
    virtual ~AffixTree();
    // Copies share nothing; every father link of a copy leads into the copy.
    AffixTree(const AffixTree& other);
    AffixTree& operator=(const AffixTree& other);
    AffixTree(AffixTree&& other) noexcept;
    AffixTree& operator=(AffixTree&& other) noexcept;

    // Counts one pair of a path (a reversed word ending, read byte by byte) and a tag: the
    // node of every prefix of the path counts the tag; an empty path counts at the root.
    void addBranch(const std::string& nodes, const std::string& sprout_name);
    // Turns the counts into probabilities, and drops the nodes below the first level counted
    // fewer times than the minimum, with everything below them. Called once, after counting.
    void normalizeProbabilities();
    // The tag's value at the deepest node that the path reaches, backing off towards the first
    // level; the root's for the empty path; 0 when no such node holds the tag.
    double getSproutProbability(const std::string& sprout_name, const std::string& branch) const;
    // The tags of the deepest node that the path reaches; empty when the path is empty or no
    // first-level node has its first byte.
    std::set<std::string> getSproutsOfBranch(const std::string& branch) const;
    // The root's tags, in key order.
    std::deque<std::string> getSproutsOfRoot() const;
    // Debug dumps: the nodes breadth first to standard output, the branch statistics through
    // vout.
    void print() const;
    void printStatistics() const;

    // Writes the marker line "AFFIX_TREE=" and the whole tree, at the stream's precision;
    // false, with nothing written, when the stream is not good on entry. The stream is not
    // checked afterwards.
    bool writeToFile(std::ostream& outfile) const;
    // Sets the priority of vout to MEDIUM, then reads a section from right behind
    // "AFFIX_TREE=" to the end of the stream or to the token "TREE=", which it leaves for the
    // stream's next reader (a stream that can neither take it back nor return to it is left
    // failed). Its root line replaces the whole tree. True when the section is complete, also
    // when empty; false at the first malformed line, after its "ERROR[n]" on standard error,
    // with the lines before it kept; false without a message when the stream is not good on
    // entry. `root_read`, where given, tells whether the section held its root line: an empty
    // section leaves the tree as it was, which a whole model file never asks for.
    bool readFromFile(std::istream& infile, bool* root_read = nullptr);
    // What a model file's reader checks of a section it has read: the names of the tags of the
    // nodes' sprouts, each once; the greatest sprout value, 0 where there is none; and whether
    // no sprout exceeds its node's count, as none does where both are counts.
    std::vector<std::string> namedTags() const;
    double largestSproutValue() const;
    bool sproutsWithinCounts() const;

  private:
    // Open addressing from a (node, byte) or (node, tag id) pair to an index: one probe sequence
    // per look-up on the counting and tagging roads, and plain vectors, so that copying a tree
    // is a copy of flat arrays.
    class PairIndex {
      public:
        int find(int owner, int item) const;
        // The value stored for the pair, or `fresh` stored and returned when there was none.
        int findOrInsert(int owner, int item, int fresh);
        void clear();

      private:
        struct slot {
            std::uint64_t key;  // 0 for an empty slot
            int value;
        };
        static std::uint64_t keyOf(int owner, int item);
        // The slot that holds the key, or the empty slot where it would go.
        std::size_t slotOf(std::uint64_t key) const;
        void grow();
        std::vector<slot> _slots;
        std::size_t _used = 0;
    };

    // A sprout in the pool, linked into its node's list.
    struct sprout_entry {
        sprout value;
        int tag;   // id in _tags
        int next;  // next sprout of the same node, -1 at the end
    };

    static constexpr int _root = 0;  // the root is always the first node

    void init();
    static sprout newSprout();
    static node newNode();
    int findChild(int father, unsigned char key) const;
    int findOrInsertChild(int father, unsigned char key);
    const sprout* findSprout(int node_index, int tag) const;
    sprout& findOrInsertSprout(int node_index, int tag);
    int descend(const std::string& branch) const;
    void removeErased(const std::vector<bool>& kept);
    void rebuildIndexes();
    void sproutsByName(int node_index, const std::vector<int>& rank,
                       std::vector<int>& ordered) const;
    struct section_reader;  // the state of one readFromFile call

    std::vector<node> _nodes;  // fathers come before their children
    std::vector<sprout_entry> _sprouts;
    StringIds _tags;
    PairIndex _child_index;   // (father, key byte) -> child node
    PairIndex _sprout_index;  // (node, tag id) -> sprout entry
    int _minimum_times_to_be_in_tree;
};

// One node: its count, its depth, and its links inside the tree's node vector. Children form a
// list in key order (bytes compared as signed values); sprouts form a list in no order.
struct AffixTree::node {
    double probability;  // how many counted pairs passed through the node
    int depth;
    bool is_final_leaf;
    unsigned char key;  // its key in its father's children
    int father;         // -1 for the root
    int first_child;    // -1 when there is none
    int next_sibling;   // the next child of the same father in key order, -1 for the last
    int child_count;
    int first_sprout;  // -1 when there is none
};

#endif
