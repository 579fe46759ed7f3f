// The context tree: counts of tag histories (the variable-length Markov chain over tags), turned
// into conditional tag probabilities, pruned by information gain, queried by the tagger and
// saved as the last section of the model file.
#ifndef CONTEXTTREE_H
#define CONTEXTTREE_H

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "functions.h"

class ContextTree {
public:
    struct sprout {
        double probability;
    };
    struct node;  // defined below with the tree's own representation

    int input_size;
    double average_sentence_size;

    ContextTree();
    explicit ContextTree(int min_times);
    virtual ~ContextTree();
    ContextTree(const ContextTree& other);
    ContextTree& operator=(const ContextTree& other);

    void setMinimumTimesForBranchesToBeInTree(int min_times);
    void addBranch(std::deque<std::string> nodes);
    void normalizeProbabilities();
    bool prune();
    double errorValue();

    double getSproutProbability(const std::string& sprout_name,
                                const std::deque<std::string>& branch) const;
    int getNumberOfTags() const;
    void printStatistics() const;
    std::deque<std::string> getSproutsOfNode(const std::string& node_name) const;
    std::deque<std::string> getRelevantContextOfHistory(
        const std::string& present, const std::vector<std::string>& history) const;
    std::deque<std::string> getSproutsOfRoot() const;
    std::deque<std::string> getSproutsOfBranch(const std::deque<std::string>& branch) const;
    void print() const;
    void printSpecialBranch(const std::string& special_sub_root) const;

    bool writeToFile(std::ostream& outfile) const;
    bool readFromFile(std::istream& infile);

    // The model's hot paths work with this tree's own tag ids: it translates its tags once and
    // then counts and queries without strings.
    int tagId(const std::string& tag) const;  // -1 for a tag the tree has no id for
    int internTag(const std::string& tag);
    // One event: event[0] the counted tag, then its history, most recent first.
    void addBranch(const int* event, size_t length);
    // The nodes that a history (tag ids, most recent first) matches, first-level node first;
    // left empty when the root answers for the history.
    void matchHistory(const int* history, size_t length, std::vector<const node*>& matched) const;
    // getSproutProbability for a matched history.
    double sproutProbability(const std::vector<const node*>& matched, int tag) const;

    // REPRESENTATION: private members and struct node, chosen by the implementation.
};

#endif
