// The tagging model: counts a tagged corpus into word, tag and long-range tables and both trees,
// turns the counts into probabilities, answers the tagger's scoring queries, and saves and loads
// trained and counted model files.
#ifndef AUTOMATON_H
#define AUTOMATON_H

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AffixTree.h"
#include "ContextTree.h"
#include "functions.h"

class Automaton {
public:
    Automaton();
    Automaton(const Automaton& other);
    Automaton& operator=(const Automaton& other);
    ~Automaton();

    std::string initialState() const;
    void setInitialState(const std::string& ini_state);
    std::map<std::string, int>::const_iterator tagStatesBegin() const;
    std::map<std::string, int>::const_iterator tagStatesEnd() const;
    std::string tagState(std::map<std::string, int>::const_iterator it_tag) const;

    // Counting and building.
    bool doCounting(SentenceList& words, SentenceList& tags);
    bool buildVLMM(SentenceList& words, SentenceList& tags, const std::string& save_counts);
    bool buildVLMM(const std::string& save_counts);
    void normalizeTransitions();
    bool buildContextTree();

    // Queries.
    bool isWordKnown(const std::string& word) const;
    std::string getWordSuffix(const std::string& word) const;
    std::string getWordPrefix(const std::string& word) const;
    std::deque<std::string> tagContextFunction(const std::string& tag,
                                               const std::vector<std::string>& history) const;
    std::deque<std::string> wordContextFunction(const std::string& word, const std::string& tag,
                                                const std::vector<std::string>& history) const;
    double contextTransitionProbability(std::deque<std::string> context, const std::string& word,
                                        const std::string& tag) const;
    double lexicalProbability(const std::string& word, const std::string& tag) const;
    double contextualProbability(const std::deque<std::string>& history,
                                 const std::string& dest_state) const;
    double longRangeProbability(const std::deque<std::string>& history,
                                const std::string& tag) const;
    double longRangeWordProbability(const std::deque<std::string>& history,
                                    const std::string& word, const std::string& tag) const;
    double totalProbabilityOutOfState(const std::string& istate) const;
    int numberOfTransitionsOutOfState(const std::string& istate) const;
    std::set<std::string> getKnownWords() const;
    std::set<std::string> getAmbiguousWords() const;
    std::set<std::string> getTagsForWord(const std::string& word) const;
    std::set<std::string> getTagsForWord(const std::string& word,
                                         const std::string& tag_from_last_word) const;
    double wordProbability(const std::string& tag, const std::string& word) const;
    double probabilityOfUnknownWord(const std::string& uword, const std::string& tag) const;

    // Model file and dumps.
    bool writeToFile(const std::string& file_name, bool counts) const;
    bool readFromFile(const std::string& file_name);
    bool readClosedTagsFromFile(const std::string& file_name);
    std::string print() const;
    void printState(const std::string& istate) const;

    // The scoring of contextTransitionProbability split in three, so that the decoder does the
    // work that depends only on a tag once per tag, the work that depends on a history once per
    // predecessor and position, and the work that depends on the word and tag once per
    // candidate and position; the pair of the last two is then scored without strings.
    // contextTransitionProbability itself is these three steps.
    struct TagKey {
        // REPRESENTATION: the tag's ids in the model's tables.
    };
    struct ScoringHistory {
        // REPRESENTATION: reusable storage; filled by prepareHistory.
    };
    struct ScoringCandidate {
        // REPRESENTATION: filled by prepareCandidate.
    };
    TagKey tagKey(const std::string& tag) const;
    // history[0] is the tag right before the scored position, history[1] the one before it...
    void prepareHistory(const TagKey* history, size_t length, ScoringHistory& out) const;
    void prepareCandidate(const std::string& word, const std::string& tag,
                          ScoringCandidate& out) const;
    // The value of contextTransitionProbability, with its warning, for the prepared pair.
    double transitionScore(const ScoringHistory& history, const ScoringCandidate& candidate) const;

private:
    // REPRESENTATION: the model's fields.
};

#endif
