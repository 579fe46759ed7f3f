// The utility module: tokenizing and sentence cutting, the tag renaming, the text files and the
// accuracy report.
#include "functions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "FileReadBuffer.h"
#include "ReplacingFile.h"
#include "StringIds.h"
#include "TokenReader.h"
#include "numbers.h"
#include "ostrel.h"

namespace {

// Reserves room for `more` elements behind the present ones, marked for huge pages: filling a
// corpus-sized vector page by page costs more in page faults than reading the corpus does.
template <class T>
void ReserveForReading(std::vector<T>& v, size_t more) {
    v.reserve(v.size() + more);
    AdviseHugePages(reinterpret_cast<uintptr_t>(v.data() + v.size()),
                    reinterpret_cast<uintptr_t>(v.data() + v.capacity()));
}

// Counts the tokens of the file and returns to its start, so that the caller can reserve room
// once; 0 and nothing read where the file cannot seek back (a pipe).
size_t CountTokensAndRewind(FileReadBuffer& file) {
    if (!file.rewind()) return 0;
    size_t count = 0;
    {
        TokenReader tokens(file);
        std::string_view token;
        while (tokens.next(token)) ++count;
    }
    return file.rewind() ? count : 0;
}

// Calls reserve(n) with the number of tokens of the file (0 where it cannot be counted ahead),
// then take(token) with each token. False, after the message, when the file cannot be read.
template <class Reserve, class Take>
bool ReadTokensOfFile(const std::string& file_name, Reserve reserve, Take take) {
    FileReadBuffer file;
    if (!OpenForReading(file, file_name)) return false;
    reserve(CountTokensAndRewind(file));
    {
        TokenReader tokens(file);
        std::string_view token;
        while (tokens.next(token)) take(token);
    }
    if (!file.failed()) return true;
    ReportUnreadable(file_name);
    return false;
}

// Warnings are built whole and written in one go: standard error is unbuffered, and a corpus may
// hold thousands of malformed tokens.
void WarnMissingPiece(const std::string& file_name, std::string_view token) {
    std::string text = "Warning: reading file '" + file_name + "': in line '";
    text += token;
    text += "': missing a word or tag. Proceeding.\n";
    std::cerr << text << std::flush;
}

void WarnEmptyWord(const std::string& file_name, size_t number, std::string_view token) {
    std::string text = "Warning: reading file '" + file_name + "': in line[";
    AppendInt(text, static_cast<long long>(number));
    text += "] '";
    text += token;
    text += "'\n         Word has length zero. Proceeding.\n         (The line is: '";
    text += token;
    text += "')\n";
    std::cerr << text << std::flush;
}

// The internal name of a tag that clashes with the file formats, the tag itself otherwise: the
// one-tag form of ChangeConflictingTags, since the three renamings never feed each other.
std::string_view RenamedTag(std::string_view tag) {
    if (tag.size() == 1)
        for (const auto& renaming : TAG_RENAMINGS)
            if (tag[0] == renaming[0][0]) return renaming[1];
    return tag;
}

void RenameConflictingTag(std::string& tag) {
    const std::string_view renamed = RenamedTag(tag);
    if (renamed.data() != tag.data()) tag.assign(renamed);
}

// Output gathered in a large buffer and written in few calls.
class TextFileWriter {
  public:
    explicit TextFileWriter(const std::string& file_name) : m_file(file_name) {}
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    const ReplacingFile& file() const { return m_file; }
    std::string& buffer() { return m_buffer; }

    // Keeps the buffer bounded on large texts.
    void spill() {
        if (m_buffer.size() >= (1u << 20)) write();
    }

    // Writes what is left and puts the file in place; false, after a message, when any write
    // failed. A writer that goes without finishing leaves the earlier file as it was.
    bool finish() {
        if (!m_file.opened()) return false;
        write();
        if (m_file.commit()) return true;
        std::cerr << "Error: could not write to file '" << m_file.name()
                  << "': " << m_file.failure() << std::endl;
        return false;
    }

