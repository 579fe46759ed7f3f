// Writing a stream's gathered bytes to a descriptor.
#include "DescriptorBuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

DescriptorBuffer::DescriptorBuffer(size_t size) : m_buffer(size) {
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

void DescriptorBuffer::attach(int descriptor, bool shares_console) {
    // Writes what was gathered for the old descriptor first, so those bytes never reach the new
    // one.
    if (m_descriptor >= 0) drain();
    m_descriptor = descriptor;
    m_shares_console = shares_console;
}

bool DescriptorBuffer::writeAll(const char* bytes, size_t count) {
    // A failure sticks: after the first failed write, every later write fails too without touching
    // the descriptor.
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
    // write may take fewer bytes than asked, so the loop goes on from where the last write
    // stopped.
    while (count > 0) {
        const ssize_t n = write(m_descriptor, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as failed, with EIO as the reason since errno says
        // nothing.
        if (n <= 0) {
            m_failed = true;
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool DescriptorBuffer::drain() {
    const size_t count = static_cast<size_t>(pptr() - pbase());
    // The put area is reset before the write, so gathered bytes are dropped even when the write
    // fails.
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    if (count > 0) writeAll(m_buffer.data(), count);
    return !m_failed;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An end-of-file character only asks for a drain.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* bytes, std::streamsize count) {
    const size_t n = static_cast<size_t>(count);
    // Example with 65536 bytes: with 100 gathered, a 70000-byte piece drains them and goes
    // straight out, while a 65500-byte piece is copied into the emptied buffer.
    if (n > static_cast<size_t>(epptr() - pptr())) {
        if (!drain()) return 0;
        // A large piece goes out at once rather than through the buffer.
        if (n >= m_buffer.size()) return writeAll(bytes, n) ? count : 0;
    }
    std::memcpy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return count;
}
