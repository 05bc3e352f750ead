#include "bidules/sweep.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "bidules/run_memory.h"

namespace {

// A thread's stack, which the address space holds whether or not it is used.
constexpr int64_t ThreadStackBytes = int64_t(8) << 20;

// A run of a sweep: its number (from 0), its seed and the value each varying
// setting takes.
struct TSweepRun {
    int64_t Index = 0;
    uint32_t Seed = 0;
    TSettings Settings;
    std::vector<std::pair<std::string, std::string>> Varying; // name, value as text
};

class TDesign {
  public:
    explicit TDesign(const TSweepDef& o) : Options(o) {
        Fixed = DefaultSettings();
        for (const auto& [name, values] : o.Sets)
            if (values.size() == 1)
                SetSetting(Fixed, name, values[0]);
            else
                Varying.push_back({name, values});
        Seeds = std::max<int64_t>(SeedCount(o.Seeds), 1);
        Total = Seeds;
        for (const auto& v : Varying)
            Total = std::min<int64_t>(Total * int64_t(v.second.size()), MaxRuns + 1);
        const int64_t first = o.ShardIndex - 1;
        Mine = Total > first ? (Total - first + o.ShardCount - 1) / o.ShardCount : 0;
    }
    uint32_t Seed(int64_t k) const {
        return !Options.Seeds.empty() ? SeedAt(Options.Seeds, k) : Options.Seed;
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
        for (size_t k = Varying.size(); k-- > 0;) {
            choice[k] = size_t(rest % int64_t(Varying[k].second.size()));
            rest /= int64_t(Varying[k].second.size());
        }
        for (size_t k = 0; k < Varying.size(); ++k) {
            SetSetting(r.Settings, Varying[k].first, Varying[k].second[choice[k]]);
            r.Varying.push_back({Varying[k].first, SettingText(r.Settings, Varying[k].first)});
        }
        return r;
    }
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
    std::string Comments() const {
        std::string c = ShapeComments(Shape(), false);
        c += "# seeds: " + (Options.SeedsText.empty() ? SeedsText() : Options.SeedsText) + "\n";
        for (const auto& [name, values] : Varying) {
            c += "# sweep " + name + ":";
            for (size_t k = 0; k < values.size(); ++k) {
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
    std::string Header() const {
        std::string h = "run,seed";
        for (const auto& v : Varying)
            h += "," + v.first;
        const auto& names = MeasureNames();
        for (size_t k = 1; k < names.size(); ++k)
            h += "," + names[k] + "_last," + names[k] + "_mean";
        return h;
    }
    std::string FigureTitle(int64_t runs) const {
        std::string title = std::to_string(runs) + " runs";
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(Fixed, DefaultSettings(), i.Name))
                title += std::string(", ") + i.Name + " " + SettingText(Fixed, i.Name);
        for (const auto& [name, values] : Varying)
            title += ", " + name + " from " + values.front() + " to " + values.back();
        return title;
    }

    // The seeds as --seeds would give them: "1-100,200".
    std::string SeedsText() const {
        if (Options.Seeds.empty())
            return std::to_string(Options.Seed);
        std::string text;
        for (const TSeedRange& r : Options.Seeds) {
            text += (text.empty() ? "" : ",") + std::to_string(r.First);
            if (r.Last > r.First)
                text += "-" + std::to_string(r.Last);
        }
        return text;
    }

    const TSweepDef& Options;
    TSettings Fixed;
    std::vector<std::pair<std::string, std::vector<std::string>>> Varying;
    int64_t Seeds = 1;
    int64_t Total = 0; // runs of the whole sweep
    int64_t Mine = 0;  // runs of this shard
};

// Run numbers, taken in increasing order, as ranges: "1-4, 6".
class TRanges {
  public:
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

// Why the sweep's definition cannot be run: what a front end could get wrong
// when it builds one without the tool's parser.
std::string DefinitionProblem(const TSweepDef& d) {
    if (d.Steps < 0)
        return "steps: " + std::to_string(d.Steps) + " is not a whole number of 0 or more";
    if (d.Jobs < 1 || d.Jobs > MaxJobs)
        return "jobs: " + std::to_string(d.Jobs) + " is not a whole number from 1 to " +
               std::to_string(MaxJobs);
    if (d.Threads < 1 || d.Threads > MaxThreads)
        return "threads: " + std::to_string(d.Threads) + " is not a whole number from 1 to " +
               std::to_string(MaxThreads);
    if (d.ShardCount < 1 || d.ShardIndex < 1 || d.ShardIndex > d.ShardCount)
        return "shard: " + std::to_string(d.ShardIndex) + "/" + std::to_string(d.ShardCount) +
               " is not K/N with 1 <= K <= N";
    int64_t before = 0;
    for (const TSeedRange& r : d.Seeds) {
        if (r.Last < r.First || r.Before != before)
            return "seeds: the ranges are not as AddSeeds makes them";
        before += int64_t(r.Last) - r.First + 1;
    }
    for (size_t k = 0; k < d.Sets.size(); ++k) {
        const auto& [name, values] = d.Sets[k];
        for (size_t j = 0; j < k; ++j)
            if (d.Sets[j].first == name)
                return "setting " + name + " is given twice";
        if (values.empty())
            return "setting " + name + " has no value";
        for (const std::string& v : values) {
            TSettings scratch = DefaultSettings();
            const std::string why = SetSetting(scratch, name, v);
            if (!why.empty())
                return why;
        }
    }
    return "";
}

// The definition every run of the sweep shares, settled; refused when the sweep cannot be made.
TOutcome BaseDef(const TSweepDef& o, const TDesign& d, TRunDef& base) {
    const std::string problem = DefinitionProblem(o);
    if (!problem.empty())
        return Failure(TFailKind::BadValue, problem);
    if (d.Total > MaxRuns)
        return Failure(TFailKind::BadValue,
                       "the sweep has more than " + std::to_string(MaxRuns) + " runs");
    base.Shape = d.Shape();
    base.Steps = o.Steps;
    base.Check = o.Check;
    base.Summarize = true;
    base.KeepSeries = !o.Plot.empty();
    base.Makers = o.Makers;
    return Settle(base);
}

// The last values and the means of a run's row, from its result.
void RowValues(const TRunResult& r, int64_t steps, TSweepRow& row) {
    const double divisor = double(steps > 0 ? steps : 1);
    for (size_t m = 1; m < r.Last.size(); ++m) {
        row.Last.push_back(r.Last[m]);
        row.Mean.push_back(r.Sums[m] / divisor);
    }
}

} // namespace

bool AddSeeds(TSweepDef& d, uint32_t first, uint32_t last) {
    const int64_t total = SeedCount(d.Seeds);
    if (last < first || total + (int64_t(last) - first + 1) > MaxRuns)
        return false;
    auto& seeds = d.Seeds;
    if (!seeds.empty() && seeds.back().Last != UINT32_MAX && seeds.back().Last + 1 == first)
        seeds.back().Last = last;
    else
        seeds.push_back({first, last, total});
    return true;
}

namespace {

// A seed, all of `text` in decimal digits, at most 4294967295.
bool ReadSeed(const std::string& text, uint32_t& seed) {
    if (text.empty() || text[0] == '+')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string AddSeedsText(TSweepDef& d, const std::string& text) {
    TSweepDef read;
    read.Seeds = d.Seeds;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        uint32_t a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!ReadSeed(item, a))
                return "'" + item + "' is not a seed from 0 to 4294967295 or a range A-B";
            b = a;
        } else if (!ReadSeed(item.substr(0, dash), a) || !ReadSeed(item.substr(dash + 1), b) ||
                   b < a) {
            return "'" + item + "' is not a range A-B of seeds with A <= B";
        }
        if (!AddSeeds(read, a, b))
            return "more than " + std::to_string(MaxRuns) + " seeds";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    d.Seeds = std::move(read.Seeds);
    return "";
}

int64_t SeedCount(const std::vector<TSeedRange>& seeds) {
    if (seeds.empty())
        return 0;
    const auto& last = seeds.back();
    return last.Before + (int64_t(last.Last) - last.First + 1);
}

uint32_t SeedAt(const std::vector<TSeedRange>& seeds, int64_t k) {
    const auto after = std::upper_bound(seeds.begin(), seeds.end(), k,
                                        [](int64_t v, const auto& r) { return v < r.Before; });
    const auto& range = *(after - 1);
    return uint32_t(range.First + uint64_t(k - range.Before));
}

TOutcome SweepTasks(const TSweepDef& o, std::vector<TSweepTask>& tasks) {
    const TDesign d(o);
    TRunDef base;
    const TOutcome outcome = BaseDef(o, d, base);
    if (outcome.Failed())
        return outcome;
    tasks.clear();
    tasks.reserve(size_t(d.Mine));
    for (int64_t k = 0; k < d.Mine; ++k)
        tasks.push_back(d.Task(d.Run(d.MineAt(k))));
    return {};
}

TOutcome RunSweepTask(const TSweepTask& t, const std::function<bool()>& cancelled, TSweepRow& row) {
    TRunDef plan;
    plan.Shape.Seed = t.Seed;
    plan.Shape.Count = t.Count;
    plan.Shape.Width = t.Width;
    plan.Shape.Height = t.Height;
    plan.Shape.Depth = t.Depth;
    for (const auto& [name, text] : t.Settings) {
        const std::string why = SetSetting(plan.Shape.Settings, name, text);
        if (!why.empty())
            return Failure(TFailKind::BadValue, why);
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
        outcome = run.Run({cancelled, nullptr});
    if (outcome.Failed())
        return outcome;
    row = TSweepRow{};
    row.Run = t.Run;
    row.Seed = t.Seed;
    row.Varying = t.Varying;
    RowValues(run.Result(), t.Steps, row);
    return {};
}

std::string RunLabel(const TSweepTask& t) {
    std::string label = "run " + std::to_string(t.Run) + " (seed " + std::to_string(t.Seed);
    for (const auto& [name, value] : t.Varying)
        label += ", " + name + "=" + value;
    return label + ")";
}

TOutcome FailedRuns(const std::vector<int64_t>& failed, int64_t runs) {
    TRanges ranges;
    for (const int64_t run : failed)
        ranges.Add(run - 1);
    return Failure(TFailKind::RunsFailed, std::to_string(ranges.Count()) + " of " +
                                              std::to_string(runs) +
                                              " runs failed: " + ranges.Text());
}

std::vector<std::string> SweepColumns(const TSweepDef& o) {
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

TOutcome RunSweep(const TSweepDef& o, const TSweepHooks& hooks) {
    const TDesign d(o);
    // Every run is this definition with its own seed, settings and measures file.
    TRunDef base;
    TOutcome outcome = BaseDef(o, d, base);
    const auto stopped = [&] { return hooks.Cancelled && hooks.Cancelled(); };
    if (outcome.Failed())
        return outcome;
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
    const int64_t need =
        ProgramBytes + jobs * (base.Bytes() + ThreadStackBytes) + (window + 3) * series;
    const std::string shortfall = MemoryShortfall(need);
    if (!shortfall.empty())
        return Failure(TFailKind::NoMemory, "cannot run " + std::to_string(jobs) + " runs of " +
                                                base.Describe() + " at once: they need " +
                                                shortfall + " (try fewer --jobs)");

    const std::string folder = o.Measures;
    TWholeFile summary;
    std::string error;
    if (!o.Plot.empty() && !(error = FigureProblem(o.Makers, o.Plot)).empty())
        return Failure(TFailKind::WriteFailed, error);
    if (!o.Summary.empty() && !summary.Open(o.Summary, error, true))
        return Failure(TFailKind::WriteFailed, error);
    if (!folder.empty()) {
        // The folder is made when missing, and must take files: looked at before any run starts.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        error = WholeFileProblem(folder + ".probe");
        if (!error.empty())
            return Failure(TFailKind::WriteFailed, "option --measures: " + error);
    }
    if (FILE* f = summary.Stream())
        std::fprintf(f, "%s%s\n", d.Comments().c_str(), d.Header().c_str());

    // The k-th run of the shard, on a worker's thread.
    auto execute = [&](int64_t k) {
        const TSweepRun one = d.Run(d.MineAt(k));
        TRunDef plan = base;
        plan.Shape.Seed = one.Seed;
        plan.Shape.Settings = one.Settings;
        if (!folder.empty())
            plan.Measures = folder + d.FileName(one);
        auto run = std::make_unique<TRun>(std::move(plan));
        TSlot slot;
        slot.Outcome = run->Open();
        if (!slot.Outcome.Failed())
            slot.Outcome = run->Run({hooks.Cancelled, nullptr});
        slot.Result = std::move(run->Result());
        return slot;
    };

    TRanges done;
    std::vector<int64_t> failed; // runs from 1
    TBand band;
    const double steps = double(o.Steps > 0 ? o.Steps : 1);
    auto take = [&](int64_t k, TSlot& slot) {
        const TSweepRun one = d.Run(d.MineAt(k));
        if (slot.Outcome.Kind == TFailKind::Interrupted && stopped())
            return; // interrupted: neither done nor failed
        if (slot.Outcome.Failed()) {
            failed.push_back(one.Index + 1);
            if (hooks.RunFailed)
                hooks.RunFailed(d.Task(one), slot.Outcome);
            return;
        }
        done.Add(one.Index);
        if (hooks.Row) {
            TSweepRow row;
            row.Run = one.Index + 1;
            row.Seed = one.Seed;
            row.Varying = one.Varying;
            RowValues(slot.Result, o.Steps, row);
            hooks.Row(row);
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
            changed.wait(hold,
                         [&] { return stopped() || next >= d.Mine || next - taken < window; });
            if (stopped() || next >= d.Mine)
                break;
            const int64_t k = next++;
            hold.unlock();
            TSlot slot = execute(k);
            hold.lock();
            finished.emplace(k, std::move(slot));
            changed.notify_all();
        }
        --working;
        changed.notify_all();
    };
    std::vector<std::thread> workers;
    for (int32_t j = 0; j < jobs; ++j)
        workers.emplace_back(work);
    {
        std::unique_lock<std::mutex> hold(lock);
        int64_t told = 0; // runs taken when Progress was last told
        for (;;) {
            // A signal cannot wake the workers that wait for room: this does.
            changed.wait_for(hold, std::chrono::milliseconds(100),
                             [&] { return finished.count(taken) != 0 || working == 0; });
            if (stopped())
                changed.notify_all();
            for (auto at = finished.find(taken); at != finished.end(); at = finished.find(taken)) {
                TSlot slot = std::move(at->second);
                finished.erase(at);
                const int64_t k = taken++;
                changed.notify_all();
                hold.unlock();
                take(k, slot);
                hold.lock();
            }
            if (hooks.Progress && taken != told) {
                told = taken;
                hold.unlock();
                hooks.Progress(told, d.Mine);
                hold.lock();
            }
            if (working == 0)
                break;
        }
    }
    for (std::thread& t : workers)
        t.join();
    // Stopped, runs that were never started leave gaps: those after them are taken too.
    for (auto& [k, slot] : finished)
        take(k, slot);
    if (stopped())
        return Failure(TFailKind::Interrupted,
                       "interrupted; runs done: " + done.Text() +
                           (folder.empty() ? "" : " (their measures files are written)") +
                           "; no summary or figure was written");
    if (base.KeepSeries && band.Runs > 0) {
        error = o.Makers.WriteSweepFigure(o.Plot, d.FigureTitle(band.Runs), band);
        if (!error.empty())
            return Failure(TFailKind::WriteFailed, error);
    }
    if (summary.IsOpen() && !summary.Commit(error))
        return Failure(TFailKind::WriteFailed, error);
    if (!failed.empty())
        return FailedRuns(failed, d.Mine);
    return {};
}
