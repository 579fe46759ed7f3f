#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

std::string ReadAllFromFd(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

int TempFd() {
    char name[] = "/tmp/ostrel-capture-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

}  // namespace

Captured Capture(const std::function<void()>& body) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    int out_fd = TempFd();
    int err_fd = TempFd();
    int saved_out = dup(1);
    int saved_err = dup(2);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    body();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    Captured captured{ReadAllFromFd(out_fd), ReadAllFromFd(err_fd)};
    close(out_fd);
    close(err_fd);
    return captured;
}

namespace {

// Removes `path` with everything under it, whatever modes a test left there: a folder without
// its owner's write and search permission keeps what it holds even from its owner, so each
// folder this process may change is first opened to its owner. Symbolic links are not followed.
void RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    const fs::recursive_directory_iterator end;
    fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied,
                                           ignored);
    for (; entry != end; entry.increment(ignored))
        if (fs::is_directory(entry->symlink_status(ignored)))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

}  // namespace

ScratchDir::ScratchDir() {
    char name[] = "/tmp/ostrel-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    m_path = name;
}

ScratchDir::~ScratchDir() {
    RemoveTree(m_path);
}

InDir::InDir(const std::string& dir) : m_previous(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

InDir::~InDir() {
    std::filesystem::current_path(m_previous);
}

namespace {

// Turns the append-only attribute of `path` on or off; 0, or the errno of the failure.
int ChangeAppendOnly(const std::string& path, bool on) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    int flags = 0;
    int error = 0;
    if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        if (ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    }
    close(descriptor);
    return error;
}

}  // namespace

AppendOnly::AppendOnly(const std::string& path) : m_path(path) {
    const int error = ChangeAppendOnly(path, true);
    m_set = error == 0;
    if (!m_set) m_why = "could not make " + path + " append-only: " + std::strerror(error);
}

AppendOnly::~AppendOnly() {
    if (m_set) ChangeAppendOnly(m_path, false);
}

