#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gif_lib.h>
#include <png.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output.h"
#include "rtl.h"
#include "sim.h"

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
    fs::path dir;
};

// The same run in this process, as the reference for what the tool writes.
void RunHere(uint32_t seed, int count, int steps, TSurface& surface) {
    ResetFlock();
    Surface = &surface;
    rtl::FixRandomSeed(seed);
    InitBidules(count);
    for (int s = 0; s < steps; ++s)
        SimulationStep();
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
        {{"--size", "100000x100000x10"},
         2,
         "bidules-cli: option --size: '100000x100000x10' has a surface of more than 67108864 "
         "pixels" +
             see},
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
        {{"--png", "a.png", "--gif", "./a.png"},
         2,
         "bidules-cli: options --png and --gif name the same file 'a.png'\n"},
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
    EXPECT_EQ(r.err, "");
    const auto rows = Csv(Slurp(dir / "run.csv"));
    ASSERT_EQ(rows.size(), 1u + 4 * 50);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"step", "bidule", "x", "y", "z", "vx", "vy", "vz"}));
    TSurface s(750, 500);
    RunHere(7, 50, 3, s);
    for (int i = 1; i <= 50; ++i) {
        const auto& row = rows[size_t(3 * 50 + i)];
        ASSERT_EQ(row.size(), 8u);
        EXPECT_EQ(row[0], "3");
        EXPECT_EQ(row[1], std::to_string(i));
        const TBidule& b = Bidules[i];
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

TEST_F(Cli, SeedFromTheClockIsPrintedAndRepeats) {
    Result r = Run({"--count", "20", "--steps", "2", "--dump", "a.csv"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err.rfind("seed: ", 0), 0u);
    const std::string seed = r.err.substr(6, r.err.size() - 7);
    r = Run({"--count", "20", "--steps", "2", "--dump", "b.csv", "--seed", seed});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Slurp(dir / "a.csv"), Slurp(dir / "b.csv"));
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
    RunHere(3, 400, 5, s);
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
    RunHere(5, 100, 4, s);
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
    { std::ofstream(dir / "run.csv") << "keep me"; }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        chdir(dir.c_str());
        freopen("/dev/null", "w", stderr);
        execl(BIDULES_CLI, BIDULES_CLI, "--seed", "1", "--steps", "100000000", "--dump", "run.csv",
              nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_EQ(Slurp(dir / "run.csv"), "keep me");
    EXPECT_EQ(Files(), std::vector<std::string>{"run.csv"});
}

TEST_F(Cli, ARunTooLargeForTheMemoryIsRefusedBeforeItStarts) {
    // An address space of 512 MiB stands for a small machine. The run needs the
    // grid (468^3 cells of 4 bytes), the table (10,000,001 records of 24), the
    // surface for the PNG (4660^2 pixels of 4, and a row), the frame's strokes
    // (two sets of three of 16 bytes, and a colour, for each bidule) and 32 MiB
    // for the program.
    if (Run({"--version"}, "ulimit -v 524288 && ").status != 0)
        GTEST_SKIP() << "the tool cannot start in 512 MiB of address space (a sanitizer's "
                        "shadow memory needs more)";
    const Result r =
        Run({"--seed", "1", "--count", "10000000", "--size", "4660x4660x4660", "--png", "big.png"},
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

TEST(GifPalette, EveryFlockColourHasItsOwnIndex) {
    EXPECT_EQ(GifIndex(StepBackground), GifBackground);
    for (int level = 0; level <= 250; ++level)
        EXPECT_EQ(GifIndex(RGB(level, level, 255)), level);
    EXPECT_EQ(GifIndex(clUndrawn), GifTransparent);
}

} // namespace
