// The figures of the measures: what lands on disk is a whole, readable SVG or
// PNG of the size asked, with the texts a reader needs; what is refused leaves
// nothing behind. The pictures themselves are looked at, not tested here.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plot.h"

namespace fs = std::filesystem;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The program starts in the C locale whatever the environment says; a plot
// must not switch it to the environment's. Set before any test draws, so that
// the first application object sees it.
const bool LocaleInEnvironment = setenv("LC_ALL", "C.UTF-8", 1) == 0;

// A console program may run where a display is asked for and none is there:
// the plots must not need one.
const bool NoDisplay = setenv("QT_QPA_PLATFORM", "xcb", 1) == 0 && unsetenv("DISPLAY") == 0 &&
                       unsetenv("WAYLAND_DISPLAY") == 0;

// A folder of its own for each test, removed after it.
class Folder {
  public:
    Folder() {
        std::string name = (fs::path(testing::TempDir()) / "plot-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp " << name;
        Path = name;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    std::string operator/(const std::string& name) const { return (Path / name).string(); }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Path))
            names.insert(e.path().filename().string());
        return names;
    }
    fs::path Path;
};

// A curve that moves from `from` to `to` with noise, as a measure of a run does.
std::vector<double> Series(size_t n, double from, double to, double noise, std::mt19937& rng) {
    std::normal_distribution<double> jitter(0, noise);
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? double(i) / double(n - 1) : 0;
        v[i] = from + (to - from) * (1 - std::exp(-4 * t)) / (1 - std::exp(-4.0)) + jitter(rng);
    }
    return v;
}

TPlotCurve Curve(const std::string& name, size_t n, double from, double to, double noise,
                 bool sweep, std::mt19937& rng) {
    TPlotCurve c{name, Series(n, from, to, noise, rng), {}, {}};
    if (sweep)
        for (size_t i = 0; i < n; ++i) {
            c.Low.push_back(c.Mean[i] - noise * (1 + i % 7));
            c.High.push_back(c.Mean[i] + noise * (2 + i % 5));
        }
    return c;
}

// The four panels of a run of n steps, or of a sweep.
TPlotFigure Measures(size_t n, bool sweep) {
    std::mt19937 rng(7);
    TPlotFigure f;
    f.Title = sweep ? "Sweep of 10 seeds" : "Run of seed 1";
    f.Subtitle = "300 bidules";
    for (size_t i = 0; i < n; ++i)
        f.Steps.push_back(double(i));
    TPlotPanel order{"Order", "order parameter (no unit)", {}, 0, 1};
    order.Curves.push_back(Curve("polarization", n, 0.1, 0.9, 0.02, sweep, rng));
    order.Curves.push_back(Curve("milling", n, 0.05, 0.2, 0.02, sweep, rng));
    TPlotPanel groups{"Groups", "bidules", {}};
    groups.Curves.push_back(Curve("groups", n, 300, 10, 3, sweep, rng));
    groups.Curves.push_back(Curve("largest group", n, 1, 120, 3, sweep, rng));
    TPlotPanel distances{"Distances", "pixels", {}};
    distances.Curves.push_back(Curve("nearest distance", n, 30, 8, 0.5, sweep, rng));
    distances.Curves.push_back(Curve("gyration", n, 200, 90, 2, sweep, rng));
    TPlotPanel rules{"Rules taken", "bidules per step", {}};
    rules.Curves.push_back(Curve("close", n, 5, 60, 4, sweep, rng));
    rules.Curves.push_back(Curve("align", n, 250, 200, 5, sweep, rng));
    rules.Curves.push_back(Curve("centre", n, 40, 30, 4, sweep, rng));
    f.Panels = {order, groups, distances, rules};
    return f;
}

// Values missing as a run shows them: the nearest distance of a lone bidule
// at some steps, one value alone between gaps, and a curve with none at all.
TPlotFigure WithGaps(bool sweep) {
    TPlotFigure f = Measures(201, sweep);
    TPlotCurve& nearest = f.Panels[2].Curves[0];
    for (size_t i : {0, 1, 2, 50, 51, 53, 54, 200}) {
        nearest.Mean[i] = NaN;
        if (sweep)
            nearest.Low[i] = NaN;
    }
    TPlotCurve none{"nothing", std::vector<double>(201, NaN), {}, {}};
    if (sweep) {
        none.Low = none.Mean;
        none.High = none.Mean;
    }
    f.Panels[2].Curves.push_back(none);
    return f;
}

