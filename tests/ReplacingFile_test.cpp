#include "ReplacingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "Automaton.h"
#include "functions.h"
#include "support.h"

// While not 0, the error with which open refuses a file without a name, as a kernel or a file
// system without such files refuses it, and how many it refused. This test program alone is
// linked so that every call of open comes here.
int g_refused_unnamed_error = 0;
int g_refused_unnamed_files = 0;

extern "C" int __real_open(const char* path, int flags, ...);

extern "C" int __wrap_open(const char* path, int flags, ...) {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || unnamed) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (unnamed && g_refused_unnamed_error != 0) {
        ++g_refused_unnamed_files;
        errno = g_refused_unnamed_error;
        return -1;
    }
    return __real_open(path, flags, mode);
}

namespace {

using Words = std::vector<std::string>;

// Files without a name refused with `error` for the rest of a scope.
class UnnamedFilesRefused {
  public:
    explicit UnnamedFilesRefused(int error) {
        g_refused_unnamed_error = error;
        g_refused_unnamed_files = 0;
    }
    ~UnnamedFilesRefused() { g_refused_unnamed_error = 0; }
    UnnamedFilesRefused(const UnnamedFilesRefused&) = delete;
    UnnamedFilesRefused& operator=(const UnnamedFilesRefused&) = delete;
    int refusals() const { return g_refused_unnamed_files; }
};

using Replacing = InScratchFolder;

mode_t ModeOf(const std::string& name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool IsLink(const std::string& name) {
    struct stat status;
    return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST_F(Replacing, TheEarlierFileStaysUntilTheWholeTextIsCommitted) {
    WriteFile("m.txt", "old");
    {
        ReplacingFile file("m.txt");
        ASSERT_TRUE(file.opened());
        file.stream() << "new";
        file.stream().flush();
        EXPECT_EQ(ReadFile("m.txt"), "old");
        std::set<std::string> names = Listing(".");
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names.begin()->substr(0, 7), ".m.txt.");  // recognisable when left behind
    }
    // Gone without a commit: nothing changes and nothing is left.
    EXPECT_EQ(ReadFile("m.txt"), "old");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
    {
        ReplacingFile file("m.txt");
        file.stream() << "new";
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(ReadFile("m.txt"), "new");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
}

// A write that fails part-way (here the file size limit; a full disk behaves alike) reports
// the failure and leaves the earlier file as it was.
TEST_F(Replacing, AFailedWriteKeepsTheEarlierFile) {
    WriteFile("m.txt", "old");
    const Words words(20000, "word");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        bool written = true;
        Captured captured =
            Capture([&] { written = WriteTaggedTextToFile("m.txt", "/", words, words); });
        _exit(!written && captured.err == "Error: could not write to file 'm.txt': File too large\n"
                  ? 1
                  : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile("m.txt"), "old");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"m.txt"}));
}

TEST_F(Replacing, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
    WriteFile("kept.txt", "old");
    chmod("kept.txt", 0640);
    const mode_t previous = umask(027);
    const bool written = WriteTextToFile("kept.txt", "new", Words{}, "") &&
                         WriteTextToFile("masked.txt", "new", Words{}, "");
    umask(0);
    const bool open_to_all = WriteTextToFile("open.txt", "new", Words{}, "");
    umask(previous);
    ASSERT_TRUE(written && open_to_all);
    EXPECT_EQ(ReadFile("kept.txt"), "new");
    EXPECT_EQ(ModeOf("kept.txt"), 0640u);
    EXPECT_EQ(ModeOf("masked.txt"), 0640u);
    EXPECT_EQ(ModeOf("open.txt"), 0666u);
}

