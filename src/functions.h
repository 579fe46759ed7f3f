// Text utilities shared by the whole tagger: tokenizing, sentence cutting, the renaming of the
// punctuation tags that clash with file formats, tagged and untagged text files, the accuracy
// report, the writing of every output file whole or not at all, the reading of every text and
// model file (one file buffer, one token reader, the lines of the tree sections), and small
// helpers for the hot paths (string interning, number formatting and parsing, exact counting,
// console progress, memory hints).
#ifndef FUNCTIONS_H
#define FUNCTIONS_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

typedef std::vector<std::vector<std::string> > SentenceList;

// What the reports print in place of a quotient whose denominator is zero, so that the text is
// the same on every platform and still reads as a number to scripts.
constexpr const char* UNDEFINED_QUOTIENT_TEXT = "nan";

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

// The bytes of a file, for every reader of text and model files: read in large blocks, each new
// block keeping the last bytes of the one before in front of it, so that a reader can always give
// back a marker that it read ahead, also where the file cannot seek back (a pipe).
class FileReadBuffer : public std::streambuf {
  public:
    FileReadBuffer() = default;
    ~FileReadBuffer() override;
    FileReadBuffer(const FileReadBuffer&) = delete;
    FileReadBuffer& operator=(const FileReadBuffer&) = delete;

    // False when the file cannot be opened; a folder opens on some systems, but it is no file to
    // read either way.
    bool open(const std::string& file_name);
    // True when reading stopped on an error rather than at the end of the file.
    bool failed() const { return m_error; }
    // Back to the start for another reading; false, with nothing read, where the file cannot seek
    // (a pipe).
    bool rewind();

  protected:
    int_type underflow() override;

  private:
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    bool m_at_end = false;
    bool m_error = false;
};

// True when `file` opened `file_name`; otherwise false, after "Error: could not open file 'NAME'
// for reading" on standard error. Every reader answers a file it cannot read, whether it cannot
// be opened or reading it fails, with this message (ReportUnreadable).
bool OpenForReading(FileReadBuffer& file, const std::string& file_name);
void ReportUnreadable(const std::string& file_name);

// The whitespace-separated tokens of a stream buffer, as ">>" into a string gives them in the
// classic locale, found by scanning its bytes in bulk: every reader of text and model files reads
// its tokens through one. It takes from the buffer only bytes of its get area, so that what it
// took but has not handed out can always be given back: while it is released (and once it goes)
// the buffer stands right behind the last token handed out, for the next reader of the stream.
class TokenReader {
  public:
    explicit TokenReader(std::streambuf& source);
    ~TokenReader() { release(); }
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;

    // The next token, valid until the next call; false at the end of the stream.
    bool next(std::string_view& token);
    // Gives back the bytes taken ahead; reading may go on afterwards, from wherever the buffer
    // then stands. False when the buffer could not take them back (see unread).
    bool release();
    // Gives back the last token as well, so that the buffer's next reader reads it again. Where
    // the buffer no longer holds all of it, the stream returns to where the token began; false
    // when it cannot (a pipe that has moved on).
    bool unread();

  private:
    bool fill(size_t& start);
    bool giveBack(size_t from);

    std::streambuf& m_source;
    std::vector<char> m_buffer;
    size_t m_pos = 0;    // where the next token is looked for
    size_t m_end = 0;    // the bytes taken from the source end here
    size_t m_token = 0;  // where the last token handed out begins
    // The source's position of m_buffer[0], -1 when the source cannot tell it.
    std::streamoff m_first = -1;
    bool m_first_known = false;
};

// One line of a tree section (the context tree's or the affix tree's), split at the bytes of its
// format but not yet applied, so that a malformed line changes nothing: the depth of its node
// id, its count, the first part of each child entry, and each sprout entry's tag with its value.
// The fields stay, for what a format holds behind the sprouts. Numbers read as atoi and atof
// read them.
struct SectionLine {
    // What separates the pieces of a line. Sprout entries end with ";" and split at "," in both
    // formats.
    struct Syntax {
        const char* field;       // between two fields
        size_t fields;           // how many fields a line has
        const char* child;       // after each child entry
        const char* child_part;  // between the two parts of a child entry
    };
    int depth = 0;
    double count = 0;
    std::vector<std::string_view> fields;
    std::vector<std::string_view> children;
    std::vector<std::pair<std::string_view, double> > sprouts;

