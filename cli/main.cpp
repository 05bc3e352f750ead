// bidules-cli: runs the flock without a window, for exact, reproducible runs
// that can be exported, measured, checkpointed and swept.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bidules/model_run.h"
#include "bidules/run.h"
#include "bidules/sweep.h"
#include "definitions.h"
#include "merge.h"
#include "options.h"
#include "progress.h"

namespace {

// Set by the first of SIGINT, SIGTERM and SIGHUP: every run looks at it
// before each step. A lock-free atomic, so that a handler may set it and
// threads read it.
std::atomic<int> Interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
void OnSignal(int sig) { Interrupted.store(sig); }

bool Stopped() { return Interrupted.load(std::memory_order_relaxed) != 0; }

// The exit status --help tells of.
int ExitStatus(TFailKind kind) {
    switch (kind) {
    case TFailKind::None:
        return 0;
    case TFailKind::BadValue:
    case TFailKind::NoMemory:
    case TFailKind::Unreadable:
        return 2;
    case TFailKind::WriteFailed:
    case TFailKind::RunsFailed:
        return 1;
    case TFailKind::BrokenInvariant:
        return 3;
    case TFailKind::Interrupted:
        return 130;
    }
    return 1;
}

int Report(const TOutcome& outcome) {
    if (outcome.Failed())
        std::fprintf(stderr, "bidules-cli: %s\n", outcome.Message.c_str());
    return ExitStatus(outcome.Kind);
}

int RunSweepOf(const TOptions& o) {
    TProgress progress(!o.Quiet, TProgress::TUnit::Runs);
    TSweepHooks hooks;
    hooks.Cancelled = Stopped;
    hooks.Progress = [&](int64_t done, int64_t total) { progress.Show(done, total); };
    hooks.RunFailed = [&](const TSweepTask& task, const TOutcome& outcome) {
        progress.Clear();
        std::fprintf(stderr, "bidules-cli: %s failed: %s\n", RunLabel(task).c_str(),
                     outcome.Message.c_str());
    };
    const TOutcome outcome = RunSweep(SweepDefOf(o, ToolMakers()), hooks);
    progress.Clear();
    return Report(outcome);
}

// What a run that ended well leaves, on standard error: its files, or that
// it kept nothing, which a user who forgot an output should hear.
void TellWritten(const TRunDef& d) {
    std::string files;
    for (const std::string* name :
         {&d.Dump, &d.Measures, &d.Png, &d.Gif, &d.Video, &d.Plot, &d.Checkpoint})
        if (!name->empty())
            files += (files.empty() ? "" : ", ") + (*name == "-" ? "standard output" : *name);
    if (files.empty())
        std::fputs("bidules-cli: nothing was written: --png, --measures, --checkpoint and the "
                   "other outputs keep a run\n",
                   stderr);
    else
        std::fprintf(stderr, "wrote: %s\n", files.c_str());
}

int RunModelOf(const TOptions& o) {
    TModelRunDef d;
    d.Model.Model = o.Model;
    d.Model.Count = o.Has("--count") ? o.Count : 0;
    d.Model.Size = o.Has("--size") ? ModelSize(o.SizeText) : std::vector<double>{};
    const uint32_t seed = o.Seed ? *o.Seed : rtl::ClockSeed();
    d.Model.Seed = seed;
    for (const auto& [name, values] : o.Sets)
        d.Model.Sets.emplace_back(name, values.front());
    d.Steps = o.Steps;
    d.Threads = o.Threads;
    d.Dump = o.Dump;
    d.Measures = o.Measures;
    if (!o.Seed && !o.Quiet)
        std::fprintf(stderr, "seed: %u\n", seed);
    TProgress progress(!o.Quiet, TProgress::TUnit::Steps);
    const TOutcome outcome =
        RunModel(d, {Stopped, [&](int64_t done, int64_t total) { progress.Show(done, total); }});
    progress.Clear();
    if (outcome.Failed())
        return Report(outcome);
    if (!o.Quiet) {
        TRunDef written;
        written.Dump = d.Dump;
        written.Measures = d.Measures;
        TellWritten(written);
    }
    return 0;
}

int RunOne(const TOptions& o) {
    const uint32_t seed = o.Seed ? *o.Seed : rtl::ClockSeed();
    TRunDef plan = SingleRunDef(o, seed, ToolMakers());
    // Settled first: a resumed run's seed, which names its measures in a
    // folder, is the checkpoint's, and a checkpoint that cannot be read leaves
    // no output behind, not even under a temporary name.
    TOutcome outcome = Settle(plan);
    if (outcome.Failed())
        return Report(outcome);
    const bool folder = !plan.Measures.empty() && plan.Measures.back() == '/';
    if (folder)
        plan.Measures += "seed" + std::to_string(plan.Shape.Seed) + ".csv";
    outcome = CheckOutputs(plan);
    if (outcome.Failed())
        return Report(outcome);
    // A folder named for the measures is made for a single run as for a
    // sweep; one that cannot be is told by the file's opening.
    if (folder) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(plan.Measures).parent_path(), ec);
    }
    TRun run(std::move(plan));
    outcome = run.Open();
    // Checked against the memory before anything is made.
    if (!outcome.Failed())
        outcome = CheckMemory(run.Def());
    if (outcome.Failed())
        return Report(outcome);
    if (!o.Seed && o.Resume.empty() && !o.Quiet)
        std::fprintf(stderr, "seed: %u\n", seed);
    TProgress progress(!o.Quiet, TProgress::TUnit::Steps);
    outcome = run.Run({Stopped, [&](int64_t done, int64_t total) { progress.Show(done, total); }});
    progress.Clear();
    if (outcome.Failed())
        return Report(outcome);
    if (!o.Quiet)
        TellWritten(run.Def());
    if (o.Check && !o.Quiet) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const TFlockCounters& c = run.Flock().Counters;
        const long long steps = (long long)run.Def().Steps;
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
        // One pointer a message: a refusal that already says where to look
        // ("(--list-settings lists them)") is not sent to --help as well.
        return Report(Failure(TFailKind::BadValue,
                              error + (error.back() == ')' ? "" : " (see --help)")));
    if (o.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (o.Version) {
        std::puts("bidules-cli " BIDULES_VERSION);
        return 0;
    }
    if (o.ListModels) {
        std::fputs(ModelsText().c_str(), stdout);
        return 0;
    }
    if (o.ListSettings) {
        std::fputs((o.Model.empty() ? SettingsText() : ModelSettingsText(o.Model)).c_str(), stdout);
        return 0;
    }
    if (o.Merge)
        return Report(MergeSummaries(o));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    if (!o.Model.empty())
        return RunModelOf(o);
    if (IsSweep(o))
        return RunSweepOf(o);
    return RunOne(o);
}
