#include "bidules/whole_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/vfs.h>
#endif

TWholeFileCalls& WholeFileCalls() {
    static TWholeFileCalls calls{::fsync, ::rename};
    return calls;
}

namespace {

std::string SystemReason(int err) { return std::strerror(err != 0 ? err : EIO); }

// Six letters or digits for a temporary name, from the clock, the process, the
// thread and the attempt, so that writers in two processes or two threads
// draw apart without sharing a counter. The file is created exclusively in any
// case: a clash only costs another attempt.
std::string Suffix(int attempt) {
    uint64_t v = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (uint64_t(getpid()) << 40) ^
                 (uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id())) << 20) ^
                 (uint64_t(attempt) * 0x9E3779B97F4A7C15u);
    // splitmix64's finaliser: nearby inputs give unrelated names.
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
    v ^= v >> 31;
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int k = 0; k < 6; ++k, v /= 62)
        s.push_back(letters[v % 62]);
    return s;
}
constexpr size_t SuffixLength = 6;
constexpr const char* PartTag = ".part-";

// The folder that holds path, for its fsync and its look.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A link in /proc (/proc/self/fd/1, the last hop of /dev/stdout) stands for
// a file the process holds open, which a replacement would take away from
// whoever opened it: such a name is written as a stream.
bool StandsForOpenFile(const std::string& link) {
#ifdef __linux__
    constexpr long ProcMagic = 0x9fa0;
    struct statfs fs {};
    return statfs(FolderOf(link).c_str(), &fs) == 0 && long(fs.f_type) == ProcMagic;
#else
    (void)link;
    return false;
#endif
}

// What a name stands for once its links are followed: a regular file to
// replace (or a name not yet taken), at place; or a stream. 0, or the
// system's reason it cannot be written.
int Resolve(const std::string& path, bool& stream, std::string& place) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            // A new file: a missing folder is found when it is created.
            stream = false;
            place = p;
            return 0;
        }
        if (S_ISLNK(st.st_mode)) {
            if (hops >= 40)
                return ELOOP;
            if (StandsForOpenFile(p)) {
                stream = true;
                place = path;
                return 0;
            }
            std::string text(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = readlink(p.c_str(), text.data(), text.size());
            if (n < 0)
                return errno;
            if (size_t(n) >= text.size())
                return ENAMETOOLONG; // it changed while it was read
            text.resize(size_t(n));
            p = text.front() == '/' || p.find('/') == std::string::npos
                    ? text
                    : p.substr(0, p.find_last_of('/') + 1) + text;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        stream = !S_ISREG(st.st_mode);
        place = stream ? path : p;
        return 0;
    }
}

bool IsPartName(const std::string& name) {
    const size_t tag = name.rfind(PartTag);
    if (tag == std::string::npos || tag == 0 ||
        name.size() != tag + std::strlen(PartTag) + SuffixLength)
        return false;
    for (size_t k = tag + std::strlen(PartTag); k < name.size(); ++k)
        if (!((name[k] >= 'A' && name[k] <= 'Z') || (name[k] >= 'a' && name[k] <= 'z') ||
              (name[k] >= '0' && name[k] <= '9')))
            return false;
    return true;
}

// The temporary-looking names of each folder, as last read: a sweep writes
// thousands of files into one folder, and reading it whole for each would
// cost the square of their number. It is read again when it changed, at most
// once a second, so that a long-lived program (the window, Python) finds what
// a writer killed since left there.
struct TFolderLook {
    std::set<std::string> Names;
    timespec Changed{};
    std::chrono::steady_clock::time_point Read;
};
std::mutex LeftoversLock;
std::map<std::string, TFolderLook> Leftovers;

std::set<std::string>& LeftoversIn(const std::string& folder) {
    struct stat st {};
    const bool seen = stat(folder.c_str(), &st) == 0;
    const auto now = std::chrono::steady_clock::now();
    const auto known = Leftovers.find(folder);
    if (known != Leftovers.end() && (now - known->second.Read < std::chrono::seconds(1) || !seen ||
                                     (known->second.Changed.tv_sec == st.st_mtim.tv_sec &&
                                      known->second.Changed.tv_nsec == st.st_mtim.tv_nsec)))
        return known->second.Names;
    TFolderLook& look = Leftovers[folder];
    look.Names.clear();
    look.Changed = st.st_mtim;
    look.Read = now;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (IsPartName(e->d_name))
                look.Names.insert(e->d_name);
        closedir(d);
    }
    return look.Names;
}

// Removes place's temporary files that no writer holds locked: a writer
// keeps its own locked from its creation to its rename or removal, and the
// lock goes with the process, so an unlocked one was left by a writer that
// was killed.
void RemoveLeftovers(const std::string& place) {
    const size_t slash = place.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? "" : place.substr(0, slash + 1);
    const std::string head = place.substr(prefix.size()) + PartTag;
    std::lock_guard<std::mutex> hold(LeftoversLock);
    std::set<std::string>& names = LeftoversIn(FolderOf(place));
    std::vector<std::string> gone;
    for (auto at = names.lower_bound(head);
         at != names.end() && at->compare(0, head.size(), head) == 0; ++at) {
        if (at->size() != head.size() + SuffixLength)
            continue;
        const std::string full = prefix + *at;
        const int fd =
            open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            gone.push_back(*at);
            continue;
        }
        // The name must still be the file locked: another writer may have
        // removed it and a new one taken the name meanwhile.
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(full.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && unlink(full.c_str()) == 0)
            gone.push_back(*at);
        close(fd);
    }
    for (const std::string& name : gone)
        names.erase(name);
}

} // namespace

