// bidules-cli: runs the flock without a window, for exact, reproducible runs
// that can be exported, measured, checkpointed and swept.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "merge.h"
#include "options.h"
#include "plan.h"
#include "sweep.h"

namespace {

// Set by the first of SIGINT, SIGTERM and SIGHUP: every run looks at it
// before each step. A lock-free atomic, so that a handler may set it and
// threads read it.
std::atomic<int> Interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
void OnSignal(int sig) { Interrupted.store(sig); }

int Report(const TOutcome& outcome) {
    if (outcome.Failed())
        std::fprintf(stderr, "bidules-cli: %s\n", outcome.Message.c_str());
    return outcome.Status;
}

std::string SamePath(const std::string& a) {
    std::error_code ec;
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    return ec ? a : p.string();
}

// The plan of a single run from the options.
TPlan SingleRunPlan(const TOptions& o, uint32_t seed) {
    TPlan p;
    p.Shape.Seed = seed;
    p.Shape.Count = o.Count;
    p.Shape.Width = o.Width;
    p.Shape.Height = o.Height;
    p.Shape.Depth = o.Depth;
    for (const auto& [name, values] : o.Sets) {
        SetSetting(p.Shape.Settings, name, values.front()); // checked when parsed
        p.Sets.emplace_back(name, values.front());
    }
    p.Resume = o.Resume;
    p.Steps = o.Steps;
    p.Dump = o.Dump;
    p.Png = o.Png;
    p.Gif = o.Gif;
    p.Video = o.Video;
    p.VideoRate = o.Fps;
    p.View3d = o.View3d;
    p.Measures = o.Measures;
    p.Plot = o.Plot;
    p.KeepSeries = !o.Plot.empty();
    p.Checkpoint = o.Checkpoint;
    p.CheckpointEvery = o.CheckpointEvery;
    p.Check = o.Check;
    p.Threads = o.Threads;
    return p;
}

// Outputs: no file twice, and no image or checkpoint on standard output.
TOutcome CheckOutputs(const TPlan& p) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--dump", &p.Dump},         {"--png", &p.Png},   {"--gif", &p.Gif},
        {"--measures", &p.Measures}, {"--plot", &p.Plot}, {"--checkpoint", &p.Checkpoint},
        {"--video", &p.Video}};
    for (size_t a = 0; a < std::size(outputs); ++a)
        for (size_t b = a + 1; b < std::size(outputs); ++b) {
            const std::string &x = *outputs[a].second, &y = *outputs[b].second;
            if (!x.empty() && !y.empty() && (x == "-" ? y == "-" : SamePath(x) == SamePath(y)))
                return Failure(2, std::string("options ") + outputs[a].first + " and " +
                                      outputs[b].first +
                                      (x == "-" ? " both write to standard output"
                                                : " name the same file '" + x + "'"));
        }
    if (p.Png == "-" || p.Gif == "-")
        return Failure(2, std::string("option ") + (p.Png == "-" ? "--png" : "--gif") +
                              ": an image is not written to standard output");
    TVideoFormat format;
    if (!p.Video.empty() && VideoFormatOf(p.Video, format)) {
        const std::string problem = VideoSizeProblem(format, p.Shape.Width, p.Shape.Height);
        if (!problem.empty())
            return Failure(2, "option --video: " + problem);
    }
    if (p.Checkpoint == "-")
        return Failure(2, "option --checkpoint: a checkpoint is not written to standard output");
    // Found now, not after the run: a picture too large for its format.
    const std::string png = p.Png.empty() ? "" : PngSizeProblem(p.Shape.Width, p.Shape.Height);
    if (!png.empty())
        return Failure(2, "option --png: " + png);
    const std::string gif = p.Gif.empty() ? "" : GifSizeProblem(p.Shape.Width, p.Shape.Height);
    if (!gif.empty())
        return Failure(2, "option --gif: " + gif);
    if (!p.Video.empty() && WrittenAsStream(p.Video))
        return Failure(2, "option --video: '" + p.Video +
                              "' is not a regular file, and a video's writer goes back over what "
                              "it wrote");
    return {};
}

int RunOne(const TOptions& o) {
    const uint32_t seed = o.Seed ? *o.Seed : rtl::ClockSeed();
    TPlan plan = SingleRunPlan(o, seed);
    // Settled first: a resumed run's seed, which names its measures in a
    // folder, is the checkpoint's, and a checkpoint that cannot be read leaves
    // no output behind, not even under a temporary name.
    TOutcome outcome = Settle(plan);
    if (outcome.Failed())
        return Report(outcome);
    if (!plan.Measures.empty() && plan.Measures.back() == '/')
        plan.Measures += "seed" + std::to_string(plan.Shape.Seed) + ".csv";
    outcome = CheckOutputs(plan);
    if (outcome.Failed())
        return Report(outcome);
    TRun run(std::move(plan));
    outcome = run.Open();
    // Checked against the memory before anything is made.
    if (!outcome.Failed())
        outcome = CheckMemory(run.Plan());
    if (outcome.Failed())
        return Report(outcome);
    if (!o.Seed && o.Resume.empty() && !o.Quiet)
        std::fprintf(stderr, "seed: %u\n", seed);
    TProgress progress(!o.Quiet, TProgress::TUnit::Steps);
    outcome = run.Run(Interrupted, &progress);
    if (outcome.Failed())
        return Report(outcome);
    if (o.Check && !o.Quiet) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const TFlockCounters& c = run.Flock().Counters;
        const long long steps = (long long)run.Plan().Steps;
        std::fprintf(stderr,
                     "checked: %lld updates in %lld steps, all invariants held; pushes left out "
                     "%llu, neighbour lists full %llu, move bound reached %llu, extra move "
                     "passes %llu; peak memory %ld KiB\n",
                     (long long)run.Flock().BiduleCount * steps, steps,
                     (unsigned long long)c.PushesLeftOut, (unsigned long long)c.NeighbourListFull,
                     (unsigned long long)c.MoveBoundReached, (unsigned long long)c.ExtraMovePasses,
                     usage.ru_maxrss);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions o;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error))
        return Report(Failure(2, error + " (see --help)"));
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
        return Report(MergeSummaries(o));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    if (IsSweep(o))
        return Report(RunSweep(o, Interrupted));
    return RunOne(o);
}