    // 0 when the line is well formed, else the number of its message: 1 another number of
    // fields, 2 an empty node id, 3 a node id below the root without two pieces, 4 a child count
    // that is not the number of child entries, 5 a child entry and 6 a sprout entry without two
    // parts.
    int parse(std::string_view line, const Syntax& syntax);

  private:
    std::vector<std::string_view> m_pieces, m_parts;
    std::string m_scratch;
};

// The loop of a tree section's reader: one line a token, numbered from 1 in
// `reader.line_number`, up to the end of the stream or to the token `next_marker` (nullptr for
// none) that opens the next section, which is left for the stream's next reader. Each line is
// parsed (0, or the number of its message for reader.fail) into reader.line, then placed
// (reader.readRoot for depth 0, reader.readNode otherwise); at the end reader.finish checks the
// whole. True when the section is complete.
template <class SectionReader>
bool ReadSectionLines(std::istream& infile, const char* next_marker, SectionReader& reader) {
    TokenReader tokens(*infile.rdbuf());
    std::string_view token;
    for (;;) {
        ++reader.line_number;
        if (!tokens.next(token)) {
            infile.setstate(std::ios::eofbit);
            return reader.finish();
        }
        if (next_marker && token == next_marker) {
            // A stream that can neither take the marker back nor return to it fails, so that its
            // next reader never takes a line for the marker.
            if (!tokens.unread()) infile.setstate(std::ios::failbit);
            return reader.finish();
        }
        const int error = reader.parse(token);
        if (error != 0) return reader.fail(error);
        if (!(reader.line.depth == 0 ? reader.readRoot() : reader.readNode())) return false;
    }
}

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

// A file that a run writes, whole or not at all. The text goes to a new hidden file beside the
// target (".NAME.XXXXXX"), which takes the target's place only once commit() has written, synced
// and closed all of it; a failure, or an object that goes without commit(), removes it and leaves
// the earlier file byte for byte as it was. A replaced file keeps its permissions; a symbolic link
// stays a link and the file it leads to is replaced.
//
// Where that cannot be done:
// - a name that leads to one of the process's own open descriptors (/dev/stdout, /dev/stderr,
//   /dev/fd/N, /proc/self/fd/N) is written through that descriptor, which appends or truncates
//   as it was opened;
// - a target that exists and is no regular file (a terminal, /dev/null, a FIFO) is written
//   directly;
// - a writable file in a folder that takes no new file is rewritten in place, but only once the
//   whole text stands in a temporary file of the system's temporary folder (TMPDIR when set):
//   a failure before then leaves the target as it was. It is overwritten from the start,
//   truncated to the new length and synced, after a notice on standard error.
class ReplacingFile {
  public:
    explicit ReplacingFile(const std::string& file_name);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool opened() const { return m_descriptor >= 0; }
    const std::string& name() const { return m_name; }
    std::ostream& stream() { return m_stream; }
    // Puts the whole file in place; false when anything written did not reach the file.
    bool commit();

  private:
    // How the text reaches the file.
    enum Way { DIRECT, REPLACING, REWRITING_IN_PLACE };

    // The stream's bytes, gathered and written to a descriptor.
    class DescriptorWriter : public std::streambuf {
      public:
        DescriptorWriter();
        void attach(int descriptor, bool shares_console) {
            m_descriptor = descriptor;
            m_shares_console = shares_console;
        }
        // Writes what is gathered; false once any write has failed.
        bool drain();

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;
        int sync() override { return drain() ? 0 : -1; }

      private:
        bool writeAll(const char* bytes, size_t count);
        std::vector<char> m_buffer;
        int m_descriptor = -1;
        bool m_shares_console = false;  // the console's own buffered text goes first
        bool m_failed = false;
    };