struct TSvg {
    std::string Error, Root, Width, Height;
    std::vector<std::string> Texts, Values; // text contents, attribute values
};

TSvg ReadSvg(const std::string& path) {
    TSvg svg;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        svg.Error = "cannot open";
        return svg;
    }
    QXmlStreamReader xml(&file);
    bool inText = false;
    std::string text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (svg.Root.empty()) {
                svg.Root = xml.name().toString().toStdString();
                svg.Width = xml.attributes().value("width").toString().toStdString();
                svg.Height = xml.attributes().value("height").toString().toStdString();
            }
            for (const QXmlStreamAttribute& a : xml.attributes())
                svg.Values.push_back(a.value().toString().toStdString());
            if (xml.name() == QLatin1String("text")) {
                inText = true;
                text.clear();
            }
        } else if (xml.isCharacters() && inText) {
            text += xml.text().toString().toStdString();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("text")) {
            inText = false;
            svg.Texts.push_back(text);
        }
    }
    if (xml.hasError())
        svg.Error = xml.errorString().toStdString();
    return svg;
}

// Every text the figure must show somewhere: its title, the panels' titles and
// units, the curves' names and the horizontal axis.
std::vector<std::string> Labels(const TPlotFigure& f) {
    std::vector<std::string> labels{f.Title, "step"};
    for (const TPlotPanel& p : f.Panels) {
        labels.push_back(p.Title);
        labels.push_back(p.Unit);
        for (const TPlotCurve& c : p.Curves)
            labels.push_back(c.Name);
    }
    return labels;
}

struct TCase {
    const char* Name;
    std::function<TPlotFigure()> Make;
    int Width, Height;
};

const TCase Cases[] = {
    {"Run", [] { return Measures(201, false); }, 1200, 900},
    {"Sweep", [] { return Measures(201, true); }, 1600, 1000},
    {"RunWithGaps", [] { return WithGaps(false); }, 1000, 700},
    {"SweepWithGaps", [] { return WithGaps(true); }, 1200, 900},
    {"OneStep", [] { return Measures(1, true); }, 800, 600},
    {"LongRun", [] { return Measures(5001, false); }, 1200, 900},
    {"Smallest", [] { return Measures(201, true); }, PlotMinWidth, PlotMinHeight},
    {"Tall", [] { return Measures(101, false); }, 641, 1999},
    {"Wide", [] { return Measures(101, true); }, 2500, 600},
    {"OnePanel",
     [] {
         TPlotFigure f = Measures(201, false);
         f.Panels.resize(1);
         return f;
     },
     700, 480},
    {"FlatValues",
     [] {
         TPlotFigure f = Measures(201, true);
         for (TPlotPanel& p : f.Panels)
             for (TPlotCurve& c : p.Curves)
                 c.Mean = c.Low = c.High = std::vector<double>(201, 0.0);
         return f;
     },
     900, 900},
    {"NumberedFromOne",
     [] {
         TPlotFigure f = Measures(50, false);
         for (double& s : f.Steps)
             s = s * 20 + 1000;
         return f;
     },
     1200, 900},
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class PlotWrites : public testing::TestWithParam<TCase> {};

TEST_P(PlotWrites, SvgOfTheAskedSizeWithEveryLabel) {
    Folder dir;
    TPlotFigure f = GetParam().Make();
    f.Width = GetParam().Width;
    f.Height = GetParam().Height;
    const std::string path = dir / "figure.svg";
    ASSERT_EQ(WritePlot(f, path), "");
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"figure.svg"});

    const TSvg svg = ReadSvg(path);
    ASSERT_EQ(svg.Error, "");
    EXPECT_EQ(svg.Root, "svg");
    EXPECT_EQ(svg.Width, std::to_string(f.Width));
    EXPECT_EQ(svg.Height, std::to_string(f.Height));
    for (const std::string& label : Labels(f))
        EXPECT_TRUE(std::any_of(svg.Texts.begin(), svg.Texts.end(),
                                [&](const std::string& t) { return t.find(label) != t.npos; }))
            << "no text shows \"" << label << "\"";
    // A missing value is a gap, never a coordinate.
    const QRegularExpression bad(R"(\b(nan|inf)\b)", QRegularExpression::CaseInsensitiveOption);
    for (const std::string& v : svg.Values)
        EXPECT_FALSE(bad.match(QString::fromStdString(v)).hasMatch()) << v.substr(0, 200);
}

