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
#include "CompactText.h"
#include "ContextTree.h"
#include "StringIds.h"
#include "functions.h"

class Automaton {
  public:
    // An empty model whose thresholds (opened tags, context tree density, longest history) come
    // from algoParam, so it is built after the options are read. Writes two lines at the
    // priority LOW and leaves that priority in force.
    Automaton();
    // Copies share nothing: every table and both trees are copied whole.
    Automaton(const Automaton& other);
    Automaton& operator=(const Automaton& other);
    Automaton(Automaton&& other) noexcept;
    Automaton& operator=(Automaton&& other) noexcept;
    ~Automaton();

    std::string initialState() const;
    void setInitialState(const std::string& ini_state);
    // Every tag that the model counted, in key order, and its name.
    std::map<std::string, int>::const_iterator tagStatesBegin() const;
    std::map<std::string, int>::const_iterator tagStatesEnd() const;
    std::string tagState(std::map<std::string, int>::const_iterator it_tag) const;

    // Counting and building.

    // Adds the counts of a corpus cut into sentences (tags in their internal names) to whatever
    // the model holds: the word and tag tables, the word classes, the opened and closed tags
    // (also written to "opened_tags.info" and "closed_tags.info"), both trees and the
    // long-range pairs. Leaves every sentence-initial word with its first byte lower-cased and
    // every tag sentence empty. False, after the error on standard error and with nothing
    // counted, when the two lists hold different numbers of sentences or a count would pass
    // the range of int.
    bool doCounting(SentenceList& words, SentenceList& tags);
    // The same counts from a compact corpus, which is left as it is: the driver's road, which
    // releases the corpus once it is counted.
    bool doCounting(const TaggedCorpus& corpus);
    // doCounting, then the second form; false when either fails, and nothing built when
    // counting failed.
    bool buildVLMM(SentenceList& words, SentenceList& tags, const std::string& save_counts);
    // Saves the counts as a counted model to `save_counts` unless it is empty, then normalises
    // and prunes. False when the counted model could not be written; the model is built all
    // the same.
    bool buildVLMM(const std::string& save_counts);
    // Turns the counts of both trees and of the model's tables into probabilities and finds
    // the ambiguous words. Called once, after counting or after reading a counted model.
    void normalizeTransitions();
    // Prunes the normalised context tree with the corpus sizes and prints its statistics;
    // always true.
    bool buildContextTree();

    // Queries.

    bool isWordKnown(const std::string& word) const;
    // The word's ending, reversed, as the affix tree keys it: a word of one or two bytes is its
    // own key; otherwise the last bytes, as many as the -suffix share of its length gives or,
    // without it, 11/20 of a word longer than the average word of opened tags and half of any
    // other. A word shorter than its ending gets an empty one and the warning "Warning!: word
    // '" on standard output.
    std::string getWordSuffix(const std::string& word) const;
    // The first quarter of the word.
    std::string getWordPrefix(const std::string& word) const;
    // `tag`, then the tags of `history` as far as the context tree's path of `tag` and the
    // history goes; the word form walks the path of `word`, `tag` and the history, and leaves
    // `word` out of the result.
    std::deque<std::string> tagContextFunction(const std::string& tag,
                                               const std::vector<std::string>& history) const;
    std::deque<std::string> wordContextFunction(const std::string& word, const std::string& tag,
                                                const std::vector<std::string>& history) const;
    // The decoder's score of `tag` for `word` after `context` (the most recent tag first): the
    // lexical value times the context tree's probability, scaled; where the tree knows nothing
    // of the history, the tag's share of all tags or, for a known word, its long-range share
    // stands in. Never negative. Writes "Warning: Unknown Tag: " to standard output for a tag
    // the model never counted.
    double contextTransitionProbability(std::deque<std::string> context, const std::string& word,
                                        const std::string& tag) const;
    // P(word given tag) for a known word, the unknown-word score otherwise: the lexical value of
    // the pair that prepareCandidate prepares, with the warning of a word shorter than its ending.
    double lexicalProbability(const std::string& word, const std::string& tag) const;
    // The context tree's probability of the tag after the history.
    double contextualProbability(const std::deque<std::string>& history,
                                 const std::string& dest_state) const;
    // The greatest long-range share of the tag (and of the word with the tag) with any tag of
    // the history from the minimum distance on; 0 when the history is too short or none has
    // one, as for a model only read from a file.
    double longRangeProbability(const std::deque<std::string>& history,
                                const std::string& tag) const;
    double longRangeWordProbability(const std::deque<std::string>& history, const std::string& word,
                                    const std::string& tag) const;
    // The sum and the number of the word's tag values; 0 for an unknown word.
    double totalProbabilityOutOfState(const std::string& istate) const;
    int numberOfTransitionsOutOfState(const std::string& istate) const;
    // The words of the word table, and those of them with more than one tag, as normalising or
    // reading a trained model file finds them.
    std::set<std::string> getKnownWords() const;
    std::set<std::string> getAmbiguousWords() const;
    // The candidate tags of a word: a known word's own tags; else the tags that the affix tree
    // holds for its ending; else the opened tags. Empty when none of these has any.
    std::set<std::string> getTagsForWord(const std::string& word) const;
    // The same, with the tags that followed `tag_from_last_word` in the context tree added.
    std::set<std::string> getTagsForWord(const std::string& word,
                                         const std::string& tag_from_last_word) const;
    // P(word given tag); 0 for a word or tag the model does not hold.
    double wordProbability(const std::string& tag, const std::string& word) const;
    // The score of a word that training never showed: the tag's share among words capitalised
    // like it and the affix tree's value of the tag for its ending, weighted.
    double probabilityOfUnknownWord(const std::string& uword, const std::string& tag) const;

