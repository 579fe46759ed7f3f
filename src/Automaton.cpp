// The tagging model, by job: construction and the ids of words and tags; counting a corpus, in
// steps that doCounting calls in order; normalising the counts and building the model; the word
// classes and scoring queries of the tagger; the model file; the debug dumps.
#include "Automaton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>
#include <utility>

#include "FileReadBuffer.h"
#include "ReplacingFile.h"
#include "TokenReader.h"
#include "characters.h"
#include "escaping.h"
#include "numbers.h"
#include "ostrel.h"

namespace {

template <class Entry>
const Entry* FindTag(const std::vector<Entry>& table, int tag) {
    for (const Entry& entry : table)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

// A timed phase of building: its line at the priority MEDIUM and the time it starts; at its end,
// the line that opens with `done` and tells its seconds.
time_t StartPhase(const char* line) {
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << line << std::endl;
    return time(nullptr);
}

void EndPhase(const char* done, time_t start_time) {
    const time_t stop_time = time(nullptr);
    vout.setOutputPriority(VerboseOutput::MEDIUM);
    vout << done << difftime(stop_time, start_time) << "s]" << std::endl;
}

}  // namespace

// ---- construction, copying, the small accessors and the ids of words and tags

bool Automaton::earlierBefore(const EarlierValue& a, const EarlierValue& b) {
    return a.earlier < b.earlier;
}

bool Automaton::longRangeBefore(const LongRange& a, const LongRange& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.earlier < b.earlier;
}

Automaton::Automaton()
    : m_initial_state("_INITIAL_STATE_"),
      m_input_words_size(0),
      m_input_tags_size(0),
      m_input_sentences_size(0),
      m_average_word_length(0.0),
      m_average_sentence_size(0.0),
      m_minimum_assigns_to_be_an_opened_tag(algoParam.opened_tag_assigns),
      m_minimum_times_to_be_in_tree(algoParam.contextTree_density),
      m_maximum_markov_order(algoParam.contextTree_max_order),
      m_minimum_long_range(2) {
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "Minimum assignments to consider a branch in the context tree: "
         << m_minimum_times_to_be_in_tree << std::endl;
    vout << "Maximum Markov order: " << m_maximum_markov_order << std::endl;
    m_contextTree.setMinimumTimesForBranchesToBeInTree(m_minimum_times_to_be_in_tree);
}

Automaton::Automaton(const Automaton& other) = default;
Automaton& Automaton::operator=(const Automaton& other) = default;
// The decoder takes over the copy that the driver hands it instead of copying it again.
Automaton::Automaton(Automaton&& other) noexcept = default;
Automaton& Automaton::operator=(Automaton&& other) noexcept = default;
Automaton::~Automaton() = default;

std::string Automaton::initialState() const {
    return m_initial_state;
}

void Automaton::setInitialState(const std::string& ini_state) {
    m_initial_state = ini_state;
}

std::map<std::string, int>::const_iterator Automaton::tagStatesBegin() const {
    return m_tag_counter.begin();
}

std::map<std::string, int>::const_iterator Automaton::tagStatesEnd() const {
    return m_tag_counter.end();
}

std::string Automaton::tagState(std::map<std::string, int>::const_iterator it_tag) const {
    return it_tag->first;
}

void Automaton::newWordState(const std::string& s_newstate) {
    m_words[internWord(s_newstate)].known = true;
}

int Automaton::internTag(const std::string& tag) {
    return m_tag_ids.intern(tag);
}

int Automaton::internWord(const std::string& word) {
    const int id = m_word_ids.intern(word);
    if (static_cast<size_t>(id) == m_words.size()) m_words.emplace_back();
    return id;
}

template <class Entry>
Entry& Automaton::tagEntry(std::vector<Entry>& table, int tag) {
    for (Entry& entry : table)
        if (entry.tag == tag) return entry;
    const std::string& name = m_tag_ids.name(tag);
    auto place = std::find_if(table.begin(), table.end(),
                              [&](const Entry& entry) { return name < m_tag_ids.name(entry.tag); });
    Entry entry{};
    entry.tag = tag;
    return *table.insert(place, entry);
}

void Automaton::refreshTagInfo() {
    m_tag_info.assign(static_cast<size_t>(m_tag_ids.size()), TagInfo());
    auto info = [this](const std::string& tag) -> TagInfo& {
        const size_t id = static_cast<size_t>(internTag(tag));
        if (m_tag_info.size() <= id) m_tag_info.resize(id + 1);
        return m_tag_info[id];
    };
    for (const auto& entry : m_tag_counter) {
        TagInfo& counted = info(entry.first);
        counted.counted = true;
        counted.count = entry.second;
    }
    for (const auto& entry : m_uppercase_letter_tags)
        info(entry.first).uppercase_letter = entry.second;
    for (const auto& entry : m_uppercase_word_tags) info(entry.first).uppercase_word = entry.second;
    // The context tree's ids never change once given, so the scoring can skip its look-up.
    for (size_t tag = 0; tag < m_tag_info.size(); ++tag)
        m_tag_info[tag].tree = m_contextTree.tagId(m_tag_ids.name(static_cast<int>(tag)));
}

int Automaton::treeTag(int tag, const std::string& name) const {
    const TagInfo* info = tagInfo(tag);
    return info ? info->tree : m_contextTree.tagId(name);
}

const Automaton::TagInfo* Automaton::tagInfo(int tag) const {
    if (tag < 0 || static_cast<size_t>(tag) >= m_tag_info.size()) return nullptr;
    return &m_tag_info[tag];
}

// ---- counting

namespace {

// Counts and sizes are ints in the model and in its file.
constexpr long long MAX_COUNT = std::numeric_limits<int>::max();
// A word class keeps only the tags that more than this many of its words carried.
constexpr double WORD_CLASS_THRESHOLD = 10.0;

// False, after the error, when `added` would take the count `present` out of the range that a
// model can hold: a wrapped count would be saved as nonsense.
bool CountFits(long long present, long long added, const std::string& what) {
    if (present + added <= MAX_COUNT) return true;
    std::cerr << "Error: counting this corpus would take " << what << " past " << MAX_COUNT
              << ", the largest count a model can hold" << std::endl;
    return false;
}

// Adds the counts of `added` into `table`, both sorted by `before` without repeated keys.
template <class Entry, class Before>
void MergeCounts(std::vector<Entry>& table, const std::vector<Entry>& added, Before before) {
    if (table.empty()) {
        table = added;
        return;
    }
    std::vector<Entry> merged;
    merged.reserve(table.size() + added.size());
    size_t i = 0;
    size_t j = 0;
    while (i < table.size() || j < added.size()) {
        if (j == added.size() || (i < table.size() && before(table[i], added[j]))) {
            merged.push_back(table[i++]);
        } else if (i == table.size() || before(added[j], table[i])) {
            merged.push_back(added[j++]);
        } else {
            merged.push_back(table[i++]);
            AddCount(merged.back().value, added[j++].value);
        }
    }
    table.swap(merged);
}

// One tag a line. A file that cannot be written is reported and counting goes on: nothing reads
// it back.
void WriteTagClassFile(const char* file_name, const std::set<std::string>& tags) {
    WriteTextToFile(file_name, "", std::vector<std::string>(tags.begin(), tags.end()), "\n");
}

// Word classes keep the tags of more than WORD_CLASS_THRESHOLD words, as shares of those.
void KeepFrequentTags(std::map<std::string, double>& classes) {
    double sum = 0.0;
    for (auto it = classes.begin(); it != classes.end();) {
        if (it->second <= WORD_CLASS_THRESHOLD) {
            it = classes.erase(it);
        } else {
            sum += it->second;
            ++it;
        }
    }
    for (auto& entry : classes) entry.second /= sum;
}

void WriteTagShares(const char* title, const std::map<std::string, double>& shares) {
    vout << title;
    for (const auto& entry : shares) vout << entry.first << "(" << entry.second << ") ";
    vout << std::endl;
}

}  // namespace

// The tokens of one counted corpus as ids, in corpus order, and grouped by word and within a
// word by tag.
struct Automaton::CorpusTokens {
    std::vector<int> word;
    std::vector<int> tag;
    std::vector<int> position;       // in the token's sentence
    std::vector<int> by_tag;         // token indices grouped by tag, in corpus order
    std::vector<size_t> tag_start;   // tag t's tokens are by_tag[tag_start[t]...]
    std::vector<int> by_word;        // token indices grouped by word, then by tag
    std::vector<size_t> word_start;  // word w's tokens are by_word[word_start[w]...]
    // Two stable counting sorts, by tag and then by word.
    void group(size_t num_words, size_t num_tags) {
        tag_start.assign(num_tags + 1, 0);
        for (int t : tag) ++tag_start[t + 1];
        for (size_t t = 0; t < num_tags; ++t) tag_start[t + 1] += tag_start[t];
        std::vector<size_t> next(tag_start.begin(), tag_start.end() - 1);
        by_tag.resize(tag.size());
        for (size_t token = 0; token < tag.size(); ++token)
            by_tag[next[tag[token]]++] = static_cast<int>(token);
        word_start.assign(num_words + 1, 0);
        for (int w : word) ++word_start[w + 1];
        for (size_t w = 0; w < num_words; ++w) word_start[w + 1] += word_start[w];
        next.assign(word_start.begin(), word_start.end() - 1);
        by_word.resize(word.size());
        for (int token : by_tag) by_word[next[word[token]]++] = token;
    }
    // Calls f(tag, begin, end) for each run by_word[begin...end) of the word's tokens that carry
    // one tag.
    template <class F>
    void forEachTagOfWord(size_t w, F f) const {
        for (size_t i = word_start[w]; i < word_start[w + 1];) {
            const int run_tag = tag[by_word[i]];
            size_t end = i;
            while (end < word_start[w + 1] && tag[by_word[end]] == run_tag) ++end;
            f(run_tag, i, end);
            i = end;
        }
    }
};

// What the steps of counting hand on to each other, for one corpus.
struct Automaton::Corpus {
    size_t num_sentences = 0;
    size_t num_tokens = 0;  // of the sentences, each as long as the shorter of its words and tags
    CorpusTokens tokens;
    std::vector<std::pair<int, int> > initial;  // the sentence-initial words as written, and tags
    std::vector<long long> tag_counts;          // by tag id
    // By tag id, how many words of each class carried the tag.
    std::vector<double> numerical;
    std::vector<double> uppercase_letter;
    std::vector<double> uppercase_word;
    // The opened and closed tags found, the tags with any word, and the distinct pairs of a word
    // and an opened tag with the lengths of their words.
    size_t num_opened = 0;
    size_t num_closed = 0;
    size_t num_counted_tags = 0;
    long long pair_count = 0;
    long long length_sum = 0;
};

// Counting runs in steps, each a pass over the corpus or over what the steps before it left;
// nothing is counted until the counts are known to fit.
bool Automaton::doCounting(SentenceList& words, SentenceList& tags) {
    if (words.size() != tags.size()) {
        std::cerr << "Error: number of words not equal the number of tags. Aborting." << std::endl;
        return false;
    }
    // Each sentence as long as the shorter of its words and tags.
    TaggedCorpus corpus;
    for (size_t s = 0; s < words.size(); ++s) {
        const size_t length = std::min(words[s].size(), tags[s].size());
        for (size_t t = 0; t < length; ++t) {
            corpus.words.push_back(words[s][t]);
            corpus.tags.push_back(tags[s][t]);
        }
        corpus.sentence_ends.push_back(corpus.words.size());
    }
    if (!doCounting(corpus)) return false;
    // The sentences as counting leaves them: the first words as counted, the tags done with.
    for (size_t s = 0; s < words.size(); ++s) {
        if (!words[s].empty() && !tags[s].empty()) LowerFirstByte(words[s][0]);
        std::vector<std::string>().swap(tags[s]);
    }
    return true;
}

bool Automaton::doCounting(const TaggedCorpus& source) {
    Corpus corpus;
    corpus.num_sentences = source.sentences();
    corpus.num_tokens =
        corpus.num_sentences == 0 ? 0 : source.sentenceEnd(corpus.num_sentences - 1);
    if (!sizesFit(corpus)) return false;
    readCorpus(source, corpus);
    if (!countsFit(corpus)) return false;
    countWords(corpus);
    countWordClasses(corpus);
    classifyTags(corpus);
    countAverages(corpus);
    countAffixes(corpus);
    countHistories(source, corpus);
    refreshTagInfo();
    return true;
}

// Whether the sizes of the model can take the corpus, checked before the corpus is read into ids.
bool Automaton::sizesFit(const Corpus& corpus) const {
    const long long added_tokens = static_cast<long long>(corpus.num_tokens);
    return CountFits(m_input_words_size, added_tokens, "the number of words") &&
           CountFits(m_input_tags_size, added_tokens, "the number of tags") &&
           CountFits(m_input_sentences_size, static_cast<long long>(corpus.num_sentences),
                     "the number of sentences");
}

// The word pass: the tokens as the model's ids, the tag counts and the counts of the word
// classes. A sentence-initial word is counted as written and again with its first byte
// lower-cased, so that both forms become known; the token keeps the lower-cased form. The
// corpus's ids are turned into the model's once each, in the order in which the tokens first
// show them, so that the model numbers its words and tags as it would token by token.
void Automaton::readCorpus(const TaggedCorpus& source, Corpus& corpus) {
    CorpusTokens& tokens = corpus.tokens;
    const size_t num_tokens = corpus.num_tokens;
    corpus.initial.reserve(corpus.num_sentences);
    tokens.word.reserve(num_tokens);
    tokens.tag.reserve(num_tokens);
    tokens.position.reserve(num_tokens);
    const StringIds& word_names = source.words.names();
    const StringIds& tag_names = source.tags.names();
    // Every new word is a form of the corpus, as written or sentence-initial and lower-cased.
    const size_t distinct = static_cast<size_t>(word_names.size());
    const size_t new_words = distinct + std::min(distinct, corpus.num_sentences);
    m_words.reserve(m_words.size() + new_words);
    m_word_ids.reserve(m_words.size() + new_words);
    std::vector<int> word_id(distinct, -1), lowered_id(distinct, -1);
    std::vector<int> tag_id(static_cast<size_t>(tag_names.size()), -1);
    auto model_word = [&](size_t token) {
        int& id = word_id[source.words.id(token)];
        if (id < 0) id = internWord(source.words[token]);
        return id;
    };
    auto model_tag = [&](size_t token) {
        int& id = tag_id[source.tags.id(token)];
        if (id < 0) id = internTag(source.tags[token]);
        return id;
    };
    std::vector<long long>& tag_counts = corpus.tag_counts;
    for (size_t s = 0; s < corpus.num_sentences; ++s) {
        const size_t begin = source.sentenceBegin(s), end = source.sentenceEnd(s);
        if (begin == end) continue;
        corpus.initial.emplace_back(model_word(begin), model_tag(begin));
        int& lowered = lowered_id[source.words.id(begin)];
        if (lowered < 0) {
            std::string first = source.words[begin];
            LowerFirstByte(first);
            lowered = internWord(first);
        }
        for (size_t token = begin; token < end; ++token) {
            const int id = token == begin ? lowered : model_word(token);
            const int tag = model_tag(token);
            tokens.word.push_back(id);
            tokens.tag.push_back(tag);
            tokens.position.push_back(static_cast<int>(token - begin));
            if (tag_counts.size() <= static_cast<size_t>(tag)) tag_counts.resize(tag + 1, 0);
            ++tag_counts[tag];
            const std::string& word = m_word_ids.name(id);
            if (word.empty()) continue;
            std::vector<double>* word_class = nullptr;
            if (IsDigit(word[0])) {
                if (LeadingNumberIsNotZero(word)) word_class = &corpus.numerical;
            } else if (IsCapital(word[0])) {
                word_class =
                    IsCapital(word.back()) ? &corpus.uppercase_word : &corpus.uppercase_letter;
            }
            if (!word_class) continue;
            if (word_class->size() <= static_cast<size_t>(tag)) word_class->resize(tag + 1, 0.0);
            (*word_class)[tag] += 1.0;
        }
        // The next-to-last tag of a sentence counts once more.
        if (end - begin > 1) ++tag_counts[tokens.tag[tokens.tag.size() - 2]];
    }
    // The word and tag tables take the tokens' counts word by word, which visits each word's
    // tables once instead of once per token.
    tokens.group(m_words.size(), static_cast<size_t>(m_tag_ids.size()));
}

// Whether every count of the model can take what the corpus adds to it: the tags' counts, and
// each word's count under each tag, the sentence-initial forms included.
bool Automaton::countsFit(const Corpus& corpus) const {
    const CorpusTokens& tokens = corpus.tokens;
    const std::vector<long long>& tag_counts = corpus.tag_counts;
    for (size_t tag = 0; tag < tag_counts.size(); ++tag) {
        if (tag_counts[tag] == 0) continue;
        const std::string& name = m_tag_ids.name(static_cast<int>(tag));
        const auto present = m_tag_counter.find(name);
        if (!CountFits(present == m_tag_counter.end() ? 0 : present->second, tag_counts[tag],
                       "the count of tag '" + name + "'"))
            return false;
    }
    std::vector<std::pair<int, int> > extra(corpus.initial);
    std::sort(extra.begin(), extra.end());
    std::vector<long long> added(static_cast<size_t>(m_tag_ids.size()), 0);
    std::vector<int> touched;
    auto add = [&](int tag, long long n) {
        if (added[tag] == 0) touched.push_back(tag);
        added[tag] += n;
    };
    size_t e = 0;
    for (size_t w = 0; w < m_words.size(); ++w) {
        tokens.forEachTagOfWord(w, [&](int tag, size_t begin, size_t end) {
            add(tag, static_cast<long long>(end - begin));
        });
        for (; e < extra.size() && static_cast<size_t>(extra[e].first) == w; ++e)
            add(extra[e].second, 1);
        for (int tag : touched) {
            const TagCount* present = FindTag(m_words[w].counts, tag);
            if (!CountFits(present ? present->count : 0, added[tag],
                           "the count of word '" + m_word_ids.name(static_cast<int>(w)) +
                               "' with tag '" + m_tag_ids.name(tag) + "'"))
                return false;
            added[tag] = 0;
        }
        touched.clear();
    }
    return true;
}

void Automaton::countWordTag(int word, int tag, int times) {
    WordTables& tables = m_words[word];
    tables.known = true;
    AddCount(tagEntry(tables.states, tag).value, times);
    tagEntry(tables.counts, tag).count += times;
}

// The word and tag tables.
void Automaton::countWords(const Corpus& corpus) {
    m_input_words_size += static_cast<int>(corpus.num_tokens);
    for (size_t w = 0; w < m_words.size(); ++w)
        corpus.tokens.forEachTagOfWord(w, [&](int tag, size_t begin, size_t end) {
            countWordTag(static_cast<int>(w), tag, static_cast<int>(end - begin));
        });
    for (const auto& pair : corpus.initial) countWordTag(pair.first, pair.second, 1);
}

// The tags of the numerical, capitalised and upper-case words, as shares.
void Automaton::countWordClasses(const Corpus& corpus) {
    std::map<std::string, double>* class_maps[] = {&m_numerical_tags, &m_uppercase_letter_tags,
                                                   &m_uppercase_word_tags};
    const std::vector<double>* class_counts[] = {&corpus.numerical, &corpus.uppercase_letter,
                                                 &corpus.uppercase_word};
    for (int c = 0; c < 3; ++c) {
        for (size_t tag = 0; tag < class_counts[c]->size(); ++tag)
            if ((*class_counts[c])[tag] > 0)
                AddCount((*class_maps[c])[m_tag_ids.name(static_cast<int>(tag))],
                         (*class_counts[c])[tag]);
        KeepFrequentTags(*class_maps[c]);
    }
}

// Opened and closed tags, by the number of distinct words of each tag, and their files.
void Automaton::classifyTags(Corpus& corpus) {
    const size_t num_tags = static_cast<size_t>(m_tag_ids.size());
    std::vector<long long> distinct_words(num_tags, 0);
    std::vector<long long> word_lengths(num_tags, 0);
    for (size_t w = 0; w < m_words.size(); ++w) {
        for (const TagCount& count : m_words[w].counts) {
            ++distinct_words[count.tag];
            word_lengths[count.tag] +=
                static_cast<long long>(m_word_ids.name(static_cast<int>(w)).size());
        }
    }
    for (int tag : m_tag_ids.idsByName()) {
        if (distinct_words[tag] == 0) continue;
        ++corpus.num_counted_tags;
        if (distinct_words[tag] >= m_minimum_assigns_to_be_an_opened_tag) {
            m_opened_tags.insert(m_tag_ids.name(tag));
            ++corpus.num_opened;
            corpus.pair_count += distinct_words[tag];
            corpus.length_sum += word_lengths[tag];
        } else {
            m_closed_tags.insert(m_tag_ids.name(tag));
            ++corpus.num_closed;
        }
    }
    WriteTagClassFile("opened_tags.info", m_opened_tags);
    WriteTagClassFile("closed_tags.info", m_closed_tags);
}

// The average lengths of the words of opened tags and of the sentences, told with the word
// classes found.
void Automaton::countAverages(const Corpus& corpus) {
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "Tags detected:" << std::endl;
    WriteTagShares("\tNumerical tags: ", m_numerical_tags);
    WriteTagShares("\tFirst letter uppercase words' tags: ", m_uppercase_letter_tags);
    WriteTagShares("\tWhole uppercase words' tags: ", m_uppercase_word_tags);

    const double pair_count = static_cast<double>(corpus.pair_count);
    m_average_word_length = static_cast<double>(corpus.length_sum) / pair_count;
    vout << "Average length of words with opened tags: ";
    WriteQuotient(m_average_word_length, pair_count);
    vout << std::endl;

    vout << "Number of words: " << m_input_words_size
         << " Number of sentences: " << corpus.num_sentences << std::endl;
    m_input_sentences_size += static_cast<int>(corpus.num_sentences);
    m_average_sentence_size =
        static_cast<double>(m_input_words_size) / static_cast<double>(m_input_sentences_size);
    vout << "Average number of words per sentence: ";
    WriteQuotient(m_average_sentence_size, static_cast<double>(m_input_sentences_size));
    vout << std::endl;
}

// The affix pass: the endings of the words of opened tags, then the digits under the numerical
// tag with the greatest share (of equal shares the last), so that unknown numbers get it. Without
// a numerical tag the digits are left out: under the empty name they would give every unknown
// number a tag that no tagged text can hold.
void Automaton::countAffixes(const Corpus& corpus) {
    std::vector<char> opened(static_cast<size_t>(m_tag_ids.size()), 0);
    for (const std::string& tag : m_opened_tags) {
        const int id = m_tag_ids.find(tag);
        if (id >= 0) opened[id] = 1;
    }
    const CorpusTokens& tokens = corpus.tokens;
    for (size_t token = 0; token < tokens.word.size(); ++token)
        if (opened[tokens.tag[token]])
            m_wordSuffixTree.addBranch(getWordSuffix(m_word_ids.name(tokens.word[token])),
                                       m_tag_ids.name(tokens.tag[token]));
    double best_share = 0.0;
    std::string digits_tag;
    for (const auto& entry : m_numerical_tags) {
        if (entry.second >= best_share) {
            best_share = entry.second;
            digits_tag = entry.first;
        }
    }
    if (!digits_tag.empty())
        for (int i = 0; i < 10; ++i) m_wordSuffixTree.addBranch(ToString(i), digits_tag);
}

// The tag pass: the histories of the context tree, the tag counts and the long-range pairs.
void Automaton::countHistories(const TaggedCorpus& source, const Corpus& corpus) {
    const CorpusTokens& tokens = corpus.tokens;
    const size_t num_sentences = corpus.num_sentences;
    const time_t start_time = StartPhase("[Counting sequences of tags]");
    const size_t progress_step = static_cast<size_t>(static_cast<double>(num_sentences) / 19.0);
    std::vector<int> tree_tag(static_cast<size_t>(m_tag_ids.size()), -1);
    std::vector<int> event;
    const int order = m_maximum_markov_order;
    size_t token = 0;
    for (size_t s = 0; s < num_sentences; ++s) {
        // A small corpus gets a percentage after every sentence.
        if (progress_step == 0 || (s + 1) % progress_step == 0)
            WriteProgress((100 * s + 100) / num_sentences);
        const size_t length = source.sentenceEnd(s) - source.sentenceBegin(s);
        for (size_t t = 0; t < length; ++t, ++token) {
            ++m_input_tags_size;
            const size_t history = order <= 0 ? 0 : std::min(t + 1, static_cast<size_t>(order));
            event.resize(history);
            for (size_t i = 0; i < history; ++i) {
                int& id = tree_tag[tokens.tag[token - i]];
                if (id < 0) id = m_contextTree.internTag(m_tag_ids.name(tokens.tag[token - i]));
                event[i] = id;
            }
            if (history > 0) m_contextTree.addBranch(event.data(), history);
        }
    }
    for (size_t tag = 0; tag < corpus.tag_counts.size(); ++tag)
        if (corpus.tag_counts[tag] > 0)
            m_tag_counter[m_tag_ids.name(static_cast<int>(tag))] +=
                static_cast<int>(corpus.tag_counts[tag]);
    countLongRange(tokens);

    vout << "\r[OK]" << std::endl;
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "\tNumber of opened tags: " << corpus.num_opened << "(" << m_opened_tags.size() << ") "
         << "\tNumber of closed tags: " << corpus.num_closed << "(" << m_closed_tags.size() << ")"
         << std::endl;
    vout << "\tNumber of tags: " << m_tag_counter.size() << "(" << m_contextTree.getNumberOfTags()
         << ")[" << corpus.num_counted_tags << "]" << std::endl;
    EndPhase("\r[OK Counting in ", start_time);
}

// Long-range pairs: each tag with the earlier tags (other than "COMMA") that stood from the
// minimum distance on within its history. The tokens are grouped by word and then by tag, so
// that each pair of word and tag is counted in one scratch row of earlier tags.
void Automaton::countLongRange(const CorpusTokens& tokens) {
    const long long distance = m_minimum_long_range;
    if (distance == 0 || m_maximum_markov_order <= distance) return;
    const size_t order = static_cast<size_t>(m_maximum_markov_order);
    const int comma = m_tag_ids.find("COMMA");
    const size_t num_tags = static_cast<size_t>(m_tag_ids.size());
    std::vector<unsigned> scratch(num_tags, 0);
    std::vector<int> touched;
    // Counts into the scratch row the earlier tags of the tokens by[begin...end), which all
    // carry one tag.
    auto count = [&](const std::vector<int>& by, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const size_t token = static_cast<size_t>(by[i]);
            const size_t history = std::min(static_cast<size_t>(tokens.position[token]) + 1, order);
            for (size_t back = static_cast<size_t>(distance); back < history; ++back) {
                const int earlier = tokens.tag[token - back];
                if (earlier == comma) continue;
                if (scratch[earlier]++ == 0) touched.push_back(earlier);
            }
        }
        std::sort(touched.begin(), touched.end());
    };