namespace {

// Runs `command` (looked up also where the system's tools lie) with its output dropped, and gives
// its exit status, or -1 where it did not end by itself.
int RunQuietly(const std::vector<std::string>& command) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const char* path = std::getenv("PATH");
        setenv("PATH", (std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(),
               1);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

LoopDisk::LoopDisk(const std::string& folder, unsigned kib, const std::vector<std::string>& options)
    : m_folder(folder) {
    std::filesystem::create_directory(folder);
    const std::string image = folder + ".img";
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(kib) * 1024) == 0;
    if (fd >= 0) close(fd);
    if (!sized) {
        m_why = "could not make the image " + image;
        return;
    }
    std::vector<std::string> make = {"mkfs.ext4", "-q", "-F"};
    make.insert(make.end(), options.begin(), options.end());
    make.push_back(image);
    if (RunQuietly(make) != 0) {
        m_why = "mkfs.ext4 could not make a file system in " + image;
        return;
    }
    m_mounted = RunQuietly({"mount", "-o", "loop", image, folder}) == 0;
    if (!m_mounted) m_why = "could not mount " + image + " through a loop device";
}

LoopDisk::~LoopDisk() {
    // The loop device goes with the mount, which a lazy unmount would keep while files are open.
    if (m_mounted && umount2(m_folder.c_str(), 0) != 0) umount2(m_folder.c_str(), MNT_DETACH);
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

namespace {

// Makes the calling process the user nobody, with that user's group and no other; false where
// the system refuses it.
bool BecomeNobody() {
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
}

// A copy of the program that everyone may run, in a folder of its own in the system's temporary
// folder; the process that made it removes it at its end.
class ProgramCopy {
  public:
    ProgramCopy() : m_owner(getpid()) {
        char name[] = "/tmp/ostrel-program-XXXXXX";
        if (!mkdtemp(name)) {
            m_why = std::string("no folder for a copy of the program: ") + std::strerror(errno);
            return;
        }
        m_folder = name;
        const std::string copy = m_folder + "/ostrel";
        std::error_code error;
        std::filesystem::copy_file(OSTREL_BINARY, copy, error);
        if (error || chmod(name, 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
            m_why = "could not copy the program to " + copy;
            return;
        }
        m_path = copy;
    }
    ~ProgramCopy() {
        if (!m_folder.empty() && getpid() == m_owner) RemoveTree(m_folder);
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    const std::string& path() const { return m_path; }
    const std::string& why() const { return m_why; }

  private:
    pid_t m_owner;
    std::string m_folder;
    std::string m_path;  // empty when no copy could be made
    std::string m_why;
};

// Starts `program` with the arguments `args` (its name first) in the folder `dir`, its standard
// output and error going to `out_fd` and `err_fd`; with `address_space`, the process may take at
// most that many bytes of address space; with `other_user`, it runs as nobody where the tests run
// as root.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, int out_fd, int err_fd, size_t address_space,
                   bool other_user = false) {
    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (other_user && geteuid() == 0 && !BecomeNobody()) _exit(127);
        if (address_space) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = address_space;
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, size_t address_space, bool other_user = false) {
    int out_fd = TempFd();
    int err_fd = TempFd();
    pid_t pid = StartProgram(program, args, dir, out_fd, err_fd, address_space, other_user);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result{ReadAllFromFd(out_fd), ReadAllFromFd(err_fd),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    close(out_fd);
    close(err_fd);
    return result;
}

std::vector<std::string> OstrelArgs(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ostrel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

RunResult RunOstrel(const std::vector<std::string>& args, const std::string& dir,
                    size_t address_space) {
    return RunProgram(OSTREL_BINARY, OstrelArgs(args), dir, address_space);
}

pid_t StartOstrel(const std::vector<std::string>& args, const std::string& dir, int out_fd,
                  int err_fd) {
    return StartProgram(OSTREL_BINARY, OstrelArgs(args), dir, out_fd, err_fd, 0);
}

RunResult RunShell(const std::string& command, const std::string& dir, bool other_user) {
    std::string program = OSTREL_BINARY;
    if (other_user) {
        std::string why;
        program = ProgramForOtherUser(dir, why);
        if (program.empty()) return RunResult{"", why + "\n", 126};
    }
    return RunProgram("/bin/bash", {"bash", "-c", command, program}, dir, 0, other_user);
}

pid_t StartShell(const std::string& command, const std::string& dir, int out_fd, int err_fd,
                 bool other_user) {
    std::string why;
    const std::string program = other_user ? ProgramForOtherUser(dir, why) : OSTREL_BINARY;
    if (program.empty()) return -1;
    return StartProgram("/bin/bash", {"bash", "-c", command, program}, dir, out_fd, err_fd, 0,
                        other_user);
}

int LockWaiters(const std::string& path) {
    struct stat status;
    std::ifstream locks("/proc/locks");
    if (stat(path.c_str(), &status) != 0 || !locks) return -1;
    // A waiter's line has "->" before the lock's kind, and names the file as
    // MAJOR:MINOR:INODE; the device numbers there need not be those that stat gives (btrfs), so
    // the inode alone names it.
    const std::string inode = ":" + std::to_string(status.st_ino);
    int waiters = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() > 6 && words[1] == "->" && words[6].size() > inode.size() &&
            words[6].compare(words[6].size() - inode.size(), inode.size(), inode) == 0)
            ++waiters;
    }
    return waiters;
}

namespace {

// Whether the user nobody may run `program` in `folder`: 0, 2 where the tests cannot act as
// that user, 3 where it cannot run the program, 4 where it cannot enter the folder. The modes of
// every folder above them decide; the user itself answers best.
int NobodyRuns(const std::string& program, const std::string& folder) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!BecomeNobody()) _exit(2);
        if (access(program.c_str(), X_OK) != 0) _exit(3);
        _exit(access(folder.c_str(), X_OK) != 0 ? 4 : 0);
    }
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

int AsOtherUser(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(geteuid() == 0 && !BecomeNobody() ? 2 : body());
    if (child < 0) return 2;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ProgramForOtherUser(const std::string& folder, std::string& why) {
    if (geteuid() != 0) return OSTREL_BINARY;
    int code = NobodyRuns(OSTREL_BINARY, folder);
    if (code == 0) return OSTREL_BINARY;
    std::string program = OSTREL_BINARY;
    if (code == 3) {
        // The build lies where that user cannot reach it.
        static ProgramCopy copy;
        if (copy.path().empty()) {
            why = copy.why();
            return "";
        }
        program = copy.path();
        code = NobodyRuns(program, folder);
        if (code == 0) return program;
    }
    why = code == 3   ? "the user nobody cannot run " + program
          : code == 4 ? "the user nobody cannot enter " + folder
                      : "the tests could not act as the user nobody";
    return "";
}

void TaggedSentences(const std::vector<std::string>& sentences, SentenceList& words,
                     SentenceList& tags) {
    for (const std::string& sentence : sentences) {
        words.emplace_back();
        tags.emplace_back();
        std::istringstream tokens(sentence);
        std::string token;
        while (tokens >> token) {
            size_t slash = token.rfind('/');
            words.back().push_back(token.substr(0, slash));
            tags.back().push_back(slash == std::string::npos ? "" : token.substr(slash + 1));
        }
    }
}

std::string Show(const std::vector<std::string>& strings) {
    std::string text = "[";
    for (size_t i = 0; i < strings.size(); ++i) text += (i ? "," : "") + strings[i];
    return text + "]";
}

std::string Show(const SentenceList& list) {
    std::string text;
    for (const auto& piece : list) text += Show(piece);
    return text;
}

CompactText Compact(const std::vector<std::string>& strings) {
    CompactText text;
    for (const std::string& s : strings) text.push_back(s);
    return text;
}

std::vector<std::string> Strings(const CompactText& text) {
    std::vector<std::string> strings;
    for (size_t i = 0; i < text.size(); ++i) strings.push_back(text[i]);
    return strings;
}

Automaton TrainedModel(const std::vector<std::string>& sentences) {
    SentenceList words;
    SentenceList tags;
    TaggedSentences(sentences, words, tags);
    ScratchDir dir;
    InDir in_dir(dir.path());
    std::unique_ptr<Automaton> model;
    Capture([&] {
        model.reset(new Automaton());
        model->buildVLMM(words, tags, "");
    });
    return *model;
}

std::string SourceDir() {
    return OSTREL_SOURCE_DIR;
}
