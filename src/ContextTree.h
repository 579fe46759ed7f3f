// The context tree: counts of tag histories (the variable-length Markov chain over tags), turned
// into conditional tag probabilities, pruned by information gain, queried by the tagger and
// saved as the last section of the model file.
#ifndef CONTEXTTREE_H
#define CONTEXTTREE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "StringIds.h"

class ContextTree {
  public:
    struct sprout {
        double probability;
    };
    struct node;  // defined below with the tree's own representation

    // The corpus statistics that pruning reads: the number of words and the average sentence
    // length. The model sets them before it prunes; reading a section leaves them alone.
    int input_size;
    double average_sentence_size;

    // An empty tree; a history below the first level stays in it only when counted at least
    // `min_times` times (0 unless given).
    ContextTree();
    explicit ContextTree(int min_times);
    virtual ~ContextTree();
    // Copies share nothing; every father link of a copy leads into the copy.
    ContextTree(const ContextTree& other);
    ContextTree& operator=(const ContextTree& other);
    ContextTree(ContextTree&& other) noexcept;
    ContextTree& operator=(ContextTree&& other) noexcept;

    void setMinimumTimesForBranchesToBeInTree(int min_times);
    // Counts one event: nodes[0] is the counted tag, then the tags before it in its sentence,
    // the most recent first; an empty event counts nothing. Events are folded into the nodes
    // when the tree is next read or normalised.
    void addBranch(std::deque<std::string> nodes);
    // Turns the counts into the probabilities of each tag after each history, and drops the
    // histories below the first level counted fewer times than the minimum. Called once, after
    // counting. The work is done by the tree's next reader; when that is prune, one first-level
    // node's subtree at a time.
    void normalizeProbabilities();
    // Cuts, in passes until a pass cuts none, the leaves whose information gain falls below
    // errorValue(), and marks the others final. Needs a normalised tree and the corpus
    // statistics; always true.
    bool prune();
    // The pruning threshold: K where the user gave it, else the average sentence length times
    // log(words) / log(tags). Written with its inputs at the priority LOW.
    double errorValue();

    // The greatest probability of the tag over the nodes that the history (the most recent tag
    // first) matches; the root's when not even its first tag does; 0 when no such node holds
    // the tag. Looks up only, never inserts.
    double getSproutProbability(const std::string& sprout_name,
                                const std::deque<std::string>& branch) const;
    // The number of first-level nodes: the tags that stood before another tag.
    int getNumberOfTags() const;
    // The numbers and sizes of the branches, through vout.
    void printStatistics() const;
    // The tags that followed the tag, in key order; empty when it keys no first-level node.
    std::deque<std::string> getSproutsOfNode(const std::string& node_name) const;
    // `present`, then the tags of `history` as far as the tree's path of the two goes.
    std::deque<std::string> getRelevantContextOfHistory(
        const std::string& present, const std::vector<std::string>& history) const;
    // The root's tags, and those of the deepest node that the history matches (none when it
    // matches nothing), in key order.
    std::deque<std::string> getSproutsOfRoot() const;
    std::deque<std::string> getSproutsOfBranch(const std::deque<std::string>& branch) const;
    // Debug dumps to standard output: the whole tree, and the subtree of one first-level tag.
    void print() const;
    void printSpecialBranch(const std::string& special_sub_root) const;

    // Writes the marker line "TREE=" and the whole tree, at the stream's precision; false,
    // with nothing written, when the stream is not good on entry. The stream is not checked
    // afterwards.
    bool writeToFile(std::ostream& outfile) const;
    // Reads a section to the end of the stream, which stands right behind "TREE="; its root
    // line replaces the whole tree. True when the end closes a complete section, also an empty
    // one; false at the first malformed line, after its "ERROR[n]" on standard error, with the
    // lines before it kept; false without a message when the stream is not good on entry.
    // `root_read`, where given, tells whether the section held its root line: an empty section
    // leaves the tree as it was, which a whole model file never asks for.
    bool readFromFile(std::istream& infile, bool* root_read = nullptr);
    // What a model file's reader checks of a section it has read: the names of the tags that
    // the nodes name (as keys or as sprouts), each once; the greatest sprout value, 0 where
    // there is none; and whether no sprout exceeds its node's count, as none does where both
    // are counts.
    std::vector<std::string> namedTags() const;
    double largestSproutValue() const;
    bool sproutsWithinCounts() const;

