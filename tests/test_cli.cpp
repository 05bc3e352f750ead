#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gif_lib.h>
#include <limits>
#include <png.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "bidules/checkpoint.h"
#include "bidules/rtl.h"
#include "bidules/run.h"
#include "bidules/run_files.h"
#include "bidules/sim.h"
#include "bounded.h"
#include "fifo_reader.h"
#include "options.h"

#ifdef BIDULES_VIDEO
#include "video_decoding.h"
#ifdef BIDULES_VIEW3D
#include "bidules/offscreen.h"
#endif
#endif

namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The line a run resumed from the checkpoint `name` in `folder` adds to its
// '#' lines: the name as given, the step, the file's length and its CRC-32,
// worked out here with zlib over all the file but the four bytes of its seal.
std::string ResumedLine(const fs::path& folder, const std::string& name, long step) {
    const std::string bytes = Slurp(folder / name);
    if (bytes.size() < 4)
        return "(" + name + " is no checkpoint)";
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size() - 4));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc);
    return "# resumed from: " + name + " (step " + std::to_string(step) + ", " +
           std::to_string(bytes.size()) + " bytes, crc32 " + hex + ")\n";
}

class Cli : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bidules-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool in the test's folder, without a terminal, after the shell
    // commands of prefix.
    Result Run(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" BIDULES_CLI "'";
        for (const auto& a : args)
            cmd += " '" + a + "'";
        cmd += " > out.txt 2> err.txt < /dev/null";
        const int raw = std::system(cmd.c_str());
        Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out.txt"),
                 Slurp(dir / "err.txt")};
        fs::remove(dir / "out.txt");
        fs::remove(dir / "err.txt");
        return r;
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Starts a long run writing `name` by `option` over a file that holds
    // "keep me", and stops it with SIGTERM once its temporary file is there
    // (slow to come under an emulator: the tool has then set its handlers) and
    // `settle` later; the tool's exit status, and how the process ended.
    int Interrupted(const char* option, const std::string& name, int settle, bool& exited) {
        { std::ofstream(dir / name) << "keep me"; }
        const pid_t pid = fork();
        if (pid == 0) {
            chdir(dir.c_str());
            freopen("/dev/null", "w", stderr);
            execl(BIDULES_CLI, BIDULES_CLI, "--seed", "1", "--steps", "100000000", option,
                  name.c_str(), nullptr);
            _exit(127);
        }
        if (pid < 0)
            return -1;
        for (int wait = 0; wait < 600 && Files().size() < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(settle));
        kill(pid, SIGTERM);
        int raw = 0;
        waitpid(pid, &raw, 0);
        exited = WIFEXITED(raw);
        return WEXITSTATUS(raw);
    }
    fs::path dir;
};

// The same run in this process, as the reference for what the tool writes.
void RunHere(TSimulation& sim, uint32_t seed, int count, int steps, TSurface& surface) {
    sim.Surface = &surface;
    rtl::FixRandomSeed(sim.Flock.Generator, seed);
    InitBidules(sim, count);
    for (int s = 0; s < steps; ++s)
        SimulationStep(sim);
}

TEST_F(Cli, HelpAndVersion) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: bidules-cli [OPTION]...\n", 0), 0u);
    EXPECT_EQ(r.err, "");
    r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bidules-cli 1.0.0\n");
}

TEST_F(Cli, BadInvocations) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string see = " (see --help)\n";
    const Case cases[] = {
        {{"--frobnicate"}, 2, "bidules-cli: unknown option '--frobnicate'" + see},
        {{"-x"}, 2, "bidules-cli: unknown option '-x'" + see},
        {{"extra"}, 2, "bidules-cli: unexpected argument 'extra'" + see},
        {{"--seed"}, 2, "bidules-cli: option --seed needs a value" + see},
        {{"--seed", "abc"},
         2,
         "bidules-cli: option --seed: 'abc' is not a whole number from 0 to 4294967295" + see},
        {{"--seed", "-1"},
         2,
         "bidules-cli: option --seed: '-1' is not a whole number from 0 to 4294967295" + see},
        {{"--seed=4294967296"},
         2,
         "bidules-cli: option --seed: '4294967296' is not a whole number from 0 to 4294967295" +
             see},
        {{"--count", "0"},
         2,
         "bidules-cli: option --count: '0' is not a whole number from 1 to 2147483647" + see},
        {{"--threads", "0"},
         2,
         "bidules-cli: option --threads: '0' is not a whole number from 1 to 64" + see},
        {{"--count", "2147483648"},
         2,
         "bidules-cli: option --count: '2147483648' is not a whole number from 1 to 2147483647" +
             see},
        {{"--count", "12x"},
         2,
         "bidules-cli: option --count: '12x' is not a whole number from 1 to 2147483647" + see},
        {{"--steps", "-3"},
         2,
         "bidules-cli: option --steps: '-3' is not a whole number of 0 or more" + see},
        {{"--steps", "99999999999999999999"},
         2,
         "bidules-cli: option --steps: '99999999999999999999' is not a whole number of 0 or "
         "more" +
             see},
        {{"--size", "750x500"},
         2,
         "bidules-cli: option --size: '750x500' is not WIDTHxHEIGHTxDEPTH, each from 1 to "
         "16777216" +
             see},
        {{"--size", "0x500x250"},
         2,
         "bidules-cli: option --size: '0x500x250' is not WIDTHxHEIGHTxDEPTH, each from 1 to "
         "16777216" +
             see},
        {{"--size", "100000x100000x10", "--png", "a.png"},
         2,
         "bidules-cli: cannot draw 400 bidules in 100000x100000x10: its surface has more than "
         "67108864 pixels\n"},
        {{"--quiet=yes"}, 2, "bidules-cli: option --quiet takes no value" + see},
        {{"--dump="}, 2, "bidules-cli: option --dump: the file name is empty" + see},
        {{"--size", "20x20x10", "--count", "5", "--seed", "1"},
         2,
         "bidules-cli: cannot seed 5 bidules in 20x20x10: the count 5 is above the 4 cells of "
         "the box\n"},
        {{"--size", "8192x8192x16777216", "--seed", "1"},
         2,
         "bidules-cli: cannot seed 400 bidules in 8192x8192x16777216: the box "
         "8192x8192x16777216 needs more than 1099511627776 grid cells\n"},
        {{"--png", "a.png", "--dump", "./a.png"},
         2,
         "bidules-cli: options --dump and --png name the same file './a.png'\n"},
        {{"--png", "-"},
         2,
         "bidules-cli: option --png: an image is not written to standard "
         "output\n"},
        {{"--dump", "."}, 1, "bidules-cli: .: Is a directory\n"},
        {{"--dump", "missing/run.csv"},
         1,
         "bidules-cli: missing/run.csv: No such file or "
         "directory\n"},
        {{"--png", "/proc/version/x.png"},
         1,
         "bidules-cli: /proc/version/x.png: Not a "
         "directory\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Files(), std::vector<std::string>{}); // nothing left behind
    }
}

