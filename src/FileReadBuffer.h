// The bytes of every text and model file that the tagger reads, and the memory hints of
// reading large files.
#ifndef FILEREADBUFFER_H
#define FILEREADBUFFER_H

#include <sys/stat.h>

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
    // Notes how the open file stands (its size, its times, where it lies) and keeps a digest of
    // every byte that the reading takes from it, so that changed() can tell a rewriting in place
    // that overlapped the reading. Takes no lock and waits for nobody. Only a regular file is
    // watched: nothing rewrites a pipe.
    void watchForChanges();
    // True when the watched file now stands otherwise than it did: its size, its times or where
    // it lies differ, or the bytes that were read, read again without moving the read position,
    // are not those that the file now holds. False for a file that is not watched.
    bool changed() const;
    // True when reading stopped on an error rather than at the end of the file.
    bool failed() const { return m_error; }
    // Back to the start for another reading; false, with nothing read, where the file cannot seek
    // (a pipe).
    bool rewind();

  protected:
    int_type underflow() override;

  private:
    // A digest of a run of bytes that does not depend on how the run is cut into pieces; a file
    // system that keeps its times to the second shows no other sign of a rewriting of a text of
    // the same size in the same second.
    class Digest {
      public:
        void add(const char* bytes, size_t count);
        uint64_t value() const;
        uint64_t length() const { return m_length; }

      private:
        void mix(const char* bytes);
        uint64_t m_lanes[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                               0x082EFA98EC4E6C89u};
        char m_pending[32] = {};
        size_t m_pending_count = 0;
        uint64_t m_length = 0;
    };

    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    bool m_at_end = false;
    bool m_error = false;
    bool m_watched = false;
    struct stat m_status;
    Digest m_read;  // of every byte read from the watched file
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
