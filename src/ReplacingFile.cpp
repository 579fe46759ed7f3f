// Writing a file beside its target and putting it in place, or through a descriptor, or in place
// once the whole text stands elsewhere.
#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "characters.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// The folder part of `path` with its final "/", or "" for a name in the working directory.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder of `path` for a system call: "." for a name in the working directory.
std::string FolderForCall(const std::string& path) {
    const std::string folder = FolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

// True for a link that the kernel shows for an open file, such as /proc/self/fd/1, where
// /dev/stdout leads: it stands for that open file (a pipe, or a file that may since be gone),
// which only writing through the link reaches.
bool IsOpenFileLink(const std::string& link) {
#if defined(__linux__)
    struct statfs system;
    return statfs(FolderForCall(link).c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
    (void)link;
    return false;
#endif
}

// The descriptor that an open-file link names when it is one of this process's own
// (/proc/self/fd/N, where /dev/stdout, /dev/stderr and /dev/fd/N lead), else -1.
int OwnDescriptor(const std::string& link) {
    const std::string base = link.substr(FolderOf(link).size());
    const char* end = base.data() + base.size();
    int number = -1;
    if (base.empty() || !IsDigit(base[0]) || std::from_chars(base.data(), end, number).ptr != end)
        return -1;
    struct stat folder, own;
    if (stat(FolderForCall(link).c_str(), &folder) != 0) return -1;
    for (const char* own_folder : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (stat(own_folder, &own) == 0 && own.st_dev == folder.st_dev &&
            own.st_ino == folder.st_ino)
            return number;
    return -1;
}

// Where a chain of symbolic links ends.
enum class ChainEnd { FILE, OPEN_FILE_LINK, BROKEN };

// Follows the chain of symbolic links that starts at `name`, a relative link taken from the
// folder of the link itself, to the file at its end (which need not exist), or to the first
// open-file link on the way; `path` is left there. BROKEN when the chain does not end within the
// kernel's own limit or a link cannot be read.
ChainEnd FollowLinks(const std::string& name, std::string& path) {
    path = name;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return ChainEnd::FILE;
        if (IsOpenFileLink(path)) return ChainEnd::OPEN_FILE_LINK;
        std::string target(256, '\0');
        ssize_t length;
        while ((length = readlink(path.c_str(), target.data(), target.size())) ==
               static_cast<ssize_t>(target.size()))
            target.resize(target.size() * 2);
        if (length <= 0) return ChainEnd::BROKEN;
        target.resize(static_cast<size_t>(length));
        path = target[0] == '/' ? target : FolderOf(path) + target;
    }
    return ChainEnd::BROKEN;
}

// The descriptor of this process that `name` leads to, else -1.
int OwnDescriptorOf(const std::string& name) {
    std::string path;
    return FollowLinks(name, path) == ChainEnd::OPEN_FILE_LINK ? OwnDescriptor(path) : -1;
}

// What a file created by fopen gets: 0666 less the umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Makes the new name durable along with the text; where the folder cannot be synced, the file's
// own sync has still kept the text.
void SyncFolder(const std::string& path) {
    const int descriptor = open(FolderForCall(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

// A new hidden file named after `base` in `folder` (which ends with "/" or is empty), its name
// left in `name`; -1 when the folder takes none. The base is shortened so that the hidden name
// stays within the length of a file name.
int CreateHiddenFile(const std::string& folder, const std::string& base, std::string& name) {
    name = folder + "." + base.substr(0, 200) + ".XXXXXX";
    return mkstemp(name.data());
}

// The file in `folder` that a text is staged in before it is written in place. Where the file
// system offers it, the file never has a name, so that nothing of it outlives the run, whatever
// the folder lets go; elsewhere it is a hidden file named after `base`, its name left in `name`
// for the caller to remove at once. -1 when the folder takes no file.
int CreateStagedFile(const std::string& folder, const std::string& base, std::string& name) {
    name.clear();
#if defined(__linux__) && defined(O_TMPFILE)
    const int unnamed = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A kernel or a file system without such files says one of these; any other answer is the
    // folder's own.
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return unnamed;
#endif
    return CreateHiddenFile(folder + "/", base, name);
}

// True for a folder that lets no file in it be removed or renamed, as one of the append-only
// attribute (chattr +a): a hidden file made there would stay for good. A folder whose file system
// does not tell is taken to let its files go.
bool KeepsEveryFile(const std::string& folder) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx status;
    return statx(AT_FDCWD, folder.c_str(), 0, 0, &status) == 0 &&
           (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
    (void)folder;
    return false;
#endif
}

// True where the sticky bit of the folder (as /tmp has it) is what keeps the file from being
// replaced: neither the file nor the folder is the user's own. Such a file may still be written
// where it stands.
bool KeptByStickyFolder(const std::string& target) {
    struct stat folder, file;
    return stat(FolderForCall(target).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
           folder.st_uid != geteuid() && stat(target.c_str(), &file) == 0 &&
           file.st_uid != geteuid();
}

// Removes a hidden file of this run; one that cannot be removed is named, so that the user can
// delete it once the folder lets them.
void RemoveHiddenFile(const std::string& name) {
    if (unlink(name.c_str()) == 0 || errno == ENOENT) return;
    std::cerr << "Warning: could not remove the hidden file '" << name
              << "': " << std::strerror(errno) << std::endl;
}

// Opens the target for rewriting. With `may_make`, a missing target is made now, only once its
// text stands whole elsewhere, so that a failure before leaves no file; `made` says whether it was.
int OpenTarget(const std::string& target, bool may_make, bool& made) {
    made = false;
    if (may_make) {
        const int fresh = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        made = fresh >= 0;
        if (made || errno != EEXIST) return fresh;
    }
    return open(target.c_str(), O_WRONLY | O_CLOEXEC);
}

// A file system that cannot sync says EINVAL: the text has then gone as far as it can.
bool Synced(int descriptor) {
    return fsync(descriptor) == 0 || errno == EINVAL;
}

// True where the file system plainly has too few free blocks for the file standing as `old` to
// grow to `new_size`: they would not suffice even if every block the file holds lay within it.
bool PlainlyTooFewFreeBlocks(int descriptor, const struct stat& old, off_t new_size) {
    struct statvfs system;
    if (fstatvfs(descriptor, &system) != 0 || system.f_frsize == 0) return false;
    const unsigned long long block = system.f_frsize;
    const unsigned long long needed =
        (static_cast<unsigned long long>(new_size) + block - 1) / block;
    const unsigned long long held = static_cast<unsigned long long>(old.st_blocks) * 512 / block;
    return needed > held && needed - held > system.f_bfree;
}

// Takes the blocks that the file standing as `old` needs to grow to `new_size` before any byte
// of it is overwritten, so that a full disk ends a rewriting with the old text whole; true where
// the system cannot reserve ahead. False with errno set. A failed reservation leaves the disk as
// full as it was: one that cannot fit is not tried, since what it takes before it fails (the
// blocks, and the file system's own blocks that list them) would stay with the file, and where
// one fails all the same the file is cut to its own size, which gives back what lies beyond its
// end.
bool ReserveGrowth(int descriptor, const struct stat& old, off_t new_size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (new_size <= old.st_size) return true;
    if (PlainlyTooFewFreeBlocks(descriptor, old, new_size)) {
        errno = ENOSPC;
        return false;
    }
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, old.st_size, new_size - old.st_size) == 0)
        return true;
    const int refused = errno;
    if (refused == EOPNOTSUPP || refused == ENOSYS) return true;
    struct stat now;
    if (fstat(descriptor, &now) == 0 && now.st_blocks > old.st_blocks) {
        const int cut = ftruncate(descriptor, old.st_size);
        (void)cut;
    }
    errno = refused;
    return false;
#else
    (void)descriptor;
    (void)old;
    (void)new_size;
    return true;
#endif
}

// Writes `count` bytes at the offset `at` of `to`; false with errno set when it cannot.
bool WriteAt(int to, const char* bytes, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t n = pwrite(to, bytes, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Copies the bytes from `begin` to `end` of `from` to the same places of `to`.
bool CopyBytes(int from, int to, off_t begin, off_t end) {
    std::vector<char> block(1 << 20);
    for (off_t at = begin; at < end;) {
        const size_t want = static_cast<size_t>(std::min<off_t>(end - at, block.size()));
        const ssize_t got = pread(from, block.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;  // the staged text is shorter than it was
        if (got <= 0 || !WriteAt(to, block.data(), static_cast<size_t>(got), at)) return false;
        at += got;
    }
    return true;
}

// Takes the file's exclusive lock, which this process keeps until the descriptor is closed, so
// that two runs never rewrite one file at once; it does not wait: a file that another process
// holds locked (a rewriting under way, or a wrapper that guards the file) is left alone, and the
// result is EWOULDBLOCK. On a file system that keeps no locks the rewriting goes on without one,
// guarded against a kill by the mark all the same. 0, or the errno of the failure.
int LockExclusively(int descriptor) {
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == ENOLCK || errno == EOPNOTSUPP ? 0 : errno;
    }
    return 0;
}

// Why a file is rewritten in place, for the notice.
const char kFolderTakesNoNewFile[] = "its folder takes no new file";
const char kFolderKeepsTheFile[] = "its folder lets no other user replace it";
const char kFolderKeepsEveryFile[] = "its folder lets no file in it be removed or replaced";

// What a file rewritten in place begins with from its first changed byte until its last: no
// model begins so, and loading refuses a file that does, since its first entry has no number
// ("invalid file format"). A run killed part-way thus leaves the earlier text, the new one
// whole, or a file that says what befell it, never a model of two texts.
constexpr char kRewritingMark[] = "INCOMPLETE REWRITE\n";
constexpr off_t kRewritingMarkSize = sizeof kRewritingMark - 1;

// Puts the `size` bytes of `from` in place of the text of `to`: the mark first, then the text
// behind it, the file cut to length, then the text's own first bytes, each step synced before
// the next. Between the last two steps a text shorter than the mark leaves the mark's first
// bytes alone, which loading refuses as well.
bool RewriteBehindMark(int from, int to, off_t size) {
    const off_t head = std::min(size, kRewritingMarkSize);
    return WriteAt(to, kRewritingMark, kRewritingMarkSize, 0) && Synced(to) &&
           CopyBytes(from, to, head, size) && ftruncate(to, size) == 0 && Synced(to) &&
           CopyBytes(from, to, 0, head) && Synced(to);
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& file_name)
    : m_name(file_name), m_stream(&m_writer) {
    std::string path;
    const ChainEnd chain = FollowLinks(file_name, path);
    if (chain == ChainEnd::OPEN_FILE_LINK) {
        const int own = OwnDescriptor(path);
        if (own >= 0) {
            openThrough(own);
            return;
        }
    }
    const int direct = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    struct stat existing;
    const bool exists = stat(file_name.c_str(), &existing) == 0;
    if (chain != ChainEnd::FILE || (exists && !S_ISREG(existing.st_mode))) {
        use(DIRECT, open(file_name.c_str(), direct, 0666));
        return;
    }
    m_target = path;
    const std::string folder = FolderOf(m_target);
    const std::string base = m_target.substr(folder.size());
    // A file the user may not write stays refused, and a name without a file part cannot be
    // created; opening in place gives each the system's own answer, as it always did.
    if (base.empty() || (exists && faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)) {
        use(DIRECT, open(file_name.c_str(), direct, 0666));
        return;
    }
    if (const std::string call_folder = FolderForCall(m_target); KeepsEveryFile(call_folder)) {
        // A new name is made only at the commit: one that the folder refuses is refused now, as
        // anywhere else.
        if (exists || faccessat(AT_FDCWD, call_folder.c_str(), W_OK, AT_EACCESS) == 0)
            openForRewriting(base, kFolderKeepsEveryFile, !exists);
        return;
    }
    const int hidden = CreateHiddenFile(folder, base, m_temporary);
    if (hidden < 0) {
        m_temporary.clear();
        // A folder that takes no new file: an existing file is rewritten in place once its new
        // text stands whole elsewhere. A full disk is no such case, since rewriting could then
        // run out of room half-way.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            openForRewriting(base, kFolderTakesNoNewFile, false);
        return;
    }
    use(REPLACING, hidden);
    if (exists) {
        // The owner is kept where the system allows it (root may give a file away); the mode
        // comes after, since a change of owner clears the set-id bits.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
            const int kept = fchown(hidden, existing.st_uid, existing.st_gid);
            (void)kept;
        }
        fchmod(hidden, existing.st_mode & 07777);
    } else {
        fchmod(hidden, NewFileMode());
    }
}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::use(Way way, int descriptor, bool shares_console) {
    m_way = way;
    m_descriptor = descriptor;
    m_writer.attach(descriptor, shares_console);
}

// The descriptor appends or truncates as whoever opened it chose (a shell's ">>" or ">"); one
// open for reading only takes no text.
void ReplacingFile::openThrough(int own_descriptor) {
    const int flags = fcntl(own_descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return;
    use(DIRECT, fcntl(own_descriptor, F_DUPFD_CLOEXEC, 0), true);
}

void ReplacingFile::openForRewriting(const std::string& base, const char* why, bool may_make) {
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable && *variable ? variable : "/tmp";
    std::string staged_name;
    const int staged = CreateStagedFile(folder, base, staged_name);
    if (staged < 0) {
        // The name alone would blame the target, which nothing has touched.
        m_opening_failure =
            "the temporary folder '" + folder + "' takes no file: " + std::strerror(errno);
        return;
    }
    // Nothing of it outlives the run, not even a killed one: the descriptor alone holds it.
    if (!staged_name.empty()) RemoveHiddenFile(staged_name);
    m_staging_folder = folder;
    m_why = why;
    m_may_make = may_make;
    use(REWRITING_IN_PLACE, staged);
}

void ReplacingFile::discard() {
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.empty()) RemoveHiddenFile(m_temporary);
    m_temporary.clear();
}

bool ReplacingFile::fail(int error) {
    if (m_failure.empty()) m_failure = std::strerror(error);
    return false;
}

bool ReplacingFile::fail(const std::string& reason) {
    if (m_failure.empty()) m_failure = reason;
    return false;
}

std::string ReplacingFile::failure() const {
    if (!m_failure.empty()) return m_failure;
    return writingFailure();
}

// A text staged for a rewriting in place fails in the temporary folder, which the name of the
// target alone would not tell: the target has not been touched.
std::string ReplacingFile::writingFailure() const {
    const char* reason = std::strerror(m_writer.error() != 0 ? m_writer.error() : EIO);
    if (m_way != REWRITING_IN_PLACE) return reason;
    return "the staged copy in the temporary folder '" + m_staging_folder +
           "' could not be written: " + reason;
}

// Overwrites the target with the staged text behind the mark, under the target's lock, which
// closing it lets go. Up to the notice the target is untouched.
bool ReplacingFile::rewriteTarget() {
    const off_t size = lseek(m_descriptor, 0, SEEK_END);
    if (size < 0) return fail(errno);
    bool made = false;
    const int target = OpenTarget(m_target, m_may_make, made);
    if (target < 0) return fail(errno);
    bool written = false;
    struct stat status;
    if (const int error = LockExclusively(target); error != 0) {
        fail(error == EWOULDBLOCK ? "another process holds it locked" : std::strerror(error));
    } else if (fstat(target, &status) != 0 ||
               // The size is taken under the lock: a run that went first may have changed it.
               !ReserveGrowth(target, status, std::max(size, kRewritingMarkSize))) {
        fail(errno);
    } else {
        std::cerr << "Warning: " << (made ? "writing '" : "rewriting '") << m_name
                  << (made ? "' directly, since " : "' in place, since ") << m_why << std::endl;
        written = RewriteBehindMark(m_descriptor, target, size) || fail(errno);
    }
    if (close(target) != 0 && written) written = fail(errno);
    return written;
}

// The hidden file takes the target's name. Another user's file in a folder of the sticky bit (as
// /tmp is) may be written but not replaced: it is rewritten in place from the hidden file, which
// goes first, so that not even a killed run leaves it behind. A rename refused for any other
// cause fails with its reason, and the commit removes the hidden file.
bool ReplacingFile::replaceTarget() {
    if (std::rename(m_temporary.c_str(), m_target.c_str()) == 0) {
        m_temporary.clear();
        SyncFolder(m_target);
        return true;
    }
    const int refused = errno;
    if (refused != EPERM || !KeptByStickyFolder(m_target)) return fail(refused);
    m_descriptor = open(m_temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) return fail(errno);
    RemoveHiddenFile(m_temporary);
    m_temporary.clear();
    m_why = kFolderKeepsTheFile;
    const bool written = rewriteTarget();
    close(m_descriptor);
    m_descriptor = -1;
    return written;
}

bool ReplacingFile::commit() {
    if (m_descriptor < 0) return false;
    m_stream.flush();
    bool written = (m_writer.drain() && !m_stream.fail()) || fail(writingFailure());
    // The text must be on the disk before the name leads to it, or a crash could leave an
    // empty file where the earlier one was.
    if (m_way == REPLACING && written && !Synced(m_descriptor)) written = fail(errno);
    if (m_way == REWRITING_IN_PLACE && written) written = rewriteTarget();
    if (close(m_descriptor) != 0 && written) written = fail(errno);
    m_descriptor = -1;
    if (m_way == REPLACING && written) written = replaceTarget();
    if (!written) discard();
    return written;
}

bool LeadsToStandardOutput(const std::string& file_name) {
    const int own = OwnDescriptorOf(file_name);
    if (own == 1) return true;
    struct stat file, output;
    if (fstat(1, &output) != 0) return false;
    const int found = own >= 0 ? fstat(own, &file) : stat(file_name.c_str(), &file);
    return found == 0 && file.st_dev == output.st_dev && file.st_ino == output.st_ino;
}

bool OpenForWriting(const ReplacingFile& file) {
    if (file.opened()) return true;
    std::cerr << "Error: could not open file '" << file.name() << "' for writing";
    if (!file.openingFailure().empty()) std::cerr << ": " << file.openingFailure();
    std::cerr << std::endl;
    return false;
}
