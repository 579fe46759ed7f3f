// The whitespace-separated tokens of every text and model file.
#ifndef TOKENREADER_H
#define TOKENREADER_H

#include <cstddef>
#include <ios>
#include <streambuf>
#include <string_view>
#include <vector>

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
    // The first position from `pos` on whose byte is no white space (with `space`) or is white
    // space (without); m_end where there is none.
    size_t scan(size_t pos, bool space) const;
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

#endif