// The hidden name holds the target's name, shortened where it would pass the longest name a
// folder takes.
TEST_F(Replacing, LongNamesAreWrittenNewAndOverAnEarlierFile) {
    const std::string name(250, 'n');
    ASSERT_TRUE(WriteTextToFile(name, "first", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile(name, "second", Words{}, ""));
    EXPECT_EQ(ReadFile(name), "second");
    EXPECT_EQ(Listing("."), (std::set<std::string>{name}));
}

TEST_F(Replacing, LinksStayLinksAndTheFileTheyLeadToIsReplaced) {
    std::filesystem::create_directory("sub");
    WriteFile("sub/real.txt", "old");
    // Relative links count from their own folder; a chain is followed to its end.
    ASSERT_EQ(symlink("real.txt", "sub/link"), 0);
    ASSERT_EQ(symlink("sub/link", "chain"), 0);
    ASSERT_EQ(symlink("sub/made.txt", "dangling"), 0);
    ASSERT_EQ(symlink("new.txt", "sub/new"), 0);
    {
        // The text waits beside the file that the link leads to, which stays as it was.
        ReplacingFile file("sub/link");
        file.stream() << "uncommitted";
        file.stream().flush();
        EXPECT_EQ(ReadFile("sub/real.txt"), "old");
        EXPECT_EQ(Listing(".").size(), 3u);
        const std::set<std::string> waiting = Listing("sub");
        ASSERT_EQ(waiting.size(), 4u);
        EXPECT_EQ(waiting.begin()->substr(0, 10), ".real.txt.");
    }
    ASSERT_TRUE(WriteTextToFile("chain", "new", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile("dangling", "made", Words{}, ""));
    ASSERT_TRUE(WriteTextToFile("sub/new", "made beside", Words{}, ""));
    EXPECT_TRUE(IsLink("chain") && IsLink("sub/link") && IsLink("dangling") && IsLink("sub/new"));
    EXPECT_EQ(ReadFile("sub/real.txt"), "new");
    EXPECT_EQ(ReadFile("sub/made.txt"), "made");
    EXPECT_EQ(ReadFile("sub/new.txt"), "made beside");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"sub", "chain", "dangling"}));
    EXPECT_EQ(Listing("sub"),
              (std::set<std::string>{"real.txt", "link", "made.txt", "new", "new.txt"}));
}

TEST_F(Replacing, TargetsThatAreNoRegularFileAreWrittenDirectly) {
    EXPECT_TRUE(WriteTextToFile("/dev/null", "text", Words{}, ""));
    // A FIFO keeps being one, and its reader gets the text.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(WriteTextToFile("pipe", "through the pipe", Words{}, ""));
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer - 1), 16);
    close(reader);
    EXPECT_STREQ(buffer, "through the pipe");
    EXPECT_EQ(Listing("."), (std::set<std::string>{"pipe"}));

    // Standard output sent to a file is an open file, not a name to replace: the text reaches
    // that open file through /dev/stdout, as before.
    const int redirected = open("redirected.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(redirected, 0);
    fflush(stdout);
    const int saved = dup(1);
    dup2(redirected, 1);
    const bool written = WriteTextToFile("/dev/stdout", "on stdout", Words{}, "");
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(written);
    char text[16] = {};
    EXPECT_EQ(pread(redirected, text, sizeof text - 1, 0), 9);
    close(redirected);
    EXPECT_STREQ(text, "on stdout");
}

