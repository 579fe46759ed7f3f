// The utility module: tokenizing and sentence cutting, the tag renaming, the text files and the
// accuracy report, the writing of files whole or not at all, the one file buffer and token reader
// of every reader, and the small helpers of the hot paths.
#include "functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "ostrel.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#endif

int StringIds::find(std::string_view name) const {
    if (m_slots.empty()) return -1;
    const size_t hash = std::hash<std::string_view>()(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const int id = m_slots[i] - 1;
        if (id < 0) return -1;
        if (m_hashes[id] == hash && m_names[id] == name) return id;
    }
}

int StringIds::intern(std::string_view name) {
    const int found = find(name);
    if (found >= 0) return found;
    const int id = static_cast<int>(m_names.size());
    m_names.emplace_back(name);
    m_hashes.push_back(std::hash<std::string_view>()(name));
    // At most half full, so that probes stay short.
    if (m_slots.size() < 2 * m_hashes.size()) {
        size_t size = 64;
        while (size < 4 * m_hashes.size()) size *= 2;
        m_slots.assign(size, 0);
        for (int i = 0; i < id; ++i) place(i);
    }
    place(id);
    return id;
}

void StringIds::place(int id) {
    const size_t mask = m_slots.size() - 1;
    size_t i = m_hashes[id] & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = id + 1;
}

void StringIds::clear() {
    m_names.clear();
    m_hashes.clear();
    m_slots.clear();
}

