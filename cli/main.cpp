// bidules-cli: runs the flock without a window, for exact, reproducible runs
// that can be exported and measured.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "memory.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "rtl.h"
#include "sim.h"
#include "study.h"

namespace {

// Room for the program itself beside its tables: code, libraries, buffers.
constexpr int64_t ProgramBytes = int64_t(32) << 20;

volatile std::sig_atomic_t Interrupted = 0;
void OnSignal(int sig) { Interrupted = sig; }

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "bidules-cli: %s\n", message.c_str());
    return status;
}

// A bar on standard error, shown only on a terminal and only once a run has
// lasted a second, redrawn at most ten times a second.
class TProgress {
  public:
    explicit TProgress(bool enabled) : Enabled(enabled && isatty(STDERR_FILENO)) {}
    void Show(int64_t done, int64_t total) {
        if (!Enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - Start < std::chrono::seconds(1) || now - Last < std::chrono::milliseconds(100))
            return;
        Last = now;
        const int width = 30;
        const int filled = total > 0 ? int(done * width / total) : width;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% step %lld/%lld", filled,
                     "##############################", width - filled, "",
                     total > 0 ? int(done * 100 / total) : 100, (long long)done, (long long)total);
        Shown = true;
    }
    void Done() {
        if (Shown)
            std::fprintf(stderr, "\r%*s\r", 60, "");
        Shown = false;
    }

  private:
    bool Enabled;
    bool Shown = false;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point Last{};
};

std::string SamePath(const std::string& a) {
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    return ec ? a : p.string();
}

} // namespace

