// The bytes of every text and model file that the tagger reads, and the memory hints of
// reading large files.
#ifndef FILEREADBUFFER_H
#define FILEREADBUFFER_H

#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <string>
#include <vector>

// The bytes of a file, for every reader of text and model files: read in large blocks, each new
// block keeping the last bytes of the one before in front of it, so that a reader can always give
// back a marker that it read ahead, also where the file cannot seek back (a pipe).
class FileReadBuffer : public std::streambuf {
  public:
    FileReadBuffer() = default;
    ~FileReadBuffer() override;
    FileReadBuffer(const FileReadBuffer&) = delete;
    FileReadBuffer& operator=(const FileReadBuffer&) = delete;

    // False when the file cannot be opened; a folder opens on some systems, but it is no file to
    // read either way.
    bool open(const std::string& file_name);
    // Waits while a run rewrites the open file in place, and keeps any from starting until it is
    // closed, so that the whole file is read from one text. Where the file is no regular file,
    // or its system keeps no locks, it is read as it is.
    void lockShared();
    // True when reading stopped on an error rather than at the end of the file.
    bool failed() const { return m_error; }
    // Back to the start for another reading; false, with nothing read, where the file cannot seek
    // (a pipe).
    bool rewind();

  protected:
    int_type underflow() override;

  private:
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    bool m_at_end = false;
    bool m_error = false;
};

// True when `file` opened `file_name`; otherwise false, after "Error: could not open file 'NAME'
// for reading" on standard error. Every reader answers a file it cannot read, whether it cannot
// be opened or reading it fails, with this message (ReportUnreadable).
bool OpenForReading(FileReadBuffer& file, const std::string& file_name);
void ReportUnreadable(const std::string& file_name);

// Asks for transparent huge pages on the whole pages between `begin` and `end`. Only a hint:
// where it is refused, the pages come one by one as before.
void AdviseHugePages(uintptr_t begin, uintptr_t end);

#endif