std::vector<int> StringIds::idsByName() const {
    std::vector<int> ids(m_names.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
    // std::string compares with char_traits<char>, which orders bytes as unsigned values.
    std::sort(ids.begin(), ids.end(), [this](int a, int b) { return m_names[a] < m_names[b]; });
    return ids;
}

std::vector<int> StringIds::ranks() const {
    const std::vector<int> order = idsByName();
    std::vector<int> rank(order.size());
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
    return rank;
}

void AppendDouble(std::string& out, double value, int precision) {
    char buffer[64];
    // to_chars in general format with a precision is specified as printf's %.*g, which is what
    // a stream with default float flags uses.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    out.append(buffer, result.ptr);
}

double ParseDouble(const char* text) {
    const char* end = text + std::strlen(text);
    double value = 0.0;
    auto result = std::from_chars(text, end, value);
    // from_chars agrees with strtod on a whole plain decimal; anything else (signs, hex, partial
    // numbers, out-of-range values) goes to strtod itself.
    if (result.ec == std::errc() && result.ptr == end && *text != '\0') return value;
    return std::atof(text);
}

int ParseInt(const char* text) {
    // glibc's atoi is (int)strtol: out-of-range values are defined, not undefined.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

double PieceToDouble(std::string_view piece, std::string& scratch) {
    scratch.assign(piece);
    return ParseDouble(scratch.c_str());
}

int PieceToInt(std::string_view piece, std::string& scratch) {
    scratch.assign(piece);
    return ParseInt(scratch.c_str());
}

FileReadBuffer::~FileReadBuffer() {
    if (m_file) std::fclose(m_file);
}

namespace {

const size_t kKeptBytes = 16;  // more than the marker that a reader gives back
const size_t kBlockBytes = 1 << 16;

}  // namespace

bool FileReadBuffer::open(const std::string& file_name) {
    m_file = std::fopen(file_name.c_str(), "rb");
    if (!m_file) return false;
    struct stat status;
    if (fstat(fileno(m_file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_buffer.resize(kKeptBytes + kBlockBytes);
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    return true;
}

bool FileReadBuffer::rewind() {
    if (!m_file || m_error || std::fseek(m_file, 0, SEEK_SET) != 0) return false;
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    m_at_end = false;
    return true;
}

FileReadBuffer::int_type FileReadBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!m_file || m_at_end) return traits_type::eof();
    char* base = m_buffer.data();
    const size_t kept = std::min(kKeptBytes, static_cast<size_t>(gptr() - eback()));
    std::memmove(base, gptr() - kept, kept);
    const size_t n = std::fread(base + kept, 1, kBlockBytes, m_file);
    setg(base, base + kept, base + kept + n);
    if (n > 0) return traits_type::to_int_type(*gptr());
    // A pipe whose writer has gone is at its end for good: it is not read again.
    m_at_end = true;
    m_error = std::ferror(m_file) != 0;
    return traits_type::eof();
}

void ReportUnreadable(const std::string& file_name) {
    std::cerr << "Error: could not open file '" << file_name << "' for reading" << std::endl;
}

bool OpenForReading(FileReadBuffer& file, const std::string& file_name) {
    if (file.open(file_name)) return true;
    ReportUnreadable(file_name);
    return false;
}

TokenReader::TokenReader(std::streambuf& source) : m_source(source), m_buffer(kBlockBytes) {}

bool TokenReader::next(std::string_view& token) {
    size_t start = m_pos;
    for (;;) {
        while (m_pos < m_end && IsSpace(m_buffer[m_pos])) ++m_pos;
        start = m_pos;
        if (m_pos < m_end) break;
        if (!fill(start)) {
            m_token = m_pos;
            return false;
        }
    }
    for (;;) {
        while (m_pos < m_end && !IsSpace(m_buffer[m_pos])) ++m_pos;
        // A token that reaches the end of what was taken may go on in the source.
        if (m_pos < m_end || !fill(start)) break;
    }
    m_token = start;
    token = std::string_view(m_buffer.data() + start, m_pos - start);
    return true;
}

// Keeps the bytes from `start` on at the front and takes more behind them: what the source's get
// area holds, the area filled first when it is empty. False when the source has nothing more.
bool TokenReader::fill(size_t& start) {
    const size_t kept = m_end - start;
    std::memmove(m_buffer.data(), m_buffer.data() + start, kept);
    if (m_first >= 0) m_first += static_cast<std::streamoff>(start);
    m_pos -= start;
    start = 0;
    m_end = kept;
    if (m_source.sgetc() == std::char_traits<char>::eof()) return false;
    if (!m_first_known) {
        // Asked once a reading, and only of where the source stands: it moves nothing.
        const std::streamoff here = m_source.pubseekoff(0, std::ios::cur, std::ios::in);
        m_first = here < 0 ? -1 : here - static_cast<std::streamoff>(kept);
        m_first_known = true;
    }
    if (m_end == m_buffer.size()) m_buffer.resize(m_buffer.size() * 2);
    const std::streamsize room = static_cast<std::streamsize>(m_buffer.size() - m_end);
    const std::streamsize available = m_source.in_avail();
    std::streamsize n;
    if (available > 0) {
        n = m_source.sgetn(m_buffer.data() + m_end, std::min(available, room));
    } else {
        // A buffer without a get area hands out one byte at a time.
        m_buffer[m_end] = static_cast<char>(m_source.sbumpc());
        n = 1;
    }
    m_end += static_cast<size_t>(n);
    return n > 0;
}

// Gives the bytes from `from` on back to the source, last first. They came from its get area,
// which still holds them unless it was refilled since; where it cannot take one back, the source
// returns to that byte's position. False when it can do neither.
bool TokenReader::giveBack(size_t from) {
    bool given = true;
    for (size_t i = m_end; i-- > from;) {
        if (m_source.sputbackc(m_buffer[i]) == std::char_traits<char>::eof()) {
            const std::streamoff at =
                m_first < 0 ? -1 : m_first + static_cast<std::streamoff>(from);
            given = at >= 0 && m_source.pubseekpos(at, std::ios::in) == std::streampos(at);
            break;
        }
    }
    m_pos = m_end = m_token = 0;
    m_first_known = false;
    return given;
}

bool TokenReader::release() {
    return giveBack(m_pos);
}

bool TokenReader::unread() {
    return giveBack(m_token);
}

int SectionLine::parse(std::string_view line, const Syntax& syntax) {
    SplitPieces(line, syntax.field, fields);
    if (fields.size() != syntax.fields) return 1;
    SplitPieces(fields[0], ".", m_pieces);
    if (m_pieces.empty()) return 2;
    depth = PieceToInt(m_pieces[0], m_scratch);
    if (depth != 0 && m_pieces.size() != 2) return 3;
    count = PieceToDouble(fields[1], m_scratch);
    const long long child_count = PieceToInt(fields[2], m_scratch);
    SplitPieces(fields[3], syntax.child, m_pieces);
    if (static_cast<long long>(m_pieces.size()) != child_count) return 4;
    children.clear();
    for (std::string_view entry : m_pieces) {
        SplitPieces(entry, syntax.child_part, m_parts);
        if (m_parts.size() != 2) return 5;
        children.push_back(m_parts[0]);
    }
    SplitPieces(fields[4], ";", m_pieces);
    sprouts.clear();
    for (std::string_view entry : m_pieces) {
        SplitPieces(entry, ",", m_parts);
        if (m_parts.size() != 2) return 6;
        sprouts.emplace_back(m_parts[0], PieceToDouble(m_parts[1], m_scratch));
    }
    return 0;
}

namespace {

size_t SignLength(std::string_view text) {
    return !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
}

}  // namespace

size_t ReadIntPrefix(std::string_view text, int& value) {
    const size_t first = SignLength(text);
    const bool negative = first == 1 && text[0] == '-';
    // The magnitude stops growing once it has left the range, so that it cannot wrap.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long magnitude = 0;
    size_t i = first;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (magnitude <= limit) magnitude = magnitude * 10 + (text[i] - '0');
    if (i == first || magnitude > limit) return 0;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return i;
}

size_t ReadDoublePrefix(std::string_view text, double& value) {
    // The stream takes a point only before the exponent, and an exponent only after a digit; an
    // exponent's sign is taken with it. A prefix without a digit in its mantissa, or with an
    // exponent without digits, is no number.
    size_t i = SignLength(text);
    bool mantissa_digits = false, point = false, exponent = false, exponent_digits = false;
    while (i < text.size()) {
        const char c = text[i];
        if (IsDigit(c)) {
            (exponent ? exponent_digits : mantissa_digits) = true;
        } else if (c == '.' && !point && !exponent) {
            point = true;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa_digits) {
            exponent = true;
            if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) ++i;
        } else {
            break;
        }
        ++i;
    }
    if (!mantissa_digits || (exponent && !exponent_digits)) return 0;
    // from_chars takes no "+"; where it does not take the whole prefix (or reports a value out of
    // range, which it does for underflow too), strtod decides, as it does for the stream: only
    // an overflow fails.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + i;
    auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end) return i;
    const std::string prefix(text.substr(0, i));
    value = std::strtod(prefix.c_str(), nullptr);
    if (std::isinf(value)) return 0;
    return i;
}

namespace {

// Asks for transparent huge pages on the whole pages between `begin` and `end`. Only a hint:
// where it is refused, the pages come one by one as before.
void AdviseHugePages(uintptr_t begin, uintptr_t end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    begin = (begin + huge - 1) & ~(huge - 1);
    end &= ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)end;
#endif
}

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

}  // namespace

