// Tokens found by scanning a stream buffer's bytes in bulk, and given back where they were read
// ahead.
#include "TokenReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "characters.h"

namespace {

const size_t kFirstBytes = 1 << 16;  // grown where a token is longer

}  // namespace

TokenReader::TokenReader(std::streambuf& source) : m_source(source), m_buffer(kFirstBytes) {}

// In locals: a byte read through the buffer could otherwise be taken to change the members, which
// would then be read and written anew for every byte.
size_t TokenReader::scan(size_t pos, bool space) const {
    const char* bytes = m_buffer.data();
    const size_t end = m_end;
    while (pos < end && IsSpace(bytes[pos]) == space) ++pos;
    return pos;
}

bool TokenReader::next(std::string_view& token) {
    size_t start = m_pos;
    for (;;) {
        m_pos = scan(m_pos, true);
        start = m_pos;
        if (m_pos < m_end) break;
        if (!fill(start)) {
            m_token = m_pos;
            return false;
        }
    }
    for (;;) {
        m_pos = scan(m_pos, false);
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