    std::vector<LongRange> added;
    for (size_t w = 0; w < m_words.size(); ++w) {
        added.clear();
        tokens.forEachTagOfWord(w, [&](int tag, size_t begin, size_t end) {
            count(tokens.by_word, begin, end);
            for (int earlier : touched) {
                added.push_back(LongRange{tag, earlier, static_cast<double>(scratch[earlier])});
                scratch[earlier] = 0;
            }
            touched.clear();
        });
        if (!added.empty()) MergeCounts(m_words[w].long_range, added, longRangeBefore);
    }

    if (m_star_tree.size() < num_tags) m_star_tree.resize(num_tags);
    std::vector<EarlierValue> row;
    for (size_t tag = 0; tag < num_tags; ++tag) {
        count(tokens.by_tag, tokens.tag_start[tag], tokens.tag_start[tag + 1]);
        row.clear();
        for (int earlier : touched) {
            row.push_back(EarlierValue{earlier, static_cast<double>(scratch[earlier])});
            scratch[earlier] = 0;
        }
        touched.clear();
        if (!row.empty()) MergeCounts(m_star_tree[tag], row, earlierBefore);
    }
}

// ---- normalising and building

namespace {

// The sum of a table's values in the key order that `before` gives. Whole counts add up exactly
// in any order; only shares (a table normalised before) need the order for their rounding.
template <class Entry, class Before>
double KeyOrderSum(const std::vector<Entry>& entries, Before before) {
    double sum = 0.0;
    double magnitude = 0.0;
    bool whole = true;
    for (const Entry& entry : entries) {
        whole = whole && entry.value == std::floor(entry.value);
        magnitude += std::fabs(entry.value);
        sum += entry.value;
    }
    if (whole && magnitude < 9007199254740992.0) return sum;
    std::vector<const Entry*> ordered;
    for (const Entry& entry : entries) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(),
              [&](const Entry* a, const Entry* b) { return before(*a, *b); });
    sum = 0.0;
    for (const Entry* entry : ordered) sum += entry->value;
    return sum;
}

