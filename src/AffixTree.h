// The affix tree: counts of word endings (keys read byte by byte) per tag, turned into
// probabilities; it proposes and scores tags for words that training never showed, and is saved
// as a section of the model file.
#ifndef AFFIXTREE_H
#define AFFIXTREE_H

#include <deque>
#include <iosfwd>
#include <set>
#include <string>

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

    void addBranch(const std::string& nodes, const std::string& sprout_name);
    void normalizeProbabilities();
    double getSproutProbability(const std::string& sprout_name, const std::string& branch) const;
    std::set<std::string> getSproutsOfBranch(const std::string& branch) const;
    std::deque<std::string> getSproutsOfRoot() const;
    void print() const;
    void printStatistics() const;

    bool writeToFile(std::ostream& outfile) const;
    bool readFromFile(std::istream& infile);

    // REPRESENTATION: private members and struct node, chosen by the implementation.
};

#endif
