#include "DescriptorBuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <ostream>
#include <string>

#include "support.h"

namespace {

// Both ends of a pipe, closed when it goes; what has reached the pipe is read without waiting.
class Pipe {
  public:
    Pipe() {
        if (pipe(m_ends) != 0) m_ends[0] = m_ends[1] = -1;
        if (m_ends[0] >= 0) fcntl(m_ends[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        closeReader();
        if (m_ends[1] >= 0) close(m_ends[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int writer() const { return m_ends[1]; }
    void closeReader() {
        if (m_ends[0] >= 0) close(m_ends[0]);
        m_ends[0] = -1;
    }
    std::string arrived() const {
        std::string text;
        char block[4096];
        ssize_t n;
        while ((n = read(m_ends[0], block, sizeof block)) > 0) text.append(block, n);
        return text;
    }

  private:
    int m_ends[2];
};

// A closed pipe must fail the write with EPIPE rather than end the test program.
class NoBrokenPipeSignal {
  public:
    NoBrokenPipeSignal() : m_before(std::signal(SIGPIPE, SIG_IGN)) {}
    ~NoBrokenPipeSignal() { std::signal(SIGPIPE, m_before); }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

  private:
    void (*m_before)(int);
};

TEST(DescriptorBuffer, GathersBytesUntilFlushedOrFullAndKeepsTheirOrder) {
    Pipe pipe;
    ASSERT_GE(pipe.writer(), 0);
    DescriptorBuffer buffer(8);
    buffer.attach(pipe.writer());
    std::ostream out(&buffer);
    out << "abc" << 'd';
    EXPECT_EQ(pipe.arrived(), "");
    out << "efghi";  // past the 8 bytes: what was gathered goes first
    EXPECT_EQ(pipe.arrived(), "abcd");
    out << std::string(20, 'x');  // a piece larger than the buffer goes out at once
    EXPECT_EQ(pipe.arrived(), "efghi" + std::string(20, 'x'));
    out << "tail";
    out.flush();
    EXPECT_EQ(pipe.arrived(), "tail");
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.error(), 0);

    // A new descriptor takes what follows; what was gathered goes to the one before.
    Pipe next;
    out << "old";
    buffer.attach(next.writer());
    out << "new" << std::flush;
    EXPECT_EQ(pipe.arrived(), "old");
    EXPECT_EQ(next.arrived(), "new");
}

// The first write that fails ends the writing, and its reason is kept for the message.
TEST(DescriptorBuffer, AFailedWriteKeepsItsReasonAndEndsTheWriting) {
    NoBrokenPipeSignal no_signal;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Pipe closed;
    closed.closeReader();
    const struct {
        int descriptor;
        int error;
    } cases[] = {{full, ENOSPC}, {closed.writer(), EPIPE}};
    for (const auto& c : cases) {
        DescriptorBuffer buffer(8);
        buffer.attach(c.descriptor);
        std::ostream out(&buffer);
        out << "abc";
        EXPECT_TRUE(out.good());
        out.flush();
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(buffer.error(), c.error);
        EXPECT_FALSE(buffer.drain());
        out.clear();
        out << std::string(20, 'x') << std::flush;
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(buffer.error(), c.error);
    }
    close(full);
}

// A file that goes through the console's own descriptor comes behind what the run printed
// before it, though the console had only gathered that text.
TEST(DescriptorBuffer, AFileSharingTheConsoleComesBehindWhatWasPrinted) {
    Captured captured = Capture([] {
        std::cout << "console ";
        DescriptorBuffer buffer;
        buffer.attach(dup(1), true);
        std::ostream file(&buffer);
        file << "file" << std::flush;
        close(buffer.descriptor());
    });
    EXPECT_EQ(captured.out, "console file");
}

}  // namespace
