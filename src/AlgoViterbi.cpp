// The Viterbi decoder: cutting a text into sentences, the candidates of each word, and the
// search for the best tag path of a sentence.
#include "AlgoViterbi.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>

#include "characters.h"
#include "functions.h"
#include "ostrel.h"

namespace {

// Every history handed to the model has exactly this many entries, filled up with empty tags.
const size_t kHistorySize = 10;
// Scores are plain products, and a few hundred words can carry them past either end of a
// double's range. Once a position's scores are all known, they are scaled together by one factor
// when the largest leaves these bounds, so that their order stays.
const double kScoreCeiling = 1e250;
const double kScoreFloor = 1e-250;
const double kScaleDown = 1e-250;
const double kScaleUp = 1e250;
// Only the first word of a sentence gets this factor.
const double kFirstWordFactor = 100.0;

bool isTerminator(const std::string& word) {
    return word == "." || word == "..." || word == ";" || word == ":" || word == "!" ||
           word == "?" || word == "!?" || word == "?!";
}

}  // namespace

AlgoViterbi::AlgoViterbi(Automaton x_automaton) : m_prob_best_path(0.0) {
    // The member model was built empty; the driver's copy replaces it whole.
    m_automaton = std::move(x_automaton);
}

int AlgoViterbi::tagIndex(const std::string& tag) {
    int id = m_tags.intern(tag);
    if (id == static_cast<int>(m_tag_keys.size())) m_tag_keys.push_back(m_automaton.tagKey(tag));
    return id;
}

std::vector<std::string> AlgoViterbi::run2(std::vector<std::string> words_in) {
    CompactText words;
    words.reserve(words_in.size());
    for (const std::string& word : words_in) words.push_back(word);
    const CompactText tags = tagText(words);
    std::vector<std::string> result;
    result.reserve(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) result.push_back(tags[i]);
    return result;
}

CompactText AlgoViterbi::tagText(const CompactText& words) {
    const StringIds& names = words.names();
    std::vector<char> closes(static_cast<size_t>(names.size()));
    for (int id = 0; id < names.size(); ++id) closes[id] = isTerminator(names.name(id));
    // Words after the last terminator still get their tags, as a sentence of their own.
    auto ends_sentence = [&](size_t i) { return closes[words.id(i)] || i + 1 == words.size(); };
    size_t num_sentences = 0;
    for (size_t i = 0; i < words.size(); ++i)
        if (ends_sentence(i)) ++num_sentences;

    CompactText result;
    result.reserve(words.size());
    // The result's id of each tag's external name, made when first needed.
    std::vector<int> external;
    auto result_id = [&](int tag) {
        if (external.size() <= static_cast<size_t>(tag)) external.resize(tag + 1, -1);
        if (external[tag] < 0) {
            std::string name = m_tags.name(tag);
            UpdateTag(name);
            external[tag] = result.intern(name);
        }
        return external[tag];
    };
    size_t step = num_sentences / 20;
    if (step == 0) step = 1;
    size_t begin = 0, sentence = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!ends_sentence(i)) continue;
        if (sentence % step == 0) WriteProgress(sentence * 100 / num_sentences);
        m_output.resize(i + 1 - begin);
        for (size_t t = 0; t < m_output.size(); ++t) m_output[t] = words[begin + t];
        LowerFirstByte(m_output[0]);
        if (decode()) {
            for (int tag : m_best_tags) result.pushId(result_id(tag));
        } else {
            // The model offers no tag at all somewhere: the sentence keeps empty tags.
            const int none = result.intern("");
            for (size_t t = 0; t < m_output.size(); ++t) result.pushId(none);
        }
        begin = i + 1;
        ++sentence;
    }
    vout << "\r";
    return result;
}

void AlgoViterbi::candidatesAt(size_t t, std::vector<int>& candidates, size_t& candidate_set_size) {
    std::set<std::string> tags = m_automaton.getTagsForWord(m_output[t]);
    // The first word was looked up lower-cased; when that form is unknown, try it capitalised.
    if (t == 0 && tags.empty()) {
        UpperFirstByte(m_output[0]);
        tags = m_automaton.getTagsForWord(m_output[0]);
    }
    candidate_set_size = tags.size();
    candidates.clear();
    if (tags.empty()) {
        vout.setOutputPriority(VerboseOutput::LOW);
        vout << "WARNING: no tag for word " << m_output[t] << std::endl;
        for (auto it = m_automaton.tagStatesBegin(); it != m_automaton.tagStatesEnd(); ++it)
            candidates.push_back(tagIndex(m_automaton.tagState(it)));
        return;
    }
    for (const auto& tag : tags) candidates.push_back(tagIndex(tag));
}