bool TWholeFile::Fail(int err, std::string& error, const std::string& what) {
    Why = what + SystemReason(err);
    error = (Standard ? std::string("standard output") : Target) + ": " + Why;
    return false;
}

bool TWholeFile::Open(const std::string& path, std::string& error, bool standardOutput) {
    Discard();
    Target = path;
    Why.clear();
    Standard = standardOutput && path == "-";
    if (Standard) {
        File = stdout;
        return true;
    }
    bool stream = false;
    if (const int err = Resolve(path, stream, Place); err != 0)
        return Fail(err, error);

    if (stream) {
        // Never created, never emptied: a device, a FIFO or a descriptor takes
        // the bytes as they come, as a shell's redirection gives them.
        const int fd = open(Place.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return Fail(errno, error);
        // A descriptor's link to a regular file (/dev/stdout redirected to
        // one) is written on at its end, not over what is there.
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
        File = fdopen(fd, "wb");
        if (File == nullptr) {
            const int err = errno;
            close(fd);
            return Fail(err, error);
        }
        return true;
    }

    RemoveLeftovers(Place);
    // Created here, never opened over another's: 0666 lets the umask decide,
    // as for any file the program writes.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        Temporary = Place + PartTag + Suffix(attempt);
        fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                const int err = errno;
                Temporary.clear();
                return Fail(err, error);
            }
            continue;
        }
        // Locked before it is written; another writer's sweep may have taken
        // it away between its creation and the lock: then another name.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        Temporary.clear();
        Why = "no free temporary name beside it";
        error = Target + ": " + Why;
        return false;
    }
    // The lock is the open file's, and stays with this second descriptor
    // once the stream is closed, until the name is renamed or removed.
    Lock = dup(fd);
    File = Lock < 0 ? nullptr : fdopen(fd, "wb");
    if (File == nullptr) {
        const int err = errno;
        unlink(Temporary.c_str());
        close(fd);
        if (Lock >= 0)
            close(Lock);
        Lock = -1;
        Temporary.clear();
        return Fail(err, error);
    }
    return true;
}

bool TWholeFile::Commit(std::string& error) {
    Why.clear();
    if (File == nullptr) {
        Why = "not open";
        error = Target + ": " + Why;
        return false;
    }
    if (Standard) {
        const bool ok = fflush(File) == 0 && !ferror(File);
        const int err = errno;
        File = nullptr;
        return ok || Fail(err, error);
    }
    if (Temporary.empty()) {
        bool ok = fflush(File) == 0 && !ferror(File);
        int err = errno;
        if (fclose(File) != 0 && ok) {
            ok = false;
            err = errno;
        }
        File = nullptr;
        return ok || Fail(err, error);
    }

    // Flushed to the disk before it takes the name: else a crash soon after
    // could leave the name on a file whose bytes never reached the disk.
    bool ok = fflush(File) == 0 && !ferror(File);
    int err = errno;
    if (ok && WholeFileCalls().Fsync(fileno(File)) != 0) {
        ok = false;
        err = errno;
    }
    // close reports what a delayed write could not do.
    if (fclose(File) != 0 && ok) {
        ok = false;
        err = errno;
    }
    File = nullptr;
    if (ok && WholeFileCalls().Rename(Temporary.c_str(), Place.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        Discard();
        return Fail(err, error);
    }
    Temporary.clear();
    close(Lock);
    Lock = -1;

    // The rename itself is in the folder: until the folder is flushed, a
    // crash may still show the previous file.
    const int folder = open(FolderOf(Place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Fail(errno, error, "its folder cannot be flushed: ");
    // EINVAL: a file system that does not flush folders, where the rename is as
    // safe as it can be.
    const bool flushed = WholeFileCalls().Fsync(folder) == 0 || errno == EINVAL;
    err = errno;
    close(folder);
    if (!flushed)
        return Fail(err, error, "its folder cannot be flushed: ");
    return true;
}

void TWholeFile::Discard() {
    if (File != nullptr && !Standard)
        fclose(File);
    File = nullptr;
    // Removed while still locked, so that no other writer's sweep takes it
    // for a leftover in between.
    if (!Temporary.empty())
        unlink(Temporary.c_str());
    Temporary.clear();
    if (Lock >= 0)
        close(Lock);
    Lock = -1;
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size,
                           std::string* reason) {
    TWholeFile file;
    std::string error;
    bool ok = file.Open(path, error);
    if (ok && size > 0 && std::fwrite(data, 1, size, file.Stream()) != size) {
        const int err = errno;
        file.Discard();
        ok = false;
        error = path + ": " + SystemReason(err);
        if (reason != nullptr)
            *reason = SystemReason(err);
    } else if (ok) {
        ok = file.Commit(error);
    }
    if (!ok && reason != nullptr && !file.Reason().empty())
        *reason = file.Reason();
    return ok ? std::string() : error;
}

std::string WholeFileProblem(const std::string& path, bool standardOutput, std::string* reason) {
    if (standardOutput && path == "-")
        return "";
    bool stream = false;
    std::string place;
    int err = Resolve(path, stream, place);
    if (err == 0 && stream && access(place.c_str(), W_OK) != 0)
        err = errno;
    if (err == 0 && !stream) {
        const std::string folder = FolderOf(place);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0)
            err = errno;
        else if (!S_ISDIR(st.st_mode))
            err = ENOTDIR;
        else if (access(folder.c_str(), W_OK | X_OK) != 0)
            err = errno;
    }
    if (err == 0)
        return "";
    if (reason != nullptr)
        *reason = SystemReason(err);
    return path + ": " + SystemReason(err);
}

bool WrittenAsStream(const std::string& path) {
    bool stream = false;
    std::string place;
    return Resolve(path, stream, place) == 0 && stream;
}