// What leads to standard output: its own names, a link to one, and another descriptor open on
// the same file; not standard error when that is a file of its own, nor any other file.
TEST_F(Replacing, NamesThatLeadToStandardOutput) {
    ASSERT_EQ(symlink("/dev/stdout", "out"), 0);
    WriteFile("plain.txt", "");
    std::vector<std::string> wrong;
    Capture([&] {
        const int same = dup(1);
        const int other = open("plain.txt", O_WRONLY);
        for (const std::string& name :
             {std::string("/dev/stdout"), std::string("/dev/fd/1"), std::string("/proc/self/fd/1"),
              std::string("out"), "/dev/fd/" + std::to_string(same)})
            if (!LeadsToStandardOutput(name)) wrong.push_back(name);
        for (const std::string& name :
             {std::string("/dev/stderr"), std::string("plain.txt"),
              "/dev/fd/" + std::to_string(other), std::string("/dev/null")})
            if (LeadsToStandardOutput(name)) wrong.push_back(name);
        close(same);
        close(other);
    });
    EXPECT_EQ(wrong, Words{});
    // The very file that standard output is, by any name: its own, a link to it, a hard link.
    WriteFile("output.txt", "");
    ASSERT_EQ(symlink("output.txt", "to-output"), 0);
    ASSERT_EQ(link("output.txt", "hard-output"), 0);
    const int saved = dup(1);
    const int output = open("output.txt", O_WRONLY);
    ASSERT_GE(output, 0);
    dup2(output, 1);
    const bool leads = LeadsToStandardOutput("output.txt") && LeadsToStandardOutput("to-output") &&
                       LeadsToStandardOutput("hard-output") && !LeadsToStandardOutput("plain.txt");
    dup2(saved, 1);
    close(saved);
    close(output);
    EXPECT_TRUE(leads);
}

// Folders for AsOtherUser: "locked" takes no new file and holds own.txt, which that user may
// write; "staging" is the temporary folder that anyone may write.
void MakeLockedFolder(const std::string& root, const std::string& text) {
    chmod(root.c_str(), 0755);
    std::filesystem::create_directory("locked");
    std::filesystem::create_directory("staging");
    chmod("staging", 0777);
    WriteFile("locked/own.txt", text);
    if (geteuid() == 0 && chown("locked/own.txt", 65534, 65534) != 0) return;
    chmod("locked", 0555);
}

const char* const kRewritingOwn =
    "Warning: rewriting 'locked/own.txt' in place, since its folder takes no new file\n";

// Whether a file may be written stays the system's answer: a writable file in a folder that
// takes no new file is rewritten in place, a file the user may not write is refused.
TEST_F(Replacing, PermissionsDecideAsForWritingInPlace) {
    MakeLockedFolder(dir.path(), "old");
    std::filesystem::create_directory("open");
    WriteFile("open/theirs.txt", "old");
    chmod("open", 0777);
    chmod("open/theirs.txt", 0444);
    const int code = AsOtherUser([] {
        setenv("TMPDIR", "staging", 1);
        bool own = false, theirs = true, absent = true;
        Captured captured = Capture([&] {
            own = WriteTextToFile("locked/own.txt", "new", Words{}, "");
            theirs = WriteTextToFile("open/theirs.txt", "new", Words{}, "");
            absent = WriteTextToFile("locked/absent.txt", "new", Words{}, "");
        });
        return own && !theirs && !absent &&
                       captured.err ==
                           std::string(kRewritingOwn) +
                               "Error: could not open file 'open/theirs.txt' for writing\n"
                               "Error: could not open file 'locked/absent.txt' for writing\n"
                   ? 1
                   : 0;
    });
    chmod("locked", 0755);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile("locked/own.txt"), "new");
    EXPECT_EQ(ReadFile("open/theirs.txt"), "old");
    EXPECT_EQ(Listing("locked"), (std::set<std::string>{"own.txt"}));
    EXPECT_EQ(Listing("open"), (std::set<std::string>{"theirs.txt"}));
    EXPECT_EQ(Listing("staging"), (std::set<std::string>{}));
}