TEST_P(PlotWrites, PngOfTheAskedSize) {
    Folder dir;
    TPlotFigure f = GetParam().Make();
    f.Width = GetParam().Width;
    f.Height = GetParam().Height;
    const std::string path = dir / "figure.png";
    ASSERT_EQ(WritePlot(f, path), "");
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"figure.png"});

    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.format().toStdString(), "png");
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), f.Width);
    EXPECT_EQ(image.height(), f.Height);
}

INSTANTIATE_TEST_SUITE_P(Figures, PlotWrites, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A long sweep is drawn as the chart's pixels allow: its SVG does not hold a
// point for each of its steps (over 200 MB if it did).
TEST(PlotFile, LongSweepStaysSmall) {
    Folder dir;
    const std::string path = dir / "figure.svg";
    ASSERT_EQ(WritePlot(Measures(200001, true), path), "");
    EXPECT_LT(fs::file_size(path), 4u << 20);
    EXPECT_EQ(ReadSvg(path).Error, "");
}

TEST(PlotFile, ExtensionInAnyCaseChoosesTheFormat) {
    Folder dir;
    const TPlotFigure f = Measures(21, false);
    ASSERT_EQ(WritePlot(f, dir / "a.PNG"), "");
    ASSERT_EQ(WritePlot(f, dir / "b.Svg"), "");
    EXPECT_EQ(QImageReader(QString::fromStdString(dir / "a.PNG")).format().toStdString(), "png");
    EXPECT_EQ(ReadSvg(dir / "b.Svg").Root, "svg");
}

TEST(PlotFile, ReplacesAnExistingFileWhole) {
    Folder dir;
    const std::string path = dir / "figure.svg";
    std::ofstream(path) << "an older file, longer than nothing";
    ASSERT_EQ(WritePlot(Measures(21, false), path), "");
    EXPECT_EQ(ReadSvg(path).Error, "");
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"figure.svg"});
}

TEST(PlotFile, NeedsNoDisplay) {
    ASSERT_TRUE(NoDisplay);
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    Folder dir;
    EXPECT_EQ(WritePlot(Measures(21, true), dir / "figure.png"), "");
}

TEST(PlotFile, KeepsTheProgramsLocale) {
    ASSERT_TRUE(LocaleInEnvironment);
    Folder dir;
    ASSERT_EQ(WritePlot(Measures(21, false), dir / "figure.png"), "");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// The application object, in a process of its own each time (the first
// figure of a process makes it, for good). Each child writes a figure in a
// folder of its own, puts WritePlot's message on standard error, and exits 0
// when all went as meant.
class PlotApplication : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    Folder Dir;
};

[[noreturn]] void Exit(bool ok, const std::string& path) {
    std::error_code ec;
    fs::remove_all(fs::path(path).parent_path(), ec); // no destructor runs past exit
    std::exit(ok ? 0 : 1);
}

void WriteWithoutASession(const std::string& path) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string error = WritePlot(Measures(21, true), path);
    std::fputs(error.c_str(), stderr);
    Exit(error.empty() && QImage(QString::fromStdString(path)).width() == 1200, path);
}

void WriteInAWindowProgram(const std::string& path) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::string error = WritePlot(Measures(21, true), path);
    std::fputs(error.c_str(), stderr);
    Exit(error.empty() && QCoreApplication::instance() == &app &&
             QCoreApplication::applicationName() == "window" && ReadSvg(path).Root == "svg",
         path);
}