    // Model file and dumps. A reader told which form it expects refuses a file of the other
    // form (a counted model's "TAGC=" rows, a trained model's "TAG=" rows) with a message.
    enum Form { ANY_FORM, TRAINED_FORM, COUNTED_FORM };
    // Writes the model as a trained model (probabilities) or, with `counts`, as a counted one,
    // whole or not at all. False, after the error on standard error, when any part could not be
    // written or an entry has an empty word or tag; an earlier file of that name then stays as
    // it was.
    bool writeToFile(const std::string& file_name, bool counts) const;
    // Adds the entries of a model file to the model, each replacing the value of its key; the
    // root line of each tree section replaces that tree; a trained model's words with more than
    // one tag become its ambiguous words. Takes no lock. False, after the error on standard
    // error, when the file cannot be read, changed while it was read, is not whole (a section
    // of its form or a tree's root missing, no tag, a row cut short), holds a row that cannot
    // be read, is of the other form, or a tree section is malformed; what was read before the
    // fault stays.
    bool readFromFile(const std::string& file_name, Form expected = ANY_FORM);
    // Replaces the closed tags with the tokens of the file (but those that open with "#"),
    // under their internal names, which are always among them. False, after the error, when
    // the file cannot be read.
    bool readClosedTagsFromFile(const std::string& file_name);
    // Writes every known word's tag values to standard output; returns "Class Automaton".
    std::string print() const;
    // Writes one word's tag values, or that it is unknown, to standard output.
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
    // The ids of a tag in the model and in the context tree.
    TagKey tagKey(const std::string& tag) const;
    // Matches a history once for every candidate that follows it: history[0] is the tag right
    // before the scored position, history[1] the one before it...
    void prepareHistory(const TagKey* history, size_t length, ScoringHistory& out) const;
    // What the score of `tag` for `word` needs that no history changes.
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
    void readCorpus(const TaggedCorpus& source, Corpus& corpus);
    bool countsFit(const Corpus& corpus) const;
    void countWords(const Corpus& corpus);
    void countWordTag(int word, int tag, int times);
    void countWordClasses(const Corpus& corpus);
    void classifyTags(Corpus& corpus);
    void countAverages(const Corpus& corpus);
    void countAffixes(const Corpus& corpus);
    void countHistories(const TaggedCorpus& source, const Corpus& corpus);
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
    // Stores a row of "WORD="; the tag's id.
    int insertTransitionInWordState(const std::string& x_state, double x_prob,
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
    // Set by reading a trained model file, which no normalising follows: the ambiguous words are
    // then the word table's words of more than one tag, found when asked rather than kept (and
    // copied with the model).
    bool m_ambiguity_in_word_table = false;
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