// Rewriting in place touches the file only once its whole new text stands in the temporary
// folder: a write cut short there, or a temporary folder that takes nothing, leaves it as it was;
// a longer and a shorter text both replace it whole. The step that went wrong is the exit code.
TEST_F(Replacing, AFileRewrittenInPlaceChangesOnlyOnceItsTextIsWhole) {
    const std::string old_text(5000, 'o');
    MakeLockedFolder(dir.path(), old_text);
    const int code = AsOtherUser([&] {
        const Words many(2000, "word");
        std::string longer;
        for (size_t i = 0; i < many.size(); ++i) longer += "word/word ";
        struct Step {
            const char* temporary_folder;
            rlim_t size_limit;
            const Words* words;
            bool written;
            std::string err;
            std::string text;
        } steps[] = {
            {"staging", 4096, &many, false,
             "Error: could not write to file 'locked/own.txt': the staged copy in the temporary "
             "folder 'staging' could not be written: File too large\n",
             old_text},
            {"missing", RLIM_INFINITY, &many, false,
             "Error: could not open file 'locked/own.txt' for writing: the temporary folder "
             "'missing' takes no file: No such file or directory\n",
             old_text},
            {"staging", RLIM_INFINITY, &many, true, kRewritingOwn, longer},
            {"", RLIM_INFINITY, nullptr, true, kRewritingOwn, "short/text "},
        };
        signal(SIGXFSZ, SIG_IGN);
        int number = 10;
        for (const Step& step : steps) {
            ++number;
            if (*step.temporary_folder) setenv("TMPDIR", step.temporary_folder, 1);
            // The soft limit only, so that it can be lifted again.
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = std::min(step.size_limit, unlimited);
            setrlimit(RLIMIT_FSIZE, &limit);
            bool written = !step.written;
            const Words one_word{"short"}, one_tag{"text"};
            Captured captured = Capture([&] {
                written =
                    step.words
                        ? WriteTaggedTextToFile("locked/own.txt", "/", *step.words, *step.words)
                        : WriteTaggedTextToFile("locked/own.txt", "/", one_word, one_tag);
            });
            limit.rlim_cur = unlimited;
            setrlimit(RLIMIT_FSIZE, &limit);
            if (written != step.written || captured.err != step.err ||
                ReadFile("locked/own.txt") != step.text || !Listing("staging").empty() ||
                Listing("locked").size() != 1)
                return number;
        }
        return 1;
    });
    chmod("locked", 0755);
    EXPECT_EQ(code, 1);
}

// A rewriting in place that fails part-way (here at the file size limit, set once the whole
// text is staged) leaves a file that begins with the mark and that no load takes: the mark, the
// new text behind it as far as it went, then what is left of the earlier text. Neither a longer
// nor a shorter text leaves a model that loads with text of two.
TEST_F(Replacing, ARewritingCutPartWayLeavesAFileThatLoadingRefuses) {
    GlobalsGuard globals;
    const std::string golden = SourceDir() + "/tests/data/golden/";
    const std::string small = ReadFile(golden + "loaded.data");
    const std::string middle = ReadFile(golden + "untagged.data");
    const std::string large = ReadFile(golden + "extend.data");
    const std::string mark = "INCOMPLETE REWRITE\n";
    const struct {
        const std::string& earlier;
        const std::string& text;
        size_t limit;
    } cases[] = {{small, large, 20000}, {large, middle, 16000}};
    for (const auto& c : cases) {
        ASSERT_LT(c.limit, c.text.size());
        MakeLockedFolder(dir.path(), c.earlier);
        const int code = AsOtherUser([&] {
            setenv("TMPDIR", "staging", 1);
            signal(SIGXFSZ, SIG_IGN);
            ReplacingFile file("locked/own.txt");
            file.stream() << c.text;
            file.stream().flush();
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.limit;
            setrlimit(RLIMIT_FSIZE, &limit);
            bool committed = true;
            Captured captured = Capture([&] { committed = file.commit(); });
            return !committed && captured.err == kRewritingOwn ? 1 : 0;
        });
        chmod("locked", 0755);
        EXPECT_EQ(code, 1) << c.limit;
        std::string left = mark + c.text.substr(mark.size(), c.limit - mark.size());
        if (c.earlier.size() > c.limit) left += c.earlier.substr(c.limit);
        EXPECT_TRUE(ReadFile("locked/own.txt") == left) << c.limit;
        for (Automaton::Form form : {Automaton::TRAINED_FORM, Automaton::COUNTED_FORM}) {
            bool loaded = true;
            Captured captured = Capture([&] {
                Automaton model;
                loaded = model.readFromFile("locked/own.txt", form);
            });
            EXPECT_FALSE(loaded) << c.limit;
            EXPECT_EQ(captured.err, "Error: 'locked/own.txt': invalid file format\n") << c.limit;
        }
    }
}

