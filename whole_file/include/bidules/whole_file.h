// One writer of whole files. A name that holds a regular file (or none yet)
// gets its bytes under a temporary name beside it, NAME.part-XXXXXX, created
// exclusively and locked with flock(2) while it is written; the bytes are
// flushed to the disk, the temporary file renamed over NAME, and the folder
// flushed, so that a program stopped at any moment, or a power cut, leaves the
// previous file or the new one, whole.
//
// A name that is not a regular file (a device such as /dev/null, a FIFO, a
// socket, /dev/stdout and the process's other descriptors, or a link to any of
// these) is opened and written as a stream, never replaced. A symbolic link to
// a regular file, or to a name not yet taken, is written through: the link
// stays, and the file it points to is replaced whole.
//
// A temporary file of the same name that no live writer holds locked, left by
// a writer that was killed, is removed by the next write of that name.
//
// Errors name the file as it was given, then the system's reason:
// "run.csv: No such file or directory".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

class TWholeFile {
  public:
    TWholeFile() = default;
    TWholeFile(const TWholeFile&) = delete;
    TWholeFile& operator=(const TWholeFile&) = delete;
    ~TWholeFile() { Discard(); }

    // Opens path for writing: its temporary file, or the stream it names; "-"
    // is standard output when standardOutput allows it. False with "PATH:
    // reason" in error.
    bool Open(const std::string& path, std::string& error, bool standardOutput = false);
    // Flushes the bytes and, for a temporary file, puts it in place of the
    // target. False with "PATH: reason" in error; the target is then left as
    // it was, unless only the folder's flush failed.
    bool Commit(std::string& error);
    // Drops what was written: the temporary file is removed, the target is left
    // as it was (a stream keeps what it was sent).
    void Discard();

    FILE* Stream() const { return File; }
    const std::string& Path() const { return Target; }
    bool IsOpen() const { return File != nullptr; }
    // True for a stream: bytes go straight to the name, which is never replaced.
    bool IsStream() const { return IsOpen() && Temporary.empty(); }
    // The temporary file's name, for a writer that opens the file itself by
    // name; empty for a stream.
    const std::string& TemporaryPath() const { return Temporary; }
    // The system's reason for the last failure, without the name.
    const std::string& Reason() const { return Why; }

  private:
    bool Fail(int err, std::string& error, const std::string& what = "");

    std::string Target;    // as given, for the messages
    std::string Place;     // the file replaced: Target, or the regular file a link points to
    std::string Temporary; // Place.part-XXXXXX; empty for a stream
    std::string Why;
    FILE* File = nullptr;
    int Lock = -1; // holds the temporary file's lock until it is renamed or removed
    bool Standard = false;
};

// Writes size bytes to path, whole or not at all, as TWholeFile does. "" when
// done, else "PATH: reason"; reason, when given, gets the reason alone.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size,
                           std::string* reason = nullptr);

// Why path could not be written, from a look at it that creates nothing: its
// folder missing, not a folder or not writable, or the name a folder. "" when
// it could be, or for "-" when standardOutput allows it; else "PATH: reason",
// and reason, when given, gets the reason alone. For outputs written after a
// long run, to refuse them before it.
std::string WholeFileProblem(const std::string& path, bool standardOutput = false,
                             std::string* reason = nullptr);

// True when path names something written as a stream (a device, a FIFO, a
// socket, a process's descriptor, or a link to one), which a writer that
// seeks in its file cannot use.
bool WrittenAsStream(const std::string& path);

// The system's calls that make a file durable and put it in place, through
// which every write goes: a test replaces them to watch their order or make
// one fail. Not for changing while a write is under way.
struct TWholeFileCalls {
    int (*Fsync)(int fd);
    int (*Rename)(const char* from, const char* to);
};
TWholeFileCalls& WholeFileCalls();