struct WordCount {
    int word;
    int count;
};

}  // namespace

bool Automaton::buildVLMM(SentenceList& words, SentenceList& tags, const std::string& save_counts) {
    if (!doCounting(words, tags)) return false;
    return buildVLMM(save_counts);
}

// False when the counted model that was asked for could not be written; the model is built all
// the same, so the run can go on and still report the lost file.
bool Automaton::buildVLMM(const std::string& save_counts) {
    bool saved = save_counts.empty() || writeToFile(save_counts, true);
    normalizeTransitions();
    buildContextTree();
    return saved;
}

// Counts become probabilities in both trees and in the model's own tables: the long-range
// shares, each word's tag shares and each tag's word shares.
void Automaton::normalizeTransitions() {
    const time_t start_time = StartPhase("[Normalizing Transition Probabilities]");
    m_contextTree.normalizeProbabilities();
    m_wordSuffixTree.normalizeProbabilities();
    normalizeLongRange();
    normalizeWordTags();
    normalizeTagWords();
    EndPhase("[OK Normalizing in ", start_time);
}

// Each long-range row divided by its sum, taken in the key order of the tags.
void Automaton::normalizeLongRange() {
    const std::vector<int> rank = m_tag_ids.ranks();
    for (std::vector<EarlierValue>& row : m_star_tree) {
        row.erase(std::remove_if(row.begin(), row.end(),
                                 [](const EarlierValue& pair) { return pair.value <= 0; }),
                  row.end());
        const double sum = KeyOrderSum(row, [&](const EarlierValue& a, const EarlierValue& b) {
            return rank[a.earlier] < rank[b.earlier];
        });
        for (EarlierValue& pair : row) pair.value /= sum;
    }
    for (WordTables& tables : m_words) {
        if (tables.long_range.empty()) continue;
        const double sum =
            KeyOrderSum(tables.long_range, [&](const LongRange& a, const LongRange& b) {
                if (a.tag != b.tag) return rank[a.tag] < rank[b.tag];
                return rank[a.earlier] < rank[b.earlier];
            });
        for (LongRange& pair : tables.long_range) pair.value /= sum;
    }
}