// Every state that a rewriting passes through on its way is refused by loading: the mark with
// any text behind it, and, between the last two steps of a text shorter than the mark, the
// mark's first bytes alone.
TEST_F(Replacing, LoadingRefusesEveryStateOfARewritingOnItsWay) {
    GlobalsGuard globals;
    const std::string mark = "INCOMPLETE REWRITE\n";
    const std::string model = ReadFile(SourceDir() + "/tests/data/golden/loaded.data");
    std::vector<std::string> states{mark + model.substr(mark.size())};
    for (size_t length = 0; length <= mark.size(); ++length)
        states.push_back(mark.substr(0, length));
    for (const std::string& state : states) {
        WriteFile("m.data", state);
        for (Automaton::Form form : {Automaton::TRAINED_FORM, Automaton::COUNTED_FORM}) {
            bool loaded = true;
            Captured captured = Capture([&] {
                Automaton reader;
                loaded = reader.readFromFile("m.data", form);
            });
            EXPECT_FALSE(loaded) << state.size();
            EXPECT_EQ(captured.err, "Error: 'm.data': invalid file format\n") << state.size();
        }
    }
}

// A rewriting in place needs the lock of its file and waits for nobody: while another process
// holds it, shared or exclusive, the file is left as it was and the failure says why at once.
TEST_F(Replacing, ARewritingInPlaceOfALockedFileFailsAtOnce) {
    MakeLockedFolder(dir.path(), "old");
    for (const int kind : {LOCK_SH, LOCK_EX}) {
        const int holder = open("locked/own.txt", O_RDONLY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, kind), 0);
        const int code = AsOtherUser([] {
            setenv("TMPDIR", "staging", 1);
            alarm(20);  // a rewriting that waited would end the test here
            bool written = true;
            Captured captured =
                Capture([&] { written = WriteTextToFile("locked/own.txt", "new", Words{}, ""); });
            return !written && captured.err ==
                                   "Error: could not write to file 'locked/own.txt': "
                                   "another process holds it locked\n"
                       ? 1
                       : 0;
        });
        EXPECT_EQ(code, 1) << kind;
        EXPECT_EQ(ReadFile("locked/own.txt"), "old") << kind;
        close(holder);
    }
    // Once it is let go, the rewriting goes through.
    const int code = AsOtherUser([] {
        setenv("TMPDIR", "staging", 1);
        return WriteTextToFile("locked/own.txt", "new", Words{}, "") ? 1 : 0;
    });
    EXPECT_EQ(code, 1);
    chmod("locked", 0755);
    EXPECT_EQ(ReadFile("locked/own.txt"), "new");
    EXPECT_EQ(Listing("staging"), (std::set<std::string>{}));
}

