// The bytes of a stream, gathered and written to a file descriptor.
#ifndef DESCRIPTORBUFFER_H
#define DESCRIPTORBUFFER_H

#include <cstddef>
#include <streambuf>
#include <vector>

// A stream's bytes, gathered and written to a descriptor when the stream is flushed or the
// buffer is full; used for every file a run writes and for the run's console. The first write
// that fails ends the writing: the stream goes bad, and the reason is kept for the message.
class DescriptorBuffer : public std::streambuf {
  public:
    // `size`: the bytes gathered before they are written.
    explicit DescriptorBuffer(size_t size = 1 << 16);
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

    // Writes what is gathered (to the descriptor before), then sends what follows to
    // `descriptor`. With `shares_console`, the console's own gathered text is written first
    // each time, so that what the run printed before stays before this text.
    void attach(int descriptor, bool shares_console = false);
    // Writes what is gathered; false once any write has failed.
    bool drain();
    int descriptor() const { return m_descriptor; }
    // The errno of the write that failed, 0 while none has.
    int error() const { return m_error; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool writeAll(const char* bytes, size_t count);

    std::vector<char> m_buffer;
    int m_descriptor = -1;
    bool m_shares_console = false;
    bool m_failed = false;
    int m_error = 0;
};

#endif
