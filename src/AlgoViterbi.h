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

    explicit AlgoViterbi(Automaton x_automaton);

    std::vector<std::string> run2(std::vector<std::string> words_in);
    std::vector<std::string> mostLikelyPath(std::vector<std::string> output);
    std::vector<std::string> sigmaFunction(const std::string& istate, int t,
                                           double& prob_state_seq,
                                           const std::map<std::string, subpath_t>& best_subpaths);
    void print() const;

private:
    Automaton m_automaton;
    std::vector<std::string> m_output;
    std::vector<std::string> m_best_path;
    double m_prob_best_path;
    // REPRESENTATION: working storage of the search, chosen by the implementation.
};

#endif
