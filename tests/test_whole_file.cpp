#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bidules/checkpoint.h"
#include "bidules/rtl.h"
#include "bidules/sim.h"
#include "bidules/whole_file.h"
#include "fifo_reader.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

class WholeFile : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "bidules-whole-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        Dir = tmpl;
    }
    void TearDown() override {
        WholeFileCalls() = Saved;
        fs::remove_all(Dir);
    }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }
    // The folder's names, sorted, and those of a subfolder with its name before them.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Dir))
            names.push_back(e.path().lexically_relative(Dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path Dir;
    const TWholeFileCalls Saved = WholeFileCalls();
};

// --- Regular files and links to them -------------------------------------------

TEST_F(WholeFile, ANewOrAnOldFileIsReplacedWholeWithNothingBeside) {
    const std::string path = Path("run.csv");
    EXPECT_EQ(WriteWholeFile(path, "first\n", 6), "");
    EXPECT_EQ(Slurp(path), "first\n");
    EXPECT_EQ(WriteWholeFile(path, "x", 1), "");
    EXPECT_EQ(Slurp(path), "x");
    EXPECT_EQ(WriteWholeFile(path, "", 0), "");
    EXPECT_EQ(Slurp(path), "");
    EXPECT_EQ(Entries(), std::vector<std::string>{"run.csv"});
}

TEST_F(WholeFile, ALinkIsWrittenThroughAndStaysALink) {
    fs::create_directory(Dir / "sub");
    Put(Dir / "real.csv", "old");
    fs::create_symlink("real.csv", Dir / "link.csv");              // beside its target
    fs::create_symlink("../real.csv", Dir / "sub" / "up.csv");     // relative to its own folder
    fs::create_symlink(Dir / "sub" / "up.csv", Dir / "chain.csv"); // a link to a link
    fs::create_symlink("sub/new.csv", Dir / "dangling.csv");       // to a name not yet taken
    struct TCase {
        std::string Written, Target;
    };
    const TCase cases[] = {{"link.csv", "real.csv"},
                           {"sub/up.csv", "real.csv"},
                           {"chain.csv", "real.csv"},
                           {"dangling.csv", "sub/new.csv"}};
    const std::vector<std::string> links = {"chain.csv", "dangling.csv", "link.csv", "sub/up.csv"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        const std::string bytes = "through " + c.Written;
        ASSERT_EQ(WriteWholeFile(Path(c.Written), bytes.data(), bytes.size()), "");
        EXPECT_EQ(Slurp(Dir / c.Target), bytes);
        for (const std::string& l : links)
            EXPECT_TRUE(fs::is_symlink(Dir / l)) << l;
    }
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"chain.csv", "dangling.csv", "link.csv", "real.csv", "sub",
                                        "sub/new.csv", "sub/up.csv"}));
}

// --- Names that are streams -------------------------------------------------------

TEST_F(WholeFile, AFifoOrALinkToOneTakesTheBytesAndStaysAFifo) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0) << std::strerror(errno);
    fs::create_symlink("pipe", Dir / "to-pipe");
    for (const char* name : {"pipe", "to-pipe"}) {
        SCOPED_TRACE(name);
        TFifoReader reader(Path("pipe"));
        const std::string bytes = std::string("sent to ") + name + "\n";
        EXPECT_EQ(WriteWholeFile(Path(name), bytes.data(), bytes.size()), "");
        EXPECT_EQ(reader.Join(), bytes);
        EXPECT_TRUE(fs::is_fifo(Dir / "pipe"));
        EXPECT_TRUE(fs::is_symlink(Dir / "to-pipe"));
        EXPECT_EQ(Entries(), (std::vector<std::string>{"pipe", "to-pipe"}));
    }
}