    void use(Way way, int descriptor, bool shares_console = false);
    void openThrough(int own_descriptor);
    void openForRewriting(const std::string& base);
    bool rewriteTarget();
    void discard();

    std::string m_name;
    Way m_way = DIRECT;
    std::string m_target;     // the file that a commit replaces or rewrites
    std::string m_temporary;  // empty while no hidden file waits beside the target
    int m_descriptor = -1;    // what the stream writes to
    DescriptorWriter m_writer;
    std::ostream m_stream;
};

// True when `file` is open; otherwise false, after "Error: could not open file 'NAME' for
// writing" on standard error.
bool OpenForWriting(const ReplacingFile& file);

double CalculateAccuracy(const std::vector<std::string>& model_tags,
                         const std::vector<std::string>& test_tags,
                         const std::vector<std::string>& words,
                         const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols);

// Dense ids for strings, in the order first seen, behind a flat open-addressing table: the
// model, both trees and the decoder look up every word and tag of a corpus or a text, and a flat
// table stays in cache where a node map does not. They key their hot tables by these ids and
// translate to names only where an order or a file needs them.
class StringIds {
  public:
    int find(std::string_view name) const;  // -1 when the string has no id
    int intern(std::string_view name);
    const std::string& name(int id) const { return m_names[id]; }
    int size() const { return static_cast<int>(m_names.size()); }
    void reserve(size_t size) { m_names.reserve(size); }
    void clear();
    // Every id, ordered by its string byte by byte (bytes as unsigned values).
    std::vector<int> idsByName() const;
    // rank[id] is the position of the id in idsByName().
    std::vector<int> ranks() const;

  private:
    void place(int id);
    std::vector<std::string> m_names;
    std::vector<size_t> m_hashes;  // by id
    std::vector<int> m_slots;      // id + 1, or 0 for an empty slot
};

// A sequence of strings held as the ids of its distinct strings. A corpus or a text to tag
// repeats its words and tags over and over: a string costs 32 bytes and more for each
// occurrence, an id four. It reads like a sequence of strings (size, operator[]), so that the
// writers and the accuracy report take either.
class CompactText {
  public:
    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    const std::string& operator[](size_t i) const { return m_names.name(m_ids[i]); }
    int id(size_t i) const { return m_ids[i]; }
    // The distinct strings, by id; an id stays once given, also for a string no longer held.
    const StringIds& names() const { return m_names; }
    int intern(std::string_view name) { return m_names.intern(name); }
    void push_back(std::string_view name) { m_ids.push_back(m_names.intern(name)); }
    void pushId(int id) { m_ids.push_back(id); }
    void reserve(size_t size) { m_ids.reserve(size); }
    // Keeps the first `size` elements.
    void truncate(size_t size) { m_ids.resize(size); }
    // Keeps, in order, the elements whose position `keep` holds true for.
    template <class Keep>
    void keepIf(Keep keep) {
        size_t kept = 0;
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (keep(i)) m_ids[kept++] = m_ids[i];
        m_ids.resize(kept);
    }
    // Replaces every element by rename(element); strings that come out equal become one.
    template <class Rename>
    void renameAll(Rename rename) {
        StringIds renamed;
        std::vector<int> new_id(static_cast<size_t>(m_names.size()));
        for (int id = 0; id < m_names.size(); ++id) {
            std::string name = m_names.name(id);
            rename(name);
            new_id[id] = renamed.intern(name);
        }
        for (int& id : m_ids) id = new_id[id];
        m_names = std::move(renamed);
    }
    // Gives back all memory.
    void release() { *this = CompactText(); }

  private:
    StringIds m_names;
    std::vector<int> m_ids;
};

// A tagged corpus cut into sentences: its words and tags side by side, and where each sentence
// ends.
struct TaggedCorpus {
    CompactText words;
    CompactText tags;
    std::vector<size_t> sentence_ends;  // sentence s ends before token sentence_ends[s]

