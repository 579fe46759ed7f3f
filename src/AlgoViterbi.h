// The Viterbi decoder: cuts a text into sentences and finds for each the most likely tag
// sequence under its own copy of the tagging model.
#ifndef ALGOVITERBI_H
#define ALGOVITERBI_H

#include <map>
#include <string>
#include <vector>

#include "Automaton.h"

class AlgoViterbi {
  public:
    struct subpath_t {
        std::vector<std::string> path;
        double score;
    };

    // Keeps the model as its own; its member is built empty first, which writes the model's
    // two lines at the priority LOW again.
    explicit AlgoViterbi(Automaton x_automaton);

    // The tag of every word, in text order and under the external names (",", "." and "(").
    // The text is cut into sentences after ".", "...", ";", ":", "!", "?", "!?" and "?!", the
    // words after the last of them forming a sentence of their own. A word for which the model
    // offers no tag is tried with every tag it has; a model without any tag leaves empty tags.
    // Writes its progress through vout.
    std::vector<std::string> run2(std::vector<std::string> words_in);
    // The most likely tags of one sentence, internal names; empty for an empty sentence. Keeps
    // the sentence, the path and its score as the decoder's last.
    std::vector<std::string> mostLikelyPath(std::vector<std::string> output);
    // The best partial path of the last sentence that ends with the tag `istate` at position
    // `t`, given the best paths of position t - 1 (not read at 0); its score into
    // `prob_state_seq`.
    std::vector<std::string> sigmaFunction(const std::string& istate, int t, double& prob_state_seq,
                                           const std::map<std::string, subpath_t>& best_subpaths);
    // Writes "Algorithm of Viterbi" and the words of the last sentence to standard output.
    void print() const;

  private:
    // One cell of the search table: the best partial path that ends with `tag` at its position,
    // held as a link to the cell of its previous tag.
    struct cell {
        int tag;  // in m_tags
        double score;
        int back;  // index in the previous position's column; -1 at the first position
    };
    typedef std::vector<cell> column;

    int tagIndex(const std::string& tag);
    void candidatesAt(size_t t, std::vector<int>& candidates, size_t& candidate_set_size);
    // The best predecessor of a candidate among the first `count` prepared histories and the
    // candidate's score; `best` is left at -1 when no product qualifies.
    double bestPredecessor(const Automaton::ScoringCandidate& candidate, const double* scores,
                           size_t count, int& best) const;
    void historyOfCell(const std::vector<column>& columns, size_t t, int index,
                       Automaton::TagKey* keys) const;
    std::vector<std::string> pathOfCell(const std::vector<column>& columns, size_t t,
                                        int index) const;

    Automaton m_automaton;
    std::vector<std::string> m_output;
    std::vector<std::string> m_best_path;
    double m_prob_best_path;

    // Tags seen by this decoder, each with its keys in the model, so that paths and histories
    // are tag numbers rather than strings.
    StringIds m_tags;
    std::vector<Automaton::TagKey> m_tag_keys;
    int m_filler_tag = -1;  // the empty tag that fills short histories up
    // Working storage reused from position to position.
    std::vector<column> m_columns;
    std::vector<Automaton::ScoringHistory> m_histories;
    std::vector<double> m_predecessor_scores;
    Automaton::ScoringCandidate m_candidate;
    std::vector<int> m_candidates;
};

#endif
