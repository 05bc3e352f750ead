/*
 * Expands a sweep's options into its runs and carries them out. TDesign turns the options into a
 * run count, and maps each run number to a seed and a choice of values for the varying settings,
 * so that RunSweep, SweepTasks and SweepColumns agree on run order and summary columns. RunSweep
 * starts up to jobs runs on worker threads. The workers store finished slots in a map keyed by the
 * shard's run number, and the calling thread takes them out in that order to write summary rows,
 * call rows and fill the figure's band. TRanges writes run numbers as ranges for the done and
 * failed messages.
 */
#include "sweep.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "memory.h"

namespace {

// A thread's stack, which the address space holds whether or not it is used.
constexpr int64_t ThreadStackBytes = int64_t(8) << 20;

// A run of a sweep: its number (from 0), its seed and the value each varying
// setting takes.
struct TSweepRun {
    // Counts from 0 across the whole sweep, not within the shard; tasks, rows and messages add 1.
    int64_t Index = 0;
    uint32_t Seed = 0;
    TSettings Settings;
    std::vector<std::pair<std::string, std::string>> Varying; // name, value as text
};

// Splits the options' settings into those fixed for every run and those swept, and numbers the
// runs as a mixed-radix count: the seed varies fastest, then the last varying setting, and the
// first varies slowest.
class TDesign {
  public:
    explicit TDesign(const TOptions& o) : Options(o) {
        Fixed = DefaultSettings();
        // A setting given one value is fixed; two or more values make it vary, in the order o.Sets
        // holds them.
        for (const auto& [name, values] : o.Sets)
            if (values.size() == 1)
                SetSetting(Fixed, name, values[0]);
            else
                Varying.push_back({name, values});
        // At least one seed, so a sweep with no seed list still runs once per combination.
        Seeds = std::max<int64_t>(SeedCount(o), 1);
        Total = Seeds;
        for (const auto& v : Varying)
            Total = std::min<int64_t>(Total * int64_t(v.second.size()), MaxRuns + 1);
        // This shard takes runs first, first + ShardCount and so on; the division rounds up to
        // count them. With Total 10, ShardCount 3 and ShardIndex 2: (10 - 1 + 2) / 3 = 3 runs,
        // numbered 1, 4 and 7.
        const int64_t first = o.ShardIndex - 1;
        Mine = Total > first ? (Total - first + o.ShardCount - 1) / o.ShardCount : 0;
    }
    // The k-th seed of the list when one is given, else the single --seed value, else 1; k counts
    // from 0.
    uint32_t Seed(int64_t k) const {
        return !Options.Seeds.empty() ? SeedAt(Options, k) : Options.Seed ? *Options.Seed : 1;
    }
    // The k-th run of this shard: every ShardCount-th run of the sweep.
    int64_t MineAt(int64_t k) const { return Options.ShardIndex - 1 + k * Options.ShardCount; }
    // Settings outermost, in the order given, and the seeds within.
    TSweepRun Run(int64_t index) const {
        TSweepRun r;
        r.Index = index;
        r.Seed = Seed(index % Seeds);
        r.Settings = Fixed;
        int64_t rest = index / Seeds;
        std::vector<size_t> choice(Varying.size());
        // Decodes the setting choices starting from the last varying setting. With 2 seeds, A of 3
        // values and B of 2, run 7 takes seed index 1 and rest 3. B then takes 3 % 2 = 1, leaving
        // rest 1, and A takes 1 % 3 = 1.
        for (size_t k = Varying.size(); k-- > 0;) {
            choice[k] = size_t(rest % int64_t(Varying[k].second.size()));
            rest /= int64_t(Varying[k].second.size());
        }
        for (size_t k = 0; k < Varying.size(); ++k) {
            SetSetting(r.Settings, Varying[k].first, Varying[k].second[choice[k]]);
            // Records the setting's text as read back after setting it, not the text given, so
            // file names and rows show each value as the program writes it.
            r.Varying.push_back({Varying[k].first, SettingText(r.Settings, Varying[k].first)});
        }
        return r;
    }
    // Everything another process needs to remake the run. Its settings are passed as the texts of
    // those that differ from their defaults, to be applied over defaults again; its number counts
    // from 1.
    TSweepTask Task(const TSweepRun& r) const {
        TSweepTask t;
        t.Run = r.Index + 1;
        t.Seed = r.Seed;
        t.Count = Options.Count;
        t.Width = Options.Width;
        t.Height = Options.Height;
        t.Depth = Options.Depth;
        t.Steps = Options.Steps;
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(r.Settings, DefaultSettings(), i.Name))
                t.Settings.emplace_back(i.Name, SettingText(r.Settings, i.Name));
        t.Varying = r.Varying;
        return t;
    }
    std::string FileName(const TSweepRun& r) const {
        std::string s = "seed" + std::to_string(r.Seed);
        for (const auto& [name, value] : r.Varying)
            s += "_" + name + "=" + value;
        return s + ".csv";
    }
    // The fixed settings with the options' flock and steps; no seed, since each run sets its own.
    TRunShape Shape() const {
        TRunShape s;
        s.Count = Options.Count;
        s.Width = Options.Width;
        s.Height = Options.Height;
        s.Depth = Options.Depth;
        s.Steps = Options.Steps;
        s.Settings = Fixed;
        return s;
    }
    // The summary's '#' lines: the shape, the seeds as given (or the single seed in use), each
    // swept setting's values, the whole sweep's run count, and the shard when there are several.
    std::string Comments() const {
        std::string c = ShapeComments(Shape(), false);
        c += "# seeds: " +
             (Options.SeedsText.empty() ? std::to_string(Seed(0)) : Options.SeedsText) + "\n";
        for (const auto& [name, values] : Varying) {
            c += "# sweep " + name + ":";
            for (size_t k = 0; k < values.size(); ++k) {
                // Each value is set on fresh defaults and read back, so it prints as the rows will
                // show it.
                TSettings s = DefaultSettings();
                SetSetting(s, name, values[k]);
                c += (k ? "," : " ") + SettingText(s, name);
            }
            c += "\n";
        }
        c += "# runs: " + std::to_string(Total) + "\n";
        if (Options.ShardCount > 1)
            c += "# shard: " + std::to_string(Options.ShardIndex) + "/" +
                 std::to_string(Options.ShardCount) + "\n";
        return c;
    }
    // After run, seed and the varying settings come two columns per measure, skipping the first of
    // MeasureNames, matching RowValues and the rows take writes.
    std::string Header() const {
        std::string h = "run,seed";
        for (const auto& v : Varying)
            h += "," + v.first;
        const auto& names = MeasureNames();
        for (size_t k = 1; k < names.size(); ++k)
            h += "," + names[k] + "_last," + names[k] + "_mean";
        return h;
    }
    // Lists the fixed settings that differ from their defaults, then each swept setting's first
    // and last given value.
    std::string FigureTitle(int64_t runs) const {
        std::string title = std::to_string(runs) + " runs";
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(Fixed, DefaultSettings(), i.Name))
                title += std::string(", ") + i.Name + " " + SettingText(Fixed, i.Name);
        for (const auto& [name, values] : Varying)
            title += ", " + name + " from " + values.front() + " to " + values.back();
        return title;
    }

    const TOptions& Options;
    TSettings Fixed;
    std::vector<std::pair<std::string, std::vector<std::string>>> Varying;
    int64_t Seeds = 1;
    int64_t Total = 0; // runs of the whole sweep
    int64_t Mine = 0;  // runs of this shard
};