  private:
    void write() {
        m_file.stream().write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        m_buffer.clear();
    }

    ReplacingFile m_file;
    std::string m_buffer;
};

void ReportUnequalLengths() {
    std::cerr << "Error: writing tagged text: number of words not equal number of tags. Aborting."
              << std::endl;
}

// The checks before a tagged text is written, in this order, so that a file that cannot be
// written is reported first; a text refused here leaves the earlier file as it was.
bool StartTaggedText(const TextFileWriter& out, size_t words, size_t tags) {
    if (!OpenForWriting(out.file())) return false;
    if (words == tags) return true;
    ReportUnequalLengths();
    return false;
}

void AppendToken(std::string& out, const std::string& word, const std::string& delim,
                 const std::string& tag) {
    out += word;
    out += delim;
    out += tag;
    out += ' ';
}

template <class ClosesPiece>
SentenceList CutAtClosers(std::vector<std::string>& source, ClosesPiece closes) {
    SentenceList result;
    size_t start = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        if (!closes(source[i])) continue;
        // One allocation a sentence, the words moved in rather than copied or grown into place.
        result.emplace_back(std::make_move_iterator(source.begin() + start),
                            std::make_move_iterator(source.begin() + i + 1));
        start = i + 1;
    }
    return result;
}

std::string FormatG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// 100 times the quotient, or the undefined text when there is no denominator, so that no
// platform-dependent "inf" or "-nan" reaches users' scripts.
std::string Percentage(double numerator, double denominator) {
    if (denominator == 0) return UNDEFINED_QUOTIENT_TEXT;
    return FormatG(100 * (numerator / denominator));
}

// One statistics line: how many, their share of all words, and how many of them are right.
void PrintShareLine(const char* label, const std::string& count_text, double count, double total,
                    int correct, int wrong) {
    std::cout << label << ": " << count_text << " (" << Percentage(count, total)
              << "%) Correct tagged: " << correct << " Wrong tagged: " << wrong
              << " Accuracy: " << Percentage(correct, count) << "%\n";
}

// The ambiguous words tagged wrongly most often: at most ten entries, smallest count first and
// equal counts in the order they came, starting from a seed entry of count 0 that the first
// ten words push out.
void PrintMostWrongWords(const std::map<std::string, double>& wrong_counts) {
    std::vector<std::pair<double, std::string> > most_wrong{{0.0, std::string()}};
    for (const auto& entry : wrong_counts) {
        if (!(entry.second > most_wrong.front().first)) continue;
        if (most_wrong.size() > 9) most_wrong.erase(most_wrong.begin());
        auto behind_equals = std::upper_bound(
            most_wrong.begin(), most_wrong.end(), entry.second,
            [](double count, const std::pair<double, std::string>& e) { return count < e.first; });
        most_wrong.insert(behind_equals, {entry.second, entry.first});
    }
    for (auto it = most_wrong.rbegin(); it != most_wrong.rend(); ++it)
        std::cout << "\t\t" << it->second.c_str() << ": " << it->first << '\n';
}

}  // namespace

void SplitPieces(std::string_view source, std::string_view delimiter,
                 std::vector<std::string_view>& pieces) {
    pieces.clear();
    // An empty delimiter would never advance.
    if (delimiter.empty()) {
        if (!source.empty()) pieces.push_back(source);
        return;
    }
    const bool single = delimiter.size() == 1;
    size_t i = 0;
    while (i < source.size()) {
        size_t j = single ? source.find(delimiter[0], i) : source.find(delimiter, i);
        if (j == std::string_view::npos) j = source.size();
        pieces.push_back(source.substr(i, j - i));
        i = j + delimiter.size();
    }
}

std::vector<std::string> StringTokenize(const std::string& source, const std::string& delimiter) {
    std::vector<std::string_view> views;
    SplitPieces(source, delimiter, views);
    return std::vector<std::string>(views.begin(), views.end());
}

