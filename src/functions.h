// The utility module: tokenizing and sentence cutting, the renaming of the punctuation tags that
// clash with file formats, tagged and untagged text files, and the accuracy report.
#ifndef FUNCTIONS_H
#define FUNCTIONS_H

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CompactText.h"

typedef std::vector<std::vector<std::string> > SentenceList;

// Pieces of `source` between occurrences of the whole `delimiter`; an empty delimiter gives the
// source as one piece.
std::vector<std::string> StringTokenize(const std::string& source, const std::string& delimiter);
// The same pieces as views into `source`, into a vector that the caller reuses, so that the
// readers of long files split each token without allocating.
void SplitPieces(std::string_view source, std::string_view delimiter,
                 std::vector<std::string_view>& pieces);

// The sources are taken by value: a caller that hands its sequence over with std::move has its
// strings moved into the pieces instead of copied.
SentenceList VectorStringTokenize(std::vector<std::string> source,
                                  const std::set<std::string>& delimiters);
SentenceList VectorStringTokenize(std::vector<std::string> source, const std::string& delimiter);
SentenceList ImitateVectorStringTokenize(std::vector<std::string> source,
                                         const SentenceList& model);

// The tags that clash with file formats and their internal names, in the order in which they
// are renamed.
constexpr const char* TAG_RENAMINGS[][2] = {{",", "COMMA"}, {".", "FPUNC"}, {"(", "PARENTHESES"}};

// Renames every element equal to a renaming's `from` name to its `to` name, one pass over the
// container for each renaming.
template <class Container>
void RenameTags(Container& tags, int from, int to) {
    for (const auto& renaming : TAG_RENAMINGS)
        for (auto& tag : tags)
            if (tag == renaming[from]) tag = renaming[to];
}

template <class Container>
void ChangeConflictingTags(Container& tags) {
    RenameTags(tags, 0, 1);
}

template <>
void ChangeConflictingTags(std::set<std::string>& tags);

template <class Container>
void UpdateTags(Container& tags) {
    RenameTags(tags, 1, 0);
}

// UpdateTags for one tag: the renamings never feed each other.
inline void UpdateTag(std::string& tag) {
    for (const auto& renaming : TAG_RENAMINGS)
        if (tag == renaming[1]) tag = renaming[0];
}

template <class T>
std::string ToString(const T& datum) {
    std::ostringstream out;
    out << datum;
    return out.str();
}

bool isPunctuation(char c);

bool ReadTaggedTextFromFile(const std::string& file_name, const std::string& delimiter,
                            std::vector<std::string>& words, std::vector<std::string>& tags);
bool ReadUntaggedTextFromFile(const std::string& file_name, std::vector<std::string>& words);
bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const std::vector<std::string>& words,
                           const std::vector<std::string>& tags);
bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const SentenceList& words, const SentenceList& tags);
bool WriteTextToFile(const std::string& file_name, const std::string& headline,
                     const std::vector<std::string>& text, const std::string& vector_separator);

double CalculateAccuracy(const std::vector<std::string>& model_tags,
                         const std::vector<std::string>& test_tags,
                         const std::vector<std::string>& words,
                         const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols);

// The text files, the sentence cutting and the accuracy report over compact texts: the same
// files, messages and results as the forms over sequences of strings, for the driver, which
// holds whole corpora and texts this way.
bool ReadTaggedTextFromFile(const std::string& file_name, const std::string& delimiter,
                            CompactText& words, CompactText& tags);
bool ReadUntaggedTextFromFile(const std::string& file_name, CompactText& words);
// Cuts the corpus into sentences, each closed by a word that is one of `closers`, as
// VectorStringTokenize and ImitateVectorStringTokenize cut words and tags; the tokens after the
// last closer are dropped.
void CutIntoSentences(TaggedCorpus& corpus, const std::set<std::string>& closers);
bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const CompactText& words, const CompactText& tags);
// The sentence writer: one line a sentence.
bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const TaggedCorpus& corpus);
void ChangeConflictingTags(CompactText& tags);
void UpdateTags(CompactText& tags);
// With `errors_written`, whether "errors.info" could be written whole.
double CalculateAccuracy(const CompactText& model_tags, const CompactText& test_tags,
                         const CompactText& words, const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols,
                         bool* errors_written = nullptr);

// Whether a random selection that keeps `share` of the sentences takes the one whose draw (in
// [0, 1]) is `draw`: below a share, so that a share of 0 takes none, and every one at a share of
// 1, the draw of exactly 1 included.
bool TakesSentence(double share, double draw);

#endif