TEST_F(WholeFile, ADeviceStaysTheDeviceItWas) {
    // A twin of /dev/null of our own first: had the writer replaced it, the
    // machine's own would be next. The superuser may replace the machine's
    // nodes, so without a twin it writes none of them.
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        ASSERT_EQ(WriteWholeFile(Path("null"), "gone", 4), "");
        struct stat st {};
        ASSERT_EQ(stat(Path("null").c_str(), &st), 0);
        ASSERT_TRUE(S_ISCHR(st.st_mode));
        ASSERT_EQ(st.st_rdev, makedev(1, 3));
        ASSERT_EQ(Entries(), std::vector<std::string>{"null"});
    } else if (geteuid() == 0) {
        GTEST_SKIP() << "no device node can be made here (" << std::strerror(errno)
                     << "), and the superuser's writes could replace the machine's";
    }

    struct stat before {};
    struct stat after {};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    EXPECT_EQ(WriteWholeFile("/dev/null", "gone", 4), "");
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);

    // A device that takes nothing fails the write, naming it.
    EXPECT_EQ(WriteWholeFile("/dev/full", "x", 1), "/dev/full: No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(WholeFile, AProcessDescriptorIsWrittenOnNotReplaced) {
    // /dev/stdout is a link to /proc/self/fd/1, itself a link to what the
    // descriptor holds: a pipe, or a file a shell opened for the program.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string pipeName = "/proc/self/fd/" + std::to_string(ends[1]);
    EXPECT_EQ(WriteWholeFile(pipeName, "down the pipe", 13), "");
    close(ends[1]);
    char got[64] = {};
    EXPECT_EQ(read(ends[0], got, sizeof got), 13);
    close(ends[0]);
    EXPECT_STREQ(got, "down the pipe");

    // As `>> log`: the bytes go after what the file held, in the same file.
    Put(Dir / "log", "head\n");
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(Path("log").c_str(), &before), 0);
    const int fd = open(Path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteWholeFile("/proc/self/fd/" + std::to_string(fd), "tail\n", 5), "");
    close(fd);
    ASSERT_EQ(stat(Path("log").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Slurp(Dir / "log"), "head\ntail\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"log"});
}

// --- Leftovers of killed writers ------------------------------------------------

TEST_F(WholeFile, AKilledWritersTemporaryFileIsRemovedByTheNextWrite) {
    const std::string path = Path("c.bidules");
    Put(path, "previous");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TWholeFile file;
        std::string error;
        if (!file.Open(path, error))
            _exit(1);
        std::fputs("half of it", file.Stream());
        std::fflush(file.Stream());
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFSIGNALED(raw));
    std::vector<std::string> left = Entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].rfind("c.bidules.part-", 0), 0u) << left[1];
    EXPECT_EQ(Slurp(Dir / left[1]), "half of it");
    EXPECT_EQ(Slurp(path), "previous");

    EXPECT_EQ(WriteWholeFile(path, "next", 4), "");
    EXPECT_EQ(Entries(), std::vector<std::string>{"c.bidules"});
    EXPECT_EQ(Slurp(path), "next");
}