// In a folder of the sticky bit (as /tmp is) a user may write another user's file that is open
// to all, but not replace it: it is rewritten in place from the hidden file, and nothing is left
// beside it.
TEST_F(Replacing, AnotherUsersFileInAStickyFolderIsRewrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run the tests as root";
    chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory("shared");
    chmod("shared", 01777);
    WriteFile("shared/m.txt", "old text of root");
    chmod("shared/m.txt", 0666);
    const int code = AsOtherUser([] {
        bool written = false;
        Captured captured =
            Capture([&] { written = WriteTextToFile("shared/m.txt", "new", Words{}, ""); });
        return written && captured.err ==
                              "Warning: rewriting 'shared/m.txt' in place, since its "
                              "folder lets no other user replace it\n"
                   ? 1
                   : 0;
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile("shared/m.txt"), "new");
    EXPECT_EQ(Listing("shared"), (std::set<std::string>{"m.txt"}));
    struct stat status;
    ASSERT_EQ(stat("shared/m.txt", &status), 0);
    EXPECT_EQ(status.st_uid, 0u);  // still root's file, in place
}

// TMPDIR for the rest of a scope, put back as it was when the object goes.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const char* folder) {
        const char* earlier = std::getenv("TMPDIR");
        m_had = earlier != nullptr;
        if (m_had) m_earlier = earlier;
        setenv("TMPDIR", folder, 1);
    }
    ~TemporaryFolder() {
        if (m_had)
            setenv("TMPDIR", m_earlier.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  private:
    bool m_had = false;
    std::string m_earlier;
};

// A folder that lets no file in it be removed or replaced (append-only) would keep a hidden file
// for good, so none is made there: an earlier file is rewritten in place, save after save, and a
// new name is made only once its text is staged, so that a temporary folder that takes nothing
// leaves no file behind either. The staged copy has no name that such a temporary folder could
// keep.
TEST_F(Replacing, AFolderThatKeepsEveryFileGetsNoHiddenFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
    std::filesystem::create_directory("kept");
    std::filesystem::create_directory("staging");
    WriteFile("kept/m.txt", "old text");
    AppendOnly kept("kept"), staging("staging");
    if (!kept.set()) GTEST_SKIP() << kept.why();
    ASSERT_TRUE(staging.set()) << staging.why();
    // A umask that keeps every bit of a new file's mode, so that the mode shows whole.
    const mode_t mask = umask(0);
    const std::string because = ", since its folder lets no file in it be removed or replaced\n";
    const struct {
        const char* name;
        const char* text;
        const char* temporary_folder;
        bool written;
        std::string err;
        std::set<std::string> names;
    } steps[] = {
        {"kept/m.txt",
         "new",
         "staging",
         true,
         "Warning: rewriting 'kept/m.txt' in place" + because,
         {"m.txt"}},
        {"kept/m.txt",
         "the newer text",
         "staging",
         true,
         "Warning: rewriting 'kept/m.txt' in place" + because,
         {"m.txt"}},
        {"kept/made.txt",
         "made",
         "staging",
         true,
         "Warning: writing 'kept/made.txt' directly" + because,
         {"m.txt", "made.txt"}},
        {"kept/lost.txt",
         "lost",
         "missing",
         false,
         "Error: could not open file 'kept/lost.txt' for writing: the temporary folder 'missing' "
         "takes no file: No such file or directory\n",
         {"m.txt", "made.txt"}},
    };
    for (const auto& step : steps) {
        TemporaryFolder temporary(step.temporary_folder);
        bool written = !step.written;
        Captured captured =
            Capture([&] { written = WriteTextToFile(step.name, step.text, Words{}, ""); });
        EXPECT_EQ(written, step.written) << step.text;
        EXPECT_EQ(captured.err, step.err) << step.text;
        if (step.written) {
            EXPECT_EQ(ReadFile(step.name), step.text);
        }
        EXPECT_EQ(Listing("kept"), step.names) << step.text;
        EXPECT_EQ(Listing("staging"), std::set<std::string>{}) << step.text;
    }
    umask(mask);
    EXPECT_EQ(ModeOf("kept/made.txt"), 0666u);
}

// Where the system has no file without a name (the answers of an older kernel or of another
// file system), a text is staged in a hidden file whose name goes at once: the rewriting is the
// same, nothing is left in the temporary folder and nothing more is said. Only a temporary folder
// that keeps every file keeps the hidden file, which is then named.
TEST_F(Replacing, WithoutFilesWithoutANameTheStagedCopyIsAHiddenFileThatGoesAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
    for (const char* folder : {"kept", "staging", "kept-staging"})
        std::filesystem::create_directory(folder);
    WriteFile("kept/m.txt", "old text");
    AppendOnly kept("kept");
    if (!kept.set()) GTEST_SKIP() << kept.why();
    const std::string notice =
        "Warning: rewriting 'kept/m.txt' in place, since its folder lets "
        "no file in it be removed or replaced\n";
    for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
        UnnamedFilesRefused refused(error);
        TemporaryFolder temporary("staging");
        const std::string text = "new text " + std::to_string(error);
        bool written = false;
        Captured captured =
            Capture([&] { written = WriteTextToFile("kept/m.txt", text, Words{}, ""); });
        EXPECT_GT(refused.refusals(), 0) << error;
        EXPECT_TRUE(written) << error;
        EXPECT_EQ(captured.err, notice) << error;
        EXPECT_EQ(ReadFile("kept/m.txt"), text) << error;
        EXPECT_EQ(Listing("kept"), std::set<std::string>{"m.txt"}) << error;
        EXPECT_EQ(Listing("staging"), std::set<std::string>{}) << error;
    }
    AppendOnly staging("kept-staging");
    ASSERT_TRUE(staging.set()) << staging.why();
    UnnamedFilesRefused refused(EOPNOTSUPP);
    TemporaryFolder temporary("kept-staging");
    bool written = false;
    Captured captured =
        Capture([&] { written = WriteTextToFile("kept/m.txt", "the last text", Words{}, ""); });
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFile("kept/m.txt"), "the last text");
    const std::set<std::string> left = Listing("kept-staging");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".m.txt.", 0), 0u) << *left.begin();
    EXPECT_EQ(captured.err, "Warning: could not remove the hidden file 'kept-staging/" +
                                *left.begin() + "': Operation not permitted\n" + notice);
}

