// Helpers shared by the tests: capturing what a piece of code writes to standard output and
// standard error, keeping the globals of one test from the next, scratch folders, whole files,
// and running the program itself.
#ifndef OSTREL_TESTS_SUPPORT_H
#define OSTREL_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Automaton.h"
#include "ostrel.h"

struct Captured {
    std::string out;
    std::string err;
};

// Runs `body` with standard output and standard error (both the C streams and the C++ ones)
// redirected, and returns what it wrote to each.
Captured Capture(const std::function<void()>& body);

// Saves the console writer and the algorithm parameters and puts them back when it goes, so that
// neither what a test sets nor what an assertion that failed leaves behind reaches the next test.
class GlobalsGuard {
  public:
    GlobalsGuard() : m_vout(vout), m_param(algoParam) {}
    ~GlobalsGuard() {
        vout = m_vout;
        algoParam = m_param;
    }
    GlobalsGuard(const GlobalsGuard&) = delete;
    GlobalsGuard& operator=(const GlobalsGuard&) = delete;

  private:
    VerboseOutput m_vout;
    AlgorithmicParameters m_param;
};

// A fresh empty folder that is removed with everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Makes the working directory `dir` until the object goes (files such as "errors.info" are
// written into the working directory).
class InDir {
  public:
    explicit InDir(const std::string& dir);
    ~InDir();

  private:
    std::string m_previous;
};

// A test that runs in a scratch folder of its own, its working directory until the test ends.
class InScratchFolder : public ::testing::Test {
  protected:
    InScratchFolder() : in_dir(dir.path()) {}
    ScratchDir dir;
    InDir in_dir;
};

// Gives the file or folder `path` the append-only attribute (as `chattr +a` does: files may be
// added to a folder, none removed or renamed) and takes it away when the object goes, so that a
// scratch folder that holds it can be removed whatever the test did. Where the system refuses it
// (to users other than root, or on a file system without the attribute), set() is false and
// why() says why.
class AppendOnly {
  public:
    explicit AppendOnly(const std::string& path);
    ~AppendOnly();
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    bool set() const { return m_set; }
    const std::string& why() const { return m_why; }

  private:
    std::string m_path;
    bool m_set = false;
    std::string m_why;
};

// A small ext4 file system of its own, made by mkfs.ext4 with `options` in an image of `kib` KiB
// beside `folder` and mounted there through a loop device, where the system allows it (as root);
// unmounted when the object goes, so that the scratch folder that holds both can be removed.
// Where it could not be made or mounted, mounted() is false and why() says why.
class LoopDisk {
  public:
    LoopDisk(const std::string& folder, unsigned kib, const std::vector<std::string>& options);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

  private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

// The names in a folder, hidden ones included.
std::set<std::string> Listing(const std::string& folder);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

struct RunResult {
    std::string out;
    std::string err;
    int status;  // the exit status as a shell sees it (0 to 255)
};

// Runs the ostrel binary with `args` in the folder `dir`; with `address_space`, the process may
// take at most that many bytes of address space.
RunResult RunOstrel(const std::vector<std::string>& args, const std::string& dir,
                    size_t address_space = 0);

// Runs the bash command line `command` in the folder `dir`, with the path of the ostrel binary
// as $0; with `other_user`, as the user nobody where the tests run as root (who may write any
// folder), and $0 is then ProgramForOtherUser.
RunResult RunShell(const std::string& command, const std::string& dir, bool other_user = false);

// The ostrel binary as RunShell's other user runs it: the binary itself, or, where the tests run
// as root and the build lies where nobody can reach it (a checkout in a folder of mode 700), a
// copy in a folder of the system's temporary folder. Empty, with the reason in `why`, when that
// user could run neither or could not enter `folder`.
std::string ProgramForOtherUser(const std::string& folder, std::string& why);

// Runs `body` in a child process, as the user nobody where the tests run as root (who may write
// any folder), and returns its result as the child's exit code (2 where it could not become that
// user).
int AsOtherUser(const std::function<int()>& body);

// Starts the ostrel binary with `args` in the folder `dir`, its standard output and error going
// to the descriptors `out_fd` and `err_fd`, and returns its process id without waiting.
pid_t StartOstrel(const std::vector<std::string>& args, const std::string& dir, int out_fd,
                  int err_fd);

// Starts the bash command line `command` as RunShell runs it, its standard output and error
// going to the descriptors `out_fd` and `err_fd`, and returns its process id without waiting
// (-1 where the other user could not run the program).
pid_t StartShell(const std::string& command, const std::string& dir, int out_fd, int err_fd,
                 bool other_user = false);

// How many processes wait for a lock that another holds on the file `path`; -1 where the system
// does not tell.
int LockWaiters(const std::string& path);

// Words and tags of `sentences`, each a string of word/TAG tokens split at their last "/".
void TaggedSentences(const std::vector<std::string>& sentences, SentenceList& words,
                     SentenceList& tags);

// A sequence of strings as "[a,b]", and a sentence list as its sequences one after the other.
std::string Show(const std::vector<std::string>& strings);
std::string Show(const SentenceList& list);

// A sequence of strings as a compact text, and back.
CompactText Compact(const std::vector<std::string>& strings);
std::vector<std::string> Strings(const CompactText& text);

// A model trained (counted, normalised, pruned) on such sentences, under the parameters that
// algoParam holds. It is built in a scratch folder, since counting writes the tag class files, and
// its messages are dropped.
Automaton TrainedModel(const std::vector<std::string>& sentences);

// The folder of the project's sources, for test data under tests/data.
std::string SourceDir();

#endif