    size_t sentences() const { return sentence_ends.size(); }
    size_t sentenceBegin(size_t s) const { return s == 0 ? 0 : sentence_ends[s - 1]; }
    size_t sentenceEnd(size_t s) const { return sentence_ends[s]; }
    // Keeps, in order, the sentences whose number `keep` holds true for.
    void keepSentences(const std::vector<char>& keep);
    void release() { *this = TaggedCorpus(); }
};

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
double CalculateAccuracy(const CompactText& model_tags, const CompactText& test_tags,
                         const CompactText& words, const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols);

// Console output of the long phases, through vout at the priority in force: a quotient, or the
// undefined text where its denominator is 0; the percentage done of a long loop after a carriage
// return, flushed so that it shows at once.
void WriteQuotient(double value, double denominator);
void WriteProgress(size_t percent);

// The line between the listings of the trees' debug dumps.
constexpr const char* DUMP_RULE = "-----------------------------";

// A first touch of a fresh page of memory costs more on a virtual machine than the work done on
// it: a run on a large corpus spends a good part of its time in page faults. On Linux the heap is
// therefore grown once, ahead, marked for transparent huge pages and kept, so that it is filled
// two megabytes per fault. Everything stays a hint: where it is refused, nothing changes. Called
// once, before anything large is allocated.
void PrepareHeap();

// Classic-locale character classes of single bytes, whatever locale is in force.
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}
// White space as the classic locale's isspace sees it, which is what ">>" skips: it separates the
// tokens of every text and model file. Takes a byte or a stream buffer's character.
inline bool IsSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The other case of a sentence-initial word: its first byte lower-cased, or capitalised, where it
// is a letter.
inline void LowerFirstByte(std::string& word) {
    if (!word.empty() && IsCapital(word[0])) word[0] = static_cast<char>(word[0] - 'A' + 'a');
}
inline void UpperFirstByte(std::string& word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
}

// Adds `count` (a whole number) increments of 1 to `value`: at once where that is exact (a whole
// value, as counting leaves it, with the sum below 2^53), one at a time otherwise, so that the
// rounding is that of single increments. A count of 0 leaves the value as it is.
inline void AddCount(double& value, double count) {
    if (count == 0) return;
    if (value == std::floor(value) && std::fabs(value) + count < 9007199254740992.0) {
        value += count;
        return;
    }
    for (double i = 0; i < count; ++i) value += 1.0;
}

// Appends the decimal text of `value`, as a stream writes it, without the cost of a stream.
inline void AppendInt(std::string& out, long long value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends `value` exactly as an output stream in its default (general) floating-point format
// with the given precision writes it, without the cost of a stream.
void AppendDouble(std::string& out, double value, int precision);

// The value that the standard atof and atoi give for `text` (a NUL-terminated string), with a
// faster path for plain decimal numbers.
double ParseDouble(const char* text);
int ParseInt(const char* text);
// The same for a piece of a longer token, through a reused buffer that gives it its NUL.
double PieceToDouble(std::string_view piece, std::string& scratch);
int PieceToInt(std::string_view piece, std::string& scratch);

// The number at the start of `text` as a stream's ">>" reads one in the classic locale: the
// longest prefix that forms a number (a sign and decimal digits for an int; a sign, digits, a
// point and an exponent for a double) is converted, and what follows it is left for the next
// read. The result is the length of that prefix, or 0 where ">>" fails: the text does not begin
// with a number, or the number lies outside the range of its type.
size_t ReadIntPrefix(std::string_view text, int& value);
size_t ReadDoublePrefix(std::string_view text, double& value);

// Names in the model file are written with "%" and two upper-case hexadecimal digits in place of
// each byte of `reserved` (the bytes that would break the reading of that place) and of each byte
// of `reserved_in_runs` that stands next to the same byte; a "%" becomes "%25" only where the two
// bytes after it would otherwise read as such an escape (the code of one of those bytes, or 25).
// Unescaped decodes exactly these sequences, given the same bytes; a name without any of them
// is written as it is.
void AppendEscaped(std::string& out, std::string_view name, const char* reserved,
                   const char* reserved_in_runs = "");
std::string Unescaped(std::string_view text, const char* reserved,
                      const char* reserved_in_runs = "");

#endif