double AlgoViterbi::bestPredecessor(const Automaton::ScoringCandidate& candidate,
                                    const double* scores, size_t count, int& best) const {
    double max_prob = 0.0;
    best = -1;
    for (size_t k = 0; k < count; ++k) {
        // A dead partial path cannot lead anywhere; the model is not asked about it.
        double product = 0.0;
        if (scores[k] != 0.0)
            product = scores[k] * m_automaton.transitionScore(m_histories[k], candidate);
        // Ties go to the predecessor later in key order.
        if (product >= max_prob) {
            max_prob = product;
            best = static_cast<int>(k);
        }
    }
    return max_prob;
}

void AlgoViterbi::historyOfCell(size_t t, int index, Automaton::TagKey* keys) const {
    size_t n = 0;
    for (size_t pos = t + 1; pos-- > 0 && n < kHistorySize && index >= 0;) {
        const cell& c = cellAt(pos, index);
        keys[n++] = m_tag_keys[c.tag];
        index = c.back;
    }
    for (; n < kHistorySize; ++n) keys[n] = m_tag_keys[m_filler_tag];
}

void AlgoViterbi::prepareFirstHistory() {
    if (m_histories.empty()) m_histories.resize(1);
    m_automaton.prepareHistory(nullptr, 0, m_histories[0]);
}

// Inline: the decoder runs both once a position and once a candidate.
inline size_t AlgoViterbi::preparePredecessors(size_t column) {
    const size_t count = columnSize(column);
    if (m_histories.size() < count) m_histories.resize(count);
    m_predecessor_scores.resize(count);
    Automaton::TagKey keys[kHistorySize];
    for (size_t k = 0; k < count; ++k) {
        const double score = cellAt(column, static_cast<int>(k)).score;
        m_predecessor_scores[k] = score;
        if (score == 0.0) continue;
        historyOfCell(column, static_cast<int>(k), keys);
        m_automaton.prepareHistory(keys, kHistorySize, m_histories[k]);
    }
    return count;
}

inline AlgoViterbi::cell AlgoViterbi::candidateCell(size_t t, int tag, size_t previous_size) {
    m_automaton.prepareCandidate(m_output[t], m_tags.name(tag), m_candidate);
    cell c{0.0, tag, -1};
    if (t == 0) {
        c.score = m_automaton.transitionScore(m_histories[0], m_candidate) * kFirstWordFactor;
    } else {
        c.score = bestPredecessor(m_candidate, m_predecessor_scores.data(), previous_size, c.back);
        // No product qualified (only values that are not numbers do that): follow the
        // predecessor last in key order, as a tie of zero products would.
        if (c.back < 0) c.back = static_cast<int>(previous_size) - 1;
    }
    return c;
}

size_t AlgoViterbi::layOutSubpaths(const std::map<std::string, subpath_t>& subpaths) {
    m_filler_tag = tagIndex("");
    // An empty path stands as one empty tag, which gives it the same history.
    auto length = [](const subpath_t& sub) { return std::max<size_t>(1, sub.path.size()); };
    size_t depth = 1;
    for (const auto& entry : subpaths) depth = std::max(depth, length(entry.second));
    m_cells.clear();
    m_column_start.assign(1, 0);
    std::vector<int> back(subpaths.size(), -1);  // each path's cell in the column before
    for (size_t column = 0; column < depth; ++column) {
        const size_t newer = depth - 1 - column;  // how many of a path's tags follow this column
        size_t k = 0;
        for (const auto& entry : subpaths) {
            const subpath_t& sub = entry.second;
            if (newer < length(sub)) {
                const int tag = sub.path.empty() ? m_filler_tag
                                                 : tagIndex(sub.path[sub.path.size() - 1 - newer]);
                const int index = static_cast<int>(m_cells.size() - m_column_start.back());
                m_cells.push_back(cell{sub.score, tag, back[k]});
                back[k] = index;
            }
            ++k;
        }
        m_column_start.push_back(m_cells.size());
    }
    return depth - 1;
}

