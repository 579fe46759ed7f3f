// Reading files in large blocks that keep the end of the block before.
#include "FileReadBuffer.h"

#include <sys/file.h>
#include <sys/stat.h>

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

void FileReadBuffer::lockShared() {
    struct stat status;
    if (!m_file || fstat(fileno(m_file), &status) != 0 || !S_ISREG(status.st_mode)) return;
    while (flock(fileno(m_file), LOCK_SH) != 0 && errno == EINTR) {
    }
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
