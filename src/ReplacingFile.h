// Every file that a run writes, written whole or not at all.
#ifndef REPLACINGFILE_H
#define REPLACINGFILE_H

#include <ostream>
#include <string>

#include "DescriptorBuffer.h"

// A file that a run writes, whole or not at all. The text goes to a new hidden file beside the
// target (".NAME.XXXXXX"), which takes the target's place only once commit() has written, synced
// and closed all of it; a failure, or an object that goes without commit(), removes it and leaves
// the earlier file byte for byte as it was. A replaced file keeps its permissions; a symbolic link
// stays a link and the file it leads to is replaced.
//
// Where that cannot be done:
// - a name that leads to one of the process's own open descriptors (/dev/stdout, /dev/stderr,
//   /dev/fd/N, /proc/self/fd/N) is written through that descriptor, which appends or truncates
//   as it was opened;
// - a target that exists and is no regular file (a terminal, /dev/null, a FIFO) is written
//   directly;
// - a writable file in a folder that takes no new file is rewritten in place, but only once the
//   whole text stands in a temporary file of the system's temporary folder (TMPDIR when set),
//   one without a name where the file system offers it: a failure before then leaves the target
//   as it was, and its reason names that folder. Under an exclusive lock of the target,
//   after a notice on standard error, it is overwritten so that from its first changed byte to
//   its last it begins with a mark that no model begins with and loading refuses. A target that
//   another process holds locked is left as it was, and the commit fails at once;
// - a writable file that the folder keeps from being replaced (another user's file in a folder
//   of the sticky bit, as /tmp is) is rewritten in place the same way, from the hidden file;
// - in a folder that lets no file in it be removed or replaced (append-only, chattr +a), where a
//   hidden file would stay for good, none is made: a writable file is rewritten in place the
//   same way, staged in the temporary folder, and a new name is made only once its text is
//   staged, then written by the same steps.
// A rename refused for any other cause fails with its reason and removes the hidden file; a
// hidden file that cannot be removed is named on standard error.
class ReplacingFile {
  public:
    explicit ReplacingFile(const std::string& file_name);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool opened() const { return m_descriptor >= 0; }
    const std::string& name() const { return m_name; }
    std::ostream& stream() { return m_stream; }
    // Puts the whole file in place; false when anything written did not reach the file.
    bool commit();
    // Why the text did not reach the file: the system's reason for the first write, sync or
    // rename that failed, or what kept a rewriting in place from starting.
    std::string failure() const;
    // Why the file could not be opened, where the system's answer for the name would mislead
    // (the temporary folder took no staged copy); empty otherwise.
    const std::string& openingFailure() const { return m_opening_failure; }

  private:
    // How the text reaches the file.
    enum Way { DIRECT, REPLACING, REWRITING_IN_PLACE };

    void use(Way way, int descriptor, bool shares_console = false);
    void openThrough(int own_descriptor);
    void openForRewriting(const std::string& base, const char* why, bool may_make);
    // m_why completes the notice; with m_may_make, a target that is missing is made.
    bool rewriteTarget();
    bool replaceTarget();
    // Keeps the reason of the first failure; false, for the caller to return.
    bool fail(int error);
    bool fail(const std::string& reason);
    // The reason of a failed write of the text through the stream.
    std::string writingFailure() const;
    void discard();

    std::string m_name;
    Way m_way = DIRECT;
    std::string m_target;           // the file that a commit replaces or rewrites
    std::string m_temporary;        // empty while no hidden file waits beside the target
    int m_descriptor = -1;          // what the stream writes to
    std::string m_failure;          // empty while nothing has failed
    std::string m_opening_failure;  // see openingFailure()
    std::string m_staging_folder;   // the temporary folder of a rewriting in place
    const char* m_why = "";         // why a file is rewritten in place, for the notice
    bool m_may_make = false;        // whether a rewriting in place makes a missing target
    DescriptorBuffer m_writer;
    std::ostream m_stream;
};

// True when `file` is open; otherwise false, after "Error: could not open file 'NAME' for
// writing" on standard error, followed by ": " and the file's openingFailure() where it has one.
bool OpenForWriting(const ReplacingFile& file);

// True when `file_name` leads to the process's standard output: to descriptor 1 itself
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1), to another of its descriptors open on the same file,
// or to the very file that standard output is (the same device and inode), whatever its name.
bool LeadsToStandardOutput(const std::string& file_name);

#endif