// Run numbers, taken in increasing order, as ranges: "1-4, 6".
class TRanges {
  public:
    // Extends the last span when run directly follows it, else opens a new span. For example,
    // adding 0, 1, 2, 3 and 5 gives spans 0-3 and 5-5.
    void Add(int64_t run) {
        if (!Spans.empty() && Spans.back().second + 1 == run)
            Spans.back().second = run;
        else
            Spans.push_back({run, run});
        ++Runs;
    }
    int64_t Count() const { return Runs; }
    std::string Text() const {
        std::string s;
        for (const auto& [first, last] : Spans) {
            // Spans hold runs from 0; the text counts from 1.
            s += (s.empty() ? "" : ", ") + std::to_string(first + 1);
            if (last > first)
                s += "-" + std::to_string(last + 1);
        }
        return s.empty() ? "none" : s;
    }

  private:
    std::vector<std::pair<int64_t, int64_t>> Spans;
    int64_t Runs = 0;
};

// What a run leaves for the sweep to take.
struct TSlot {
    TOutcome Outcome;
    TRunResult Result;
};

// The plan every run of the sweep shares, settled; refused when the sweep cannot be made.
TOutcome BasePlan(const TOptions& o, const TDesign& d, TPlan& base) {
    // Total is capped at MaxRuns + 1 by TDesign, so any larger sweep is refused here before any
    // run.
    if (d.Total > MaxRuns)
        return Failure(2, "the sweep has more than " + std::to_string(MaxRuns) + " runs");
    base.Shape = d.Shape();
    base.Steps = o.Steps;
    base.Check = o.Check;
    base.Summarize = true;
    // Series are kept only when a figure is asked for, since each waiting result then holds one.
    base.KeepSeries = !o.Plot.empty();
    return Settle(base);
}

