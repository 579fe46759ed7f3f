// Reading files in large blocks that keep the end of the block before.
#include "FileReadBuffer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#if defined(__linux__)
#include <sys/mman.h>
#endif

FileReadBuffer::~FileReadBuffer() {
    if (m_file) std::fclose(m_file);
}

namespace {

const size_t kKeptBytes = 16;  // more than the marker that a reader gives back
const size_t kBlockBytes = 1 << 16;

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline uint64_t MixWord(uint64_t lane, uint64_t word) {
    const uint64_t mixed = (lane ^ word) * 0x9E3779B97F4A7C15u;
    return (mixed << 29) | (mixed >> 35);
}

}  // namespace

// Four lanes of eight bytes each, every step a bijection of the lane, so that one changed word
// always changes the digest; the lanes let the steps overlap.
void FileReadBuffer::Digest::mix(const char* bytes) {
    for (int i = 0; i < 4; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * i, 8);
        m_lanes[i] = MixWord(m_lanes[i], word);
    }
}

void FileReadBuffer::Digest::add(const char* bytes, size_t count) {
    m_length += count;
    if (m_pending_count > 0) {
        const size_t taken = std::min(count, sizeof m_pending - m_pending_count);
        std::memcpy(m_pending + m_pending_count, bytes, taken);
        m_pending_count += taken;
        bytes += taken;
        count -= taken;
        if (m_pending_count < sizeof m_pending) return;
        mix(m_pending);
        m_pending_count = 0;
    }
    for (; count >= sizeof m_pending; bytes += sizeof m_pending, count -= sizeof m_pending)
        mix(bytes);
    std::memcpy(m_pending, bytes, count);
    m_pending_count = count;
}

uint64_t FileReadBuffer::Digest::value() const {
    Digest last = *this;
    if (last.m_pending_count > 0) {
        std::memset(last.m_pending + last.m_pending_count, 0,
                    sizeof m_pending - last.m_pending_count);
        last.mix(last.m_pending);
    }
    uint64_t value = MixWord(0, m_length);
    for (uint64_t lane : last.m_lanes) value = MixWord(value, lane);
    return value;
}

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

void FileReadBuffer::watchForChanges() {
    m_watched = m_file && fstat(fileno(m_file), &m_status) == 0 && S_ISREG(m_status.st_mode);
    m_read = Digest();
}

bool FileReadBuffer::changed() const {
    if (!m_watched) return false;
    struct stat now;
    if (fstat(fileno(m_file), &now) != 0) return true;
    if (now.st_dev != m_status.st_dev || now.st_ino != m_status.st_ino ||
        now.st_size != m_status.st_size || !SameTime(now.st_mtim, m_status.st_mtim))
        return true;
    // The change time also tells a writer that set the modification time back. A save that puts
    // a new file in the place of this one unlinks it, which moves the change time alone: the
    // text read is still this file's whole text.
    if (now.st_nlink == m_status.st_nlink && !SameTime(now.st_ctim, m_status.st_ctim)) return true;
    // A rewriting in the same second as the last change, of a text of the same size, shows in
    // the bytes alone: those read must be what the file holds now, so that the reading took one
    // text whole, never the start of one and the end of another.
    std::vector<char> block(kBlockBytes);
    Digest now_held;
    uint64_t got = 0;
    const uint64_t read = m_read.length();
    while (got < read) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(read - got, kBlockBytes));
        const ssize_t n = pread(fileno(m_file), block.data(), want, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        now_held.add(block.data(), static_cast<size_t>(n));
        got += static_cast<uint64_t>(n);
    }
    return now_held.value() != m_read.value();
}

bool FileReadBuffer::rewind() {
    if (!m_file || m_error || std::fseek(m_file, 0, SEEK_SET) != 0) return false;
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    m_at_end = false;
    m_read = Digest();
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
    if (m_watched) m_read.add(base + kept, n);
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
