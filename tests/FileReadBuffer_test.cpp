#include "FileReadBuffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "TokenReader.h"
#include "support.h"

namespace {

using TextFiles = InScratchFolder;

TEST_F(TextFiles, FileBufferKeepsAMarkerAcrossItsBlocksAndRewindsFilesOnly) {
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
    TokenReader reader(piped);
    std::string_view token;
    ASSERT_TRUE(reader.next(token));
    EXPECT_EQ(token, "a");
    close(ends[0]);
}

}  // namespace
