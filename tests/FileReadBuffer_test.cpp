#include "FileReadBuffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "TokenReader.h"
#include "support.h"

namespace {

using TextFiles = InScratchFolder;

// Reads the tokens of `file` up to its end, as a model's reader does.
void ReadToTheEnd(FileReadBuffer& file) {
    TokenReader reader(file);
    std::string_view token;
    while (reader.next(token)) {
    }
}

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
        ReadToTheEnd(file);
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

// Waits for the start of the next second of the calendar, so that what follows soon after
// falls within one second.
void AwaitTheNextSecond() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec rest = {0, 1000000000L - now.tv_nsec + 2000000L};
    nanosleep(&rest, nullptr);
}

bool SameTimes(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Where a file system keeps its times to the second, a text of the same size written over the
// file in the same second as its last change changes neither its size nor a time: the bytes that
// were read tell it. Bytes changed before they were read give one text read whole.
TEST_F(TextFiles, AWatchedFileTellsAChangeThatItsTimesDoNotShow) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
    LoopDisk disk("disk", 1024, {"-I", "128", "-O", "^has_journal"});
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string text = std::string(100000, 'a') + " end\n";
    const struct {
        const char* what;
        off_t at;  // the first block, 65536 bytes, is read before the change
        bool changed;
    } cases[] = {
        {"a byte already read, behind the first bytes", 5000, true},
        {"a byte not yet read", 70000, false},
    };
    for (const auto& c : cases) {
        bool within_a_second = false;
        // A second may end before the change; the next try falls within one.
        for (int attempt = 0; attempt < 5 && !within_a_second; ++attempt) {
            AwaitTheNextSecond();
            WriteFile("disk/in.txt", text);
            FileReadBuffer file;
            ASSERT_TRUE(file.open("disk/in.txt"));
            file.watchForChanges();
            EXPECT_EQ(file.sgetc(), 'a');
            struct stat before, after;
            ASSERT_EQ(stat("disk/in.txt", &before), 0);
            const int other = open("disk/in.txt", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            EXPECT_EQ(pwrite(other, "b", 1, c.at), 1);
            close(other);
            ReadToTheEnd(file);
            ASSERT_EQ(stat("disk/in.txt", &after), 0);
            within_a_second = SameTimes(before, after);
            EXPECT_EQ(file.changed(), c.changed) << c.what;
        }
        EXPECT_TRUE(within_a_second) << c.what << ": no try fell within one second";
    }
}

}  // namespace