std::vector<std::vector<std::string>> Csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream l(line);
        std::string cell;
        while (std::getline(l, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

float ParseFloat(const std::string& s) {
    float v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

TEST_F(Cli, DumpHoldsEveryStepExactly) {
    const Result r = Run({"--seed", "7", "--count", "50", "--steps", "3", "--dump", "run.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "wrote: run.csv\n");
    const auto rows = Csv(Slurp(dir / "run.csv"));
    ASSERT_EQ(rows.size(), 1u + 4 * 50);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"step", "bidule", "x", "y", "z", "vx", "vy", "vz"}));
    TSurface s(750, 500);
    TSimulation sim;
    RunHere(sim, 7, 50, 3, s);
    for (int i = 1; i <= 50; ++i) {
        const auto& row = rows[size_t(3 * 50 + i)];
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[0], "3");
        EXPECT_EQ(row[1], std::to_string(i));
        const TBidule& b = sim.Flock.Bidules[size_t(i)];
        const float want[6] = {b.X, b.Y, b.Z, b.VX, b.VY, b.VZ};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(ParseFloat(row[size_t(2 + k)]), want[k]) << "bidule " << i;
    }
    EXPECT_EQ(rows[1][0], "0");                         // the state after seeding comes first
    EXPECT_EQ(rows[1][2].find('.'), std::string::npos); // whole positions

    // Standard output takes the same text.
    const Result o = Run({"--seed", "7", "--count", "50", "--steps", "3", "--dump", "-"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, Slurp(dir / "run.csv"));
}

TEST_F(Cli, OutputsDoNotDependOnTheThreads) {
    // Enough steps that workers and the caller's thread take turns and the queue fills.
    auto run = [&](const std::string& threads) {
        const Result r = Run({"--seed", "3", "--count", "300", "--steps", "40", "--threads",
                              threads, "--dump", "run-" + threads + ".csv", "--gif",
                              "run-" + threads + ".gif", "--png", "run-" + threads + ".png"});
        EXPECT_EQ(r.status, 0) << r.err;
    };
    for (const char* threads : {"1", "2", "5"})
        run(threads);
    for (const char* kind : {".csv", ".gif", ".png"}) {
        const std::string one = Slurp(dir / (std::string("run-1") + kind));
        EXPECT_GT(one.size(), 1000u) << kind;
        EXPECT_EQ(Slurp(dir / (std::string("run-2") + kind)), one) << kind;
        EXPECT_EQ(Slurp(dir / (std::string("run-5") + kind)), one) << kind;
    }
}

// A flock large enough that the updates run on the threads, in a crowded box
// where updates meet: every file the same to the byte as on one thread.
TEST_F(Cli, AFlockUpdatedOnThreadsGivesTheSameFiles) {
    const char* kinds[] = {".csv", ".measures", ".png", ".gif", ".ckpt"};
    for (const char* threads : {"1", "2", "3"}) {
        const std::string stem = std::string("large-") + threads;
        const Result r = Run({"--seed",       "4",
                              "--count",      "20000",
                              "--size",       "600x600x100",
                              "--steps",      "3",
                              "--threads",    threads,
                              "--dump",       stem + ".csv",
                              "--measures",   stem + ".measures",
                              "--png",        stem + ".png",
                              "--gif",        stem + ".gif",
                              "--checkpoint", stem + ".ckpt"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const char* kind : kinds) {
        const std::string one = Slurp(dir / (std::string("large-1") + kind));
        EXPECT_GT(one.size(), 500u) << kind;
        EXPECT_EQ(Slurp(dir / (std::string("large-2") + kind)), one) << kind;
        EXPECT_EQ(Slurp(dir / (std::string("large-3") + kind)), one) << kind;
    }
    // A sweep of one run at a time gives it the threads.
    for (const char* threads : {"1", "2"}) {
        const std::string name = std::string("sweep-") + threads + ".csv";
        const Result r =
            Run({"--seeds", "4,5", "--count", "20000", "--size", "600x600x100", "--steps", "2",
                 "--jobs", "1", "--threads", threads, "--summary", name});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::string sweep = Slurp(dir / "sweep-1.csv");
    EXPECT_GT(sweep.size(), 200u);
    EXPECT_EQ(Slurp(dir / "sweep-2.csv"), sweep);
}

TEST_F(Cli, SeedFromTheClockIsPrintedAndRepeats) {
    Result r = Run({"--count", "20", "--steps", "2", "--dump", "a.csv"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err.rfind("seed: ", 0), 0u);
    const size_t line = r.err.find('\n');
    const std::string seed = r.err.substr(6, line - 6);
    EXPECT_EQ(r.err.substr(line + 1), "wrote: a.csv\n");
    r = Run({"--count", "20", "--steps", "2", "--dump", "b.csv", "--seed", seed});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wrote: b.csv\n");
    EXPECT_EQ(Slurp(dir / "a.csv"), Slurp(dir / "b.csv"));
    // A run that keeps nothing says so, unless asked to be quiet.
    r = Run({"--count", "20", "--steps", "1", "--seed", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "bidules-cli: nothing was written: --png, --measures, --checkpoint and the "
                     "other outputs keep a run\n");
    r = Run({"--quiet", "--count", "20", "--steps", "1"});
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PngIsTheSurfaceAfterTheLastStep) {
    const Result r = Run({"--seed", "3", "--steps", "5", "--png", "flock.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "flock.png").c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    ASSERT_EQ(image.width, 750u);
    ASSERT_EQ(image.height, 500u);
    TSurface s(750, 500);
    TSimulation sim;
    RunHere(sim, 3, 400, 5, s);
    int mismatches = 0;
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 750; ++x) {
            const TColor c = s.Canvas.Pixel(x, y);
            const png_byte* p = &px[size_t(y * 750 + x) * 4];
            mismatches +=
                p[0] != GetRValue(c) || p[1] != GetGValue(c) || p[2] != GetBValue(c) || p[3] != 255;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Cli, GifHasAFramePerStepInExactColours) {
    const Result r = Run({"--seed", "5", "--count", "100", "--steps", "4", "--gif", "f.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    int err = 0;
    GifFileType* gif = DGifOpenFileName((dir / "f.gif").c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 4);
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, 3, &gcb);
    EXPECT_EQ(gcb.DelayTime, 9);
    TSurface s(750, 500);
    TSimulation sim;
    RunHere(sim, 5, 100, 4, s);
    const SavedImage& last = gif->SavedImages[3];
    const ColorMapObject* map = gif->SColorMap;
    int mismatches = 0;
    for (int k = 0; k < 750 * 500; ++k) {
        const GifColorType c = map->Colors[last.RasterBits[k]];
        const TColor want = s.Canvas.Pixels()[size_t(k)];
        mismatches +=
            c.Red != GetRValue(want) || c.Green != GetGValue(want) || c.Blue != GetBValue(want);
    }
    EXPECT_EQ(mismatches, 0);
    DGifCloseFile(gif, &err);
}

TEST_F(Cli, AFailedRunLeavesTheOldOutputAlone) {
    { std::ofstream(dir / "good.png") << "keep me"; }
    const Result r = Run({"--seed", "1", "--png", "good.png", "--gif", "missing/f.gif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Slurp(dir / "good.png"), "keep me");
    EXPECT_EQ(Files(), std::vector<std::string>{"good.png"});
}

TEST_F(Cli, AnInterruptedRunWritesNothing) {
    bool exited = false;
    EXPECT_EQ(Interrupted("--dump", "run.csv", 0, exited), 130);
    EXPECT_TRUE(exited);
    EXPECT_EQ(Slurp(dir / "run.csv"), "keep me");
    EXPECT_EQ(Files(), std::vector<std::string>{"run.csv"});
}

TEST_F(Cli, ARunTooLargeForTheMemoryIsRefusedBeforeItStarts) {
    // An address space of 512 MiB stands for a small machine. The run needs the
    // grid (468^3 cells of 4 bytes), the table (10,000,001 records of 24), the
    // surface for the PNG (4660^2 pixels of 4, and a row), the frame's strokes
    // (two sets of three of 16 bytes, and a colour, for each bidule) and 32 MiB
    // for the program. On one thread: on more, the updates' workers keep a bit
    // a grid cell besides, and the figure would depend on the machine's cores.
    if (Run({"--version"}, "ulimit -v 524288 && ").status != 0)
        GTEST_SKIP() << "the tool cannot start in 512 MiB of address space (a sanitizer's "
                        "shadow memory needs more)";
    const Result r = Run({"--seed", "1", "--count", "10000000", "--size", "4660x4660x4660", "--png",
                          "big.png", "--threads", "1"},
                         "ulimit -v 524288 && ");
    EXPECT_EQ(r.status, 2);
    const std::string head = "bidules-cli: cannot seed 10000000 bidules in 4660x4660x4660: the "
                             "run needs 1.6 GiB of memory and ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_NE(r.err.find(" MiB is available\n", head.size()), std::string::npos) << r.err;
    EXPECT_TRUE(Files().empty());
}

TEST_F(Cli, CheckRunsClean) {
    const Result r = Run({"--seed", "4", "--steps", "50", "--check", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A CSV's rows as numbers, '#' lines and the header left out; an empty field is NaN.
std::vector<std::vector<double>> Rows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0)
            continue;
        if (!header) {
            header = true;
            continue;
        }
        std::vector<double> row;
        std::string field;
        std::istringstream fields(line);
        while (std::getline(fields, field, ','))
            row.push_back(field.empty() ? NAN : std::stod(field));
        if (!line.empty() && line.back() == ',')
            row.push_back(NAN);
        rows.push_back(row);
    }
    return rows;
}

// The measures of one step worked out from the dump's records, the slow way.
std::vector<double> MeasuresOf(const std::vector<std::array<double, 6>>& b) {
    const size_t n = b.size();
    double hx = 0, hy = 0, hz = 0, speed = 0, cx = 0, cy = 0, cz = 0;
    int moving = 0;
    for (const auto& r : b) {
        const double s = std::hypot(r[3], r[4], r[5]);
        speed += s;
        if (s > 0) {
            hx += r[3] / s, hy += r[4] / s, hz += r[5] / s;
            ++moving;
        }
        cx += r[0], cy += r[1], cz += r[2];
    }
    cx /= double(n), cy /= double(n), cz /= double(n);
    double mx = 0, my = 0, mz = 0, spread = 0;
    int turning = 0;
    for (const auto& r : b) {
        const double x = r[0] - cx, y = r[1] - cy, z = r[2] - cz;
        spread += x * x + y * y + z * z;
        const double k = std::hypot(x, y, z) * std::hypot(r[3], r[4], r[5]);
        if (k > 0) {
            mx += (y * r[5] - z * r[4]) / k, my += (z * r[3] - x * r[5]) / k,
                mz += (x * r[4] - y * r[3]) / k;
            ++turning;
        }
    }
    double nearest = 0;
    std::vector<int> group(n, -1);
    int groups = 0, largest = 0;
    auto cell = [&](size_t i, int a) { return std::floor(b[i][size_t(a)] / 10); };
    for (size_t i = 0; i < n; ++i) {
        double best = INFINITY;
        for (size_t j = 0; j < n; ++j)
            if (j != i)
                best = std::min(
                    best, std::hypot(b[i][0] - b[j][0], b[i][1] - b[j][1], b[i][2] - b[j][2]));
        nearest += best;
        if (group[i] >= 0)
            continue;
        std::vector<size_t> stack{i};
        group[i] = groups;
        int size = 0;
        while (!stack.empty()) {
            const size_t k = stack.back();
            stack.pop_back();
            ++size;
            for (size_t j = 0; j < n; ++j)
                if (group[j] < 0 && std::abs(cell(j, 0) - cell(k, 0)) <= 1 &&
                    std::abs(cell(j, 1) - cell(k, 1)) <= 1 &&
                    std::abs(cell(j, 2) - cell(k, 2)) <= 1) {
                    group[j] = groups;
                    stack.push_back(j);
                }
        }
        ++groups;
        largest = std::max(largest, size);
    }
    return {moving ? std::hypot(hx, hy, hz) / moving : 0,
            speed / double(n),
            turning ? std::hypot(mx, my, mz) / turning : 0,
            std::sqrt(spread / double(n)),
            n > 1 ? nearest / double(n) : NAN,
            double(groups),
            double(largest)};
}

TEST_F(Cli, MeasuresMatchTheirDefinitionsWorkedOutFromTheDump) {
    const int steps = 30, count = 400;
    const Result r = Run({"--seed", "5", "--steps", std::to_string(steps), "--dump", "run.csv",
                          "--measures", "measures.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto dump = Rows(Slurp(dir / "run.csv"));
    const std::string text = Slurp(dir / "measures.csv");
    EXPECT_EQ(text.rfind("# bidules-cli 1.0.0\n# seed: 5\n# count: 400\n# steps: 30\n# box: "
                         "750x500x250\nstep,polarization,",
                         0),
              0u)
        << text.substr(0, 200);
    const auto rows = Rows(text);
    ASSERT_EQ(rows.size(), size_t(steps + 1));
    for (int s = 0; s <= steps; ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        std::vector<std::array<double, 6>> b;
        for (const auto& d : dump)
            if (d[0] == s) // the dump's texts are the shortest that read back as the floats
                b.push_back(
                    {float(d[2]), float(d[3]), float(d[4]), float(d[5]), float(d[6]), float(d[7])});
        ASSERT_EQ(b.size(), size_t(count));
        const std::vector<double> want = MeasuresOf(b);
        const auto& got = rows[size_t(s)];
        ASSERT_EQ(got.size(), 15u);
        EXPECT_EQ(got[0], s);
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(got[k + 1], want[k], 1e-9 * std::abs(want[k])) << "column " << k + 1;
        // Each bidule took one rule; the seeding took none and kicked nobody.
        EXPECT_EQ(got[8] + got[9] + got[10], s == 0 ? 0 : count);
        if (s == 0) {
            for (size_t k = 8; k < 15; ++k)
                EXPECT_EQ(got[k], 0);
        }
    }
}

TEST_F(Cli, SettingsAtTheirDefaultsChangeNothingAndOthersDo) {
    ASSERT_EQ(Run({"--seed", "8", "--steps", "50", "--dump", "plain.csv"}).status, 0);
    ASSERT_EQ(Run({"--seed", "8", "--steps", "50", "--dump", "given.csv", "--set",
                   "kick-chance=0.1", "--set", "kick-stretch=1.2", "--set", "close-pull=0.125",
                   "--set=neighbour-room=20", "--set", "speed-limit=30.0"})
                  .status,
              0);
    EXPECT_TRUE(Slurp(dir / "plain.csv") == Slurp(dir / "given.csv"));
    for (const std::string set :
         {"kick-chance=0.2", "kick-stretch=1.3", "close-distance=11", "align-pull=0.1",
          "centre-pull=0.3", "kick-turn=0.4", "speed-limit=29", "limited-speed=24", "start-speed=9",
          "close-pull=0.126", "neighbour-room=3"}) {
        ASSERT_EQ(Run({"--seed", "8", "--steps", "50", "--dump", "other.csv", "--set", set}).status,
                  0);
        EXPECT_TRUE(Slurp(dir / "plain.csv") != Slurp(dir / "other.csv")) << set;
    }
    // The settings that differ go with the measures, so the run can be made again.
    ASSERT_EQ(Run({"--seed", "8", "--steps", "0", "--measures", "m.csv", "--set",
                   "kick-chance=0.25", "--set", "close-pull=0.125"})
                  .status,
              0);
    const std::string head = "# bidules-cli 1.0.0\n# seed: 8\n# count: 400\n# steps: 0\n# box: "
                             "750x500x250\n# setting kick-chance: 0.25\nstep,";
    EXPECT_EQ(Slurp(dir / "m.csv").substr(0, head.size()), head);
}

// The listing says what each setting does to a bidule, as the rules do it: a
// too close neighbour draws a bidule toward it, the nearest after aligning
// pushes it away.
TEST_F(Cli, TheListOfSettingsSaysWhatEachRuleDoes) {
    const Result list = Run({"--list-settings"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    const char* const lines[] = {
        "Settings of the rules (--set NAME=VALUE), with their unit, default and range:",
        "  close-distance  px             default 12, 0 to 35        nearer than this, the "
        "nearest neighbour is too close and the bidule turns toward it",
        "  neighbour-room  bidules        default 20, 1 to 26        neighbours the alignment "
        "averages, the first met",
        "  close-pull      of the speed   default 0.125, 0 to 4      push toward the nearest "
        "neighbour when it is too close",
        "  align-pull      of the speed   default 0.125, 0 to 4      push away from the nearest "
        "neighbour after aligning with the neighbours",
        "  centre-pull     of the speed   default 0.25, 0 to 4       push toward the group's "
        "centre when no neighbour is in the 27 cells around",
        "  kick-chance     per step       default 0.1, 0 to 1        chance of a random kick, per "
        "bidule and step",
        "  kick-stretch    factor         default 1.2, 0 to 4        factor a kick stretches the "
        "velocity by",
        "  kick-turn       of the speed   default 0.5, 0 to 4        push of a kick toward a "
        "random point of the box",
        "  speed-limit     px/step        default 30, 1 to 1000      above this speed, the speed "
        "is brought back to limited-speed",
        "  limited-speed   px/step        default 25, 0 to 1000      the speed a bidule above "
        "speed-limit is brought back to",
        "  start-speed     px/step        default 10, 0 to 100       each component of a seeded "
        "velocity is drawn in [-it, it)",
    };
    std::string want;
    for (const char* line : lines)
        want += std::string(line) + "\n";
    EXPECT_EQ(list.out, want);
}

TEST_F(Cli, BadStudyOptionsAreRefusedAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string see = " (see --help)\n";
    const Case cases[] = {
        {{"--set", "kick-chance=1.5"},
         "option --set: setting kick-chance: 1.5 is outside 0 to 1" + see},
        {{"--set", "kick-chance=nan"},
         "option --set: setting kick-chance: 'nan' is not a finite number from 0 to 1" + see},
        {{"--set", "speed-limit=inf"},
         "option --set: setting speed-limit: 'inf' is not a finite number from 1 to 1000" + see},
        {{"--set", "kick-chance=1e99999"},
         "option --set: setting kick-chance: '1e99999' is not a finite number from 0 to 1" + see},
        {{"--set", "kick-chance= 0.1"},
         "option --set: setting kick-chance: ' 0.1' is not a finite number from 0 to 1" + see},
        {{"--set", "neighbour-room=2.5"},
         "option --set: setting neighbour-room: '2.5' is not a whole number from 1 to 26" + see},
        {{"--set", "neighbour-room=27"},
         "option --set: setting neighbour-room: 27 is outside 1 to 26" + see},
        {{"--set", "wind=3"},
         // One pointer a message, not "(--list-settings lists them) (see --help)".
         "option --set: unknown setting 'wind' (--list-settings lists them)\n"},
        {{"--set", "kick-chance"}, "option --set: 'kick-chance' is not NAME=VALUE" + see},
        {{"--set", "kick-chance=0.1", "--set", "kick-chance=0.2"},
         "option --set: setting kick-chance is given twice (give its values as one list: "
         "kick-chance=V1,V2)\n"},
        {{"--set", "kick-chance=0.1,,0.2"},
         "option --set: setting kick-chance: '' is not a finite number from 0 to 1" + see},
        {{"--seeds", "5-2"}, "option --seeds: '5-2' is not a range A-B of seeds with A <= B" + see},
        {{"--seeds", "1,x"},
         "option --seeds: 'x' is not a seed from 0 to 4294967295 or a range A-B" + see},
        {{"--seeds", "0-4294967295"}, "option --seeds: more than 16777216 seeds" + see},
        {{"--jobs", "0"}, "option --jobs: '0' is not a whole number from 1 to 256" + see},
        {{"--shard", "3/2"}, "option --shard: '3/2' is not K/N with 1 <= K <= N" + see},
        {{"--shard", "1"}, "option --shard: '1' is not K/N with 1 <= K <= N" + see},
        {{"--seed", "1", "--seeds", "1-3"},
         "options --seed and --seeds cannot be given together" + see},
        {{"--seeds", "1-3", "--dump", "d.csv"},
         "option --dump is for a single run, not a sweep (use --measures DIR/)\n"},
        {{"--seeds", "1-3", "--measures", "m.csv"},
         "option --measures: a sweep writes one file a run: give a folder, 'DIR/'" + see},
        {{"--merge", "a.csv"},
         "option --merge needs --summary FILE and the summaries to join" + see},
        {{"--seed", "1", "--dump", "-", "--measures", "-"},
         "options --dump and --measures both write to standard output\n"},
        {{"--seed", "1", "--measures", "x.csv", "--dump", "x.csv"},
         "options --dump and --measures name the same file 'x.csv'\n"},
        {{"--seeds", "1-2", "--count", "9", "--size", "10x10x10"},
         "cannot seed 9 bidules in 10x10x10: the count 9 is above the 1 cells of the box\n"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, "bidules-cli: " + c.err);
        EXPECT_TRUE(Files().empty()) << c.args[0];
    }
}

TEST_F(Cli, SweepsGiveTheSameFilesForAnyJobsAndShards) {
    const std::vector<std::string> sweep = {"--seeds", "3-5,9",
                                            "--set",   "kick-chance=0.1,0.3",
                                            "--set",   "close-distance=10,12,14",
                                            "--set",   "start-speed=8",
                                            "--steps", "15",
                                            "--count", "200"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = sweep;
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    };
    ASSERT_EQ(with({"--jobs", "1", "--summary", "one.csv", "--measures", "one/"}).status, 0);
    ASSERT_EQ(with({"--jobs", "3", "--summary", "three.csv", "--measures", "three/"}).status, 0);
    const std::string whole = Slurp(dir / "one.csv");
    EXPECT_EQ(whole, Slurp(dir / "three.csv"));
    const auto rows = Rows(whole);
    ASSERT_EQ(rows.size(), 24u); // 4 seeds x 2 x 3 values
    EXPECT_NE(whole.find("# setting start-speed: 8\n# seeds: 3-5,9\n# sweep kick-chance: 0.1,0.3\n"
                         "# sweep close-distance: 10,12,14\n# runs: 24\nrun,seed,kick-chance,"
                         "close-distance,polarization_last,polarization_mean,"),
              std::string::npos)
        << whole.substr(0, 400);
    // The settings outermost, the seeds within.
    EXPECT_EQ(rows[1][0], 2);
    EXPECT_EQ(rows[1][1], 4);
    EXPECT_EQ(rows[4][1], 3);
    EXPECT_EQ(rows[4][3], 12);
    for (const auto& e : fs::directory_iterator(dir / "one"))
        EXPECT_EQ(Slurp(e.path()), Slurp(dir / "three" / e.path().filename())) << e.path();
    // A run of the sweep is the single run of its seed and settings.
    ASSERT_EQ(Run({"--seed", "9", "--set", "kick-chance=0.3", "--set", "close-distance=14", "--set",
                   "start-speed=8", "--steps", "15", "--count", "200", "--measures", "single.csv"})
                  .status,
              0);
    EXPECT_EQ(Slurp(dir / "single.csv"),
              Slurp(dir / "one" / "seed9_kick-chance=0.3_close-distance=14.csv"));
    // The last row of a run's measures, and their mean over its steps, in its summary row.
    const auto single = Rows(Slurp(dir / "single.csv"));
    const auto& row = rows.back();
    for (size_t k = 1; k < 15; ++k) {
        double mean = 0;
        for (size_t s = 1; s < single.size(); ++s)
            mean += single[s][k];
        mean /= double(single.size() - 1);
        EXPECT_EQ(row[4 + 2 * (k - 1)], single.back()[k]) << k;
        EXPECT_NEAR(row[5 + 2 * (k - 1)], mean, 1e-12 * std::abs(mean)) << k;
    }
    // Shards joined in any order give the whole summary, byte for byte.
    for (int k = 1; k <= 5; ++k)
        ASSERT_EQ(with({"--shard", std::to_string(k) + "/5", "--summary",
                        "part" + std::to_string(k) + ".csv"})
                      .status,
                  0);
    const Result merged = Run({"--merge", "--summary", "merged.csv", "part4.csv", "part2.csv",
                               "part1.csv", "part5.csv", "part3.csv"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(Slurp(dir / "merged.csv"), whole);
}

TEST_F(Cli, OneRuleForOutputsAndForFilesThatCannotBeRead) {
    // A folder for the measures is made for a single run as for a sweep.
    Result r = Run({"--seed", "4", "--count", "20", "--steps", "2", "--measures", "runs/new/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "wrote: runs/new/seed4.csv\n");
    EXPECT_GT(Slurp(dir / "runs" / "new" / "seed4.csv").size(), 100u);
    // A file that cannot be read is status 2, whichever option names it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--resume", "missing.bidules", "--steps", "1"},
          std::vector<std::string>{"--merge", "--summary", "s.csv", "missing.csv"}}) {
        SCOPED_TRACE(args[0]);
        r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    }
}

TEST_F(Cli, APublishedModelRunsInTheToolsWays) {
    Result r = Run({"--list-models"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Models (--model NAME) beside the program's flock:\n  vicsek: Vicsek, ", 0),
              0u)
        << r.out;
    r = Run({"--list-settings", "--model", "vicsek"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n  noise-kind      choice         default angular, one of angular, "
                         "vectorial "),
              std::string::npos)
        << r.out;
    // Density 4 as the paper has it: a box in the model's own lengths.
    r = Run({"--model", "vicsek", "--seed", "2", "--count", "40", "--size", "3.16x3.16",
             "--steps", "4", "--measures", "m.csv", "--threads", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "wrote: m.csv\n");
    EXPECT_NE(Slurp(dir / "m.csv").find("# run: 40 particles in the periodic square of side 3.16, "
                                        "seed 2, 4 steps\n"),
              std::string::npos);
    const std::string see = " (see --help)\n";
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--model", "boids"}, "option --model: 'boids' is no model (--list-models lists them)\n"},
        {{"--model", "vicsek", "--set", "kick-chance=0.2"},
         "option --set: unknown setting 'kick-chance' of the model vicsek (--list-settings "
         "--model vicsek lists them)\n"},
        {{"--set", "noise=1"},
         "option --set: unknown setting 'noise' (--list-settings lists them)\n"},
        {{"--model", "vicsek", "--set", "noise=1,2"},
         "option --set: a model's setting takes one value: noise has 2" + see},
        {{"--model", "vicsek", "--size", "3x"},
         "option --size: '3x' is not LxL (the periodic square) or LxLxL (the periodic cube), in "
         "the model's lengths" +
             see},
        {{"--size", "3.5x2x1"},
         "option --size: '3.5x2x1' is not WIDTHxHEIGHTxDEPTH, each from 1 to 16777216" + see},
        {{"--model", "vicsek", "--png", "p.png"},
         "option --png is not made for a model yet: a model's run writes --dump and --measures" +
             see},
    };
    for (const auto& [args, err] : refused) {
        SCOPED_TRACE(args.back());
        r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "bidules-cli: " + err);
    }
}

TEST_F(Cli, MergeRefusesPartsOfAnotherSweep) {
    for (int k = 1; k <= 2; ++k)
        ASSERT_EQ(Run({"--seeds", "1-4", "--steps", "3", "--shard", std::to_string(k) + "/2",
                       "--summary", "p" + std::to_string(k) + ".csv"})
                      .status,
                  0);
    ASSERT_EQ(
        Run({"--seeds", "1-4", "--steps", "4", "--shard", "2/2", "--summary", "other.csv"}).status,
        0);
    ASSERT_EQ(Run({"--seeds", "1-4", "--steps", "3", "--summary", "whole.csv"}).status, 0);
    {
        std::string t = Slurp(dir / "p2.csv");
        t.replace(t.rfind("\n2,") + 1, 1, "3");
        std::ofstream(dir / "forged.csv") << t;
        const std::string once = Slurp(dir / "p1.csv");
        std::ofstream(dir / "doubled.csv") << once + once.substr(once.rfind("\n3,") + 1);
    }
    struct Case {
        std::vector<std::string> parts;
        std::string err;
    };
    const Case cases[] = {
        {{"p1.csv"}, "shard 2/2 is missing"},
        {{"p1.csv", "p1.csv", "p2.csv"}, "p1.csv is shard 1/2 again"},
        {{"p1.csv", "other.csv"}, "other.csv is not a shard of the same sweep as p1.csv"},
        {{"p1.csv", "whole.csv"}, "whole.csv is not the summary of a shard of a sweep"},
        {{"p1.csv", "forged.csv"}, "forged.csv holds run 3, which is not of shard 2/2"},
        {{"doubled.csv", "p2.csv"}, "run 3 is in two parts"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--merge", "--summary", "merged.csv"};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "bidules-cli: " + c.err + "\n");
        EXPECT_FALSE(fs::exists(dir / "merged.csv"));
    }
    EXPECT_EQ(Run({"--merge", "--summary", "merged.csv", "missing.csv"}).err,
              "bidules-cli: cannot read missing.csv: No such file or directory\n");
}

// The parts' '#' lines, whatever they say (where a run came from among them),
// are the merged summary's, and parts whose lines differ are refused.
TEST_F(Cli, MergeKeepsThePartsLinesAndRefusesPartsWhoseLinesDiffer) {
    for (int k = 1; k <= 2; ++k)
        ASSERT_EQ(Run({"--seeds", "1-4", "--steps", "3", "--shard", std::to_string(k) + "/2",
                       "--summary", "p" + std::to_string(k) + ".csv"})
                      .status,
                  0);
    ASSERT_EQ(Run({"--seeds", "1-4", "--steps", "3", "--summary", "whole.csv"}).status, 0);
    // The line just above the columns' names.
    const auto with = [&](const std::string& text, const std::string& line) {
        const size_t columns = text.find("\nrun,") + 1;
        return text.substr(0, columns) + line + text.substr(columns);
    };
    const std::string line = "# resumed from: run.bidules (step 20, 12370 bytes, crc32 0badf00d)\n";
    std::ofstream(dir / "a1.csv") << with(Slurp(dir / "p1.csv"), line);
    std::ofstream(dir / "a2.csv") << with(Slurp(dir / "p2.csv"), line);
    std::ofstream(dir / "b2.csv") << with(Slurp(dir / "p2.csv"), "# changed at step 20: x\n");
    ASSERT_EQ(Run({"--merge", "--summary", "merged.csv", "a2.csv", "a1.csv"}).err, "");
    EXPECT_EQ(Slurp(dir / "merged.csv"), with(Slurp(dir / "whole.csv"), line));
    const std::pair<const char*, const char*> differing[] = {{"a1.csv", "b2.csv"},
                                                             {"a1.csv", "p2.csv"}};
    for (const auto& [first, second] : differing) {
        const Result r = Run({"--merge", "--summary", "refused.csv", first, second});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("bidules-cli: ") + second +
                             " is not a shard of the same sweep as " + first + "\n");
        EXPECT_FALSE(fs::exists(dir / "refused.csv"));
    }
}

TEST_F(Cli, AFailedRunIsReportedAndTheSweepGoesOn) {
    // A folder where run 2's measures would go: that run cannot write them.
    fs::create_directories(dir / "m" / "seed2.csv");
    const Result r = Run({"--seeds", "1-3", "--steps", "5", "--measures", "m/", "--summary",
                          "s.csv", "--jobs", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bidules-cli: run 2 (seed 2) failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bidules-cli: 1 of 3 runs failed: 2\n"), std::string::npos) << r.err;
    const auto rows = Rows(Slurp(dir / "s.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], 1);
    EXPECT_EQ(rows[1][0], 3);
    EXPECT_TRUE(fs::exists(dir / "m" / "seed1.csv"));
    EXPECT_TRUE(fs::exists(dir / "m" / "seed3.csv"));
}

TEST_F(Cli, AnInterruptedSweepSaysWhatWasDoneAndKeepsNoHalfFile) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        chdir(dir.c_str());
        freopen("err.txt", "w", stderr);
        execl(BIDULES_CLI, BIDULES_CLI, "--seeds", "1-100000", "--steps", "20", "--jobs", "2",
              "--measures", "m/", "--summary", "s.csv", nullptr);
        _exit(127);
    }
    // Interrupted once a few runs have written their measures.
    for (int k = 0; k < 600 && !fs::exists(dir / "m" / "seed3.csv"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    const std::string err = Slurp(dir / "err.txt");
    EXPECT_EQ(err.rfind("bidules-cli: interrupted; runs done: 1", 0), 0u) << err;
    EXPECT_NE(err.find(" (their measures files are written); no summary or figure was written\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(dir / "s.csv"));
    // The runs said done, "1-6, 8": with two jobs, a later run may end while
    // an earlier one is stopped.
    const size_t from = std::string("bidules-cli: interrupted; runs done: ").size();
    std::istringstream list(err.substr(from, err.find(" (their") - from));
    std::set<std::string> done;
    for (std::string item; std::getline(list >> std::ws, item, ',');) {
        const size_t dash = item.find('-');
        const unsigned long a = std::stoul(item.substr(0, dash)),
                            b = dash == std::string::npos ? a : std::stoul(item.substr(dash + 1));
        for (unsigned long seed = a; seed <= b; ++seed)
            done.insert("seed" + std::to_string(seed) + ".csv");
    }
    // Every file left is a whole run's measures, of a run said done: no
    // temporary, no half-written one.
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir / "m")) {
        files.insert(e.path().filename().string());
        EXPECT_EQ(Rows(Slurp(e.path())).size(), 21u) << e.path();
    }
    EXPECT_GE(files.size(), 3u);
    EXPECT_EQ(files, done) << err;
}

#ifdef BIDULES_PLOT
// The width and height a PNG's header gives.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR"))
        return {0, 0};
    auto be = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    return {be(16), be(20)};
}

TEST_F(Cli, FiguresOfARunAndOfASweep) {
    ASSERT_EQ(Run({"--seed", "2", "--steps", "30", "--plot", "run.svg"}).status, 0);
    const std::string svg = Slurp(dir / "run.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Polarization and milling"), std::string::npos);
    EXPECT_EQ(svg.find("<desc>"), std::string::npos);
    // A resumed run's figure says where from, as its measures' '#' lines do.
    ASSERT_EQ(Run({"--seed", "2", "--steps", "10", "--checkpoint", "c.ckpt"}).status, 0);
    ASSERT_EQ(Run({"--resume", "c.ckpt", "--steps", "20", "--set", "kick-chance=0.3", "--plot",
                   "resumed.svg"})
                  .status,
              0);
    const std::string resumed = Slurp(dir / "resumed.svg");
    std::string line = ResumedLine(dir, "c.ckpt", 10);
    line = line.substr(2, line.size() - 3);
    EXPECT_NE(resumed.find("<title>bidules: seed 2, kick-chance 0.3</title>"), std::string::npos);
    EXPECT_NE(resumed.find("<desc>" + line + "; changed at step 10: kick-chance 0.1 -> 0.3</desc>"),
              std::string::npos)
        << resumed.substr(0, 600);
    ASSERT_EQ(Run({"--seeds", "1-3", "--steps", "30", "--plot", "sweep.png"}).status, 0);
    EXPECT_EQ(PngSize(Slurp(dir / "sweep.png")), std::make_pair(1200u, 900u));
    // A figure that cannot be written fails the run, and leaves nothing behind.
    const Result r =
        Run({"--seed", "2", "--steps", "3", "--plot", "missing/f.png", "--measures", "m.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("bidules-cli: missing/f.png: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir / "m.csv"));
    const Result gif = Run({"--seed", "2", "--plot", "f.gif"});
    EXPECT_EQ(gif.status, 2);
    EXPECT_EQ(gif.err,
              "bidules-cli: option --plot: 'f.gif' is not a .svg or .png file (see --help)\n");
}
#endif

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A dump's or a measures file's rows from step `from` on, as they are written:
// the rows are the lines that start with their step's number.
std::string RowsFrom(const std::string& text, long from) {
    const size_t at = text.find("\n" + std::to_string(from) + ",");
    return at == std::string::npos ? "" : text.substr(at + 1);
}

size_t LineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The first line that is not a '#' line: the names of the columns.
std::string Header(const std::string& text) {
    for (const std::string& line : Lines(text))
        if (line.rfind("#", 0) != 0)
            return line;
    return "";
}

std::string Comments(const std::string& text) {
    std::string c;
    for (const std::string& line : Lines(text))
        if (line.rfind("#", 0) == 0)
            c += line + "\n";
    return c;
}

// Every frame of a GIF, as palette indices.
std::vector<std::vector<uint8_t>> GifFrames(const fs::path& path) {
    std::vector<std::vector<uint8_t>> frames;
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (gif == nullptr)
        return frames;
    if (DGifSlurp(gif) == GIF_OK)
        for (int k = 0; k < gif->ImageCount; ++k) {
            const SavedImage& image = gif->SavedImages[k];
            const size_t n = size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height);
            frames.emplace_back(image.RasterBits, image.RasterBits + n);
        }
    DGifCloseFile(gif, &err);
    return frames;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- Where the outputs go: streams, links, leftovers --------------------------------

TEST_F(Cli, DevicesFifosAndDescriptorsAreWrittenAsStreamsAndStayWhatTheyWere) {
    const std::vector<std::string> run = {"--seed", "1", "--steps", "5", "--count", "30"};
    // A twin of /dev/null first: a tool that replaced it would replace the
    // machine's next. The superuser may replace the machine's nodes, so
    // without a twin the tool is given none of them.
    const bool twin = mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!twin && geteuid() == 0)
        GTEST_SKIP() << "no device node can be made here (" << std::strerror(errno)
                     << "), and the superuser's tool could replace the machine's";
    if (twin) {
        const Result nulled = Run(Joined(run, {"--png", "null", "--gif", "null.gif"}));
        EXPECT_EQ(nulled.status, 0) << nulled.err;
        struct stat st {};
        ASSERT_EQ(stat((dir / "null").c_str(), &st), 0);
        ASSERT_TRUE(S_ISCHR(st.st_mode));
        ASSERT_EQ(st.st_rdev, makedev(1, 3));
        ASSERT_EQ(Files(), (std::vector<std::string>{"null", "null.gif"}));
        fs::remove(dir / "null");
        fs::remove(dir / "null.gif");
    }

    const Result full = Run(Joined(run, {"--dump", "/dev/full"}));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "bidules-cli: /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // The descriptor the shell gave the tool, as /dev/stdout names it.
    const Result standard = Run(Joined(run, {"--measures", "-"}));
    ASSERT_EQ(standard.status, 0) << standard.err;
    ASSERT_NE(standard.out, "");
    for (const char* name : {"/proc/self/fd/1", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const Result r = Run(Joined(run, {"--measures", name}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, standard.out);
        EXPECT_TRUE(Files().empty());
    }
    // After what the shell put there before, in the file it opened.
    std::string line = "cd '" + dir.string() + "' && { echo head; '" BIDULES_CLI "'";
    for (const std::string& a : Joined(run, {"--measures", "/dev/stdout"}))
        line += " '" + a + "'";
    ASSERT_EQ(std::system((line + "; } > log.txt").c_str()), 0);
    EXPECT_EQ(Slurp(dir / "log.txt"), "head\n" + standard.out);
    fs::remove(dir / "log.txt");

    ASSERT_EQ(mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    TFifoReader reader(dir / "pipe.csv");
    const Result piped = Run(Joined(run, {"--measures", "pipe.csv"}));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(reader.Join(), standard.out);
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.csv"));
    fs::remove(dir / "pipe.csv");

    // A video's writer seeks in its file: a stream cannot take it.
    ASSERT_EQ(mkfifo((dir / "v.mkv").c_str(), 0600), 0);
    TFifoReader watcher(dir / "v.mkv"); // so that a tool that opened it would not wait
    const Result video = Run(Joined(run, {"--video", "v.mkv"}));
    EXPECT_EQ(watcher.Join(), "");
    EXPECT_EQ(video.status, 2);
    EXPECT_EQ(video.err, "bidules-cli: option --video: 'v.mkv' is not a regular file, and a "
                         "video's writer goes back over what it wrote\n");
    EXPECT_TRUE(fs::is_fifo(dir / "v.mkv"));
    EXPECT_EQ(Files(), std::vector<std::string>{"v.mkv"});
}

TEST_F(Cli, ALinkIsWrittenThroughAndAKilledRunsLeftoverRemoved) {
    { std::ofstream(dir / "real.csv") << "old"; }
    fs::create_symlink("real.csv", dir / "link.csv");
    { std::ofstream(dir / "m.csv.part-Ab3dE9") << "half a file"; }
    const std::vector<std::string> run = {"--seed", "1", "--steps", "3", "--count", "20"};
    const Result r = Run(Joined(run, {"--dump", "link.csv", "--measures", "m.csv"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"link.csv", "m.csv", "real.csv"}));
    const Result standard = Run(Joined(run, {"--dump", "-"}));
    EXPECT_EQ(Slurp(dir / "real.csv"), standard.out);
}

TEST_F(Cli, OutputsThatCanOnlyFailAreRefusedBeforeTheRun) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The dump on standard output shows whether the run started: its first
    // rows are written at the seeding.
    const std::vector<std::string> run = {"--seed", "1", "--steps",    "3",
                                          "--dump", "-", "--measures", "m.csv"};
    const Case cases[] = {
        {Joined(run, {"--checkpoint", "no/such/c.bidules"}), 1,
         "no/such/c.bidules: cannot be written: No such file or directory"},
        {Joined(run, {"--checkpoint", "/proc/version/c.bidules"}), 1,
         "/proc/version/c.bidules: cannot be written: Not a directory"},
#ifdef BIDULES_PLOT
        {Joined(run, {"--plot", "missing/f.png"}), 1, "missing/f.png: No such file or directory"},
        {{"--seeds", "1-2", "--steps", "3", "--summary", "s.csv", "--plot", "missing/f.svg"},
         1,
         "missing/f.svg: No such file or directory"},
#endif
        {Joined(run, {"--count", "20", "--size", "1000001x20x100", "--png", "p.png"}), 2,
         "option --png: a PNG is at most 1000000 pixels wide and 1000000 high, not 1000001x20"},
        {Joined(run, {"--count", "20", "--size", "20x1000001x100", "--png", "p.png"}), 2,
         "option --png: a PNG is at most 1000000 pixels wide and 1000000 high, not 20x1000001"},
        {Joined(run, {"--size", "70001x3x10", "--gif", "g.gif"}), 2,
         "option --gif: a GIF is at most 65535 pixels wide and high, not 70001x3"},
        {Joined(run, {"--size", "3x65536x10", "--gif", "g.gif"}), 2,
         "option --gif: a GIF is at most 65535 pixels wide and high, not 3x65536"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "bidules-cli: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Files().empty());
    }
}

// The tool's calls as strace sees them: each output flushed under its
// temporary name, renamed over its name, then its folder flushed.
TEST_F(Cli, EachOutputIsOnTheDiskBeforeItTakesItsName) {
    if (std::system("command -v strace > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (make deps installs it)";
    const Result r = Run({"--seed", "1", "--steps", "3", "--count", "20", "--threads", "1", "--png",
                          "p.png", "--measures", "m.csv", "--checkpoint", "c.bidules"},
                         // LeakSanitizer cannot look at a traced process: off for
                         // this one, whose leaks the other runs would show.
                         "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                         "strace -f -qq -o trace.txt -e trace=openat,fsync,fdatasync,rename,"
                         "renameat,renameat2 ");
    ASSERT_EQ(r.status, 0) << r.err;
    struct TCall {
        std::string Name, Args;
        long Result;
    };
    std::vector<TCall> calls;
    std::istringstream trace(Slurp(dir / "trace.txt"));
    // "PID  name(args) = result", the result after spaces that line the calls up.
    const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (std::regex_search(line, m, call))
            calls.push_back({m[1], m[2], std::stol(m[3])});
    }
    ASSERT_FALSE(calls.empty()) << Slurp(dir / "trace.txt");
    // The name each descriptor was last opened on before call k.
    auto opened = [&](size_t k, long fd) {
        for (size_t j = k; j-- > 0;)
            if (calls[j].Name == "openat" && calls[j].Result == fd) {
                const size_t q = calls[j].Args.find('"');
                return calls[j].Args.substr(q + 1, calls[j].Args.find('"', q + 1) - q - 1) +
                       (calls[j].Args.find("O_DIRECTORY") != std::string::npos ? "/" : "");
            }
        return std::string();
    };
    for (const std::string name : {"p.png", "m.csv", "c.bidules"}) {
        SCOPED_TRACE(name);
        size_t renamed = calls.size();
        std::string part;
        for (size_t k = 0; k < calls.size() && renamed == calls.size(); ++k) {
            const std::string& a = calls[k].Args;
            if (calls[k].Name.rfind("rename", 0) == 0 &&
                a.find("\"" + name + "\"") != std::string::npos &&
                a.find("\"" + name + ".part-") != std::string::npos) {
                renamed = k;
                part = a.substr(a.find('"') + 1, name.size() + 12);
            }
        }
        ASSERT_LT(renamed, calls.size()) << "no rename onto " << name;
        bool fileFlushed = false, folderFlushed = false;
        for (size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].Name != "fsync" && calls[k].Name != "fdatasync")
                continue;
            const std::string on = opened(k, std::strtol(calls[k].Args.c_str(), nullptr, 10));
            fileFlushed = fileFlushed || (k < renamed && on == part);
            folderFlushed = folderFlushed || (k > renamed && on == "./");
        }
        EXPECT_TRUE(fileFlushed) << part << " is not flushed before its rename";
        EXPECT_TRUE(folderFlushed) << "the folder is not flushed after the rename";
    }
}

TEST_F(Cli, AResumedRunWritesWhatTheUninterruptedRunWritesFromItsStep) {
    struct Case {
        std::vector<std::string> flock;
        long before, after;
        bool images, dump, measures;
    };
    // The million in a box with room around them, where a step takes a fraction
    // of a second: their checkpoints hold every bit of the state.
    const Case cases[] = {
        {{"--seed", "7"}, 100, 100, true, true, true},
        {{"--seed", "5", "--count", "8000"}, 20, 20, false, true, true},
        {{"--seed", "1", "--count", "1000000", "--size", "2000x2000x2000"},
         2,
         2,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flock[1] + " " + (c.flock.size() > 2 ? c.flock[3] : "400"));
        if (Bounded() && c.flock.size() > 4)
            continue; // the million: minutes under the emulator or ThreadSanitizer
        auto outputs = [&](const std::string& name) {
            std::vector<std::string> o = {"--checkpoint", name + ".ckpt"};
            if (c.images)
                o = Joined(o, {"--png", name + ".png", "--gif", name + ".gif"});
            if (c.dump)
                o = Joined(o, {"--dump", name + ".csv"});
            if (c.measures)
                o = Joined(o, {"--measures", name + "-m.csv"});
            return o;
        };
        const std::string total = std::to_string(c.before + c.after);
        Result r = Run(Joined(Joined(c.flock, {"--steps", total}), outputs("whole")));
        ASSERT_EQ(r.status, 0) << r.err;
        r = Run(Joined(c.flock, {"--steps", std::to_string(c.before), "--checkpoint", "mid.ckpt"}));
        ASSERT_EQ(r.status, 0) << r.err;
        r = Run(Joined({"--resume", "mid.ckpt", "--steps", std::to_string(c.after)},
                       outputs("resumed")));
        ASSERT_EQ(r.status, 0) << r.err;
        // The seed is the checkpoint's, and not printed: the files alone are named.
        EXPECT_EQ(r.err.rfind("wrote: resumed", 0), 0u) << r.err;
        // Both end with the checkpoint of the last step, the same to the byte.
        TCheckpointInfo info;
        ASSERT_EQ(ReadCheckpointInfo((dir / "whole.ckpt").string(), info), "");
        EXPECT_EQ(info.Steps, c.before + c.after);
        EXPECT_TRUE(Slurp(dir / "resumed.ckpt") == Slurp(dir / "whole.ckpt"));
        // Their dump and measures are the uninterrupted run's from the checkpoint's
        // step on, under the same header and '#' lines, the measures' with the
        // line that says where the run was resumed from.
        if (c.dump) {
            const std::string d = Slurp(dir / "whole.csv");
            EXPECT_TRUE(Slurp(dir / "resumed.csv") == Header(d) + "\n" + RowsFrom(d, c.before));
            EXPECT_EQ(LineCount(RowsFrom(d, c.before)), size_t(c.after + 1) *
                                                            LineCount(RowsFrom(d, 0)) /
                                                            size_t(c.before + c.after + 1));
        }
        if (c.measures) {
            const std::string m = Slurp(dir / "whole-m.csv");
            EXPECT_EQ(Slurp(dir / "resumed-m.csv"), Comments(m) +
                                                        ResumedLine(dir, "mid.ckpt", c.before) +
                                                        Header(m) + "\n" + RowsFrom(m, c.before));
            EXPECT_EQ(LineCount(RowsFrom(m, c.before)), size_t(c.after + 1));
        }
        if (c.images) {
            EXPECT_TRUE(Slurp(dir / "resumed.png") == Slurp(dir / "whole.png"));
            const auto frames = GifFrames(dir / "whole.gif"), tail = GifFrames(dir / "resumed.gif");
            ASSERT_EQ(frames.size(), size_t(c.before + c.after));
            ASSERT_EQ(tail.size(), size_t(c.after));
            for (size_t k = 0; k < tail.size(); ++k)
                EXPECT_TRUE(tail[k] == frames[size_t(c.before) + k]) << "frame " << k;
        }
        for (const std::string& f : Files())
            fs::remove(dir / f);
    }
}

TEST_F(Cli, AResumedRunKeepsTheCheckpointsSettingsOrBranchesUnderOthers) {
    const std::vector<std::string> out = {"--dump", "d.csv", "--measures", "m.csv"};
    auto files = [&] { return Slurp(dir / "d.csv") + Slurp(dir / "m.csv"); };
    // A checkpoint of a run under another setting, resumed without --set,
    // carries on under it: the uninterrupted run's files.
    ASSERT_EQ(Run({"--seed", "8", "--set", "close-distance=14", "--steps", "80", "--dump", "d.csv",
                   "--measures", "m.csv"})
                  .status,
              0);
    const std::string uninterrupted = Slurp(dir / "m.csv");
    const std::string dump = RowsFrom(Slurp(dir / "d.csv"), 50);
    ASSERT_EQ(Run({"--seed", "8", "--set", "close-distance=14", "--steps", "50", "--checkpoint",
                   "c14.ckpt"})
                  .status,
              0);
    ASSERT_EQ(Run(Joined({"--resume", "c14.ckpt", "--steps", "30"}, out)).status, 0);
    EXPECT_NE(Comments(uninterrupted).find("# setting close-distance: 14\n"), std::string::npos);
    EXPECT_EQ(Slurp(dir / "m.csv"), Comments(uninterrupted) + ResumedLine(dir, "c14.ckpt", 50) +
                                        Header(uninterrupted) + "\n" + RowsFrom(uninterrupted, 50));
    EXPECT_TRUE(RowsFrom(Slurp(dir / "d.csv"), 50) == dump);
    // In a folder, its measures are named after the checkpoint's seed.
    fs::create_directory(dir / "runs");
    ASSERT_EQ(Run({"--resume", "c14.ckpt", "--steps", "30", "--measures", "runs/"}).status, 0);
    EXPECT_EQ(Slurp(dir / "runs" / "seed8.csv"), Slurp(dir / "m.csv"));

    // Branched from the seeded flock, a run under another setting is the run
    // made with it from the start (the seeding does not read it): the same
    // dump and rows, under '#' lines that say it was branched.
    ASSERT_EQ(Run({"--seed", "8", "--steps", "0", "--checkpoint", "seeded.ckpt"}).status, 0);
    ASSERT_EQ(Run(Joined({"--seed", "8", "--steps", "40", "--set", "kick-chance=0.3"}, out)).status,
              0);
    const std::string fresh = files(), freshDump = Slurp(dir / "d.csv");
    const std::string freshMeasures = Slurp(dir / "m.csv");
    ASSERT_EQ(
        Run(Joined({"--resume", "seeded.ckpt", "--steps", "40", "--set", "kick-chance=0.3"}, out))
            .status,
        0);
    EXPECT_TRUE(Slurp(dir / "d.csv") == freshDump);
    EXPECT_EQ(Slurp(dir / "m.csv"), Comments(freshMeasures) + ResumedLine(dir, "seeded.ckpt", 0) +
                                        "# changed at step 0: kick-chance 0.1 -> 0.3\n" +
                                        Header(freshMeasures) + "\n" + RowsFrom(freshMeasures, 0));
    // And it is another run than the unbranched one, from the same seeded flock.
    ASSERT_EQ(Run(Joined({"--resume", "seeded.ckpt", "--steps", "40"}, out)).status, 0);
    auto seeding = [](const std::string& d) {
        const std::string rows = RowsFrom(d, 0);
        return rows.substr(0, rows.size() - RowsFrom(d, 1).size());
    };
    EXPECT_EQ(LineCount(seeding(freshDump)), 400u);
    EXPECT_TRUE(seeding(Slurp(dir / "d.csv")) == seeding(freshDump));
    EXPECT_TRUE(files() != fresh);
}

// A resumed run's '#' lines tell it from the run seeded with its settings,
// whose rows differ from the checkpoint's step on: the checkpoint it came from
// and each setting changed there; a seeded run's lines are what they always were.
TEST_F(Cli, AResumedRunsLinesSayWhereItCameFromAndWhatChanged) {
    ASSERT_EQ(Run({"--seed", "7", "--steps", "20", "--checkpoint", "run.bidules"}).status, 0);
    ASSERT_EQ(Run({"--seed", "7", "--set", "kick-chance=0.3", "--set", "close-distance=14",
                   "--steps", "20", "--checkpoint", "other.bidules"})
                  .status,
              0);
    const std::string seeded = "# bidules-cli 1.0.0\n# seed: 7\n# count: 400\n# steps: 30\n"
                               "# box: 750x500x250\n";
    const std::string from = ResumedLine(dir, "run.bidules", 20);
    struct Case {
        std::vector<std::string> args;
        std::string lines; // the '#' lines
    };
    const Case cases[] = {
        // Not resumed: the lines as they have always been.
        {{"--seed", "7", "--steps", "30"}, seeded},
        {{"--seed", "7", "--set", "kick-chance=0.3", "--steps", "30"},
         seeded + "# setting kick-chance: 0.3\n"},
        // Resumed: where from, at which step, which file.
        {{"--resume", "run.bidules", "--steps", "10"}, seeded + from},
        {{"--resume", "./run.bidules", "--steps", "10"},
         seeded + ResumedLine(dir, "./run.bidules", 20)},
        // Branched: each setting changed, in the settings' order, with its
        // value in the checkpoint and its new one.
        {{"--resume", "run.bidules", "--steps", "10", "--set", "kick-chance=0.3"},
         seeded + "# setting kick-chance: 0.3\n" + from +
             "# changed at step 20: kick-chance 0.1 -> 0.3\n"},
        {{"--resume", "run.bidules", "--steps", "10", "--set", "kick-chance=0.3", "--set",
          "close-distance=14"},
         seeded + "# setting close-distance: 14\n# setting kick-chance: 0.3\n" + from +
             "# changed at step 20: close-distance 12 -> 14\n"
             "# changed at step 20: kick-chance 0.1 -> 0.3\n"},
        // Set to what the checkpoint holds, a setting is not changed.
        {{"--resume", "run.bidules", "--steps", "10", "--set", "kick-chance=0.1"}, seeded + from},
        // Back to the default from a checkpoint under another setting.
        {{"--resume", "other.bidules", "--steps", "10", "--set", "kick-chance=0.1"},
         seeded + "# setting close-distance: 14\n" + ResumedLine(dir, "other.bidules", 20) +
             "# changed at step 20: kick-chance 0.3 -> 0.1\n"},
    };
    std::string columns;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Run(Joined(c.args, {"--measures", "m.csv"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string m = Slurp(dir / "m.csv");
        if (columns.empty())
            columns = Header(m);
        EXPECT_EQ(Comments(m), c.lines);
        EXPECT_EQ(m.rfind(c.lines + columns + "\n", 0), 0u);
        EXPECT_EQ(LineCount(m), LineCount(c.lines) + 1 + (c.args[0] == "--seed" ? 31 : 11));
    }
    // The lines tell the file as it was when read from another of the same
    // name, length and step.
    ASSERT_EQ(Run({"--seed", "7", "--set", "start-speed=4", "--steps", "20", "--checkpoint",
                   "run.bidules"})
                  .status,
              0);
    ASSERT_EQ(Run({"--resume", "run.bidules", "--steps", "10", "--measures", "m.csv"}).status, 0);
    const std::string again = ResumedLine(dir, "run.bidules", 20);
    EXPECT_NE(again, from);
    EXPECT_EQ(Comments(Slurp(dir / "m.csv")), seeded + "# setting start-speed: 4\n" + again);
}

TEST_F(Cli, BadCheckpointsAndOptionsAreRefusedAndNothingIsWritten) {
    ASSERT_EQ(
        Run({"--seed", "1", "--count", "50", "--steps", "3", "--checkpoint", "good.ckpt"}).status,
        0);
    const std::string good = Slurp(dir / "good.ckpt");
    const std::string size = std::to_string(good.size());
    const std::string cut = std::to_string(good.size() - 10);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    std::string flipped = good, version = good;
    flipped[good.size() / 2] ^= 4;
    version[8] = 2;
    write("empty.ckpt", "");
    write("truncated.ckpt", good.substr(0, good.size() - 10));
    write("flipped.ckpt", flipped);
    write("version.ckpt", version);
    write("notes.txt", "step,bidule\n");
    fs::create_directory(dir / "folder.ckpt");
    const std::vector<std::string> setup = Files();

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Refused, a checkpoint leaves no output, not even under a temporary name.
    auto resume = [](const std::string& name) {
        return std::vector<std::string>{"--resume",   name,    "--steps",      "5",
                                        "--dump",     "d.csv", "--png",        "p.png",
                                        "--measures", "m.csv", "--checkpoint", "o.ckpt"};
    };
    const std::string see = " (see --help)";
    const Case cases[] = {
        {resume("empty.ckpt"), "empty.ckpt: empty file"},
        {resume("truncated.ckpt"),
         "truncated.ckpt: truncated: " + cut + " bytes, the header's 50 bidules need " + size},
        {resume("flipped.ckpt"), "flipped.ckpt: checksum mismatch: the file is damaged"},
        {resume("version.ckpt"),
         "version.ckpt: checkpoint format version 2, this program reads version 1"},
        {resume("notes.txt"), "notes.txt: not a checkpoint (no magic)"},
        {resume("folder.ckpt"), "folder.ckpt: is a folder"},
        {resume("missing.ckpt"), "missing.ckpt: cannot be read: No such file or directory"},
        {{"--resume", "good.ckpt", "--seed", "1"},
         "option --seed cannot be given with --resume: the flock in the checkpoint carries its "
         "seed" +
             see},
        {{"--resume", "good.ckpt", "--count", "50"},
         "option --count cannot be given with --resume: the flock in the checkpoint carries its "
         "count" +
             see},
        {{"--size", "750x500x250", "--resume", "good.ckpt"},
         "option --size cannot be given with --resume: the flock in the checkpoint carries its "
         "box" +
             see},
        {{"--resume", "good.ckpt", "--seeds", "1-3"},
         "option --resume carries one run on, not a sweep" + see},
        {{"--resume", "good.ckpt", "--set", "kick-chance=0.1,0.2"},
         "option --resume carries one run on, not a sweep" + see},
        {{"--resume="}, "option --resume: the file name is empty" + see},
        {{"--checkpoint-every", "5"}, "option --checkpoint-every needs --checkpoint FILE" + see},
        {{"--checkpoint", "c.ckpt", "--checkpoint-every", "0"},
         "option --checkpoint-every: '0' is not a whole number of 1 or more" + see},
        {{"--seeds", "1-3", "--checkpoint", "c.ckpt"},
         "option --checkpoint is for a single run, not a sweep" + see},
        {{"--seed", "1", "--checkpoint", "-"},
         "option --checkpoint: a checkpoint is not written to standard output"},
        {{"--seed", "1", "--checkpoint", "./x.csv", "--dump", "x.csv"},
         "options --dump and --checkpoint name the same file 'x.csv'"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "bidules-cli: " + c.err + "\n");
        EXPECT_EQ(Files(), setup);
    }
}

// A checkpoint of three bidules at step `steps`, as a run that long would leave it.
void WriteCheckpointAt(const fs::path& path, int64_t steps) {
    TFlock f;
    TFlockDef def;
    def.Count = 3;
    def.Width = def.Height = def.Depth = 40;
    def.Seed = 2;
    SeedFlock(f, def);
    f.Steps = steps;
    ASSERT_EQ(WriteCheckpoint(f, path.string()), "");
}

// No run goes past the last step a checkpoint holds, seeded or resumed: it is
// refused before it starts, the step counts that would overflow included.
TEST_F(Cli, ARunNeverPassesTheLastStepACheckpointHolds) {
    constexpr int64_t last = MaxCheckpointSteps, most = std::numeric_limits<int64_t>::max();
    WriteCheckpointAt(dir / "at3.ckpt", 3);
    WriteCheckpointAt(dir / "before.ckpt", last - 1);
    WriteCheckpointAt(dir / "last.ckpt", last);
    const std::string beyond = ": the last step would be beyond 4611686018427387904, the last a "
                               "checkpoint holds";
    const struct {
        const char* Resume;
        int64_t Steps;
        std::string Refusal; // "": settled, ending at the bound or before it
    } cases[] = {
        {"", last, ""},
        {"", last + 1,
         "cannot seed 400 bidules in 750x500x250 for 4611686018427387905 steps" + beyond},
        {"", most, "cannot seed 400 bidules in 750x500x250 for 9223372036854775807 steps" + beyond},
        {"at3.ckpt", last - 3, ""},
        {"at3.ckpt", last - 2,
         "cannot resume 3 bidules in 40x40x40 at step 3 for 4611686018427387902 steps" + beyond},
        {"at3.ckpt", most,
         "cannot resume 3 bidules in 40x40x40 at step 3 for 9223372036854775807 steps" + beyond},
        {"before.ckpt", 1, ""},
        {"last.ckpt", 0, ""},
        {"last.ckpt", 1,
         "cannot resume 3 bidules in 40x40x40 at step 4611686018427387904 for 1 steps" + beyond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Resume) + " " + std::to_string(c.Steps));
        TRunDef plan;
        plan.Shape.Count = 400;
        plan.Shape.Width = 750;
        plan.Shape.Height = 500;
        plan.Shape.Depth = 250;
        if (*c.Resume != 0)
            plan.Resume = (dir / c.Resume).string();
        plan.Steps = c.Steps;
        const TOutcome settled = Settle(plan);
        EXPECT_EQ(settled.Kind, c.Refusal.empty() ? TFailKind::None : TFailKind::BadValue);
        EXPECT_EQ(settled.Message, c.Refusal);
        if (c.Refusal.empty()) {
            EXPECT_EQ(plan.Shape.Steps, plan.FirstStep + c.Steps);
        }
    }
    // The tool: a run that ends at the bound leaves a checkpoint that reads
    // back, and carrying it on further is refused before anything is written.
    Result r = Run({"--resume", "before.ckpt", "--steps", "1", "--checkpoint", "out.ckpt"});
    ASSERT_EQ(r.status, 0) << r.err;
    TFlock back;
    ASSERT_EQ(ReadCheckpoint((dir / "out.ckpt").string(), back), "");
    EXPECT_EQ(back.Steps, last);
    const std::vector<std::string> before = Files();
    for (const std::string steps : {"1", "9223372036854775807"}) {
        r = Run({"--resume", "out.ckpt", "--steps", steps, "--checkpoint", "next.ckpt"});
        ASSERT_EQ(r.status, 2); // else the second would run on and on
        EXPECT_EQ(r.err, "bidules-cli: cannot resume 3 bidules in 40x40x40 at step "
                         "4611686018427387904 for " +
                             steps + " steps" + beyond + "\n");
        EXPECT_EQ(Files(), before);
    }
}

// The checkpoints of --checkpoint-every K fall on the steps K divides, counted
// from the seeding: a resumed run rewrites its checkpoint where the
// uninterrupted run did, and after its last step.
TEST(CheckpointSteps, AreCountedFromTheSeeding) {
    const struct {
        int64_t First, Steps, Every;
        const char* Checkpoint;
        std::vector<int64_t> Due;
    } cases[] = {
        {0, 10, 4, "c.ckpt", {4, 8, 10}},
        {5, 10, 4, "c.ckpt", {8, 12, 15}},
        {6, 6, 3, "c.ckpt", {9, 12}},
        {7, 3, 0, "c.ckpt", {10}},
        {7, 3, 4, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.First) + " every " + std::to_string(c.Every));
        TRunDef plan;
        plan.Checkpoint = c.Checkpoint;
        plan.CheckpointEvery = c.Every;
        plan.FirstStep = c.First;
        plan.Steps = c.Steps;
        plan.Shape.Steps = c.First + c.Steps;
        std::vector<int64_t> due;
        for (int64_t step = c.First + 1; step <= c.First + c.Steps; ++step)
            if (CheckpointDue(plan, step))
                due.push_back(step);
        EXPECT_EQ(due, c.Due);
    }
}

// What the options' bounds allow is taken, the bounds themselves included.
TEST(Options, TakeTheirBoundsThemselves) {
    const struct {
        std::vector<std::string> Args;
        std::function<bool(const TOptions&)> Taken;
    } cases[] = {
        {{"--seeds", "0-16777215"},
         [](const TOptions& o) { return SeedCount(o.Seeds) == MaxRuns; }},
        {{"--seeds", "7-7"}, [](const TOptions& o) { return SeedCount(o.Seeds) == 1; }},
        {{"--size", "8192x8192x1"}, [](const TOptions& o) { return o.Width == 8192; }},
        {{"--shard", "3/3"}, [](const TOptions& o) { return o.ShardIndex == 3; }},
        {{"--steps", "9223372036854775807"},
         [](const TOptions& o) { return o.Steps == std::numeric_limits<int64_t>::max(); }},
        {{"--checkpoint", "c", "--checkpoint-every", "1"},
         [](const TOptions& o) { return o.CheckpointEvery == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        TOptions o;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.Args, o, error)) << error;
        EXPECT_TRUE(c.Taken(o));
    }
    TOptions o;
    std::string error;
    EXPECT_FALSE(ParseOptions({"--seeds", "0-16777216"}, o, error));
    EXPECT_EQ(error, "option --seeds: more than 16777216 seeds");
}

// --seeds in ranges: a seed that follows the last one of a range joins it,
// but none follows the highest seed.
TEST(SeedLists, AreReadAsRangesInTheOrderGiven) {
    const struct {
        const char* Text;
        size_t Ranges;
        std::vector<uint32_t> Seeds;
    } cases[] = {
        {"1,2,3", 1, {1, 2, 3}},
        {"3-5,6", 1, {3, 4, 5, 6}},
        {"5,4", 2, {5, 4}},
        {"4294967295,0", 2, {4294967295u, 0}},
        {"4294967294-4294967295,0-1", 2, {4294967294u, 4294967295u, 0, 1}},
        {"2,2", 2, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TOptions o;
        std::string error;
        ASSERT_TRUE(ParseOptions({"--seeds", c.Text}, o, error)) << error;
        EXPECT_EQ(o.Seeds.size(), c.Ranges);
        std::vector<uint32_t> seeds;
        for (int64_t k = 0; k < SeedCount(o.Seeds); ++k)
            seeds.push_back(SeedAt(o.Seeds, k));
        EXPECT_EQ(seeds, c.Seeds);
    }
}

TEST_F(Cli, ACheckpointTooLargeForTheMemoryIsRefusedBeforeItIsRead) {
    // One bidule in a box whose grid takes nearly a gigabyte (802 x 802 x 402
    // cells of 4 bytes), which the seeding only reserves; resumed in 512 MiB of
    // address space, where the run needs that grid and 32 MiB for the program.
    if (Run({"--version"}, "ulimit -v 524288 && ").status != 0)
        GTEST_SKIP() << "the tool cannot start in 512 MiB of address space";
    ASSERT_EQ(Run({"--seed", "1", "--count", "1", "--size", "8000x8000x4000", "--steps", "0",
                   "--checkpoint", "big.ckpt"})
                  .status,
              0);
    const Result r =
        Run({"--resume", "big.ckpt", "--steps", "1", "--dump", "d.csv"}, "ulimit -v 524288 && ");
    EXPECT_EQ(r.status, 2);
    const std::string head = "bidules-cli: cannot resume 1 bidules in 8000x8000x4000: the run "
                             "needs 1018.4 MiB of memory and ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_NE(r.err.find(" MiB is available\n", head.size()), std::string::npos) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"big.ckpt"});
}

// Starts the tool in `folder`, its error output into `err`; gives its process.
pid_t Start(const fs::path& folder, const std::vector<std::string>& args,
            const char* err = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        freopen("/dev/null", "w", stdout);
        freopen(err, "w", stderr);
        std::vector<char*> argv = {const_cast<char*>(BIDULES_CLI)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(BIDULES_CLI, argv.data());
        _exit(127);
    }
    return pid;
}

TEST_F(Cli, ARunKilledWhileItCheckpointsLeavesAWholeCheckpoint) {
    if (Bounded())
        GTEST_SKIP() << "bounded run: the kill test is left to the release and sanitizer builds";
    // Enough bidules that each write of the checkpoint, flushed to the disk,
    // takes a while; killed after the checkpoint first appears, at the k-th
    // change seen in the folder since: during a write, or just after one.
    const std::vector<std::string> flock = {"--seed", "2",      "--count",
                                            "100000", "--size", "1000x1000x500"};
    std::vector<std::pair<fs::path, long>> left; // each kill's checkpoint and its step
    for (int moment : {1, 4, 9}) {
        const fs::path folder = dir / ("killed" + std::to_string(moment));
        fs::create_directory(folder);
        const pid_t pid = Start(folder, Joined(flock, {"--steps", "1000000", "--checkpoint-every",
                                                       "1", "--checkpoint", "c.ckpt"}));
        ASSERT_GT(pid, 0);
        // The folder's names and the checkpoint's inode, size and time.
        auto look = [&] {
            std::string seen;
            for (const auto& e : fs::directory_iterator(folder))
                seen += e.path().filename().string() + "/";
            struct stat st {};
            if (stat((folder / "c.ckpt").c_str(), &st) == 0)
                seen += std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
                        std::to_string(st.st_mtim.tv_nsec);
            return seen;
        };
        int changes = -1; // from the checkpoint's first appearance
        std::string last = look();
        int raw = 0;
        while (waitpid(pid, &raw, WNOHANG) == 0 && changes < moment) {
            const std::string now = look();
            if (now != last && (changes >= 0 || fs::exists(folder / "c.ckpt")))
                ++changes;
            last = now;
            std::this_thread::yield();
        }
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(WIFSIGNALED(raw)) << "the run ended before it was killed";
        TFlock f;
        ASSERT_EQ(ReadCheckpoint((folder / "c.ckpt").string(), f), "") << "moment " << moment;
        left.emplace_back(folder, long(f.Steps));
    }
    long final = 0;
    for (const auto& l : left)
        final = std::max(final, l.second + 2);
    ASSERT_EQ(
        Run(Joined(flock, {"--steps", std::to_string(final), "--checkpoint", "whole.ckpt"})).status,
        0);
    const std::string whole = Slurp(dir / "whole.ckpt");
    for (const auto& [folder, step] : left) {
        SCOPED_TRACE("resumed at step " + std::to_string(step));
        const Result r = Run({"--resume", (folder / "c.ckpt").string(), "--steps",
                              std::to_string(final - step), "--checkpoint", "resumed.ckpt"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Slurp(dir / "resumed.ckpt") == whole);
    }
}

TEST_F(Cli, AnInterruptedRunSaysWhichCheckpointItLeft) {
    const pid_t pid = Start(dir,
                            {"--seed", "3", "--steps", "100000000", "--checkpoint-every", "3",
                             "--checkpoint", "c.ckpt", "--dump", "d.csv"},
                            "err.txt");
    ASSERT_GT(pid, 0);
    for (int wait = 0; wait < 600 && !fs::exists(dir / "c.ckpt"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGTERM);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    // The checkpoint of the last step that K divides before the one not made.
    TCheckpointInfo info;
    ASSERT_EQ(ReadCheckpointInfo((dir / "c.ckpt").string(), info), "");
    EXPECT_EQ(info.Steps % 3, 0);
    const std::string err = Slurp(dir / "err.txt");
    const std::string head = "bidules-cli: interrupted at step ";
    ASSERT_EQ(err.rfind(head, 0), 0u) << err;
    const long step = std::stol(err.substr(head.size()));
    EXPECT_GT(step, info.Steps);
    EXPECT_LE(step, info.Steps + 3);
    EXPECT_EQ(err, head + std::to_string(step) +
                       "; no output was written but the checkpoint of step " +
                       std::to_string(info.Steps) + " in c.ckpt\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"c.ckpt", "err.txt"}));
}

TEST(GifPalette, EveryFlockColourHasItsOwnIndex) {
    EXPECT_EQ(GifIndex(StepBackground), GifBackground);
    for (int level = 0; level <= 250; ++level)
        EXPECT_EQ(GifIndex(RGB(level, level, 255)), level);
    EXPECT_EQ(GifIndex(clUndrawn), GifTransparent);
}

} // namespace

TEST_F(Cli, BadVideoOptionsAreRefusedAndNothingIsWritten) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string see = " (see --help)\n";
    const std::string rate = " is not a rate N or N/D from 1/1000 to 1000 frames a second" + see;
    const Case cases[] = {
        {{"--video", "run.avi"},
         "option --video: 'run.avi' is not a .mp4, .webm or .mkv file" + see},
        {{"--video", "mp4"}, "option --video: 'mp4' is not a .mp4, .webm or .mkv file" + see},
        {{"--video", "-"}, "option --video: '-' is not a .mp4, .webm or .mkv file" + see},
        {{"--video="}, "option --video: the file name is empty" + see},
        {{"--fps", "25"}, "option --fps needs --video FILE" + see},
        {{"--view", "3d"}, "option --view needs --video FILE" + see},
        {{"--video", "a.mkv", "--view", "3D"}, "option --view: '3D' is not 2d or 3d" + see},
        {{"--video", "a.mkv", "--fps", "0"}, "option --fps: '0'" + rate},
        {{"--video", "a.mkv", "--fps", "1001"}, "option --fps: '1001'" + rate},
        {{"--video", "a.mkv", "--fps", "1/1001"}, "option --fps: '1/1001'" + rate},
        {{"--video", "a.mkv", "--fps", "30/0"}, "option --fps: '30/0'" + rate},
        {{"--video", "a.mkv", "--fps", "30/"}, "option --fps: '30/'" + rate},
        {{"--video", "a.mkv", "--fps", "2.5"}, "option --fps: '2.5'" + rate},
        {{"--video", "a.mkv", "--fps", "+25"}, "option --fps: '+25'" + rate},
        {{"--seeds", "1-2", "--video", "a.mkv"},
         "option --video is for a single run, not a sweep (use --measures DIR/)\n"},
        {{"--seed", "1", "--size", "751x500x250", "--video", "a.mp4"},
         "option --video: an .mp4 video (H.264) needs an even width and height, not 751x500 (a "
         ".webm or .mkv takes any)\n"},
        {{"--seed", "1", "--size", "750x333x250", "--video", "A.MP4"},
         "option --video: an .mp4 video (H.264) needs an even width and height, not 750x333 (a "
         ".webm or .mkv takes any)\n"},
        {{"--seed", "1", "--dump", "a.mkv", "--video", "./a.mkv"},
         "options --dump and --video name the same file 'a.mkv'\n"},
        {{"--seed", "1", "--png", "out.jpg"}, "option --png: 'out.jpg' is not a .png file" + see},
        {{"--seed", "1", "--gif", "a.mkv"}, "option --gif: 'a.mkv' is not a .gif file" + see},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "bidules-cli: " + c.err);
        EXPECT_EQ(Files(), std::vector<std::string>{});
    }
}

#ifdef BIDULES_VIDEO

// A PNG's pixels as the surface's colours.
std::vector<TColor> PngColours(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
        return {};
    std::vector<TColor> colours(px.size() / 3);
    for (size_t k = 0; k < colours.size(); ++k)
        colours[k] = RGB(px[3 * k], px[3 * k + 1], px[3 * k + 2]);
    return colours;
}

TEST_F(Cli, TheVideoHasTheSurfaceOfEveryStep) {
    struct Case {
        std::string name;
        std::vector<std::string> more;
        int w, h, d;
        AVRational rate;
        std::string codec;
        // As crowded as the default box: where glyphs of many colours touch,
        // 4:2:0's shared colour of each 2x2 block is what the PSNR measures.
        int count = 100;
    };
    const Case cases[] = {
        {"f.mkv", {}, 750, 500, 250, {100, 9}, "ffv1"},
        {"odd.mkv", {"--size", "151x99x60"}, 151, 99, 60, {100, 9}, "ffv1", 16},
        {"f.mp4", {}, 750, 500, 250, {100, 9}, "h264"},
        {"f25.mp4", {"--fps", "25"}, 750, 500, 250, {25, 1}, "h264"},
        {"f.webm", {}, 750, 500, 250, {100, 9}, "vp9"},
        {"odd.webm",
         {"--size", "151x99x60", "--fps", "30000/1001"},
         151,
         99,
         60,
         {30000, 1001},
         "vp9",
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--seed",  "5", "--count", std::to_string(c.count),
                                         "--steps", "6", "--video", c.name};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "wrote: " + std::string(c.name) + "\n");
        // Each step's surface, as the tool's --png gives it after that many steps.
        std::vector<std::vector<TColor>> want;
        for (int step = 1; step <= 6; ++step) {
            std::vector<std::string> png = {"--seed",  "5",
                                            "--count", std::to_string(c.count),
                                            "--steps", std::to_string(step),
                                            "--png",   "step.png"};
            for (size_t k = 0; k + 1 < c.more.size(); k += 2)
                if (c.more[k] == "--size")
                    png.insert(png.end(), {c.more[k], c.more[k + 1]});
            ASSERT_EQ(Run(png).status, 0);
            want.push_back(PngColours(dir / "step.png"));
            ASSERT_EQ(want.back().size(), size_t(c.w) * size_t(c.h));
        }
        const TDecodedVideo v = DecodeVideo((dir / c.name).string());
        ASSERT_EQ(v.Error, "");
        EXPECT_EQ(v.Codec, c.codec);
        EXPECT_EQ(v.Width, c.w);
        EXPECT_EQ(v.Height, c.h);
        EXPECT_EQ(int64_t(v.Rate.num) * c.rate.den, int64_t(v.Rate.den) * c.rate.num)
            << v.Rate.num << "/" << v.Rate.den;
        ASSERT_EQ(v.Rgb.size(), want.size());
        for (size_t f = 0; f < want.size(); ++f) {
            const size_t n = want[f].size();
            if (c.codec == "ffv1") {
                int mismatches = 0;
                for (size_t k = 0; k < n; ++k)
                    for (int ch = 0; ch < 3; ++ch)
                        mismatches +=
                            v.Rgb[f][3 * k + size_t(ch)] != ((want[f][k] >> (8 * ch)) & 0xFF);
                EXPECT_EQ(mismatches, 0) << "step " << f + 1;
            } else {
                EXPECT_GE(Psnr(v.Rgb[f], want[f].data(), n), 35.0) << "step " << f + 1;
            }
        }
        // The surface changes from step to step: each frame is its own step's.
        EXPECT_NE(want[0], want[5]);
    }
}

TEST_F(Cli, TheVideoDoesNotDependOnTheThreads) {
    for (const char* ext : {".mp4", ".webm", ".mkv"}) {
        std::string first;
        for (const char* threads : {"1", "2", "4"}) {
            const std::string name = std::string("run-") + threads + ext;
            const Result r = Run({"--seed", "3", "--count", "300", "--steps", "30", "--threads",
                                  threads, "--video", name});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string bytes = Slurp(dir / name);
            if (first.empty())
                first = bytes;
            EXPECT_GT(bytes.size(), 10000u) << name;
            EXPECT_EQ(bytes, first) << name;
        }
    }
}

#ifdef BIDULES_VIEW3D

// The 3D view's video: every frame is the offscreen renderer's picture of
// that step's flock, the camera at that step's share of the turn; the last
// frame is seen from the front again, a little from above.
TEST_F(Cli, TheVideoOfTheViewTurnsOnceAroundTheBox) {
    std::string error;
    auto renderer = TOffscreenRenderer::Open(error);
    if (!renderer)
        GTEST_SKIP() << "no offscreen context: " << error;
    const int steps = 4;
    std::string first;
    for (const char* threads : {"1", "3"}) {
        const Result r = Run({"--seed", "9", "--count", "200", "--steps", std::to_string(steps),
                              "--threads", threads, "--video", "orbit.mkv", "--view", "3d"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = Slurp(dir / "orbit.mkv");
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
    const TDecodedVideo v = DecodeVideo((dir / "orbit.mkv").string());
    ASSERT_EQ(v.Error, "");
    ASSERT_EQ(v.Rgb.size(), size_t(steps));
    EXPECT_EQ(v.Width, 750);
    EXPECT_EQ(v.Height, 500);
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(Run({"--seed", "9", "--count", "200", "--steps", std::to_string(step),
                       "--checkpoint", "at.ckpt"})
                      .status,
                  0);
        TFlock f;
        ASSERT_EQ(ReadCheckpoint((dir / "at.ckpt").string(), f), "");
        TPixels want;
        ASSERT_EQ(renderer->Render(f, OrbitCamera(float(step) / steps, FlockBox(f), 750, 500), 750,
                                   500, want),
                  "");
        int mismatches = 0;
        for (size_t k = 0; k < want.Pixels.size(); ++k)
            for (int ch = 0; ch < 3; ++ch)
                mismatches += v.Rgb[size_t(step - 1)][3 * k + size_t(ch)] !=
                              ((want.Pixels[k] >> (8 * ch)) & 0xFF);
        EXPECT_EQ(mismatches, 0);
    }
    // Turned, the pictures differ from the surface's and from each other.
    EXPECT_NE(v.Rgb[0], v.Rgb[1]);
    ASSERT_EQ(Run({"--seed", "9", "--count", "200", "--steps", "1", "--png", "flat.png"}).status,
              0);
    const std::vector<TColor> flat = PngColours(dir / "flat.png");
    int same = 0;
    for (size_t k = 0; k < flat.size(); ++k)
        same +=
            v.Rgb[0][3 * k] == (flat[k] & 0xFF) && v.Rgb[0][3 * k + 1] == ((flat[k] >> 8) & 0xFF);
    EXPECT_LT(same, int(flat.size()));
}

// A box flat for its frame, turned, shows its long side across the frame's
// short one: the camera stands back for this box, and no frame cuts its edges.
TEST_F(Cli, TheVideoOfAFlatBoxKeepsItsEdgesInsideEveryFrame) {
    std::string error;
    if (!TOffscreenRenderer::Open(error))
        GTEST_SKIP() << "no offscreen context: " << error;
    const int steps = 8, w = 2000, h = 100;
    const Result r = Run({"--seed", "4", "--count", "100", "--size", "2000x100x50", "--steps",
                          std::to_string(steps), "--video", "flat.mkv", "--view", "3d"});
    ASSERT_EQ(r.status, 0) << r.err;
    const TDecodedVideo v = DecodeVideo((dir / "flat.mkv").string());
    ASSERT_EQ(v.Error, "");
    ASSERT_EQ(v.Rgb.size(), size_t(steps));
    ASSERT_EQ(v.Width, w);
    ASSERT_EQ(v.Height, h);
    for (int frame = 0; frame < steps; ++frame) {
        // The edges' grey: neither the background nor a body's depth colour
        // (red = green, blue full).
        const auto edge = [&](int x, int y) {
            const uint8_t* p = &v.Rgb[size_t(frame)][3 * size_t(y * w + x)];
            const TColor c = TColor(p[0] | p[1] << 8 | p[2] << 16);
            return c != StepBackground && !(p[2] == 0xFF && p[0] == p[1]);
        };
        int border = 0, inside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (edge(x, y))
                    ++(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? border : inside);
        EXPECT_EQ(border, 0) << "frame " << frame;
        EXPECT_GT(inside, 2 * h) << "frame " << frame;
    }
}

#endif

TEST_F(Cli, AnInterruptedVideoLeavesNothing) {
    // Stopped with some frames in its temporary file.
    bool exited = false;
    EXPECT_EQ(Interrupted("--video", "run.mp4", 300, exited), 130);
    EXPECT_TRUE(exited);
    EXPECT_EQ(Slurp(dir / "run.mp4"), "keep me");
    EXPECT_EQ(Files(), std::vector<std::string>{"run.mp4"});
}

TEST_F(Cli, AVideoThatCannotBeWrittenLeavesNothing) {
    Result r = Run({"--seed", "1", "--steps", "3", "--video", "missing/f.mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bidules-cli: missing/f.mp4: No such file or directory\n");
    EXPECT_EQ(Files(), std::vector<std::string>{});

    // A full disk: a file system of 256 KiB, which only root may mount.
    fs::create_directory(dir / "full");
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=256k tmpfs '" +
                                       (dir / "full").string() + "' 2> /dev/null")
                                          .c_str()) != 0)
        GTEST_SKIP() << "no small file system could be mounted";
    for (const char* name : {"full/f.mkv", "full/f.mp4", "full/f.webm", "full/f.gif"}) {
        SCOPED_TRACE(name);
        const std::string option = fs::path(name).extension() == ".gif" ? "--gif" : "--video";
        r = Run({"--seed", "1", "--steps", "60", option, name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("bidules-cli: ") + name + (option == "--gif" ? ": GIF" : "") +
                             ": No space left on device\n");
        EXPECT_TRUE(fs::is_empty(dir / "full"));
    }
    std::system(("umount '" + (dir / "full").string() + "'").c_str());
}

#endif