void WriteQuotient(double value, double denominator) {
    if (denominator == 0)
        vout << UNDEFINED_QUOTIENT_TEXT;
    else
        vout << value;
}

void WriteProgress(size_t percent) {
    vout << "\r" << percent << "%";
    std::cout.flush();
}

void PrepareHeap() {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(M_TOP_PAD)
    const size_t ahead = size_t(1) << 30;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest: big tables stay on the marked heap
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(ahead));
    mallopt(M_TOP_PAD, static_cast<int>(ahead));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(sbrk(0));
    void* volatile probe = std::malloc(1 << 20);  // grows the heap by the pad
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    std::free(probe);
    mallopt(M_TOP_PAD, 64 << 20);
    AdviseHugePages(begin, end);
#endif
}

namespace {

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

// The folder part of `path` with its final "/", or "" for a name in the working directory.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder of `path` for a system call: "." for a name in the working directory.
std::string FolderForCall(const std::string& path) {
    const std::string folder = FolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

// True for a link that the kernel shows for an open file, such as /proc/self/fd/1, where
// /dev/stdout leads: it stands for that open file (a pipe, or a file that may since be gone),
// which only writing through the link reaches.
bool IsOpenFileLink(const std::string& link) {
#if defined(__linux__)
    struct statfs system;
    return statfs(FolderForCall(link).c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
    (void)link;
    return false;
#endif
}

// The descriptor that an open-file link names when it is one of this process's own
// (/proc/self/fd/N, where /dev/stdout, /dev/stderr and /dev/fd/N lead), else -1.
int OwnDescriptor(const std::string& link) {
    const std::string base = link.substr(FolderOf(link).size());
    int number = -1;
    if (base.empty() || !IsDigit(base[0]) || ReadIntPrefix(base, number) != base.size()) return -1;
    struct stat folder, own;
    if (stat(FolderForCall(link).c_str(), &folder) != 0) return -1;
    for (const char* own_folder : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (stat(own_folder, &own) == 0 && own.st_dev == folder.st_dev &&
            own.st_ino == folder.st_ino)
            return number;
    return -1;
}

// Where a chain of symbolic links ends.
enum class ChainEnd { FILE, OPEN_FILE_LINK, BROKEN };

// Follows the chain of symbolic links that starts at `name`, a relative link taken from the
// folder of the link itself, to the file at its end (which need not exist), or to the first
// open-file link on the way; `path` is left there. BROKEN when the chain does not end within the
// kernel's own limit or a link cannot be read.
ChainEnd FollowLinks(const std::string& name, std::string& path) {
    path = name;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return ChainEnd::FILE;
        if (IsOpenFileLink(path)) return ChainEnd::OPEN_FILE_LINK;
        std::string target(256, '\0');
        ssize_t length;
        while ((length = readlink(path.c_str(), target.data(), target.size())) ==
               static_cast<ssize_t>(target.size()))
            target.resize(target.size() * 2);
        if (length <= 0) return ChainEnd::BROKEN;
        target.resize(static_cast<size_t>(length));
        path = target[0] == '/' ? target : FolderOf(path) + target;
    }
    return ChainEnd::BROKEN;
}

// What a file created by fopen gets: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Makes the new name durable along with the text; where the folder cannot be synced, the file's
// own sync has still kept the text.
void SyncFolder(const std::string& path) {
    const int descriptor = open(FolderForCall(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

// A new hidden file named after `base` in `folder` (which ends with "/" or is empty), its name
// left in `name`; -1 when the folder takes none. The base is shortened so that the hidden name
// stays within the length of a file name.
int CreateHiddenFile(const std::string& folder, const std::string& base, std::string& name) {
    name = folder + "." + base.substr(0, 200) + ".XXXXXX";
    return mkstemp(name.data());
}

// A file system that cannot sync says EINVAL: the text has then gone as far as it can.
bool Synced(int descriptor) {
    return fsync(descriptor) == 0 || errno == EINVAL;
}

// Takes the blocks that a file of `old_size` bytes needs to grow to `new_size` before any byte
// of it is overwritten, so that a full disk ends a rewriting with the old text whole; true where
// the system cannot reserve ahead.
bool ReserveGrowth(int descriptor, off_t old_size, off_t new_size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (new_size <= old_size) return true;
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, old_size, new_size - old_size) == 0) return true;
    return errno == EOPNOTSUPP || errno == ENOSYS;
#else
    (void)descriptor;
    (void)old_size;
    (void)new_size;
    return true;
#endif
}

// Copies the first `size` bytes of `from` over the start of `to`.
bool CopyBytes(int from, int to, off_t size) {
    std::vector<char> block(1 << 20);
    for (off_t at = 0; at < size;) {
        const ssize_t got = pread(from, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = pwrite(to, block.data() + put, static_cast<size_t>(got - put), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            put += n;
            at += n;
        }
    }
    return true;
}

}  // namespace

ReplacingFile::DescriptorWriter::DescriptorWriter() : m_buffer(1 << 16) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

bool ReplacingFile::DescriptorWriter::writeAll(const char* bytes, size_t count) {
    if (m_failed || m_descriptor < 0) {
        m_failed = true;
        return false;
    }
    if (m_shares_console) {
        // What the console has gathered was written before this text.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    while (count > 0) {
        const ssize_t n = write(m_descriptor, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_failed = true;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool ReplacingFile::DescriptorWriter::drain() {
    const size_t count = static_cast<size_t>(pptr() - pbase());
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (count > 0) writeAll(m_buffer.data(), count);
    return !m_failed;
}

ReplacingFile::DescriptorWriter::int_type ReplacingFile::DescriptorWriter::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize ReplacingFile::DescriptorWriter::xsputn(const char* bytes, std::streamsize count) {
    const size_t n = static_cast<size_t>(count);
    if (n > static_cast<size_t>(epptr() - pptr())) {
        if (!drain()) return 0;
        // A large piece goes out at once rather than through the buffer.
        if (n >= m_buffer.size()) return writeAll(bytes, n) ? count : 0;
    }
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return count;
}

ReplacingFile::ReplacingFile(const std::string& file_name)
    : m_name(file_name), m_stream(&m_writer) {
    std::string path;
    const ChainEnd chain = FollowLinks(file_name, path);
    if (chain == ChainEnd::OPEN_FILE_LINK) {
        const int own = OwnDescriptor(path);
        if (own >= 0) {
            openThrough(own);
            return;
        }
    }
    const int direct = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    struct stat existing;
    const bool exists = stat(file_name.c_str(), &existing) == 0;
    if (chain != ChainEnd::FILE || (exists && !S_ISREG(existing.st_mode))) {
        use(DIRECT, open(file_name.c_str(), direct, 0666));
        return;
    }
    m_target = path;
    const std::string folder = FolderOf(m_target);
    const std::string base = m_target.substr(folder.size());
    // A file the user may not write stays refused, and a name without a file part cannot be
    // created; opening in place gives each the system's own answer, as it always did.
    if (base.empty() || (exists && faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)) {
        use(DIRECT, open(file_name.c_str(), direct, 0666));
        return;
    }
    const int hidden = CreateHiddenFile(folder, base, m_temporary);
    if (hidden < 0) {
        m_temporary.clear();
        // A folder that takes no new file: an existing file is rewritten in place once its new
        // text stands whole elsewhere. A full disk is no such case, since rewriting could then
        // run out of room half-way.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) openForRewriting(base);
        return;
    }
    use(REPLACING, hidden);
    if (exists) {
        // The owner is kept where the system allows it (root may give a file away); the mode
        // comes after, since a change of owner clears the set-id bits.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
            const int kept = fchown(hidden, existing.st_uid, existing.st_gid);
            (void)kept;
        }
        fchmod(hidden, existing.st_mode & 07777);
    } else {
        fchmod(hidden, NewFileMode());
    }
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::use(Way way, int descriptor, bool shares_console) {
    m_way = way;
    m_descriptor = descriptor;
    m_writer.attach(descriptor, shares_console);
}

// The descriptor appends or truncates as whoever opened it chose (a shell's ">>" or ">"); one
// open for reading only takes no text.
void ReplacingFile::openThrough(int own_descriptor) {
    const int flags = fcntl(own_descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    use(DIRECT, fcntl(own_descriptor, F_DUPFD_CLOEXEC, 0), true);
}

void ReplacingFile::openForRewriting(const std::string& base) {
    const char* folder = std::getenv("TMPDIR");
    const int staged =
        CreateHiddenFile(std::string(folder && *folder ? folder : "/tmp") + "/", base, m_temporary);
    // Nothing of it outlives the run, not even a killed one: the descriptor alone holds it.
    if (staged >= 0) unlink(m_temporary.c_str());
    m_temporary.clear();
    if (staged >= 0) use(REWRITING_IN_PLACE, staged);
}

void ReplacingFile::discard() {
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
    m_temporary.clear();
}

// Overwrites the target from the start with the staged text, without truncating it first, then
// cuts it to the new length and syncs it. Up to the notice the target is untouched.
bool ReplacingFile::rewriteTarget() {
    const off_t size = lseek(m_descriptor, 0, SEEK_END);
    const int target = open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat status;
    bool written = size >= 0 && target >= 0 && fstat(target, &status) == 0 &&
                   ReserveGrowth(target, status.st_size, size);
    if (written) {
        std::cerr << "Warning: rewriting '" << m_name
                  << "' in place, since its folder takes no new file" << std::endl;
        written =
            CopyBytes(m_descriptor, target, size) && ftruncate(target, size) == 0 && Synced(target);
    }
    if (target >= 0 && close(target) != 0) written = false;
    return written;
}

bool ReplacingFile::commit() {
    if (m_descriptor < 0) return false;
    m_stream.flush();
    bool written = m_writer.drain() && !m_stream.fail();
    // The text must be on the disk before the name leads to it, or a crash could leave an
    // empty file where the earlier one was.
    if (m_way == REPLACING && written && !Synced(m_descriptor)) written = false;
    if (m_way == REWRITING_IN_PLACE && written) written = rewriteTarget();
    if (close(m_descriptor) != 0) written = false;
    m_descriptor = -1;
    if (m_way != REPLACING) return written;
    if (written && std::rename(m_temporary.c_str(), m_target.c_str()) != 0) written = false;
    if (!written) {
        discard();
        return false;
    }
    m_temporary.clear();
    SyncFolder(m_target);
    return true;
}

bool OpenForWriting(const ReplacingFile& file) {
    if (file.opened()) return true;
    std::cerr << "Error: could not open file '" << file.name() << "' for writing" << std::endl;
    return false;
}

namespace {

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
        std::cerr << "Error: could not write to file '" << m_file.name() << "'" << std::endl;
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
    std::printf("%s: %s (%s%%) Correct tagged: %d Wrong tagged: %d Accuracy: %s%%\n", label,
                count_text.c_str(), Percentage(count, total).c_str(), correct, wrong,
                Percentage(correct, count).c_str());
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
        std::printf("\t\t%s: %g\n", it->second.c_str(), it->first);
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

void TaggedCorpus::keepSentences(const std::vector<char>& keep) {
    std::vector<char> kept_token(words.size(), 0);
    std::vector<size_t> ends;
    size_t kept = 0;
    for (size_t s = 0; s < sentences(); ++s) {
        if (!keep[s]) continue;
        for (size_t i = sentenceBegin(s); i < sentenceEnd(s); ++i) kept_token[i] = 1;
        kept += sentenceEnd(s) - sentenceBegin(s);
        ends.push_back(kept);
    }
    words.keepIf([&](size_t i) { return kept_token[i] != 0; });
    tags.keepIf([&](size_t i) { return kept_token[i] != 0; });
    sentence_ends.swap(ends);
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

template <class Text>
double AccuracyReport(const Text& model_tags, const Text& test_tags, const Text& words,
                      const std::set<std::string>& known_words,
                      const std::set<std::string>& ambiguous_words,
                      const std::set<std::string>& final_punctuation_symbols) {
    const int num_words = static_cast<int>(words.size());
    // Every compared position reads its word; a caller passing fewer words than tags gets
    // only the positions that have one.
    const size_t min_size = std::min({model_tags.size(), test_tags.size(), words.size()});
    // This line goes through the stream and the statistics through printf: they stay in order
    // only while the C++ streams are synchronised with C's (the default).
    std::cout << "Model tags: " << model_tags.size() << " Test tags: " << test_tags.size()
              << " words: " << num_words << " known words: " << known_words.size() << std::endl;

    std::vector<bool> unknown(words.size());
    int num_unknown_words = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        unknown[i] = known_words.count(words[i]) == 0;
        if (unknown[i]) ++num_unknown_words;
    }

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
        const bool ambiguous = ambiguous_words.count(words[i]) > 0;
        if (model_tags[i] == test_tags[i]) {
            ++num_correct;
            if (unknown[i]) ++num_unknown_words_correct;
            if (ambiguous) ++num_ambiguous_words_correct;
        } else {
            ++num_wrong;
            if (ambiguous) {
                ++num_ambiguous_words_wrong;
                most_wrong_ambiguous_words[words[i]] += 1;
            }
            if (unknown[i]) ++num_unknown_words_wrong;
            const long pos = static_cast<long>(i);
            out += "On sentence ";
            AppendInt(out, line_number);
            out += unknown[i] ? " word(U) " : ambiguous ? " word " : " word(!ambiguous) ";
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
        if (final_punctuation_symbols.count(words[i]) > 0) {
            ++line_number;
            last_fpunc = static_cast<long>(i);
        }
        errors.spill();
    }

    std::printf("[Stats of tagging]\n");
    std::printf("\tMost wrong tagged words:\n");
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
    std::printf("Total correct tags: %d Total wrong tags: %d\n", num_correct, num_wrong);
    errors.finish();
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
                          final_punctuation_symbols);
}

double CalculateAccuracy(const CompactText& model_tags, const CompactText& test_tags,
                         const CompactText& words, const std::set<std::string>& known_words,
                         const std::set<std::string>& ambiguous_words,
                         const std::set<std::string>& final_punctuation_symbols) {
    return AccuracyReport(model_tags, test_tags, words, known_words, ambiguous_words,
                          final_punctuation_symbols);
}

namespace {

bool IsOneOf(char c, const char* bytes) {
    return c != '\0' && std::strchr(bytes, c) != nullptr;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that the escape starting at text[i] stands for, or -1 when none starts there.
int EscapedByteAt(std::string_view text, size_t i, const char* reserved,
                  const char* reserved_in_runs) {
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    int high = HexDigitValue(text[i + 1]);
    int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return -1;
    char byte = static_cast<char>(high * 16 + low);
    if (byte == '%' || IsOneOf(byte, reserved) || IsOneOf(byte, reserved_in_runs))
        return static_cast<unsigned char>(byte);
    return -1;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view name, const char* reserved,
                   const char* reserved_in_runs) {
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool in_run = IsOneOf(c, reserved_in_runs) &&
                      ((i > 0 && name[i - 1] == c) || (i + 1 < name.size() && name[i + 1] == c));
        if (IsOneOf(c, reserved) || in_run ||
            (c == '%' && EscapedByteAt(name, i, reserved, reserved_in_runs) >= 0)) {
            unsigned char byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string Unescaped(std::string_view text, const char* reserved, const char* reserved_in_runs) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        int byte = EscapedByteAt(text, i, reserved, reserved_in_runs);
        if (byte >= 0) {
            name += static_cast<char>(byte);
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
}