SentenceList VectorStringTokenize(std::vector<std::string> source,
                                  const std::set<std::string>& delimiters) {
    return CutAtClosers(source,
                        [&delimiters](const std::string& e) { return delimiters.count(e) > 0; });
}

SentenceList VectorStringTokenize(std::vector<std::string> source, const std::string& delimiter) {
    return CutAtClosers(source, [&delimiter](const std::string& e) { return e == delimiter; });
}

SentenceList ImitateVectorStringTokenize(std::vector<std::string> source,
                                         const SentenceList& model) {
    SentenceList result;
    result.reserve(model.size());
    size_t used = 0;
    for (const auto& piece : model) {
        size_t n = piece.size();
        if (used + n > source.size()) {
            std::cerr << "Warning: in function ImitateVectorStringTokenize:" << std::endl;
            std::cerr << "\t Operation incomplete: the source is shorter than the model"
                      << std::endl;
            return result;
        }
        result.emplace_back(std::make_move_iterator(source.begin() + used),
                            std::make_move_iterator(source.begin() + used + n));
        used += n;
    }
    return result;
}

template <>
void ChangeConflictingTags(std::set<std::string>& tags) {
    for (const auto& renaming : TAG_RENAMINGS) {
        tags.erase(renaming[0]);
        tags.insert(renaming[1]);
    }
}

bool isPunctuation(char c) {
    return c == '.' || c == ',' || c == ':' || c == ';' || c == '(' || c == ')';
}

namespace {

// Every accepted token of a tagged text file, its word and its tag (under its internal name)
// handed to add(word, tag); reserve(n) is called first with the number of tokens. False, after
// the message, when the file cannot be read.
template <class Reserve, class Add>
bool ReadTaggedTokens(const std::string& file_name, const std::string& delimiter, Reserve reserve,
                      Add add) {
    const bool underscore = delimiter == "_";
    size_t number = 0;
    std::vector<std::string_view> pieces;
    std::string joined;
    auto take = [&](std::string_view token) {
        ++number;
        SplitPieces(token, delimiter, pieces);
        const size_t count = pieces.size();
        std::string_view word;
        std::string_view tag = count > 1 ? pieces[1] : std::string_view();
        if (count == 2) {
            word = pieces[0];
        } else if (count == 3 && underscore) {
            // "New_York_NNP" is the word NewYork; "__SYM" is the underscore itself.
            if (pieces[0].empty()) {
                word = "_";
            } else {
                joined.assign(pieces[0]);
                joined += pieces[1];
                word = joined;
            }
            if (!pieces[2].empty()) tag = pieces[2];
        } else {
            WarnMissingPiece(file_name, token);
            return;
        }
        if (word.empty()) {
            WarnEmptyWord(file_name, number, token);
            return;
        }
        // No model file can hold an empty tag: one such token would make a whole training
        // unsavable.
        if (tag.empty()) {
            WarnMissingPiece(file_name, token);
            return;
        }
        add(word, RenamedTag(tag));
    };
    return ReadTokensOfFile(file_name, reserve, take);
}

}  // namespace

bool ReadTaggedTextFromFile(const std::string& file_name, const std::string& delimiter,
                            std::vector<std::string>& words, std::vector<std::string>& tags) {
    const size_t words_before = words.size();
    const size_t tags_before = tags.size();
    auto reserve = [&](size_t expected) {
        ReserveForReading(words, expected);
        ReserveForReading(tags, expected);
    };
    auto add = [&](std::string_view word, std::string_view tag) {
        words.emplace_back(word);
        tags.emplace_back(tag);
    };
    if (!ReadTaggedTokens(file_name, delimiter, reserve, add)) {
        words.resize(words_before);
        tags.resize(tags_before);
        return false;
    }
    // Tags read before this call are renamed too.
    for (size_t i = 0; i < tags_before; ++i) RenameConflictingTag(tags[i]);
    return true;
}