void WriteInAConsoleProgram(const std::string& path) {
    int argc = 1;
    char name[] = "console";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::fputs(WritePlot(Measures(21, true), path).c_str(), stderr);
    Exit(!fs::exists(path), path);
}

TEST_F(PlotApplication, MadeWithoutAWordOnTheConsole) {
    EXPECT_EXIT(WriteWithoutASession(Dir / "figure.png"), testing::ExitedWithCode(0),
                testing::IsEmpty());
}

// What the program's own application prints is its business.
TEST_F(PlotApplication, TheProgramsOwnServes) {
    EXPECT_EXIT(WriteInAWindowProgram(Dir / "figure.svg"), testing::ExitedWithCode(0), testing::_);
}

TEST_F(PlotApplication, RefusedBesideAnotherKind) {
    // The child's folder is not this one: only the end of its name is known.
    EXPECT_EXIT(
        WriteInAConsoleProgram(Dir / "figure.svg"), testing::ExitedWithCode(0),
        testing::AllOf(testing::StartsWith((fs::path(testing::TempDir()) / "plot-").string()),
                       testing::EndsWith("/figure.svg: charts need a QApplication, and the "
                                         "program made another kind")));
}

struct TRefusal {
    const char* Name;
    std::string File;                        // under the test's folder
    std::function<void(TPlotFigure&)> Spoil; // what is wrong with the figure
    std::string Reason;                      // the message after "PATH: "
};

const TRefusal Refusals[] = {
    {"Gif", "plot.gif", nullptr, "a plot is written as .svg or .png"},
    {"NoExtension", "plot", nullptr, "a plot is written as .svg or .png"},
    {"SvgNotLast", "plot.svg.txt", nullptr, "a plot is written as .svg or .png"},
    {"MissingFolder", "missing/plot.svg", nullptr, "No such file or directory"},
    {"FolderIsAFile", "file/plot.png", nullptr, "Not a directory"},
    {"TargetIsAFolder", "folder.svg", nullptr, "Is a directory"},
    {"TooNarrow", "plot.png", [](TPlotFigure& f) { f.Width = PlotMinWidth - 1; },
     "a plot is 640x480 to 10000x10000 pixels, not 639x900"},
    {"TooLow", "plot.png", [](TPlotFigure& f) { f.Height = 0; },
     "a plot is 640x480 to 10000x10000 pixels, not 1200x0"},
    {"TooHigh", "plot.svg", [](TPlotFigure& f) { f.Height = PlotMaxSide + 1; },
     "a plot is 640x480 to 10000x10000 pixels, not 1200x10001"},
    {"NoStep", "plot.svg",
     [](TPlotFigure& f) {
         f.Steps.clear();
         f.Panels.clear();
     },
     "nothing to plot: no step"},
    {"NoPanel", "plot.svg", [](TPlotFigure& f) { f.Panels.clear(); }, "nothing to plot: no panel"},
    {"ShortCurve", "plot.png", [](TPlotFigure& f) { f.Panels[1].Curves[0].Mean.pop_back(); },
     "curve \"groups\" has 20 values for 21 steps"},
    {"HalfABand", "plot.png", [](TPlotFigure& f) { f.Panels[0].Curves[1].High.clear(); },
     "curve \"milling\" has a band of 21 lows and 0 highs for 21 steps"},
};

void PrintTo(const TRefusal& r, std::ostream* os) { *os << r.Name; }

class PlotRefuses : public testing::TestWithParam<TRefusal> {};

TEST_P(PlotRefuses, WithItsMessageAndLeavesNoFile) {
    Folder dir;
    std::ofstream(dir / "file") << "a file where a folder is expected";
    fs::create_directory(dir.Path / "folder.svg");
    const std::set<std::string> before = dir.Entries();
    TPlotFigure f = Measures(21, true);
    if (GetParam().Spoil)
        GetParam().Spoil(f);
    const std::string path = dir / GetParam().File;
    EXPECT_EQ(WritePlot(f, path), path + ": " + GetParam().Reason);
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_TRUE(fs::is_empty(dir.Path / "folder.svg"));
}

INSTANTIATE_TEST_SUITE_P(Figures, PlotRefuses, testing::ValuesIn(Refusals),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
