// The tagging model: counts a tagged corpus into word, tag and long-range tables and both trees,
// turns the counts into probabilities, answers the tagger's scoring queries, and saves and loads
// trained and counted model files.
#ifndef AUTOMATON_H
#define AUTOMATON_H

#include <cstdint>
#include <deque>
#include <iosfwd>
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
    Automaton(Automaton&& other) noexcept;
    Automaton& operator=(Automaton&& other) noexcept;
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
    double longRangeWordProbability(const std::deque<std::string>& history, const std::string& word,
                                    const std::string& tag) const;
    double totalProbabilityOutOfState(const std::string& istate) const;
    int numberOfTransitionsOutOfState(const std::string& istate) const;
    std::set<std::string> getKnownWords() const;
    std::set<std::string> getAmbiguousWords() const;
    std::set<std::string> getTagsForWord(const std::string& word) const;
    std::set<std::string> getTagsForWord(const std::string& word,
                                         const std::string& tag_from_last_word) const;
    double wordProbability(const std::string& tag, const std::string& word) const;
    double probabilityOfUnknownWord(const std::string& uword, const std::string& tag) const;

    // Model file and dumps. A reader told which form it expects refuses a file of the other
    // form (a counted model's "TAGC=" rows, a trained model's "TAG=" rows) with a message.
    enum Form { ANY_FORM, TRAINED_FORM, COUNTED_FORM };
    bool writeToFile(const std::string& file_name, bool counts) const;
    bool readFromFile(const std::string& file_name, Form expected = ANY_FORM);
    bool readClosedTagsFromFile(const std::string& file_name);
    std::string print() const;
    void printState(const std::string& istate) const;

    // The scoring of contextTransitionProbability split in three, so that the decoder does the
    // work that depends only on a tag once per tag, the work that depends on a history once per
    // predecessor and position, and the work that depends on the word and tag once per
    // candidate and position; the pair of the last two is then scored without strings.
    // contextTransitionProbability itself is these three steps.
    struct TagKey {
        int tag = -1;   // the model's id, -1 for a tag the model has never seen
        int tree = -1;  // the context tree's id
    };
    struct ScoringHistory {
        std::vector<int> tree_tags;
        std::vector<const ContextTree::node*> matched;
        // The model ids of the elements that long-range pairs look at; empty when the history
        // is too short to have any.
        std::vector<int> long_range;
    };
    struct ScoringCandidate {
        double lexical = 0.0;
        bool known = false;
        bool tag_counted = false;  // the tag is one of m_tag_counter's
        double unigram = 0.0;
        int word = -1;
        int tag = -1;
        int tree_tag = -1;
        // Kept for the warnings that every score of the pair repeats: the tag when the model
        // does not count it, the word when it is shorter than its ending.
        std::string tag_name;
        std::string short_word;
        std::uint64_t suffix_length = 0;  // non-zero when the word is shorter than its ending
        std::string suffix;               // working storage for the word's ending
    };
    TagKey tagKey(const std::string& tag) const;
    // history[0] is the tag right before the scored position, history[1] the one before it...
    void prepareHistory(const TagKey* history, size_t length, ScoringHistory& out) const;
    void prepareCandidate(const std::string& word, const std::string& tag,
                          ScoringCandidate& out) const;
    // The value of contextTransitionProbability, with its warning, for the prepared pair.
    double transitionScore(const ScoringHistory& history, const ScoringCandidate& candidate) const;

  private:
    struct TagValue {
        int tag;
        double value;
    };
    struct TagCount {
        int tag;
        int count;
    };
    struct EarlierValue {
        int earlier;
        double value;
    };
    struct LongRange {
        int tag;
        int earlier;
        double value;
    };
    // Everything the model holds about one word, keyed by tag id. The tag tables are kept in
    // the tags' key order, which normalisation and the file rely on.
    struct WordTables {
        bool known = false;                 // a key of m_word_states
        std::vector<TagValue> states;       // m_word_states[word]
        std::vector<TagCount> counts;       // m_tag_to_word_counter[tag][word] for every tag
        std::vector<TagValue> given_tag;    // m_tag_word_probabilities[tag][word] for every tag
        std::vector<LongRange> long_range;  // m_word_star_tree[word], by tag and earlier id
    };
    // What the scoring needs of a tag, by tag id, rebuilt from the tag maps whenever they change.
    struct TagInfo {
        bool counted = false;
        int count = 0;
        double uppercase_letter = 0.0;
        double uppercase_word = 0.0;
        int tree = -1;  // the tag's id in the context tree
    };

    static bool earlierBefore(const EarlierValue& a, const EarlierValue& b);
    static bool longRangeBefore(const LongRange& a, const LongRange& b);

    void newWordState(const std::string& s_newstate);

    // The ids of words and tags, and the tables by tag id.
    int internTag(const std::string& tag);
    int internWord(const std::string& word);
    template <class Entry>
    Entry& tagEntry(std::vector<Entry>& table, int tag);
    void refreshTagInfo();
    const TagInfo* tagInfo(int tag) const;
    int treeTag(int tag, const std::string& name) const;

    // The steps of doCounting, in the order it calls them.
    struct CorpusTokens;
    struct Corpus;
    bool sizesFit(const Corpus& corpus) const;
    void readCorpus(SentenceList& words, const SentenceList& tags, Corpus& corpus);
    bool countsFit(const Corpus& corpus) const;
    void countWords(const Corpus& corpus);
    void countWordTag(int word, int tag, int times);
    void countWordClasses(const Corpus& corpus);
    void classifyTags(Corpus& corpus);
    void countAverages(const Corpus& corpus);
    void countAffixes(const SentenceList& words, const SentenceList& tags, const Corpus& corpus);
    void countHistories(const SentenceList& words, SentenceList& tags, const Corpus& corpus);
    void countLongRange(const CorpusTokens& tokens);

    // The steps of normalizeTransitions after the trees.
    void normalizeLongRange();
    void normalizeWordTags();
    void normalizeTagWords();

    // Scoring.
    // The word's ending into `suffix`; when the word is shorter than the ending's length, that
    // length (and an empty ending), else 0.
    std::uint64_t wordSuffix(const std::string& word, std::string& suffix) const;
    double unknownWordScore(const std::string& word, const std::string& suffix, int tag,
                            const std::string& tag_name) const;
    double tagShareOfCapitalised(const std::string& word, int tag) const;
    void historyKeys(const std::deque<std::string>& history, std::vector<TagKey>& keys) const;
    void longRangeElements(const TagKey* history, size_t length, std::vector<int>& elements) const;
    std::vector<int> longRangeElements(const std::deque<std::string>& history) const;
    double longRangeShare(const std::vector<int>& elements, int tag) const;
    double longRangeWordShare(const std::vector<int>& elements, int word, int tag) const;

    // The model file.
    bool modelText(bool counts, const std::string& file_name, std::string& text,
                   bool& has_entries) const;
    struct file_reader;  // the state of one readFromFile call
    void insertTransitionInWordState(const std::string& x_state, double x_prob,
                                     const std::string& x_nextstate);

    std::string m_initial_state;
    int m_input_words_size;
    int m_input_tags_size;
    int m_input_sentences_size;
    double m_average_word_length;
    double m_average_sentence_size;
    // The word tables (m_word_states, m_tag_word_probabilities, m_tag_to_word_counter,
    // m_word_star_tree) live in m_words, one entry per word id.
    StringIds m_word_ids;
    std::vector<WordTables> m_words;
    StringIds m_tag_ids;
    std::set<std::string> m_closed_tags;
    std::set<std::string> m_opened_tags;
    std::map<std::string, int> m_tag_counter;
    std::set<std::string> m_ambiguous_words;
    std::map<unsigned int, std::set<std::string> > m_words_ambiguity;
    std::map<std::string, double> m_uppercase_letter_tags;
    std::map<std::string, double> m_uppercase_word_tags;
    std::map<std::string, double> m_numerical_tags;
    ContextTree m_contextTree;
    AffixTree m_wordSuffixTree;
    // m_star_tree: one row per tag id, sorted by earlier id.
    std::vector<std::vector<EarlierValue> > m_star_tree;
    int m_minimum_assigns_to_be_an_opened_tag;
    int m_minimum_times_to_be_in_tree;
    int m_maximum_markov_order;
    unsigned int m_minimum_long_range;
    std::vector<TagInfo> m_tag_info;
};

#endif