bool ReadTaggedTextFromFile(const std::string& file_name, const std::string& delimiter,
                            CompactText& words, CompactText& tags) {
    const size_t words_before = words.size();
    const size_t tags_before = tags.size();
    auto reserve = [&](size_t expected) {
        words.reserve(words_before + expected);
        tags.reserve(tags_before + expected);
    };
    auto add = [&](std::string_view word, std::string_view tag) {
        words.push_back(word);
        tags.push_back(tag);
    };
    if (!ReadTaggedTokens(file_name, delimiter, reserve, add)) {
        words.truncate(words_before);
        tags.truncate(tags_before);
        return false;
    }
    // Tags read before this call are renamed too; those read now already are.
    if (tags_before > 0) ChangeConflictingTags(tags);
    return true;
}

bool ReadUntaggedTextFromFile(const std::string& file_name, std::vector<std::string>& words) {
    const size_t words_before = words.size();
    if (ReadTokensOfFile(
            file_name, [&](size_t expected) { ReserveForReading(words, expected); },
            [&](std::string_view token) { words.emplace_back(token); }))
        return true;
    words.resize(words_before);
    return false;
}

bool ReadUntaggedTextFromFile(const std::string& file_name, CompactText& words) {
    const size_t words_before = words.size();
    if (ReadTokensOfFile(
            file_name, [&](size_t expected) { words.reserve(words_before + expected); },
            [&](std::string_view token) { words.push_back(token); }))
        return true;
    words.truncate(words_before);
    return false;
}

void ChangeConflictingTags(CompactText& tags) {
    tags.renameAll([](std::string& tag) { RenameConflictingTag(tag); });
}

void UpdateTags(CompactText& tags) {
    tags.renameAll(UpdateTag);
}

void CutIntoSentences(TaggedCorpus& corpus, const std::set<std::string>& closers) {
    const StringIds& names = corpus.words.names();
    std::vector<char> closes(static_cast<size_t>(names.size()));
    for (int id = 0; id < names.size(); ++id) closes[id] = closers.count(names.name(id)) > 0;
    corpus.sentence_ends.clear();
    for (size_t i = 0; i < corpus.words.size(); ++i)
        if (closes[corpus.words.id(i)]) corpus.sentence_ends.push_back(i + 1);
    const size_t used = corpus.sentence_ends.empty() ? 0 : corpus.sentence_ends.back();
    corpus.words.truncate(used);
    corpus.tags.truncate(std::min(used, corpus.tags.size()));
}

namespace {

template <class Text>
bool WriteFlatTaggedText(const std::string& file_name, const std::string& delim, const Text& words,
                         const Text& tags) {
    TextFileWriter out(file_name);
    if (!StartTaggedText(out, words.size(), tags.size())) return false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& tag = tags[i];
        AppendToken(out.buffer(), words[i], delim, tag);
        if (tag == ".") out.buffer() += '\n';
        out.spill();
    }
    return out.finish();
}

}  // namespace

bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const std::vector<std::string>& words,
                           const std::vector<std::string>& tags) {
    return WriteFlatTaggedText(file_name, delim, words, tags);
}

bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const CompactText& words, const CompactText& tags) {
    return WriteFlatTaggedText(file_name, delim, words, tags);
}

bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const SentenceList& words, const SentenceList& tags) {
    TextFileWriter out(file_name);
    if (!StartTaggedText(out, words.size(), tags.size())) return false;
    for (size_t s = 0; s < words.size(); ++s) {
        if (words[s].size() != tags[s].size()) {
            ReportUnequalLengths();
            return false;
        }
        for (size_t i = 0; i < words[s].size(); ++i)
            AppendToken(out.buffer(), words[s][i], delim, tags[s][i]);
        out.buffer() += '\n';
        out.spill();
    }
    return out.finish();
}

