// The command line both programs read: the options they share, taken and
// refused by the window as by the tool, and the window program answering
// --help and --version, and refusing a bad command line, with no display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "options.h"
#include "window_options.h"

namespace fs = std::filesystem;

namespace {

using TArgs = std::vector<std::string>;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A case of the shared options: what both programs take from args, or the
// error both give ("" when taken).
struct TSharedCase {
    TArgs Args;
    std::string Error;
    std::optional<uint32_t> Seed = std::nullopt;
    bool Help = false, Version = false;
};

TEST(SharedOptions, TheWindowTakesAndRefusesThemAsTheToolDoes) {
    const TSharedCase cases[] = {
        {{}, ""},
        {{"--seed", "7"}, "", 7},
        {{"--seed=0"}, "", 0},
        {{"--seed", "4294967295"}, "", 4294967295u},
        {{"--seed", "1", "--seed=2"}, "", 2}, // the last one counts
        {{"--help"}, "", std::nullopt, true},
        {{"-h"}, "", std::nullopt, true},
        {{"-h=1"}, "unknown option '-h=1'"},
        {{"--version"}, "", std::nullopt, false, true},
        {{"--seed"}, "option --seed needs a value"},
        {{"--seed="}, "option --seed: '' is not a whole number from 0 to 4294967295"},
        {{"--seed", "4294967296"},
         "option --seed: '4294967296' is not a whole number from 0 to 4294967295"},
        {{"--seed", "-1"}, "option --seed: '-1' is not a whole number from 0 to 4294967295"},
        {{"--seed", "+1"}, "option --seed: '+1' is not a whole number from 0 to 4294967295"},
        {{"--seed", " 1"}, "option --seed: ' 1' is not a whole number from 0 to 4294967295"},
        {{"--seed", "0x10"}, "option --seed: '0x10' is not a whole number from 0 to 4294967295"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"--version=1"}, "option --version takes no value"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--seed", "7", "--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const TSharedCase& c : cases) {
        std::string label;
        for (const std::string& a : c.Args)
            label += " [" + a + "]";
        TWindowOptions window;
        std::string windowError;
        const bool windowTook = ParseWindowOptions(c.Args, window, windowError);
        TOptions tool;
        std::string toolError;
        const bool toolTook = ParseOptions(c.Args, tool, toolError);
        EXPECT_EQ(windowTook, c.Error.empty()) << label;
        EXPECT_EQ(windowError, c.Error) << label;
        EXPECT_EQ(toolTook, c.Error.empty()) << label;
        EXPECT_EQ(toolError, c.Error) << label;
        if (!c.Error.empty())
            continue;
        EXPECT_EQ(window.Seed, c.Seed) << label;
        EXPECT_EQ(tool.Seed, c.Seed) << label;
        EXPECT_EQ(window.Help, c.Help) << label;
        EXPECT_EQ(tool.Help, c.Help) << label;
        EXPECT_EQ(window.Version, c.Version) << label;
        EXPECT_EQ(tool.Version, c.Version) << label;
    }
}

TEST(WindowOptions, TakesItsOwnOptions) {
    struct Case {
        TArgs Args;
        std::optional<uint32_t> Seed;
        bool Measures, View3D;
        std::vector<std::string> Given;
        int Pause = 90;
    } cases[] = {
        {{}, std::nullopt, false, false, {}},
        {{"--measures"}, std::nullopt, true, false, {"--measures"}},
        {{"--seed", "3", "--measures"}, 3, true, false, {"--seed", "--measures"}},
        {{"--measures", "--seed=9"}, 9, true, false, {"--measures", "--seed"}},
        {{"--3d"}, std::nullopt, false, true, {"--3d"}},
        {{"--3d", "--measures", "--seed", "4"}, 4, true, true, {"--3d", "--measures", "--seed"}},
        {{"--pause", "20"}, std::nullopt, false, false, {"--pause"}, 20},
        {{"--pause=0", "--seed", "1"}, 1, false, false, {"--pause", "--seed"}, 0},
        {{"--pause", "1000"}, std::nullopt, false, false, {"--pause"}, 1000},
    };
    for (const Case& c : cases) {
        TWindowOptions o;
        std::string error;
        EXPECT_TRUE(ParseWindowOptions(c.Args, o, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(o.Seed, c.Seed);
        EXPECT_EQ(o.Measures, c.Measures);
        EXPECT_EQ(o.View3D, c.View3D);
        EXPECT_EQ(o.Pause, c.Pause);
        EXPECT_EQ(o.Given, c.Given);
        EXPECT_TRUE(o.Operands.empty());
    }
}

TEST(WindowOptions, RefusesWhatNamesNoOptionAndValuesOnAFlag) {
    const std::pair<TArgs, std::string> cases[] = {
        {{"extra"}, "unexpected argument 'extra'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--seed", "3", "one", "two"}, "unexpected argument 'one'"},
        // The tool's --measures takes a file; the window's is a flag.
        {{"--measures", "m.csv"}, "unexpected argument 'm.csv'"},
        {{"--measures=m.csv"}, "option --measures takes no value"},
        {{"--3d=1"}, "option --3d takes no value"},
        {{"--3d", "front"}, "unexpected argument 'front'"},
        {{"--pause", "1001"}, "option --pause: '1001' is not a whole number of milliseconds from 0 to 1000"},
        {{"--pause", "-1"}, "option --pause: '-1' is not a whole number of milliseconds from 0 to 1000"},
        {{"--pause=9.5"}, "option --pause: '9.5' is not a whole number of milliseconds from 0 to 1000"},
        // Options of the tool alone are not the window's.
        {{"--steps", "10"}, "unknown option '--steps'"},
        {{"--list-settings"}, "unknown option '--list-settings'"},
        // Nor are Qt's own: the window reads no option it does not list.
        {{"-platform", "offscreen"}, "unknown option '-platform'"},
    };
    for (const auto& [args, want] : cases) {
        TWindowOptions o;
        std::string error;
        EXPECT_FALSE(ParseWindowOptions(args, o, error)) << want;
        EXPECT_EQ(error, want);
    }
}

TEST(WindowOptions, TheUsageListsEveryOption) {
    EXPECT_EQ(WindowUsageText(),
              "Usage: bidules [OPTION]...\n"
              "Opens the window that simulates a flock of bidules and draws it.\n"
              "\n"
              "  --seed N        seed of the random generator, 0 to 4294967295, for a\n"
              "                  flock that is the same at every start (default: from\n"
              "                  the clock)\n"
              "  --measures      open \"Mesures\" from the start\n"
              "  --3d            open \"Vue 3D\", the flock in 3D, from the start\n"
              "  --pause MS      milliseconds between two steps of a run, 0 to 1000\n"
              "                  (default: 90)\n"
              "  --help          show this help and exit (also -h)\n"
              "  --version       show the version and exit\n"
              "\n"
"Keys in the main window (F1, or a right click on the surface, shows them as\n"
              "a menu):\n"
              "  Ctrl+M          open \"Mesures\", the measures and the settings of the rules\n"
              "  Ctrl+3          open \"Vue 3D\", the flock in 3D\n"
              "  Ctrl+S          save the flock to a file (during a run, once it has ended)\n"
              "  Ctrl+O          carry on from a saved flock (during a run, once it has ended)\n"
              "In \"Vue 3D\": a drag turns the box, the wheel comes closer or goes back,\n"
              "a double click or 0 shows it from the front again.\n"
              "\n"
              "Exit status: 0 when the window was closed, 2 for a bad option or value.\n");
}

// The window program run in a scratch folder with no display at all: no X
// display, no Wayland one, no platform chosen. Whatever needs a window fails
// there, so an answer is proof that none was needed.
class WindowProgram : public testing::Test {
  protected:
    struct Result {
        int Status; // -1: ended by a signal
        std::string Out, Err;
    };
    void SetUp() override {
        char tmpl[] = "/tmp/bidules-window-options-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { fs::remove_all(Dir); }
    Result Run(const TArgs& args) {
        std::string cmd = "cd '" + Dir.string() +
                          "' && ulimit -c 0 && exec env -u DISPLAY -u WAYLAND_DISPLAY -u "
                          "QT_QPA_PLATFORM '" BIDULES_WINDOW_PROGRAM "'";
        for (const std::string& a : args)
            cmd += " '" + a + "'";
        cmd += " > out.txt 2> err.txt < /dev/null";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(Dir / "out.txt"),
                Slurp(Dir / "err.txt")};
    }
    fs::path Dir;
};

TEST_F(WindowProgram, AnswersHelpAndVersionWithoutADisplay) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, WindowUsageText());
    EXPECT_EQ(r.Err, "");
    r = Run({"--version"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "bidules 1.0.0\n");
    EXPECT_EQ(r.Err, "");
    // --help first among others still answers alone, as the tool does.
    r = Run({"--seed", "7", "--help", "--measures"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, WindowUsageText());
}

TEST_F(WindowProgram, RefusesABadCommandLineWithoutADisplay) {
    const std::string see = " (see --help)\n";
    const std::pair<TArgs, std::string> cases[] = {
        {{"--bogus"}, "bidules: unknown option '--bogus'" + see},
        {{"extra"}, "bidules: unexpected argument 'extra'" + see},
        {{"--seed"}, "bidules: option --seed needs a value" + see},
        {{"--seed", "x"},
         "bidules: option --seed: 'x' is not a whole number from 0 to 4294967295" + see},
        {{"--measures=1"}, "bidules: option --measures takes no value" + see},
        // Refused even beside --help: the command line is read whole first.
        {{"--help", "--bogus"}, "bidules: unknown option '--bogus'" + see},
    };
    for (const auto& [args, want] : cases) {
        const Result r = Run(args);
        EXPECT_EQ(r.Status, 2) << want;
        EXPECT_EQ(r.Out, "") << want;
        EXPECT_EQ(r.Err, want);
    }
}

TEST_F(WindowProgram, AGoodCommandLineNeedsTheDisplayThatIsMissing) {
    // Without this the answers above could have come from a window opened
    // somewhere after all: a command line that opens one cannot here.
    const Result r = Run({"--seed", "7"});
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Status, 2);
    EXPECT_EQ(r.Out, "");
}

} // namespace