// Each word's tag shares, the first tag taking what the others leave of 1; a word of more than
// one tag is ambiguous.
void Automaton::normalizeWordTags() {
    for (size_t w = 0; w < m_words.size(); ++w) {
        std::vector<TagValue>& states = m_words[w].states;
        if (states.empty()) continue;
        double total = 0.0;
        for (const TagValue& state : states) total += state.value;
        if (states.size() > 1) {
            const std::string& word = m_word_ids.name(static_cast<int>(w));
            m_ambiguous_words.insert(word);
            m_words_ambiguity[static_cast<unsigned int>(states.size())].insert(word);
        }
        double sum = 0.0;
        for (TagValue& state : states) {
            state.value /= total;
            sum += state.value;
        }
        states[0].value = 1 - (sum - states[0].value);
    }
}

// P(word given tag), from the counts of each tag's words in key order, the first word taking
// what the others leave of 1.
void Automaton::normalizeTagWords() {
    std::vector<std::vector<WordCount> > tag_words(static_cast<size_t>(m_tag_ids.size()));
    for (int w : m_word_ids.idsByName())
        for (const TagCount& count : m_words[w].counts)
            tag_words[count.tag].push_back(WordCount{w, count.count});
    for (size_t tag = 0; tag < tag_words.size(); ++tag) {
        const std::vector<WordCount>& counts = tag_words[tag];
        if (counts.empty()) continue;
        long long total = 0;
        for (const WordCount& count : counts) total += count.count;
        double sum = 0.0;
        double* first = nullptr;
        for (const WordCount& count : counts) {
            double& share = tagEntry(m_words[count.word].given_tag, static_cast<int>(tag)).value;
            share = static_cast<double>(count.count) / static_cast<double>(total);
            sum += share;
            if (!first) first = &share;
        }
        *first = 1 - (sum - *first);
    }
}