bool WriteTaggedTextToFile(const std::string& file_name, const std::string& delim,
                           const TaggedCorpus& corpus) {
    TextFileWriter out(file_name);
    if (!StartTaggedText(out, corpus.words.size(), corpus.tags.size())) return false;
    for (size_t s = 0; s < corpus.sentences(); ++s) {
        for (size_t i = corpus.sentenceBegin(s); i < corpus.sentenceEnd(s); ++i)
            AppendToken(out.buffer(), corpus.words[i], delim, corpus.tags[i]);
        out.buffer() += '\n';
        out.spill();
    }
    return out.finish();
}

bool WriteTextToFile(const std::string& file_name, const std::string& headline,
                     const std::vector<std::string>& text, const std::string& vector_separator) {
    TextFileWriter out(file_name);
    if (!OpenForWriting(out.file())) return false;
    out.buffer() += headline;
    for (const auto& element : text) {
        out.buffer() += element;
        out.buffer() += vector_separator;
        out.spill();
    }
    return out.finish();
}

namespace {

// What the report asks of a word: whether the model knows it, whether it is ambiguous, and
// whether it closes a sentence.
struct WordFlags {
    bool known = false;
    bool ambiguous = false;
    bool closes = false;
};

WordFlags FlagsOfWord(const std::string& word, const std::set<std::string>& known_words,
                      const std::set<std::string>& ambiguous_words,
                      const std::set<std::string>& closers) {
    return WordFlags{known_words.count(word) > 0, ambiguous_words.count(word) > 0,
                     closers.count(word) > 0};
}

// The flags of every position of a text of strings, at FlagIndex(words, i); of a compact text,
// asked once a distinct word rather than once a position, since the sets are large and a text
// repeats its words.
std::vector<WordFlags> FlagsOfWords(const std::vector<std::string>& words,
                                    const std::set<std::string>& known_words,
                                    const std::set<std::string>& ambiguous_words,
                                    const std::set<std::string>& closers) {
    std::vector<WordFlags> flags;
    flags.reserve(words.size());
    for (const std::string& word : words)
        flags.push_back(FlagsOfWord(word, known_words, ambiguous_words, closers));
    return flags;
}

size_t FlagIndex(const std::vector<std::string>&, size_t i) {
    return i;
}

std::vector<WordFlags> FlagsOfWords(const CompactText& words,
                                    const std::set<std::string>& known_words,
                                    const std::set<std::string>& ambiguous_words,
                                    const std::set<std::string>& closers) {
    const StringIds& names = words.names();
    std::vector<WordFlags> flags;
    flags.reserve(static_cast<size_t>(names.size()));
    for (int id = 0; id < names.size(); ++id)
        flags.push_back(FlagsOfWord(names.name(id), known_words, ambiguous_words, closers));
    return flags;
}

size_t FlagIndex(const CompactText& words, size_t i) {
    return static_cast<size_t>(words.id(i));
}

template <class Text>
double AccuracyReport(const Text& model_tags, const Text& test_tags, const Text& words,
                      const std::set<std::string>& known_words,
                      const std::set<std::string>& ambiguous_words,
                      const std::set<std::string>& final_punctuation_symbols,
                      bool* errors_written) {
    const int num_words = static_cast<int>(words.size());
    // Every compared position reads its word; a caller passing fewer words than tags gets
    // only the positions that have one.
    const size_t min_size = std::min({model_tags.size(), test_tags.size(), words.size()});
    std::cout << "Model tags: " << model_tags.size() << " Test tags: " << test_tags.size()
              << " words: " << num_words << " known words: " << known_words.size() << std::endl;

    const std::vector<WordFlags> flags =
        FlagsOfWords(words, known_words, ambiguous_words, final_punctuation_symbols);
    auto flags_at = [&](size_t i) -> const WordFlags& { return flags[FlagIndex(words, i)]; };
    int num_unknown_words = 0;
    for (size_t i = 0; i < words.size(); ++i)
        if (!flags_at(i).known) ++num_unknown_words;

    TextFileWriter errors("errors.info");
    if (!errors.file().opened())
        std::cerr << "Warning: could not open file 'errors.info' for writing tagging errors."
                  << std::endl;
    std::string& out = errors.buffer();
    out += "CONTEXT WORD/WRONG_TAG%CORRECT_TAG CONTEXT\n";
    auto append_context = [&](long p) {
        if (p < 0 || p >= static_cast<long>(min_size)) return;
        out += words[p];
        out += '/';
        out += test_tags[p];
    };

    int num_correct = 0, num_wrong = 0;
    int num_unknown_words_correct = 0, num_unknown_words_wrong = 0;
    int num_ambiguous_words_correct = 0, num_ambiguous_words_wrong = 0;
    int line_number = 1;
    long last_fpunc = 0;
    std::map<std::string, double> most_wrong_ambiguous_words;
    for (size_t i = 0; i < min_size; ++i) {
        const WordFlags& word = flags_at(i);
        const bool ambiguous = word.ambiguous;
        const bool unknown = !word.known;
        if (model_tags[i] == test_tags[i]) {
            ++num_correct;
            if (unknown) ++num_unknown_words_correct;
            if (ambiguous) ++num_ambiguous_words_correct;
        } else {
            ++num_wrong;
            if (ambiguous) {
                ++num_ambiguous_words_wrong;
                most_wrong_ambiguous_words[words[i]] += 1;
            }
            if (unknown) ++num_unknown_words_wrong;
            const long pos = static_cast<long>(i);
            out += "On sentence ";
            AppendInt(out, line_number);
            out += unknown ? " word(U) " : ambiguous ? " word " : " word(!ambiguous) ";
            AppendInt(out, pos - last_fpunc);
            out += ": ";
            append_context(pos - 2);
            out += ' ';
            append_context(pos - 1);
            out += ' ';
            out += words[i];
            out += '/';
            out += test_tags[i];
            out += '%';
            out += model_tags[i];
            out += ' ';
            append_context(pos + 1);
            out += '\n';
        }
        // A final punctuation token belongs to the sentence that it closes.
        if (word.closes) {
            ++line_number;
            last_fpunc = static_cast<long>(i);
        }
        errors.spill();
    }

    std::cout << "[Stats of tagging]\n\tMost wrong tagged words:\n";
    PrintMostWrongWords(most_wrong_ambiguous_words);

    const int num_known_words = num_words - num_unknown_words;
    PrintShareLine("Known words", std::to_string(num_known_words), num_known_words, num_words,
                   num_correct - num_unknown_words_correct, num_wrong - num_unknown_words_wrong);
    if (num_unknown_words != 0)
        PrintShareLine("Unknown words", std::to_string(num_unknown_words), num_unknown_words,
                       num_words, num_unknown_words_correct, num_unknown_words_wrong);
    const double num_ambiguous_words = num_ambiguous_words_correct + num_ambiguous_words_wrong;
    PrintShareLine("Ambiguous words", FormatG(num_ambiguous_words), num_ambiguous_words, num_words,
                   num_ambiguous_words_correct, num_ambiguous_words_wrong);
    std::cout << "Total correct tags: " << num_correct << " Total wrong tags: " << num_wrong
              << '\n';
    const bool written = errors.finish();
    if (errors_written) *errors_written = written;
    return static_cast<double>(num_correct) / static_cast<double>(model_tags.size());
}

}  // namespace

double CalculateAccuracy(const std::vector<std::string>& model_tags,
                         const std::vector<std::string>& test_tags,
                         const std::vector<std::string>& words,
                         const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols) {
    return AccuracyReport(model_tags, test_tags, words, known_words, ambiguous_words,
                          final_punctuation_symbols, nullptr);
}

double CalculateAccuracy(const CompactText& model_tags, const CompactText& test_tags,
                         const CompactText& words, const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols,
                         bool* errors_written) {
    return AccuracyReport(model_tags, test_tags, words, known_words, ambiguous_words,
                          final_punctuation_symbols, errors_written);
}

bool TakesSentence(double share, double draw) {
    return share >= 1 || share > draw;
}