// A rewriting in place that cannot take the room its text needs fails before it touches the file,
// and leaves the disk as full as it was: a text that plainly cannot fit is not tried, and one
// whose reservation fails all the same near the limit gives back what it took. (Of that one,
// ext4 may keep one block of its list of the file's extents, which the reservation grew.)
TEST_F(Replacing, ARewritingThatCannotFitLeavesTheDiskAsFullAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
    LoopDisk disk("disk", 4096, {"-O", "^has_journal", "-m", "0"});
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::filesystem::create_directory("disk/kept");
    std::filesystem::create_directory("staging");
    const std::string earlier(19711, 'a');
    WriteFile("disk/kept/m.txt", earlier);
    AppendOnly kept("disk/kept");
    ASSERT_TRUE(kept.set()) << kept.why();
    TemporaryFolder temporary("staging");
    struct stat file;
    struct statvfs system;
    ASSERT_EQ(stat("disk/kept/m.txt", &file), 0);
    ASSERT_EQ(statvfs("disk", &system), 0);
    const blkcnt_t blocks = file.st_blocks;
    const unsigned long long free_blocks = system.f_bfree;
    const unsigned long long block = system.f_frsize;
    const unsigned long long held = static_cast<unsigned long long>(blocks) * 512 / block;
    const struct {
        const char* what;
        unsigned long long size;
        unsigned long long slack;  // blocks that may stay
    } cases[] = {
        {"twice the free blocks", 2 * (free_blocks + held) * block, 0},
        {"every free block", (free_blocks + held) * block, 1},
    };
    for (const auto& c : cases) {
        ReplacingFile replacing("disk/kept/m.txt");
        replacing.stream() << std::string(c.size, 'b');
        bool committed = true;
        Captured captured = Capture([&] { committed = replacing.commit(); });
        EXPECT_FALSE(committed) << c.what;
        EXPECT_EQ(replacing.failure(), "No space left on device") << c.what;
        EXPECT_EQ(captured.err, "") << c.what;
        EXPECT_TRUE(ReadFile("disk/kept/m.txt") == earlier) << c.what;
        ASSERT_EQ(stat("disk/kept/m.txt", &file), 0);
        ASSERT_EQ(statvfs("disk", &system), 0);
        EXPECT_LE(file.st_blocks, blocks + static_cast<blkcnt_t>(c.slack * block / 512)) << c.what;
        EXPECT_GE(system.f_bfree + c.slack, free_blocks) << c.what;
    }
}