void AlgoViterbi::rescaleColumn(size_t t, double max_score) {
    double factor;
    if (max_score > kScoreCeiling)
        factor = kScaleDown;
    else if (max_score > 0.0 && max_score < kScoreFloor)
        factor = kScaleUp;
    else
        return;
    for (size_t i = m_column_start[t]; i < m_column_start[t + 1]; ++i) m_cells[i].score *= factor;
}

void AlgoViterbi::pathOfCell(size_t t, int index) {
    m_best_tags.resize(t + 1);
    for (size_t pos = t + 1; pos-- > 0;) {
        const cell& c = cellAt(pos, index);
        m_best_tags[pos] = c.tag;
        index = c.back;
    }
}

std::vector<std::string> AlgoViterbi::mostLikelyPath(std::vector<std::string> output) {
    m_output = std::move(output);
    m_best_path.clear();
    if (decode()) {
        for (int tag : m_best_tags) m_best_path.push_back(m_tags.name(tag));
    } else {
        // Nothing to choose from: the sentence keeps empty tags rather than an invented path.
        m_best_path.assign(m_output.size(), std::string());
    }
    return m_best_path;
}

bool AlgoViterbi::decode() {
    size_t T = m_output.size();
    m_best_tags.clear();
    m_prob_best_path = 0.0;
    if (T == 0) return false;
    m_filler_tag = tagIndex("");
    m_cells.clear();
    m_column_start.assign(1, 0);
    bool first_unknown = true;
    for (size_t t = 0; t < T; ++t) {
        size_t candidate_set_size = 0;
        candidatesAt(t, m_candidates, candidate_set_size);
        size_t previous_size = 0;
        if (t == 0)
            prepareFirstHistory();
        else
            previous_size = preparePredecessors(t - 1);
        double sum_prob = 0.0, max_score = 0.0;
        for (int tag : m_candidates) {
            const cell c = candidateCell(t, tag, previous_size);
            sum_prob += c.score;
            if (c.score > max_score) max_score = c.score;
            m_cells.push_back(c);
        }
        m_column_start.push_back(m_cells.size());
        rescaleColumn(t, max_score);
        if (sum_prob == 0.0 && first_unknown) {
            first_unknown = false;
            vout.setOutputPriority(VerboseOutput::LOW);
            vout << "unknown word: " << m_output[t] << " "
                 << "from automaton: " << (m_automaton.isWordKnown(m_output[t]) ? 1 : 0) << " "
                 << "can have " << static_cast<unsigned>(candidate_set_size) << " tags"
                 << " "
                 << "t:" << static_cast<int>(t) << " ";
            if (vout.shows() && candidate_set_size > 0)
                for (int tag : m_candidates) vout << m_tags.name(tag) << " ";
            vout << std::endl;
        }
        if (columnSize(t) == 0) return false;
    }
    const size_t last_size = columnSize(T - 1);
    double max_prob = 0.0;
    int best = static_cast<int>(last_size) - 1;
    for (size_t i = 0; i < last_size; ++i) {
        const double score = cellAt(T - 1, static_cast<int>(i)).score;
        if (score >= max_prob) {
            max_prob = score;
            best = static_cast<int>(i);
        }
    }
    pathOfCell(T - 1, best);
    m_prob_best_path = cellAt(T - 1, best).score;
    return true;
}

std::vector<std::string> AlgoViterbi::sigmaFunction(
    const std::string& istate, int t, double& prob_state_seq,
    const std::map<std::string, subpath_t>& best_subpaths) {
    const int tag = tagIndex(istate);
    size_t count = 0;
    if (t == 0)
        prepareFirstHistory();
    else
        count = preparePredecessors(layOutSubpaths(best_subpaths));
    const cell c = candidateCell(static_cast<size_t>(t), tag, count);
    prob_state_seq = c.score;
    std::vector<std::string> path;
    if (c.back >= 0) path = std::next(best_subpaths.begin(), c.back)->second.path;
    path.push_back(istate);
    return path;
}

void AlgoViterbi::print() const {
    std::cout << "Algorithm of Viterbi" << std::endl;
    for (const auto& word : m_output) std::cout << word;
    std::cout << std::endl;
}