// The last values and the means of a run's row, from its result.
void RowValues(const TRunResult& r, int64_t steps, TSweepRow& row) {
    // With zero steps the divisor is 1, so the means are the raw sums instead of a division by
    // zero.
    const double divisor = double(steps > 0 ? steps : 1);
    // Measure 0 is skipped, as in the header.
    for (size_t m = 1; m < r.Last.size(); ++m) {
        row.Last.push_back(r.Last[m]);
        row.Mean.push_back(r.Sums[m] / divisor);
    }
}

} // namespace

// Refuses the sweep through BasePlan, as RunSweep does, then lists this shard's runs in order;
// tasks is cleared only after the plan is accepted.
TOutcome SweepTasks(const TOptions& o, std::vector<TSweepTask>& tasks) {
    const TDesign d(o);
    TPlan base;
    const TOutcome outcome = BasePlan(o, d, base);
    if (outcome.Failed())
        return outcome;
    tasks.clear();
    tasks.reserve(size_t(d.Mine));
    for (int64_t k = 0; k < d.Mine; ++k)
        tasks.push_back(d.Task(d.Run(d.MineAt(k))));
    return {};
}

// Rebuilds the plan from the task's plain values over default settings. A setting text that does
// not read back gives status 2 before any run starts.
TOutcome RunSweepTask(const TSweepTask& t, const std::atomic<int>& stop, TSweepRow& row) {
    TPlan plan;
    plan.Shape.Seed = t.Seed;
    plan.Shape.Count = t.Count;
    plan.Shape.Width = t.Width;
    plan.Shape.Height = t.Height;
    plan.Shape.Depth = t.Depth;
    for (const auto& [name, text] : t.Settings) {
        const std::string why = SetSetting(plan.Shape.Settings, name, text);
        if (!why.empty())
            return Failure(2, why);
    }
    plan.Steps = t.Steps;
    plan.Summarize = true;
    TOutcome outcome = Settle(plan);
    if (!outcome.Failed())
        outcome = CheckMemory(plan);
    if (outcome.Failed())
        return outcome;
    TRun run(std::move(plan));
    outcome = run.Open();
    if (!outcome.Failed())
        outcome = run.Run(stop, nullptr);
    if (outcome.Failed())
        return outcome;
    // row is reset only after the run succeeds, and RowValues appends, so a reused row keeps no
    // earlier measures; on failure row is left untouched.
    row = TSweepRow{};
    row.Run = t.Run;
    row.Seed = t.Seed;
    row.Varying = t.Varying;
    RowValues(run.Result(), t.Steps, row);
    return {};
}

void ReportFailedRun(const TSweepTask& t, const TOutcome& outcome) {
    std::string label = "run " + std::to_string(t.Run) + " (seed " + std::to_string(t.Seed);
    for (const auto& [name, value] : t.Varying)
        label += ", " + name + "=" + value;
    label += ")";
    std::fprintf(stderr, "bidules-cli: %s failed: %s\n", label.c_str(), outcome.Message.c_str());
}

TOutcome FailedRuns(const std::vector<int64_t>& failed, int64_t runs) {
    TRanges ranges;
    for (const int64_t run : failed)
        ranges.Add(run - 1);
    return Failure(1, std::to_string(ranges.Count()) + " of " + std::to_string(runs) +
                          " runs failed: " + ranges.Text());
}