    // The model's hot paths work with this tree's own tag ids: it translates its tags once and
    // then counts and queries without strings.
    int tagId(const std::string& tag) const;  // -1 for a tag the tree has no id for
    int internTag(const std::string& tag);
    // One event: event[0] the counted tag, then its history, most recent first.
    void addBranch(const int* event, size_t length);
    // The nodes that a history (tag ids, most recent first) matches, first-level node first;
    // left empty when the root answers for the history. The pointers stay valid until the tree
    // next changes (counting, normalising, pruning, reading, assignment).
    void matchHistory(const int* history, size_t length, std::vector<const node*>& matched) const;
    // getSproutProbability for a matched history.
    double sproutProbability(const std::vector<const node*>& matched, int tag) const;

  private:
    // The nodes live in one list in the order of the file section (breadth first, the children
    // of each node contiguous and in key order), with fathers and children as positions in it;
    // copying the lists copies the tree with every father link inside the copy. Keys and sprout
    // names are this tree's tag ids, kept in byte order of the names through _rank.
    //
    // Counting only records events (pending); every reader first folds them into the nodes
    // (settle), and normalisation folds them while it drops rare histories, so the nodes that
    // it would erase are never made. The folded lists are mutable because const readers fold.
    StringIds _tags;
    int _minimum_times_to_be_in_tree;
    mutable std::vector<int> _rank;  // _rank[id]: position of the tag's name in byte order
    mutable bool _ranks_stale;
    mutable std::vector<node> _nodes;  // _nodes[0] is the root
    mutable std::vector<int> _sprout_tags;
    mutable std::vector<sprout> _sprouts;
    // _rank of every sprout's tag, side by side, so that the innermost query compares without a
    // second look-up; made anew on first use after the sprouts or the ranks change.
    mutable std::vector<int> _sprout_ranks;
    mutable bool _sprout_ranks_stale = true;
    mutable std::vector<int> _root_child;  // tag id to its first-level node, -1 for none
    // Events not yet folded in, as windows of one stream of tags written oldest first: an event
    // is counted at a stream position, with its history right before it. Per position, the
    // history length of the event counted there (small ones inline, the rest in _pending_long)
    // or a mark for a tag that only carries history.
    mutable std::vector<int> _pending_tags;
    mutable std::vector<uint8_t> _pending_history;
    mutable std::vector<std::pair<uint32_t, uint32_t> > _pending_long;
    // normalizeProbabilities was called, and the division waits for the next reader.
    mutable bool _normalise_pending = false;
    // Which tags key a first-level node, folded or pending, for getNumberOfTags.
    std::vector<char> _first_level_key;
    int _number_of_tags;
    mutable std::vector<const node*> _matched;  // scratch of the string queries

    void init();
    static sprout newSprout();
    static node newNode();
    bool unsettled() const { return _ranks_stale || _normalise_pending || !_pending_tags.empty(); }
    void settle() const;
    void normalizeNow() const;
    static void divideSprouts(const node& n, std::vector<sprout>& sprouts);
    void dropPending() const;
    void refreshRanks() const;
    struct fold_pass;  // the state of one fold
    void fold(bool erase_rare) const;
    struct subtree;
    struct prune_log;
    void foldSubtree(fold_pass& pass, const node& top, subtree& out) const;
    void copySubtree(int top, subtree& out) const;
    void pruneSubtree(subtree& sub, double Kn, prune_log& log) const;
    void assemble(const node& root, const std::vector<int>& root_sprout_tags,
                  const std::vector<sprout>& root_sprouts, std::vector<subtree>& parts);
    void reportPruning(const std::vector<prune_log>& logs) const;
    uint32_t pendingHistory(uint32_t at) const;
    void refreshFirstLevel() const;
    const sprout* findSprout(const node& n, int tag) const;
    void refreshSproutRanks() const;
    int findChild(const node& n, int tag) const;
    template <class TagAt>
    void matchTags(size_t length, TagAt tag_at, std::vector<const node*>& matched) const;
    std::deque<std::string> sproutNames(const node& n) const;
    void writeNodeLine(std::string& line, const node& n, int precision) const;
    void appendTag(std::string& out, int tag) const;
    int readTag(const std::string& text);
    double depthWeight(int depth) const;
    void printSprouts(const node& n) const;
    void printHeadLine(const node& n, bool with_sprouts) const;
    void printBelow(int top, bool with_sprouts) const;
    void printListings(int first, int count, bool with_sprouts) const;
    struct section_reader;  // the state of one readFromFile call
};

// One node of the tree (laid out for size: a node list holds hundreds of thousands).
struct ContextTree::node {
    double probability;  // the node count
    int depth;
    int key;          // the tag that keys the node among its father's children; -1 at the root
    int father;       // position in the node list; -1 at the root
    int first_child;  // the children: child_count nodes from here on, in key order
    int child_count;
    int first_sprout;  // the sprouts: sprout_count entries from here on, in key order
    int sprout_count;
    bool is_final_leaf;
};

#endif
