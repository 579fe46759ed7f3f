// The Viterbi decoder: cuts a text into sentences and finds for each the most likely tag
// sequence under its own copy of the tagging model.
#ifndef ALGOVITERBI_H
#define ALGOVITERBI_H

#include <map>
#include <string>
#include <vector>

#include "Automaton.h"
#include "CompactText.h"
#include "StringIds.h"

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
    // The same tags for a compact text, without a string for each word: the driver's road.
    CompactText tagText(const CompactText& words);
    // The most likely tags of one sentence, internal names; empty for an empty sentence. Keeps
    // the sentence, the path and its score as the decoder's last.
    std::vector<std::string> mostLikelyPath(std::vector<std::string> output);
    // The best partial path of the last sentence that ends with the tag `istate` at position
    // `t`, given the best paths of position t - 1 (not read at 0), scored as the decoder scores a
    // cell after the cells of those paths; its score into `prob_state_seq`. That score is the
    // best product itself: the decoder rescales the scores of a whole position together, and one
    // candidate is not a position.
    std::vector<std::string> sigmaFunction(const std::string& istate, int t, double& prob_state_seq,
                                           const std::map<std::string, subpath_t>& best_subpaths);
    // The score of the path found last, on the scale of its sentence's last position.
    double bestPathScore() const { return m_prob_best_path; }
    // Writes "Algorithm of Viterbi" and the words of the last sentence to standard output.
    void print() const;

  private:
    // One cell of the search table: the best partial path that ends with `tag` at its position,
    // held as a link to the cell of its previous tag.
    struct cell {
        double score;
        int tag;   // in m_tags
        int back;  // index in the previous position's column; -1 at the first position
    };

    int tagIndex(const std::string& tag);
    void candidatesAt(size_t t, std::vector<int>& candidates, size_t& candidate_set_size);
    // The best predecessor of a candidate among the first `count` prepared histories and the
    // candidate's score, the best product; `best` is left at -1 when no product qualifies.
    double bestPredecessor(const Automaton::ScoringCandidate& candidate, const double* scores,
                           size_t count, int& best) const;
    // The cell `index` of the column of position t, and the number of cells in that column.
    const cell& cellAt(size_t t, int index) const { return m_cells[m_column_start[t] + index]; }
    size_t columnSize(size_t t) const { return m_column_start[t + 1] - m_column_start[t]; }
    void historyOfCell(size_t t, int index, Automaton::TagKey* keys) const;
    // What the candidates of a position are scored after, prepared once for all of them: the
    // empty history at the first position; at any other, the history and score of each cell of
    // `column`, the one before it, and the number of those cells.
    void prepareFirstHistory();
    size_t preparePredecessors(size_t column);
    // The cell of `tag` at position t, after the `previous_size` prepared predecessors.
    cell candidateCell(size_t t, int tag, size_t previous_size);
    // Lays best paths out as a search table whose returned last column holds one cell for each,
    // in key order and with the path's score, and the columns before it the rest of the path.
    size_t layOutSubpaths(const std::map<std::string, subpath_t>& subpaths);
    // Scales the scores of the column of position t, whose largest is `max_score`, by one factor
    // when that largest leaves the range the scores are kept in.
    void rescaleColumn(size_t t, double max_score);
    // The tags of the path that ends in the cell, into m_best_tags.
    void pathOfCell(size_t t, int index);
    // Finds the best path of m_output: its tags into m_best_tags, its score into
    // m_prob_best_path. False, with no path, for an empty sentence or where a position has no
    // candidate at all.
    bool decode();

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
    // The columns of the sentence (or of the paths that sigmaFunction is given), one after the
    // other: one cell per candidate and position.
    std::vector<cell> m_cells;
    std::vector<size_t> m_column_start;  // column t starts here; one more entry ends the last
    std::vector<Automaton::ScoringHistory> m_histories;
    std::vector<double> m_predecessor_scores;
    Automaton::ScoringCandidate m_candidate;
    std::vector<int> m_candidates;
    std::vector<int> m_best_tags;  // m_best_path as tag numbers
};

#endif