int main(int argc, char** argv) {
    TOptions o;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error))
        return Fail(2, error + " (see --help)");
    if (o.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (o.Version) {
        std::puts("bidules-cli " BIDULES_VERSION);
        return 0;
    }
    if (o.ListSettings) {
        std::fputs(SettingsText().c_str(), stdout);
        return 0;
    }
    if (o.Merge)
        return MergeSummaries(o);
    if (IsSweep(o))
        return RunSweep(o);

    // Outputs: no file twice, each opened under its temporary name before the run.
    struct Output {
        const char* option;
        const std::string& path;
        TAtomicFile file;
    };
    const uint32_t seed = o.Seed ? *o.Seed : rtl::ClockSeed();
    std::string measuresPath = o.Measures;
    if (!measuresPath.empty() && measuresPath.back() == '/')
        measuresPath += "seed" + std::to_string(seed) + ".csv";
    Output outputs[] = {{"--dump", o.Dump, {}},
                        {"--png", o.Png, {}},
                        {"--gif", o.Gif, {}},
                        {"--measures", measuresPath, {}},
                        {"--plot", o.Plot, {}}};
    constexpr size_t OutputCount = sizeof outputs / sizeof outputs[0];
    for (size_t a = 0; a < OutputCount; ++a)
        for (size_t b = a + 1; b < OutputCount; ++b)
            if (!outputs[a].path.empty() && !outputs[b].path.empty() &&
                (outputs[a].path == "-" ? outputs[b].path == "-"
                                        : SamePath(outputs[a].path) == SamePath(outputs[b].path)))
                return Fail(2, std::string("options ") + outputs[a].option + " and " +
                                   outputs[b].option +
                                   (outputs[a].path == "-"
                                        ? " both write to standard output"
                                        : " name the same file '" + outputs[a].path + "'"));
    if (o.Plot == "-")
        return Fail(2, "option --plot: a figure is not written to standard output");
    if (o.Png == "-" || o.Gif == "-")
        return Fail(2, std::string("option ") + (o.Png == "-" ? "--png" : "--gif") +
                           ": an image is not written to standard output");

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // The figure is written by its own module, under its own temporary name.
    for (size_t k = 0; k + 1 < OutputCount; ++k)
        if (!outputs[k].path.empty() && !outputs[k].file.Open(outputs[k].path, error))
            return Fail(1, error);
    Settings = SingleRunSettings(o);
    const bool measuring = !measuresPath.empty() || !o.Plot.empty();
    CountingSteps = measuring;

    // The drawing never changes the flock, so only an image asked for is drawn:
    // every frame for the GIF, the last one alone for the PNG.
    const bool everyFrame = !o.Gif.empty();
    const bool lastFrame = !o.Png.empty() && !everyFrame;
    FieldDepth = o.Depth;
    const std::string run = std::to_string(o.Count) + " bidules in " + std::to_string(o.Width) +
                            "x" + std::to_string(o.Height) + "x" + std::to_string(o.Depth);
    try {
        CheckSeeding(o.Count, o.Width, o.Height);
    } catch (const std::invalid_argument& e) {
        return Fail(2, "cannot seed " + run + ": " + e.what());
    }
    // Everything the run will hold, asked of the memory before anything is made.
    int64_t need = FlockBytes(o.Count, o.Width, o.Height, o.Depth) + ProgramBytes;
    if (everyFrame || lastFrame)
        need += int64_t(o.Width) * o.Height * int64_t(sizeof(TColor)) + int64_t(o.Width) +
                FrameBytes(o.Count);
    if (o.Check)
        need += FlockCheckBytes(o.Count, GridCells(o.Width, o.Height, o.Depth));
    if (measuring)
        need += MeasureBytes(o.Count, o.Width, o.Height, o.Depth);
    if (!o.Plot.empty()) // the series the figure is drawn from
        need += (o.Steps + 1) * int64_t(MeasureNames().size() * sizeof(double));
    // Each step waiting to be written holds a copy of the table and its rows (at
    // most 136 characters each), or a copy of the surface and its frame (GIF's
    // codes take at most 12 bits a pixel).
    int64_t perStep = 0;
    if (!o.Dump.empty())
        perStep += (int64_t(o.Count) + 1) * (int64_t(sizeof(TBidule)) + 136);
    if (everyFrame)
        perStep += int64_t(o.Width) * o.Height * (int64_t(sizeof(TColor)) + 2);
    need += perStep * TStepOutputs::Pending(o.Threads - 1);
    const int64_t available = AvailableMemory();
    if (available >= 0 && need > available)
        return Fail(2, "cannot seed " + run + ": the run needs " + Bytes(need) + " of memory and " +
                           Bytes(available) + " is available");

    static TSurface surface;
    rtl::FixRandomSeed(seed);
    if (!o.Seed && !o.Quiet)
        std::fprintf(stderr, "seed: %u\n", seed);
    try {
        if (everyFrame || lastFrame) {
            surface = TSurface(o.Width, o.Height);
            Surface = &surface;
        }
        if (Surface != nullptr)
            InitBidules(o.Count);
        else
            SeedFlock(o.Count, o.Width, o.Height);
    } catch (const std::invalid_argument& e) {
        return Fail(2, "cannot seed " + run + ": " + e.what());
    } catch (const std::bad_alloc&) {
        return Fail(2, "cannot seed " + run + ": the memory cannot hold it");
    }
    if (o.Check) {
        const std::string fault = StartFlockCheck();
        if (!fault.empty())
            return Fail(3, "check failed after seeding: " + fault);
    }

    FILE* dump = outputs[0].file.Stream();
    if (dump) {
        WriteDumpHeader(dump);
        WriteDumpStep(dump, 0);
    }
    FILE* measures = outputs[3].file.Stream();
    TSeries series;
    auto measure = [&](int64_t step) {
        const TMeasures m = MeasureFlock(step, step == 0 ? TStepCounts{} : StepCounts);
        if (measures)
            std::fprintf(measures, "%s\n", FormatMeasures(m).c_str());
        if (!o.Plot.empty())
            series.push_back(MeasureValues(m));
    };
    if (measures)
        std::fprintf(measures, "%s%s\n", RunComments(o, seed, Settings).c_str(),
                     MeasuresHeader().c_str());
    if (measuring)
        measure(0);
    TGifWriter gif;
    if (outputs[2].file.IsOpen() && !gif.Start(outputs[2].file.Stream(), o.Width, o.Height, error))
        return Fail(1, o.Gif + ": " + error);

    // The dump's rows and the GIF's frames are made beside the updates.
    std::unique_ptr<TStepOutputs> stepOutputs;
    if (dump || everyFrame)
        stepOutputs = std::make_unique<TStepOutputs>(o.Threads - 1, dump, outputs[0].file.Path(),
                                                     everyFrame ? &gif : nullptr, o.Gif, 9);

    TProgress progress(!o.Quiet);
    for (int64_t step = 1; step <= o.Steps; ++step) {
        if (Interrupted) {
            progress.Done();
            return Fail(130,
                        "interrupted at step " + std::to_string(step) + "; no output was written");
        }
        if (o.Check) {
            const std::string fault = CheckedStep(step);
            if (!fault.empty()) {
                progress.Done();
                return Fail(3, "check failed: " + fault);
            }
        } else {
            UpdateFlock();
            FormCentre();
        }
        if (measuring)
            measure(step);
        if (everyFrame)
            DrawFlock();
        if (stepOutputs && !stepOutputs->Add(step, everyFrame ? &surface.Canvas : nullptr, error))
            return Fail(1, error);
        progress.Show(step, o.Steps);
    }
    if (stepOutputs && !stepOutputs->Finish(error))
        return Fail(1, error);
    progress.Done();
    if (lastFrame && o.Steps > 0)
        DrawFlock();

    if (outputs[2].file.IsOpen() && !gif.Finish(error))
        return Fail(1, o.Gif + ": " + error);
    if (outputs[1].file.IsOpen() && !WritePng(outputs[1].file.Stream(), surface.Canvas, error))
        return Fail(1, o.Png + ": " + error);
    if (!o.Plot.empty()) {
        std::string title = "seed " + std::to_string(seed);
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(Settings, DefaultSettings(), i.Name))
                title += std::string(", ") + i.Name + " " + SettingText(Settings, i.Name);
        error = WriteFigure(o.Plot, title, series, nullptr, nullptr);
        if (!error.empty())
            return Fail(1, error);
    }
    for (auto& out : outputs)
        if (out.file.IsOpen() && !out.file.Commit(error))
            return Fail(1, error);
    if (o.Check && !o.Quiet) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const TFlockCounters& c = FlockCounters;
        std::fprintf(stderr,
                     "checked: %lld updates in %lld steps, all invariants held; pushes left out "
                     "%llu, neighbour lists full %llu, move bound reached %llu, extra move "
                     "passes %llu; peak memory %ld KiB\n",
                     (long long)o.Count * (long long)o.Steps, (long long)o.Steps,
                     (unsigned long long)c.PushesLeftOut, (unsigned long long)c.NeighbourListFull,
                     (unsigned long long)c.MoveBoundReached, (unsigned long long)c.ExtraMovePasses,
                     usage.ru_maxrss);
    }
    return 0;
}