// A rename refused for a cause other than the sticky bit fails with its reason and gives no
// notice. The hidden file goes (here the target itself is append-only); where it cannot (the
// folder became append-only after it was made), it is named.
TEST_F(Replacing, ARenameRefusedForAnyOtherCauseFailsAndLeavesNoHiddenFileUnnamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file append-only";
    std::filesystem::create_directory("open");
    WriteFile("open/m.txt", "old");
    {
        AppendOnly target("open/m.txt");
        if (!target.set()) GTEST_SKIP() << target.why();
        ReplacingFile file("open/m.txt");
        file.stream() << "new";
        bool committed = true;
        Captured captured = Capture([&] { committed = file.commit(); });
        EXPECT_FALSE(committed);
        EXPECT_EQ(file.failure(), "Operation not permitted");
        EXPECT_EQ(captured.err, "");
    }
    EXPECT_EQ(ReadFile("open/m.txt"), "old");
    EXPECT_EQ(Listing("open"), (std::set<std::string>{"m.txt"}));

    ReplacingFile file("open/m.txt");
    file.stream() << "new";
    std::set<std::string> hidden = Listing("open");
    hidden.erase("m.txt");
    ASSERT_EQ(hidden.size(), 1u);
    bool committed = true;
    Captured captured;
    {
        AppendOnly folder("open");
        ASSERT_TRUE(folder.set()) << folder.why();
        captured = Capture([&] { committed = file.commit(); });
        EXPECT_EQ(Listing("open"), (std::set<std::string>{"m.txt", *hidden.begin()}));
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(file.failure(), "Operation not permitted");
    EXPECT_EQ(captured.err, "Warning: could not remove the hidden file 'open/" + *hidden.begin() +
                                "': Operation not permitted\n");
    EXPECT_EQ(ReadFile("open/m.txt"), "old");
}

// A name that leads to one of the process's own open descriptors is written through it: it
// appends where the descriptor appends, and what the console wrote before stays before it.
TEST_F(Replacing, NamesOfOwnDescriptorsAreWrittenThroughThem) {
    WriteFile("log.txt", "earlier\n");
    const int appending = open("log.txt", O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    const std::string number = std::to_string(appending);
    for (const std::string& name : {"/dev/fd/" + number, "/proc/self/fd/" + number})
        EXPECT_TRUE(WriteTextToFile(name, name + "\n", Words{}, "")) << name;
    close(appending);
    EXPECT_EQ(ReadFile("log.txt"),
              "earlier\n/dev/fd/" + number + "\n/proc/self/fd/" + number + "\n");

    ASSERT_EQ(symlink("/dev/stdout", "out"), 0);
    bool written = false;
    Captured captured = Capture([&] {
        std::cout << "before ";
        written = WriteTextToFile("out", "through a link", Words{}, "") &&
                  WriteTextToFile("/dev/stderr", "on stderr", Words{}, "");
        std::cout << " after";
    });
    EXPECT_TRUE(written);
    EXPECT_EQ(captured.out, "before through a link after");
    EXPECT_EQ(captured.err, "on stderr");

    // A descriptor open for reading only takes no text, and its file stays as it was.
    const int reading = open("log.txt", O_RDONLY);
    ASSERT_GE(reading, 0);
    const std::string name = "/dev/fd/" + std::to_string(reading);
    captured = Capture([&] { written = WriteTextToFile(name, "lost", Words{}, ""); });
    close(reading);
    EXPECT_FALSE(written);
    EXPECT_EQ(captured.err, "Error: could not open file '" + name + "' for writing\n");
    EXPECT_EQ(ReadFile("log.txt"),
              "earlier\n/dev/fd/" + number + "\n/proc/self/fd/" + number + "\n");
}

}  // namespace