bool Automaton::buildContextTree() {
    const time_t start_time = StartPhase("[Building Context Tree]");
    m_contextTree.input_size = m_input_words_size;
    m_contextTree.average_sentence_size = m_average_sentence_size;
    m_contextTree.prune();
    EndPhase("[OK Building Context Tree in ", start_time);
    m_contextTree.printStatistics();
    return true;
}

// ---- word classes and scoring

namespace {

// Every score that multiplies a lexical and a context probability carries this factor, so that
// products along a sentence stay far from underflow.
constexpr double SCORE_FACTOR = 200.0;
// Weights of the capitalisation share and of the affix-tree probability of an unknown word.
constexpr double CAPITALS_WEIGHT = 100.0;
constexpr double AFFIX_WEIGHT = 5.0;

void WriteSuffixWarning(const std::string& word, std::uint64_t suffix_length) {
    std::cout << "Warning!: word '" << word << "' is shorter than its suffix! " << word.size()
              << " vs. " << suffix_length << std::endl;
}

// The conversion of a rounded ending length to a signed 64-bit integer, saturated where the
// value does not fit (a plain conversion would be undefined there).
std::int64_t SaturatedInt64(double value) {
    if (value != value) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool Automaton::isWordKnown(const std::string& word) const {
    const int id = m_word_ids.find(word);
    return id >= 0 && m_words[id].known;
}

std::uint64_t Automaton::wordSuffix(const std::string& word, std::string& suffix) const {
    const size_t length = word.size();
    if (length <= 2) {
        suffix = word;
        return 0;
    }
    std::uint64_t n;
    if (algoParam.word_suffix_size_is_set) {
        const double rounded =
            std::floor(static_cast<double>(length) * algoParam.word_suffix_size + 0.5);
        n = static_cast<std::uint32_t>(SaturatedInt64(rounded));
    } else if (static_cast<double>(length) > m_average_word_length) {
        n = (11 * static_cast<std::uint64_t>(length)) / 20;
    } else {
        n = length / 2;
    }
    if (n == 0) n = 1;
    if (length < n) {
        suffix.clear();
        return n;
    }
    suffix.assign(word.rbegin(), word.rbegin() + static_cast<long>(n));
    return 0;
}

std::string Automaton::getWordSuffix(const std::string& word) const {
    std::string suffix;
    const std::uint64_t too_long = wordSuffix(word, suffix);
    if (too_long) WriteSuffixWarning(word, too_long);
    return suffix;
}

std::string Automaton::getWordPrefix(const std::string& word) const {
    return word.substr(0, word.size() / 4);
}

std::deque<std::string> Automaton::tagContextFunction(
    const std::string& tag, const std::vector<std::string>& history) const {
    return m_contextTree.getRelevantContextOfHistory(tag, history);
}

std::deque<std::string> Automaton::wordContextFunction(
    const std::string& word, const std::string& tag,
    const std::vector<std::string>& history) const {
    std::vector<std::string> with_tag;
    with_tag.reserve(history.size() + 1);
    with_tag.push_back(tag);
    with_tag.insert(with_tag.end(), history.begin(), history.end());
    std::deque<std::string> context = m_contextTree.getRelevantContextOfHistory(word, with_tag);
    context.pop_front();
    return context;
}

double Automaton::wordProbability(const std::string& tag, const std::string& word) const {
    const int word_id = m_word_ids.find(word);
    if (word_id < 0) return 0.0;
    const TagValue* entry = FindTag(m_words[word_id].given_tag, m_tag_ids.find(tag));
    return entry ? entry->value : 0.0;
}

double Automaton::tagShareOfCapitalised(const std::string& word, int tag) const {
    if (word.empty() || !IsCapital(word[0])) return 0.0;
    const TagInfo* info = tagInfo(tag);
    if (!info) return 0.0;
    return IsCapital(word.back()) ? info->uppercase_word : info->uppercase_letter;
}

double Automaton::unknownWordScore(const std::string& word, const std::string& suffix, int tag,
                                   const std::string& tag_name) const {
    const double capitals = tagShareOfCapitalised(word, tag);
    const double affix = m_wordSuffixTree.getSproutProbability(tag_name, suffix);
    return capitals * CAPITALS_WEIGHT + affix * AFFIX_WEIGHT;
}

double Automaton::probabilityOfUnknownWord(const std::string& uword, const std::string& tag) const {
    return unknownWordScore(uword, getWordSuffix(uword), m_tag_ids.find(tag), tag);
}

double Automaton::lexicalProbability(const std::string& word, const std::string& tag) const {
    ScoringCandidate candidate;
    prepareCandidate(word, tag, candidate);
    // Asked alone, the pair has no score to write its warning: it is written here, once.
    if (candidate.suffix_length) WriteSuffixWarning(candidate.short_word, candidate.suffix_length);
    return candidate.lexical;
}

double Automaton::contextualProbability(const std::deque<std::string>& history,
                                        const std::string& dest_state) const {
    return m_contextTree.getSproutProbability(dest_state, history);
}

Automaton::TagKey Automaton::tagKey(const std::string& tag) const {
    TagKey key;
    key.tag = m_tag_ids.find(tag);
    key.tree = treeTag(key.tag, tag);
    return key;
}

void Automaton::historyKeys(const std::deque<std::string>& history,
                            std::vector<TagKey>& keys) const {
    keys.clear();
    for (const std::string& tag : history) keys.push_back(tagKey(tag));
}

void Automaton::longRangeElements(const TagKey* history, size_t length,
                                  std::vector<int>& elements) const {
    elements.clear();
    if (m_minimum_long_range == 0 || length <= m_minimum_long_range) return;
    for (size_t i = m_minimum_long_range - 1; i < length; ++i) elements.push_back(history[i].tag);
}

void Automaton::prepareHistory(const TagKey* history, size_t length, ScoringHistory& out) const {
    out.tree_tags.resize(length);
    for (size_t i = 0; i < length; ++i) out.tree_tags[i] = history[i].tree;
    out.matched.clear();
    m_contextTree.matchHistory(out.tree_tags.data(), length, out.matched);
    longRangeElements(history, length, out.long_range);
}

void Automaton::prepareCandidate(const std::string& word, const std::string& tag,
                                 ScoringCandidate& out) const {
    out.word = m_word_ids.find(word);
    out.tag = m_tag_ids.find(tag);
    out.tree_tag = treeTag(out.tag, tag);
    out.known = out.word >= 0 && m_words[out.word].known;
    out.suffix_length = 0;
    if (out.known) {
        const TagValue* entry = FindTag(m_words[out.word].given_tag, out.tag);
        out.lexical = entry ? entry->value : 0.0;
    } else {
        // The warning of a word shorter than its ending belongs to every score of the pair, so
        // transitionScore writes it.
        out.suffix_length = wordSuffix(word, out.suffix);
        if (out.suffix_length) out.short_word = word;
        out.lexical = unknownWordScore(word, out.suffix, out.tag, tag);
    }
    const TagInfo* info = tagInfo(out.tag);
    out.tag_counted = info && info->counted;
    out.unigram = out.tag_counted
                      ? static_cast<double>(info->count) / static_cast<double>(m_input_tags_size)
                      : 0.0;
    if (!out.tag_counted) out.tag_name = tag;
}

double Automaton::longRangeShare(const std::vector<int>& elements, int tag) const {
    if (tag < 0 || static_cast<size_t>(tag) >= m_star_tree.size()) return 0.0;
    const std::vector<EarlierValue>& row = m_star_tree[tag];
    double best = 0.0;
    for (int earlier : elements) {
        auto found =
            std::lower_bound(row.begin(), row.end(), EarlierValue{earlier, 0.0}, earlierBefore);
        if (found != row.end() && found->earlier == earlier && found->value > best)
            best = found->value;
    }
    return best;
}

double Automaton::longRangeWordShare(const std::vector<int>& elements, int word, int tag) const {
    if (word < 0 || tag < 0) return 0.0;
    const std::vector<LongRange>& table = m_words[word].long_range;
    double best = 0.0;
    for (int earlier : elements) {
        auto found = std::lower_bound(table.begin(), table.end(), LongRange{tag, earlier, 0.0},
                                      longRangeBefore);
        if (found != table.end() && found->tag == tag && found->earlier == earlier &&
            found->value > best)
            best = found->value;
    }
    return best;
}

std::vector<int> Automaton::longRangeElements(const std::deque<std::string>& history) const {
    std::vector<TagKey> keys;
    historyKeys(history, keys);
    std::vector<int> elements;
    longRangeElements(keys.data(), keys.size(), elements);
    return elements;
}

double Automaton::longRangeProbability(const std::deque<std::string>& history,
                                       const std::string& tag) const {
    return longRangeShare(longRangeElements(history), m_tag_ids.find(tag));
}

double Automaton::longRangeWordProbability(const std::deque<std::string>& history,
                                           const std::string& word, const std::string& tag) const {
    return longRangeWordShare(longRangeElements(history), m_word_ids.find(word),
                              m_tag_ids.find(tag));
}

double Automaton::transitionScore(const ScoringHistory& history,
                                  const ScoringCandidate& candidate) const {
    if (candidate.suffix_length) WriteSuffixWarning(candidate.short_word, candidate.suffix_length);
    const double lexical = candidate.lexical;
    double context = candidate.tree_tag < 0
                         ? 0.0
                         : m_contextTree.sproutProbability(history.matched, candidate.tree_tag);
    if (context == 0) {
        if (!candidate.tag_counted) {
            vout.setOutputPriority(VerboseOutput::HIGH);
            vout << "Warning: Unknown Tag: " << candidate.tag_name << std::endl;
        } else {
            context = candidate.unigram;
        }
        if (context == 0 && candidate.known) {
            const double word_long_range =
                longRangeWordShare(history.long_range, candidate.word, candidate.tag);
            return word_long_range <= 0 ? lexical : lexical * word_long_range;
        }
    }
    if (lexical == 0) return context;
    if (candidate.known) return lexical * context * SCORE_FACTOR;
    const double long_range = longRangeShare(history.long_range, candidate.tag);
    if (long_range > 0) return lexical * context * long_range * SCORE_FACTOR;
    return lexical * context * SCORE_FACTOR;
}

double Automaton::contextTransitionProbability(std::deque<std::string> context,
                                               const std::string& word,
                                               const std::string& tag) const {
    std::vector<TagKey> keys;
    historyKeys(context, keys);
    ScoringHistory history;
    prepareHistory(keys.data(), keys.size(), history);
    ScoringCandidate candidate;
    prepareCandidate(word, tag, candidate);
    return transitionScore(history, candidate);
}

double Automaton::totalProbabilityOutOfState(const std::string& istate) const {
    const int id = m_word_ids.find(istate);
    double total = 0.0;
    if (id >= 0)
        for (const TagValue& state : m_words[id].states) total += state.value;
    return total;
}

int Automaton::numberOfTransitionsOutOfState(const std::string& istate) const {
    const int id = m_word_ids.find(istate);
    return id < 0 ? 0 : static_cast<int>(m_words[id].states.size());
}

std::set<std::string> Automaton::getKnownWords() const {
    std::set<std::string> known;
    for (int w : m_word_ids.idsByName())
        if (m_words[w].known) known.insert(known.end(), m_word_ids.name(w));
    return known;
}

std::set<std::string> Automaton::getAmbiguousWords() const {
    if (!m_ambiguity_in_word_table) return m_ambiguous_words;
    std::set<std::string> ambiguous;
    for (int w : m_word_ids.idsByName())
        if (m_words[w].states.size() > 1) ambiguous.insert(ambiguous.end(), m_word_ids.name(w));
    return ambiguous;
}

std::set<std::string> Automaton::getTagsForWord(const std::string& word) const {
    const int id = m_word_ids.find(word);
    if (id >= 0 && m_words[id].known) {
        std::set<std::string> tags;
        for (const TagValue& state : m_words[id].states) {
            const std::string& tag = m_tag_ids.name(state.tag);
            if (state.value == 0) {
                vout.setOutputPriority(VerboseOutput::LOW);
                vout << "In automaton: word: " << word << " to " << tag << " = " << state.value
                     << std::endl;
            }
            tags.insert(tags.end(), tag);
        }
        return tags;
    }
    std::set<std::string> tags = m_wordSuffixTree.getSproutsOfBranch(getWordSuffix(word));
    if (tags.empty()) {
        vout.setOutputPriority(VerboseOutput::LOW);
        vout << "No suffix for word: " << word << std::endl;
        return m_opened_tags;
    }
    return tags;
}

std::set<std::string> Automaton::getTagsForWord(const std::string& word,
                                                const std::string& tag_from_last_word) const {
    std::set<std::string> tags = getTagsForWord(word);
    for (const std::string& tag : m_contextTree.getSproutsOfNode(tag_from_last_word))
        tags.insert(tag);
    return tags;
}

// ---- the model file

namespace {

enum Key {
    KEY_WORD,
    KEY_INPUT_WORDS_SIZE,
    KEY_INPUT_SENTENCES_SIZE,
    KEY_TAG,
    KEY_TAGC,
    KEY_TAG_COUNTER,
    KEY_INPUT_TAGS_SIZE,
    KEY_AFFIX_TREE,
    KEY_TREE
};

// The key tokens of the model file, with the line that the reader writes when it meets one and
// the reader's state after an entry key.
struct KeyToken {
    const char* text;
    Key key;
    const char* message;
    int where_flag;
};

const KeyToken KEY_TOKENS[] = {
    {"WORD=", KEY_WORD, "\tReading words' probabilities...", 1},
    {"INPUT_WORDS_SIZE=", KEY_INPUT_WORDS_SIZE, "\tReading input words' size...", 0},
    {"INPUT_SENTENCES_SIZE=", KEY_INPUT_SENTENCES_SIZE, "\tReading input sentences' size...", 0},
    {"TAG=", KEY_TAG, "\tReading tags' probabilities...", 2},
    {"TAGC=", KEY_TAGC, "\tReading tags' counts...", 3},
    {"TAG_COUNTER=", KEY_TAG_COUNTER, "\tReading tags' counters...", 4},
    {"INPUT_TAGS_SIZE=", KEY_INPUT_TAGS_SIZE, "\tReading input tags' size...", 0},
    {"AFFIX_TREE=", KEY_AFFIX_TREE, "\tReading Affix Tree...", 0},
    {"TREE=", KEY_TREE, "\tReading Context Tree...", 0}};

const KeyToken* KeyOf(const std::string& token) {
    if (token.empty() || token.back() != '=') return nullptr;
    for (const KeyToken& key : KEY_TOKENS)
        if (token == key.text) return &key;
    return nullptr;
}

// The key tokens' stems: a name that the reader compares with the keys is escaped when it is a
// stem with "=" (a key itself) or a stem followed by "%", any number of "25" and "3D" (what such
// an escape, or an escaped "%" of one, looks like). Only names of exactly these forms are written
// or read differently from the plain format.
size_t KeyEscapeStem(const std::string& name) {
    for (const KeyToken& key : KEY_TOKENS) {
        size_t stem = std::strlen(key.text) - 1;
        if (name.size() <= stem || name.compare(0, stem, key.text, stem) != 0) continue;
        if (name.size() == stem + 1 && name[stem] == '=') return stem;
        if (name[stem] != '%') continue;
        size_t i = stem + 1;
        while (name.compare(i, 2, "25") == 0) i += 2;
        if (name.size() == i + 2 && name.compare(i, 2, "3D") == 0) return stem;
    }
    return std::string::npos;
}

// Writes a word of the "WORD=" rows or a tag of the "TAG="/"TAGC=" rows, so that it can never be
// taken for a key: a key's "=" becomes "%3D", and the "%" of a name that looks like such an
// escape becomes "%25".
void AppendKeySafe(std::string& out, const std::string& name) {
    size_t stem = KeyEscapeStem(name);
    if (stem == std::string::npos) {
        out += name;
    } else if (name[stem] == '=') {
        out.append(name, 0, stem);
        out += "%3D";
    } else {
        out.append(name, 0, stem + 1);
        out += "25";
        out.append(name, stem + 1, std::string::npos);
    }
}

// Reads back what AppendKeySafe wrote.
std::string KeySafeName(const std::string& token) {
    size_t stem = KeyEscapeStem(token);
    if (stem == std::string::npos || token[stem] != '%') return token;
    if (token.compare(stem + 1, 2, "3D") == 0) return token.substr(0, stem) + "=";
    return token.substr(0, stem + 1) + token.substr(stem + 3);
}

// The bytes that break a tag of the "TAG_COUNTER=" rows, split at ":".
const char TAG_COUNTER_RESERVED[] = ":";

// One entry line of the "WORD=" or "TAG="/"TAGC=" rows: the name that opens it, its value (a
// count when `count`) and the second name.
void AppendEntry(std::string& out, const std::string& first, double value, bool count,
                 const std::string& second) {
    AppendKeySafe(out, first);
    out += ' ';
    if (count)
        AppendInt(out, static_cast<long long>(value));
    else
        AppendDouble(out, value, 15);
    out += ' ';
    out += second;
    out += '\n';
}

struct WordValue {
    int word;
    double value;
};

}  // namespace

// Rows 1 to 12 of the model file. Fails, naming the problem, for an entry whose empty word or tag
// would leave a line that reads back as another entry.
bool Automaton::modelText(bool counts, const std::string& file_name, std::string& text,
                          bool& has_entries) const {
    const std::vector<int> words = m_word_ids.idsByName();
    const std::vector<int> tags = m_tag_ids.idsByName();
    std::vector<std::vector<WordValue> > tag_words(tags.size());
    for (int w : words) {
        if (counts) {
            for (const TagCount& count : m_words[w].counts)
                if (count.count != 0)
                    tag_words[count.tag].push_back(WordValue{w, static_cast<double>(count.count)});
        } else {
            for (const TagValue& given : m_words[w].given_tag)
                if (given.value != 0) tag_words[given.tag].push_back(WordValue{w, given.value});
        }
    }
    auto refuse = [&](const char* what) {
        std::cerr << "Error: could not write file '" << file_name << "': the model holds an empty "
                  << what << ", which a model file cannot store" << std::endl;
        return false;
    };
    for (int w : words) {
        for (const TagValue& state : m_words[w].states) {
            if (state.value == 0) continue;
            if (m_word_ids.name(w).empty()) return refuse("word");
            if (m_tag_ids.name(state.tag).empty()) return refuse("tag");
        }
    }
    for (size_t tag = 0; tag < tag_words.size(); ++tag) {
        if (tag_words[tag].empty()) continue;
        if (m_tag_ids.name(static_cast<int>(tag)).empty()) return refuse("tag");
        for (const WordValue& word : tag_words[tag])
            if (m_word_ids.name(word.word).empty()) return refuse("word");
    }

    has_entries = false;
    text += "WORD=\n";
    for (int w : words) {
        if (!m_words[w].known) continue;
        for (const TagValue& state : m_words[w].states) {
            if (state.value == 0) continue;
            AppendEntry(text, m_word_ids.name(w), state.value, false, m_tag_ids.name(state.tag));
            has_entries = true;
        }
    }
    text += "INPUT_WORDS_SIZE=\n";
    AppendInt(text, m_input_words_size);
    text += "\nINPUT_SENTENCES_SIZE=\n";
    AppendInt(text, m_input_sentences_size);
    text += counts ? "\nTAGC=\n" : "\nTAG=\n";
    for (int tag : tags) {
        for (const WordValue& word : tag_words[tag]) {
            AppendEntry(text, m_tag_ids.name(tag), word.value, counts, m_word_ids.name(word.word));
            has_entries = true;
        }
    }
    text += "TAG_COUNTER=\n";
    for (const auto& entry : m_tag_counter) {
        AppendEscaped(text, entry.first, TAG_COUNTER_RESERVED);
        text += ':';
        AppendInt(text, entry.second);
        text += '\n';
    }
    text += "INPUT_TAGS_SIZE=\n";
    AppendInt(text, m_input_tags_size);
    text += '\n';
    return true;
}

bool Automaton::writeToFile(const std::string& file_name, bool counts) const {
    std::string text;
    bool has_entries = false;
    if (!modelText(counts, file_name, text, has_entries)) return false;
    ReplacingFile file(file_name);
    if (!OpenForWriting(file)) return false;
    std::ostream& outfile = file.stream();
    outfile.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The tree sections inherit the precision of the entry values.
    if (has_entries) outfile.precision(15);
    bool result = true;
    if (!m_wordSuffixTree.writeToFile(outfile)) {
        std::cerr << "Error: could not write Suffix Tree to file '" << file_name
                  << "': " << file.failure() << std::endl;
        result = false;
    }
    const bool tree_written = m_contextTree.writeToFile(outfile);
    // A failure while the last section is written, or while the file is put in place, would
    // otherwise pass unnoticed: it is the context tree that did not reach the file whole. A
    // model not written whole never replaces the earlier file.
    if (!tree_written || (result && !file.commit())) {
        std::cerr << "Error: could not write Context Tree to file '" << file_name
                  << "': " << file.failure() << std::endl;
        result = false;
    }
    return result;
}

// One reading of a model file into the model: a small state machine over where_flag, 1 for the
// "WORD=" rows (also before any key), 2 for the "TAG=" rows, 3 for the "TAGC=" rows and 4 for
// the "TAG_COUNTER=" rows; the size keys and the tree keys leave it as it is. Numbers are read
// off the stream as ">>" reads them: what follows a number in its token is what is read next.
// A file is taken only whole: every section of its form, both trees with their roots, at least
// one tag, and every row with all its fields. It must also mean a model: no count or probability
// is negative, no size either, a trained model's probabilities are at most 1, no sprout of a
// counted model's trees exceeds its node's count, and every tag that a row or a tree names is
// one of the tags that its "TAG_COUNTER=" rows count.
struct Automaton::file_reader {
    // How a step leaves the reading.
    enum Outcome { GO_ON, END_OF_FILE, MALFORMED, OTHER_FORM };

    Automaton& model;
    std::istream& infile;
    const Form expected;
    TokenReader tokens;
    bool trees_read = true;               // false once a tree section has failed
    unsigned keys_read = 0;               // a bit for each Key met
    bool roots_read[2] = {false, false};  // the affix tree's and the context tree's
    bool any_tag = false;
    // By the model's tag id: a "TAG_COUNTER=" row of this file names the tag, or another row
    // does; and the names of the rows' tags that have no id, since their rows store nothing.
    std::vector<char> counted_tags, named_tags;
    std::vector<std::string> named_without_id;
    double largest_value = 0;  // of the "WORD=" and "TAG=" rows
    int where_flag = 1;
    std::string token;        // the token that opens the next step
    bool token_read = false;  // `token` already holds what a size left of its token
    std::string_view piece;
    std::string second;
    std::vector<std::string_view> fields;

    file_reader(Automaton& target, std::istream& in, Form form)
        : model(target), infile(in), expected(form), tokens(*in.rdbuf()) {}

    static unsigned bit(Key key) { return 1u << key; }

    bool holds(Key key) const { return (keys_read & bit(key)) != 0; }

    Outcome run() {
        while (token_read || tokens.next(piece)) {
            if (!token_read) token.assign(piece);
            token_read = false;
            const KeyToken* key = KeyOf(token);
            const Outcome outcome = key               ? readKey(*key)
                                    : where_flag == 4 ? readTagCount()
                                                      : readEntry();
            if (outcome != GO_ON) return outcome;
        }
        return whole() || !trees_read ? END_OF_FILE : MALFORMED;
    }

    // Whether the file held all that a model of its form holds. A tree that failed is reported
    // as such instead.
    bool whole() const {
        for (Key key : {KEY_WORD, KEY_INPUT_WORDS_SIZE, KEY_INPUT_SENTENCES_SIZE, KEY_TAG_COUNTER,
                        KEY_INPUT_TAGS_SIZE})
            if (!holds(key)) return false;
        return (holds(KEY_TAG) || holds(KEY_TAGC)) && roots_read[0] && roots_read[1] && any_tag;
    }

    // The end of the file in the middle of a row: a file cut short, unless a tree section
    // failed before it, whose failure is then what the reading ends with.
    Outcome cutShort() const { return trees_read ? MALFORMED : END_OF_FILE; }

    Outcome readKey(const KeyToken& key) {
        keys_read |= bit(key.key);
        const Key other_form = expected == TRAINED_FORM ? KEY_TAGC : KEY_TAG;
        if (expected != ANY_FORM && key.key == other_form) return OTHER_FORM;
        vout << key.message << std::endl;
        if (key.where_flag) where_flag = key.where_flag;
        if (key.key == KEY_AFFIX_TREE || key.key == KEY_TREE) {
            // The tree sections read the stream themselves, from right behind their key; after
            // a failed one, no other is read.
            if (!trees_read) return GO_ON;
            tokens.release();
            const bool affix = key.key == KEY_AFFIX_TREE;
            bool& root_read = roots_read[affix ? 0 : 1];
            trees_read = affix ? model.m_wordSuffixTree.readFromFile(infile, &root_read)
                               : model.m_contextTree.readFromFile(infile, &root_read);
            return GO_ON;
        }
        int* size = key.key == KEY_INPUT_WORDS_SIZE       ? &model.m_input_words_size
                    : key.key == KEY_INPUT_SENTENCES_SIZE ? &model.m_input_sentences_size
                    : key.key == KEY_INPUT_TAGS_SIZE      ? &model.m_input_tags_size
                                                          : nullptr;
        if (!size) return GO_ON;
        // A size key: its number follows.
        if (!tokens.next(piece)) return cutShort();
        const size_t length = ReadIntPrefix(piece, *size);
        if (length == 0 || *size < 0) return MALFORMED;
        if (length < piece.size()) {
            token.assign(piece.substr(length));
            token_read = true;
        }
        return GO_ON;
    }

    // A row of "TAG_COUNTER=": the tag, ":" and its count, in one token.
    Outcome readTagCount() {
        SplitPieces(token, ":", fields);
        int count = 0;
        if (fields.size() != 2 || !ReadCount(fields[1], count)) return MALFORMED;
        const std::string tag = Unescaped(fields[0], TAG_COUNTER_RESERVED);
        mark(counted_tags, model.internTag(tag));
        model.m_tag_counter[tag] = count;
        any_tag = true;
        return GO_ON;
    }

    static void mark(std::vector<char>& tags, int tag) {
        if (static_cast<size_t>(tag) >= tags.size()) tags.resize(static_cast<size_t>(tag) + 1, 0);
        tags[tag] = 1;
    }

    bool isCounted(const std::string& tag) const {
        const int id = model.m_tag_ids.find(tag);
        return id >= 0 && static_cast<size_t>(id) < counted_tags.size() && counted_tags[id];
    }

    // Whether what the file holds means a model, once it is all read: every tag that it names
    // is counted (but the empty tag, which the trees' lines can hold and no row can), no sprout
    // of a counted tree exceeds its node's count (every count of a sprout is one of its node's
    // too, so that normalising gives probabilities), and no probability of a trained model
    // exceeds 1.
    bool meansAModel() const {
        for (size_t tag = 0; tag < named_tags.size(); ++tag)
            if (named_tags[tag] && (tag >= counted_tags.size() || !counted_tags[tag])) return false;
        for (const std::string& tag : named_without_id)
            if (!isCounted(tag)) return false;
        for (const std::vector<std::string>& tree_tags :
             {model.m_wordSuffixTree.namedTags(), model.m_contextTree.namedTags()})
            for (const std::string& tag : tree_tags)
                if (!tag.empty() && !isCounted(tag)) return false;
        if (holds(KEY_TAGC) && !(model.m_wordSuffixTree.sproutsWithinCounts() &&
                                 model.m_contextTree.sproutsWithinCounts()))
            return false;
        if (!holds(KEY_TAG)) return true;
        return largest_value <= 1 && model.m_wordSuffixTree.largestSproutValue() <= 1 &&
               model.m_contextTree.largestSproutValue() <= 1;
    }

    // An entry: the name that opened it, a number, and a second name. A count of "TAGC=" is
    // never negative, nor a value of the other rows.
    Outcome readEntry() {
        if (!tokens.next(piece)) return cutShort();
        double value = 0.0;
        int count = 0;
        const size_t length =
            where_flag == 3 ? ReadIntPrefix(piece, count) : ReadDoublePrefix(piece, value);
        if (length == 0 || count < 0 || value < 0) return MALFORMED;
        largest_value = std::max(largest_value, value);
        if (length < piece.size())
            second.assign(piece.substr(length));
        else if (tokens.next(piece))
            second.assign(piece);
        else
            return cutShort();
        const std::string first = KeySafeName(token);
        const std::string& tag_name = where_flag == 1 ? second : first;
        const bool stored = where_flag == 1
                                ? value != 0
                                : !first.empty() && (where_flag == 2 ? value != 0 : count != 0);
        // A row that stores nothing gives its tag no id; the check at the end looks it up.
        if (!stored) {
            named_without_id.push_back(tag_name);
            return GO_ON;
        }
        if (where_flag == 1) {
            mark(named_tags, model.insertTransitionInWordState(first, value, second));
            return GO_ON;
        }
        const int tag = model.internTag(first);
        mark(named_tags, tag);
        WordTables& tables = model.m_words[model.internWord(second)];
        if (where_flag == 2)
            model.tagEntry(tables.given_tag, tag).value = value;
        else
            model.tagEntry(tables.counts, tag).count = count;
        return GO_ON;
    }
};

bool Automaton::readFromFile(const std::string& file_name, Form expected) {
    FileReadBuffer buffer;
    if (!OpenForReading(buffer, file_name)) return false;
    // No lock: a run that rewrites the file in place meanwhile is found at the end instead, and
    // the reading, which would mix two texts, refused.
    buffer.watchForChanges();
    std::istream infile(&buffer);
    vout.setOutputPriority(VerboseOutput::LOW);
    vout << "\tReading file '" << file_name << "'" << std::endl;
    file_reader reader(*this, infile, expected);
    const file_reader::Outcome end = reader.run();
    refreshTagInfo();
    if (buffer.failed()) {
        ReportUnreadable(file_name);
        return false;
    }
    if (buffer.changed()) {
        std::cerr << "Error: '" << file_name << "': the file changed while it was read"
                  << std::endl;
        return false;
    }
    if (end == file_reader::OTHER_FORM) {
        const bool trained = expected == TRAINED_FORM;
        std::cerr << "Error: '" << file_name << "' holds a " << (trained ? "counted" : "trained")
                  << " model, not a " << (trained ? "trained" : "counted") << " one" << std::endl;
        return false;
    }
    if (end == file_reader::MALFORMED) {
        std::cerr << "Error: '" << file_name << "': invalid file format" << std::endl;
        return false;
    }
    m_average_sentence_size =
        static_cast<double>(m_input_words_size) / static_cast<double>(m_input_sentences_size);
    if (!reader.trees_read) {
        std::cerr << "Error: loading probabilities from file " << file_name
                  << ": invalid file format" << std::endl;
        return false;
    }
    if (!reader.meansAModel()) {
        std::cerr << "Error: '" << file_name << "': invalid file format" << std::endl;
        return false;
    }
    // A trained model is never normalised again, which is where the others find their
    // ambiguous words.
    if (reader.holds(KEY_TAG)) m_ambiguity_in_word_table = true;
    return true;
}

int Automaton::insertTransitionInWordState(const std::string& x_state, double x_prob,
                                           const std::string& x_nextstate) {
    WordTables& tables = m_words[internWord(x_state)];
    tables.known = true;
    const int tag = internTag(x_nextstate);
    tagEntry(tables.states, tag).value = x_prob;
    return tag;
}

bool Automaton::readClosedTagsFromFile(const std::string& file_name) {
    FileReadBuffer file;
    if (!OpenForReading(file, file_name)) return false;
    std::set<std::string> closed;
    {
        TokenReader tokens(file);
        std::string_view token;
        while (tokens.next(token))
            if (token[0] != '#') closed.emplace(token);
    }
    if (file.failed()) {
        ReportUnreadable(file_name);
        return false;
    }
    ChangeConflictingTags(closed);
    m_closed_tags = closed;
    return true;
}

// ---- debug dumps

std::string Automaton::print() const {
    for (int w : m_word_ids.idsByName()) {
        if (!m_words[w].known) continue;
        for (const TagValue& state : m_words[w].states)
            std::cout << m_word_ids.name(w) << ": " << state.value << " -> "
                      << m_tag_ids.name(state.tag) << std::endl;
    }
    return "Class Automaton";
}

void Automaton::printState(const std::string& istate) const {
    const int id = m_word_ids.find(istate);
    if (id < 0 || !m_words[id].known) {
        std::cout << istate << ": unknown state" << std::endl;
        return;
    }
    std::cout << istate << ":" << std::endl;
    for (const TagValue& state : m_words[id].states)
        std::cout << m_tag_ids.name(state.tag) << " <- " << state.value << std::endl;
}
