#include "FileReadBuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "TokenReader.h"
#include "support.h"

namespace {

using TextFiles = InScratchFolder;

TEST_F(TextFiles, FileBufferKeepsAMarkerAcrossItsBlocksAndRewindsAndWatchesFilesOnly) {
    // The marker starts a few bytes before the end of the first block of the file.
    for (size_t before : {65530, 65533, 65535, 65536}) {
        WriteFile("in.txt", std::string(before - 1, 'x') + " TREE= rest");
        FileReadBuffer file;
        ASSERT_TRUE(file.open("in.txt"));
        std::string_view token;
        {
            TokenReader reader(file);
            ASSERT_TRUE(reader.next(token) && reader.next(token));
            ASSERT_EQ(token, "TREE=");
            EXPECT_TRUE(reader.unread()) << before;
        }
        TokenReader again(file);
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token, "TREE=") << before;
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token, "rest");
        EXPECT_FALSE(again.next(token));
        EXPECT_FALSE(file.failed());
        EXPECT_TRUE(file.rewind());
        ASSERT_TRUE(again.next(token));
        EXPECT_EQ(token.size(), before - 1);
    }
    std::filesystem::create_directory("folder");
    FileReadBuffer folder;
    EXPECT_FALSE(folder.open("folder"));
    EXPECT_FALSE(folder.open("missing.txt"));

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "a b", 3), 3);
    close(ends[1]);
    FileReadBuffer piped;
    ASSERT_TRUE(piped.open("/proc/self/fd/" + std::to_string(ends[0])));
    EXPECT_FALSE(piped.rewind());
    piped.watchForChanges();
    TokenReader reader(piped);
    std::string_view token;
    ASSERT_TRUE(reader.next(token));
    EXPECT_EQ(token, "a");
    EXPECT_FALSE(piped.changed());
    close(ends[0]);
}

// A watched file that another descriptor changes between the start and the end of its reading
// tells it, whatever the change: the mark of a rewriting over its first bytes, bytes behind the
// first block (where only the time tells), a new length, its first bytes written again as they
// were, also with the modification time set back (where only the change time tells). Its time is
// set back first, so that a change's time differs from it however coarse the file system's
// clock.
TEST_F(TextFiles, AWatchedFileTellsAChangeWhileItIsRead) {
    const std::string text = std::string(100000, 'a') + " end\n";
    const struct {
        const char* what;
        std::function<bool(int)> change;
        bool changed;
    } cases[] = {
        {"nothing", [](int) { return true; }, false},
        {"the mark", [](int fd) { return pwrite(fd, "INCOMPLETE REWRITE\n", 19, 0) == 19; }, true},
        {"a byte behind the first block", [](int fd) { return pwrite(fd, "b", 1, 70000) == 1; },
         true},
        {"the length", [](int fd) { return ftruncate(fd, 90000) == 0; }, true},
        {"the first byte as it was", [](int fd) { return pwrite(fd, "a", 1, 0) == 1; }, true},
        {"the first byte as it was, the time set back",
         [](int fd) {
             const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
             return pwrite(fd, "a", 1, 0) == 1 && futimens(fd, old_times) == 0;
         },
         true},
        // A save that puts a new file in its place leaves the text that is read whole.
        {"a new file renamed over it",
         [](int) {
             WriteFile("new.txt", "other text");
             return rename("new.txt", "in.txt") == 0;
         },
         false},
    };
    for (const auto& c : cases) {
        WriteFile("in.txt", text);
        const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "in.txt", old_times, 0), 0);
        FileReadBuffer file;
        ASSERT_TRUE(file.open("in.txt"));
        file.watchForChanges();
        // The first block is read, then the change comes, then the rest is read.
        EXPECT_EQ(file.sgetc(), 'a');
        const int other = open("in.txt", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_TRUE(c.change(other)) << c.what;
        close(other);
        std::string_view token;
        {
            TokenReader reader(file);
            while (reader.next(token)) {
            }
        }
        EXPECT_FALSE(file.failed());
        EXPECT_EQ(file.changed(), c.changed) << c.what;
    }
    WriteFile("in.txt", text);
    FileReadBuffer unwatched;
    ASSERT_TRUE(unwatched.open("in.txt"));
    EXPECT_EQ(unwatched.sgetc(), 'a');
    ASSERT_EQ(truncate("in.txt", 10), 0);
    EXPECT_FALSE(unwatched.changed());
}

}  // namespace