TEST_F(WholeFile, OnlyTheNamesOwnUnheldTemporaryFilesAreRemoved) {
    struct TCase {
        std::string Name;
        bool Removed;
    };
    const TCase cases[] = {
        {"m.csv.part-Ab3dE9", true},                                 // left by a writer of m.csv
        {"m.csv.part-000000", true},   {"n.csv.part-Ab3dE9", false}, // another name's
        {"m.csv.part-Ab3dE", false},                                 // not a name the writer makes
        {"m.csv.part-Ab3dE99", false}, {"m.csv.part-Ab_dE9", false},
        {"xm.csv.part-Ab3dE9", false}, {"m.csv.part-Held00", false}, // held by a live writer
    };
    for (const TCase& c : cases)
        Put(Dir / c.Name, "left");
    fs::create_directory(Dir / "m.csv.part-Folder");
    // A writer holds its temporary file locked while it is open.
    const int held = open(Path("m.csv.part-Held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(WriteWholeFile(Path("m.csv"), "rows", 4), "");
    close(held);
    for (const TCase& c : cases)
        EXPECT_EQ(fs::exists(Dir / c.Name), !c.Removed) << c.Name;
    EXPECT_TRUE(fs::is_directory(Dir / "m.csv.part-Folder"));
    EXPECT_EQ(Slurp(Dir / "m.csv"), "rows");
}

// Another process's writer of the same name, still at work, holds its
// temporary file locked: a write meanwhile leaves it, and the writer's own
// rename still finds it.
TEST_F(WholeFile, ALiveWritersTemporaryFileIsLeftAlone) {
    const std::string path = Path("d.csv");
    int ready[2], go[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TWholeFile file;
        std::string error;
        char c = 0;
        if (file.Open(path, error)) {
            std::fputs("the live writer's", file.Stream());
            (void)!write(ready[1], "r", 1);
            (void)!read(go[0], &c, 1);
            file.Commit(error);
        }
        (void)!write(done[1], error.data(), error.size());
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    close(done[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<std::string> during = Entries();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(WriteWholeFile(path, "another", 7), "");
    EXPECT_EQ(Slurp(path), "another");
    EXPECT_TRUE(fs::exists(Dir / during[0])) << during[0];
    ASSERT_EQ(write(go[1], "g", 1), 1);
    std::string error;
    char buffer[256];
    for (ssize_t n; (n = read(done[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, size_t(n));
    int raw = 0;
    waitpid(pid, &raw, 0);
    for (int fd : {ready[0], go[1], done[0]})
        close(fd);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Slurp(path), "the live writer's");
    EXPECT_EQ(Entries(), std::vector<std::string>{"d.csv"});
}

// --- Failures ------------------------------------------------------------------

TEST_F(WholeFile, ANameThatCannotBeWrittenIsRefusedNamingItAndNothingIsMade) {
    Put(Dir / "plain", "x");
    fs::create_directory(Dir / "taken.csv");
    fs::create_directory(Dir / "locked");
    fs::permissions(Dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink("loop", Dir / "loop");
    struct TCase {
        std::string Path, Reason;
    };
    std::vector<TCase> cases = {
        {Path("missing/run.csv"), "No such file or directory"},
        {Path("plain/run.csv"), "Not a directory"},
        {Path("taken.csv"), "Is a directory"},
        {Path("loop"), "Too many levels of symbolic links"},
    };
    // The superuser writes in a locked folder all the same.
    if (geteuid() != 0)
        cases.push_back({Path("locked/run.csv"), "Permission denied"});
    const std::vector<std::string> everything = {"locked", "loop", "plain", "taken.csv"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const std::string message = c.Path + ": " + c.Reason;
        std::string reason;
        EXPECT_EQ(WholeFileProblem(c.Path, false, &reason), message);
        EXPECT_EQ(reason, c.Reason);
        EXPECT_EQ(WriteWholeFile(c.Path, "x", 1, &reason), message);
        EXPECT_EQ(reason, c.Reason);
        TWholeFile file;
        std::string error;
        EXPECT_FALSE(file.Open(c.Path, error));
        EXPECT_EQ(error, message);
        EXPECT_EQ(Entries(), everything);
    }
}

TEST_F(WholeFile, ANameThatCanBeWrittenHasNoProblem) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    Put(Dir / "old.csv", "x");
    fs::create_symlink("new.csv", Dir / "link.csv");
    // None of them is opened: a FIFO without a reader would wait for one.
    for (const std::string& path : {Path("new.csv"), Path("old.csv"), Path("link.csv"),
                                    Path("pipe"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WholeFileProblem(path), "");
    }
    EXPECT_EQ(WholeFileProblem("-", true), "");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"link.csv", "old.csv", "pipe"}));
    EXPECT_TRUE(WrittenAsStream(Path("pipe")));
    EXPECT_TRUE(WrittenAsStream("/dev/null"));
    EXPECT_TRUE(WrittenAsStream("/dev/stdout"));
    EXPECT_FALSE(WrittenAsStream(Path("old.csv")));
    EXPECT_FALSE(WrittenAsStream(Path("link.csv")));
}

// A write cut short by the system (a file size limit, as a full disk would
// cut it) fails, naming the file, and leaves the target as it was: the
// bytes given at once, and the tool's way, many writes on the stream whose
// failures only its commit sees.
TEST_F(WholeFile, AWriteCutShortLeavesTheTargetAsItWas) {
    const std::string once = Path("once.csv"), rows = Path("rows.csv");
    Put(once, "keep me");
    Put(rows, "keep me");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string bytes(65536, 'b');
        std::string errors = WriteWholeFile(once, bytes.data(), bytes.size()) + "\n";
        TWholeFile file;
        std::string error;
        if (file.Open(rows, error)) {
            for (int k = 0; k < 4096; ++k)
                std::fprintf(file.Stream(), "%d,row\n", k);
            file.Commit(error);
        }
        errors += error + "\n";
        (void)!write(report[1], errors.data(), errors.size());
        _exit(0);
    }
    close(report[1]);
    std::string errors;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        errors.append(buffer, size_t(n));
    close(report[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_EQ(errors, once + ": File too large\n" + rows + ": File too large\n");
    EXPECT_EQ(Slurp(once), "keep me");
    EXPECT_EQ(Slurp(rows), "keep me");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"once.csv", "rows.csv"}));
}

int FailingFsync(int) {
    errno = EIO;
    return -1;
}
int FailingRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

TEST_F(WholeFile, AFlushOrARenameThatFailsLeavesTheTargetAsItWas) {
    const std::string path = Path("out.png");
    Put(path, "keep me");
    struct TCase {
        const char* Name;
        TWholeFileCalls Calls;
        std::string Reason;
    };
    const TCase cases[] = {
        {"fsync", {FailingFsync, Saved.Rename}, "Input/output error"},
        {"rename", {Saved.Fsync, FailingRename}, "Invalid cross-device link"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WholeFileCalls() = c.Calls;
        std::string reason;
        EXPECT_EQ(WriteWholeFile(path, "new", 3, &reason), path + ": " + c.Reason);
        EXPECT_EQ(reason, c.Reason);
        WholeFileCalls() = Saved;
        EXPECT_EQ(Slurp(path), "keep me");
        EXPECT_EQ(Entries(), std::vector<std::string>{"out.png"});
    }
    // Dropped before its commit, a file leaves nothing either.
    TWholeFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, error));
    std::fputs("new", file.Stream());
    file.Discard();
    EXPECT_EQ(Slurp(path), "keep me");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.png"});
}

// --- What reaches the disk, in order ------------------------------------------------

// Each flush and rename, with what it was done on: a flushed descriptor's
// inode and whether it is a folder.
struct TCall {
    std::string What;
    ino_t Inode = 0;
    std::string From, To;
};
std::vector<TCall> Calls;
int RecordedFsync(int fd) {
    struct stat st {};
    fstat(fd, &st);
    Calls.push_back({S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file", st.st_ino, "", ""});
    return fsync(fd);
}
int RecordedRename(const char* from, const char* to) {
    Calls.push_back({"rename", 0, from, to});
    return rename(from, to);
}

// The file's bytes are on the disk before it takes the name, and the folder's
// new entry after: a crash at any moment leaves the old file or the new one.
TEST_F(WholeFile, TheFileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    WholeFileCalls() = {RecordedFsync, RecordedRename};
    TSimulation sim;
    TFlockDef def;
    def.Count = 20;
    def.Width = def.Height = 100;
    def.Seed = 3;
    SeedFlock(sim.Flock, def);
    const auto tool = [](const std::string& path) {
        TWholeFile file;
        std::string error;
        if (file.Open(path, error)) {
            std::fputs("rows\n", file.Stream());
            file.Commit(error);
        }
        return error;
    };
    struct TCase {
        const char* Name;
        std::string Path;
        std::function<std::string()> Write;
    };
    const TCase cases[] = {
        {"a whole file", Path("w.csv"), [&] { return WriteWholeFile(Path("w.csv"), "x", 1); }},
        {"the tool's outputs", Path("t.csv"), [&] { return tool(Path("t.csv")); }},
        {"a checkpoint", Path("c.bidules"),
         [&] { return WriteCheckpoint(sim.Flock, Path("c.bidules")); }},
    };
    struct stat folder {};
    ASSERT_EQ(stat(Dir.c_str(), &folder), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Calls.clear();
        ASSERT_EQ(c.Write(), "");
        struct stat file {};
        ASSERT_EQ(stat(c.Path.c_str(), &file), 0);
        ASSERT_EQ(Calls.size(), 3u);
        EXPECT_EQ(Calls[0].What, "fsync file");
        EXPECT_EQ(Calls[0].Inode, file.st_ino);
        EXPECT_EQ(Calls[1].What, "rename");
        EXPECT_EQ(Calls[1].From.rfind(c.Path + ".part-", 0), 0u) << Calls[1].From;
        EXPECT_EQ(Calls[1].To, c.Path);
        EXPECT_EQ(Calls[2].What, "fsync folder");
        EXPECT_EQ(Calls[2].Inode, folder.st_ino);
    }
    // A stream is neither flushed to a disk nor renamed.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    Calls.clear();
    TFifoReader reader(Path("pipe"));
    EXPECT_EQ(WriteWholeFile(Path("pipe"), "x", 1), "");
    EXPECT_EQ(reader.Join(), "x");
    EXPECT_TRUE(Calls.empty());
}

} // namespace
