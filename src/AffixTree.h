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

#include "functions.h"

class AffixTree {
  public:
    struct sprout {
        double probability;
    };
    struct node;  // defined below with the tree's own representation

    AffixTree();
    explicit AffixTree(int min_times);
    virtual ~AffixTree();
    AffixTree(const AffixTree& other);
    AffixTree& operator=(const AffixTree& other);
    AffixTree(AffixTree&& other) noexcept;
    AffixTree& operator=(AffixTree&& other) noexcept;

    void addBranch(const std::string& nodes, const std::string& sprout_name);
    void normalizeProbabilities();
    double getSproutProbability(const std::string& sprout_name, const std::string& branch) const;
    std::set<std::string> getSproutsOfBranch(const std::string& branch) const;
    std::deque<std::string> getSproutsOfRoot() const;
    void print() const;
    void printStatistics() const;

    bool writeToFile(std::ostream& outfile) const;
    bool readFromFile(std::istream& infile);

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