std::vector<std::string> SweepColumns(const TOptions& o) {
    // Splits the summary's header at commas; the last column runs to the end of the header.
    const std::string header = TDesign(o).Header();
    std::vector<std::string> columns;
    for (size_t start = 0;;) {
        const size_t comma = header.find(',', start);
        columns.push_back(header.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return columns;
        start = comma + 1;
    }
}

TOutcome RunSweep(const TOptions& o, const std::atomic<int>& stop, const TSweepRows& rows) {
    const TDesign d(o);
    // Every run is this plan with its own seed, settings and measures file.
    TPlan base;
    TOutcome outcome = BasePlan(o, d, base);
    if (outcome.Failed())
        return outcome;
    // No more jobs than the shard has runs, and at least one even for an empty shard: 8 jobs over
    // 3 runs gives 3.
    const int32_t jobs = int32_t(std::min<int64_t>(o.Jobs, std::max<int64_t>(1, d.Mine)));
    // Fewer runs at once than threads: each run's updates share the rest
    // (when its flock is large enough for them to pay).
    base.Threads = std::max<int32_t>(1, o.Threads / jobs);
    // Runs finish out of order: at most this many past the first not yet taken
    // are started, so that what waits stays bounded however long the sweep.
    const int64_t window = 2 * int64_t(jobs);
    // Each run in flight holds its plan's share, and each result that waits its
    // series; the figure's band holds three more.
    const int64_t series = base.KeepSeries ? SeriesBytes(o.Steps + 1) : 0;
    // With 4 jobs and kept series, the window is 8, so 11 series are counted: 8 waiting results
    // plus the band's three.
    const int64_t need =
        ProgramBytes + jobs * (base.Bytes() + ThreadStackBytes) + (window + 3) * series;
    const std::string shortfall = MemoryShortfall(need);
    if (!shortfall.empty())
        return Failure(2, "cannot run " + std::to_string(jobs) + " runs of " + base.Describe() +
                              " at once: they need " + shortfall + " (try fewer --jobs)");

    const std::string folder = o.Measures;
    TWholeFile summary;
    std::string error;
    // Both outputs are checked before any run, so a bad path fails at once rather than after the
    // sweep.
    if (!o.Plot.empty() && !(error = FigureProblem(o.Plot)).empty())
        return Failure(1, error);
    if (!o.Summary.empty() && !summary.Open(o.Summary, error, true))
        return Failure(1, error);
    if (!folder.empty()) {
        // The folder is made when missing, and must take files: looked at before any run starts.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The probe path is the folder text with .probe appended, the same prefix the measures
        // files' names are appended to.
        error = WholeFileProblem(folder + ".probe");
        if (!error.empty())
            return Failure(1, "option --measures: " + error);
    }
    // The comments and header go first; rows follow as runs are taken.
    if (FILE* f = summary.Stream())
        std::fprintf(f, "%s%s\n", d.Comments().c_str(), d.Header().c_str());

    // The k-th run of the shard, on a worker's thread.
    auto execute = [&](int64_t k) {
        // Runs on a worker thread with the lock released; d, base, folder and stop are only read
        // here.
        const TSweepRun one = d.Run(d.MineAt(k));
        TPlan plan = base;
        plan.Shape.Seed = one.Seed;
        plan.Shape.Settings = one.Settings;
        if (!folder.empty())
            plan.Measures = folder + d.FileName(one);
        auto run = std::make_unique<TRun>(std::move(plan));
        TSlot slot;
        slot.Outcome = run->Open();
        if (!slot.Outcome.Failed())
            slot.Outcome = run->Run(stop, nullptr);
        // The result is moved out even when the run failed; take looks at it only for runs that
        // succeeded.
        slot.Result = std::move(run->Result());
        return slot;
    };

    TProgress progress(!o.Quiet, TProgress::TUnit::Runs);
    TRanges done;
    std::vector<int64_t> failed; // runs from 1
    TBand band;
    const double steps = double(o.Steps > 0 ? o.Steps : 1);
    auto take = [&](int64_t k, TSlot& slot) {
        const TSweepRun one = d.Run(d.MineAt(k));
        // Status 130 counts as an interruption only while stop is set; otherwise it is reported as
        // a failure.
        if (slot.Outcome.Status == 130 && stop.load() != 0)
            return; // interrupted: neither done nor failed
        if (slot.Outcome.Failed()) {
            failed.push_back(one.Index + 1);
            progress.Clear();
            ReportFailedRun(d.Task(one), slot.Outcome);
            return;
        }
        // done receives runs in increasing order, which TRanges needs to join them into spans.
        done.Add(one.Index);
        if (rows) {
            TSweepRow row;
            row.Run = one.Index + 1;
            row.Seed = one.Seed;
            row.Varying = one.Varying;
            RowValues(slot.Result, o.Steps, row);
            rows(row);
        }
        if (FILE* f = summary.Stream()) {
            std::string row = std::to_string(one.Index + 1) + "," + std::to_string(one.Seed);
            for (const auto& v : one.Varying)
                row += "," + v.second;
            const TRunResult& r = slot.Result;
            for (size_t m = 1; m < r.Last.size(); ++m)
                row += "," + ShortestText(r.Last[m]) + "," + ShortestText(r.Sums[m] / steps);
            std::fprintf(f, "%s\n", row.c_str());
        }
        if (base.KeepSeries)
            band.Add(slot.Result.Series);
    };

    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0, taken = 0; // runs of the shard started, and taken in order
    int32_t working = jobs;      // workers not yet ended
    std::map<int64_t, TSlot> finished;
    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // A worker waits while the window is full. With 2 jobs the window is 4, so run k 4
            // waits until run k 0 has been taken.
            changed.wait(
                hold, [&] { return stop.load() != 0 || next >= d.Mine || next - taken < window; });
            // Stopped or nothing left: the worker ends without starting another run.
            if (stop.load() != 0 || next >= d.Mine)
                break;
            // Claimed under the lock, so each run of the shard is started once.
            const int64_t k = next++;
            hold.unlock();
            TSlot slot = execute(k);
            hold.lock();
            // Keyed by the shard's run number, so the taking loop finds results in order whichever
            // finishes first.
            finished.emplace(k, std::move(slot));
            changed.notify_all();
        }
        // Counted down under the lock and announced, so the taking loop sees the last worker end.
        --working;
        changed.notify_all();
    };
    std::vector<std::thread> workers;
    for (int32_t j = 0; j < jobs; ++j)
        workers.emplace_back(work);
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // A signal cannot wake the workers that wait for room: this does.
            changed.wait_for(hold, std::chrono::milliseconds(100),
                             [&] { return finished.count(taken) != 0 || working == 0; });
            // stop is an atomic with no notification, so the 100 ms timeout lets this loop notice
            // it; it then wakes the workers waiting for room so they can end.
            if (stop.load() != 0)
                changed.notify_all();
            // Takes every ready run from taken onward, stopping at the first missing one; each
            // taken++ and notify frees a place in the window.
            for (auto at = finished.find(taken); at != finished.end(); at = finished.find(taken)) {
                TSlot slot = std::move(at->second);
                finished.erase(at);
                const int64_t k = taken++;
                changed.notify_all();
                // The lock is released during take, so workers keep storing results while rows are
                // written.
                hold.unlock();
                take(k, slot);
                hold.lock();
            }
            // Checked only after draining, so the last results are taken before the loop ends.
            if (working == 0)
                break;
            // Progress counts runs taken, not runs finished.
            progress.Show(taken, d.Mine);
        }
    }
    for (std::thread& t : workers)
        t.join();
    // Stopped, runs that were never started leave gaps: those after them are taken too.
    for (auto& [k, slot] : finished)
        take(k, slot);
    progress.Clear();
    // Interrupted: the summary is not committed and no figure is made; only the measures files of
    // finished runs remain.
    if (stop.load() != 0)
        return Failure(130, "interrupted; runs done: " + done.Text() +
                                (folder.empty() ? "" : " (their measures files are written)") +
                                "; no summary or figure was written");
    // The figure and then the summary are written even when some runs failed; the failure status
    // is returned only after both.
    if (base.KeepSeries && band.Runs > 0) {
        error = WriteSweepFigure(o.Plot, d.FigureTitle(band.Runs), band);
        if (!error.empty())
            return Failure(1, error);
    }
    if (summary.IsOpen() && !summary.Commit(error))
        return Failure(1, error);
    if (!failed.empty())
        return FailedRuns(failed, d.Mine);
    return {};
}
