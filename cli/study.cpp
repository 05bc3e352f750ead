#include "study.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "memory.h"
#include "output.h"
#include "rtl.h"

#ifdef BIDULES_PLOT
#include "plot.h"
#endif

namespace {

volatile std::sig_atomic_t Stop = 0;
void OnStop(int sig) { Stop = sig; }

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "bidules-cli: %s\n", message.c_str());
    return status;
}

std::string Box(const TOptions& o) {
    return std::to_string(o.Width) + "x" + std::to_string(o.Height) + "x" + std::to_string(o.Depth);
}

// The lines every output of a run or a sweep opens with, bar the seed.
std::string CommonComments(const TOptions& o, const TSettings& s) {
    std::string c = "# bidules-cli " BIDULES_VERSION "\n";
    c += "# count: " + std::to_string(o.Count) + "\n";
    c += "# steps: " + std::to_string(o.Steps) + "\n";
    c += "# box: " + Box(o) + "\n";
    for (const TSettingInfo& i : SettingInfos())
        if (!SameSetting(s, DefaultSettings(), i.Name))
            c += std::string("# setting ") + i.Name + ": " + SettingText(s, i.Name) + "\n";
    return c;
}

// A run of a sweep: its number (from 0), its seed and the value each varying
// setting takes.
struct TRun {
    int64_t Index = 0;
    uint32_t Seed = 0;
    TSettings Settings;
    std::vector<std::pair<std::string, std::string>> Varying; // name, value as text
};

class TDesign {
  public:
    explicit TDesign(const TOptions& o) : Options(o) {
        Fixed = DefaultSettings();
        for (const auto& [name, values] : o.Sets)
            if (values.size() == 1)
                SetSetting(Fixed, name, values[0]);
            else
                Varying.push_back({name, values});
        Seeds = o.Seeds;
        if (Seeds.empty())
            Seeds.push_back(o.Seed ? *o.Seed : 1);
        Total = int64_t(Seeds.size());
        for (const auto& v : Varying)
            Total = std::min<int64_t>(Total * int64_t(v.second.size()), MaxRuns + 1);
    }
    // Settings outermost, in the order given, and the seeds within.
    TRun Run(int64_t index) const {
        TRun r;
        r.Index = index;
        r.Seed = Seeds[size_t(index % int64_t(Seeds.size()))];
        r.Settings = Fixed;
        int64_t rest = index / int64_t(Seeds.size());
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
    std::string Label(const TRun& r) const {
        std::string s = "run " + std::to_string(r.Index + 1) + " (seed " + std::to_string(r.Seed);
        for (const auto& [name, value] : r.Varying)
            s += ", " + name + "=" + value;
        return s + ")";
    }
    std::string FileName(const TRun& r) const {
        std::string s = "seed" + std::to_string(r.Seed);
        for (const auto& [name, value] : r.Varying)
            s += "_" + name + "=" + value;
        return s + ".csv";
    }
    std::string Comments() const {
        std::string c = CommonComments(Options, Fixed);
        c += "# seeds: " +
             (Options.SeedsText.empty() ? std::to_string(Seeds[0]) : Options.SeedsText) + "\n";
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
    bool Mine(int64_t index) const { return index % Options.ShardCount == Options.ShardIndex - 1; }

    const TOptions& Options;
    TSettings Fixed;
    std::vector<std::pair<std::string, std::vector<std::string>>> Varying;
    std::vector<uint32_t> Seeds;
    int64_t Total = 0;
};

// What a run sends back to the sweep.
struct TResult {
    int Status = 0; // 0 done, else the run failed
    std::string Error;
    std::string Row; // the summary's row without its run, seed and settings
    TSeries Series;  // every step's measures, when a figure is asked for
};

// One run, in a process of its own: everything it writes goes through `out`.
TResult Execute(const TDesign& d, const TRun& run, const std::string& measuresFolder,
                bool wantSeries) {
    const TOptions& o = d.Options;
    TResult r;
    TAtomicFile file;
    std::string error;
    if (!measuresFolder.empty() && !file.Open(measuresFolder + d.FileName(run), error)) {
        r.Status = 1;
        r.Error = error;
        return r;
    }
    ResetFlock();
    FieldDepth = o.Depth;
    Settings = run.Settings;
    CountingSteps = true;
    rtl::FixRandomSeed(run.Seed);
    try {
        SeedFlock(o.Count, o.Width, o.Height);
    } catch (const std::exception& e) {
        r.Status = 2;
        r.Error = std::string("cannot seed: ") + e.what();
        return r;
    }
    if (o.Check) {
        error = StartFlockCheck();
        if (!error.empty()) {
            r.Status = 3;
            r.Error = "check failed after seeding: " + error;
            return r;
        }
    }
    FILE* f = file.Stream();
    if (f) {
        std::string head = CommonComments(o, run.Settings);
        head.insert(head.find("# count:"), "# seed: " + std::to_string(run.Seed) + "\n");
        std::fprintf(f, "%s%s\n", head.c_str(), MeasuresHeader().c_str());
    }
    const size_t width = MeasureNames().size();
    std::vector<double> last, sum(width, 0);
    for (int64_t step = 0; step <= o.Steps; ++step) {
        if (Stop) {
            r.Status = 130;
            r.Error = "interrupted";
            return r;
        }
        if (step > 0) {
            if (o.Check) {
                error = CheckedStep(step);
                if (!error.empty()) {
                    r.Status = 3;
                    r.Error = "check failed: " + error;
                    return r;
                }
            } else {
                UpdateFlock();
                FormCentre();
            }
        }
        const TMeasures m = MeasureFlock(step, step == 0 ? TStepCounts{} : StepCounts);
        if (f)
            std::fprintf(f, "%s\n", FormatMeasures(m).c_str());
        last = MeasureValues(m);
        // The mean is over the steps the run made (the seeding's row alone for none).
        if (step > 0 || o.Steps == 0)
            for (size_t k = 0; k < width; ++k)
                sum[k] += last[k];
        if (wantSeries)
            r.Series.push_back(last);
    }
    if (f && !file.Commit(error)) {
        r.Status = 1;
        r.Error = error;
        return r;
    }
    const double steps = double(o.Steps > 0 ? o.Steps : 1);
    for (size_t k = 1; k < width; ++k)
        r.Row += (k > 1 ? "," : "") + ShortestText(last[k]) + "," + ShortestText(sum[k] / steps);
    return r;
}

// The pipe's message: status, error, row, then the series as doubles.
void Send(int fd, const TResult& r) {
    std::string m;
    auto put = [&](const void* p, size_t n) { m.append(static_cast<const char*>(p), n); };
    const int32_t status = r.Status;
    const uint64_t sizes[3] = {r.Error.size(), r.Row.size(), r.Series.size()};
    put(&status, sizeof status);
    put(sizes, sizeof sizes);
    m += r.Error;
    m += r.Row;
    for (const auto& row : r.Series)
        put(row.data(), row.size() * sizeof(double));
    for (size_t done = 0; done < m.size();) {
        const ssize_t n = write(fd, m.data() + done, m.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

bool Receive(const std::string& m, TResult& r) {
    int32_t status;
    uint64_t sizes[3];
    const size_t head = sizeof status + sizeof sizes;
    if (m.size() < head)
        return false;
    std::memcpy(&status, m.data(), sizeof status);
    std::memcpy(sizes, m.data() + sizeof status, sizeof sizes);
    const size_t width = MeasureNames().size();
    if (m.size() != head + sizes[0] + sizes[1] + sizes[2] * width * sizeof(double))
        return false;
    r.Status = status;
    r.Error = m.substr(head, sizes[0]);
    r.Row = m.substr(head + sizes[0], sizes[1]);
    const char* p = m.data() + head + sizes[0] + sizes[1];
    r.Series.assign(sizes[2], std::vector<double>(width));
    for (auto& row : r.Series) {
        std::memcpy(row.data(), p, width * sizeof(double));
        p += width * sizeof(double);
    }
    return true;
}

// Run numbers as ranges: "1-4, 6".
std::string Ranges(const std::vector<int64_t>& runs) {
    std::string s;
    for (size_t k = 0; k < runs.size();) {
        size_t e = k;
        while (e + 1 < runs.size() && runs[e + 1] == runs[e] + 1)
            ++e;
        s += (s.empty() ? "" : ", ") + std::to_string(runs[k] + 1);
        if (e > k)
            s += "-" + std::to_string(runs[e] + 1);
        k = e + 1;
    }
    return s.empty() ? "none" : s;
}

std::string Clock(double seconds) {
    const int64_t t = int64_t(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(t / 3600),
                  (long long)(t / 60 % 60), (long long)(t % 60));
    return text;
}

// Keeps the mean, lowest and highest of every measure at every step, over the
// runs in their order.
struct TBand {
    TSeries Sum, Low, High;
    int64_t Runs = 0;
    void Add(const TSeries& s) {
        if (Runs == 0) {
            Sum = Low = High = s;
        } else {
            for (size_t t = 0; t < s.size() && t < Sum.size(); ++t)
                for (size_t k = 0; k < s[t].size(); ++k) {
                    Sum[t][k] += s[t][k];
                    Low[t][k] = std::min(Low[t][k], s[t][k]);
                    High[t][k] = std::max(High[t][k], s[t][k]);
                }
        }
        ++Runs;
    }
};

} // namespace

TSettings SingleRunSettings(const TOptions& o) {
    TSettings s = DefaultSettings();
    for (const auto& [name, values] : o.Sets)
        SetSetting(s, name, values.front());
    return s;
}

std::string RunComments(const TOptions& o, uint32_t seed, const TSettings& s) {
    std::string c = CommonComments(o, s);
    c.insert(c.find("# count:"), "# seed: " + std::to_string(seed) + "\n");
    return c;
}

int RunSweep(const TOptions& o) {
    const TDesign d(o);
    if (d.Total > MaxRuns)
        return Fail(2, "the sweep has more than " + std::to_string(MaxRuns) + " runs");
    const std::string run = std::to_string(o.Count) + " bidules in " + Box(o);
    FieldDepth = o.Depth;
    try {
        CheckSeeding(o.Count, o.Width, o.Height);
    } catch (const std::invalid_argument& e) {
        return Fail(2, "cannot seed " + run + ": " + e.what());
    }
    if (o.Plot == "-")
        return Fail(2, "option --plot: a figure is not written to standard output");
    std::vector<int64_t> mine;
    for (int64_t k = 0; k < d.Total; ++k)
        if (d.Mine(k))
            mine.push_back(k);
    const int32_t jobs = int32_t(std::min<int64_t>(o.Jobs, std::max<int64_t>(1, mine.size())));
    // Each run at once holds its flock, its measures and, for a figure, its series.
    int64_t perRun = FlockBytes(o.Count, o.Width, o.Height, o.Depth) +
                     MeasureBytes(o.Count, o.Width, o.Height, o.Depth) + (int64_t(16) << 20);
    if (o.Check)
        perRun += FlockCheckBytes(o.Count, GridCells(o.Width, o.Height, o.Depth));
    const bool wantSeries = !o.Plot.empty();
    if (wantSeries)
        perRun += 3 * (o.Steps + 1) * int64_t(MeasureNames().size() * sizeof(double));
    const int64_t available = AvailableMemory();
    if (available >= 0 && perRun * jobs > available)
        return Fail(2, "cannot run " + std::to_string(jobs) + " runs of " + run +
                           " at once: they need " + Bytes(perRun * jobs) + " of memory and " +
                           Bytes(available) + " is available (try fewer --jobs)");

    std::string folder = o.Measures;
    TAtomicFile summary;
    std::string error;
    if (!o.Summary.empty() && !summary.Open(o.Summary, error))
        return Fail(1, error);
    if (!folder.empty()) {
        // The folder is made when missing, and must take files: tried before any run starts.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        TAtomicFile probe;
        if (!probe.Open(folder + ".probe", error))
            return Fail(1, "option --measures: " + error);
    }
    if (FILE* f = summary.Stream()) {
        std::string c = d.Comments();
        if (o.ShardCount > 1)
            c += "# shard: " + std::to_string(o.ShardIndex) + "/" + std::to_string(o.ShardCount) +
                 "\n";
        std::fprintf(f, "%s%s\n", c.c_str(), d.Header().c_str());
    }

    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);

    struct TChild {
        pid_t Pid;
        int Fd;
        int64_t Index;
        std::string Message;
    };
    std::vector<TChild> children;
    std::map<int64_t, TResult> waiting; // finished, not yet taken in order
    std::vector<int64_t> done, failed;
    TBand band;
    size_t next = 0, taken = 0; // into mine
    int status = 0;
    const bool progress = !o.Quiet && isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    bool shown = false;

    auto take = [&](TResult& r, int64_t index) {
        const TRun run = d.Run(index);
        if (r.Status != 0) {
            failed.push_back(index);
            status = std::max(status, 1);
            if (shown)
                std::fprintf(stderr, "\r%*s\r", 70, "");
            std::fprintf(stderr, "bidules-cli: %s failed: %s\n", d.Label(run).c_str(),
                         r.Error.c_str());
            return;
        }
        done.push_back(index);
        if (FILE* f = summary.Stream()) {
            std::string row = std::to_string(index + 1) + "," + std::to_string(run.Seed);
            for (const auto& v : run.Varying)
                row += "," + v.second;
            std::fprintf(f, "%s,%s\n", row.c_str(), r.Row.c_str());
        }
        if (wantSeries)
            band.Add(r.Series);
    };

    while (taken < mine.size()) {
        // Start runs while there is room, keeping at most 2 * jobs runs between
        // the first not yet taken and the last started, so memory stays flat.
        while (!Stop && children.size() < size_t(jobs) && next < mine.size() &&
               next - taken < size_t(2 * jobs)) {
            int fds[2];
            if (pipe(fds) != 0)
                return Fail(1, std::string("cannot start a run: ") + std::strerror(errno));
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid < 0)
                return Fail(1, std::string("cannot start a run: ") + std::strerror(errno));
            if (pid == 0) {
                close(fds[0]);
                for (const TChild& c : children)
                    close(c.Fd);
                const TResult r = Execute(d, d.Run(mine[next]), folder, wantSeries);
                Send(fds[1], r);
                close(fds[1]);
                _exit(0);
            }
            close(fds[1]);
            children.push_back({pid, fds[0], mine[next], {}});
            ++next;
        }
        if (children.empty())
            break; // stopped: nothing runs any more
        std::vector<pollfd> polls;
        for (const TChild& c : children)
            polls.push_back({c.Fd, POLLIN, 0});
        const int ready = poll(polls.data(), polls.size(), 200);
        if (Stop)
            for (const TChild& c : children)
                kill(c.Pid, SIGTERM);
        if (ready < 0 && errno != EINTR)
            return Fail(1, std::string("cannot wait for the runs: ") + std::strerror(errno));
        for (size_t k = 0; ready > 0 && k < polls.size(); ++k) {
            if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            TChild& c = children[k];
            char buffer[1 << 16];
            const ssize_t n = read(c.Fd, buffer, sizeof buffer);
            if (n > 0) {
                c.Message.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            close(c.Fd);
            int how = 0;
            waitpid(c.Pid, &how, 0);
            TResult r;
            if (!Receive(c.Message, r)) {
                r = TResult{};
                r.Status = 1;
                r.Error = WIFSIGNALED(how) ? "it ended on signal " + std::to_string(WTERMSIG(how))
                                           : "it ended without its result";
            }
            waiting[c.Index] = std::move(r);
            c.Fd = -1;
        }
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [](const TChild& c) { return c.Fd < 0; }),
                       children.end());
        // The runs taken in their order, so that every output is the same for any --jobs.
        while (taken < mine.size() && waiting.count(mine[taken])) {
            TResult& r = waiting[mine[taken]];
            if (r.Status == 130 && Stop)
                r.Status = -1; // interrupted: neither done nor failed
            if (r.Status != -1)
                take(r, mine[taken]);
            waiting.erase(mine[taken]);
            ++taken;
        }
        if (progress) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start >= std::chrono::seconds(1) &&
                now - last >= std::chrono::milliseconds(100)) {
                last = now;
                const double spent = std::chrono::duration<double>(now - start).count();
                const int filled = int(taken * 30 / mine.size());
                std::string left = taken > 0
                                       ? Clock(spent / double(taken) * double(mine.size() - taken))
                                       : "--:--:--";
                std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu runs, %s left ", filled,
                             "##############################", 30 - filled, "", taken, mine.size(),
                             left.c_str());
                shown = true;
            }
        }
    }
    if (shown)
        std::fprintf(stderr, "\r%*s\r", 70, "");
    if (Stop) {
        std::sort(done.begin(), done.end());
        return Fail(130, "interrupted; runs done: " + Ranges(done) +
                             (folder.empty() ? "" : " (their measures files are written)") +
                             "; no summary or figure was written");
    }
    if (wantSeries && band.Runs > 0) {
        TSeries mean = band.Sum;
        for (auto& row : mean)
            for (double& v : row)
                v /= double(band.Runs);
        std::string title = std::to_string(band.Runs) + " runs";
        for (const TSettingInfo& i : SettingInfos())
            if (!SameSetting(d.Fixed, DefaultSettings(), i.Name))
                title += std::string(", ") + i.Name + " " + SettingText(d.Fixed, i.Name);
        for (const auto& [name, values] : d.Varying)
            title += ", " + name + " from " + values.front() + " to " + values.back();
        error = WriteFigure(o.Plot, title, mean, &band.Low, &band.High);
        if (!error.empty())
            return Fail(1, error);
    }
    if (summary.IsOpen() && !summary.Commit(error))
        return Fail(1, error);
    if (!failed.empty())
        std::fprintf(stderr, "bidules-cli: %zu of %zu runs failed: %s\n", failed.size(),
                     mine.size(), Ranges(failed).c_str());
    return status;
}

int MergeSummaries(const TOptions& o) {
    struct TPart {
        std::string Name, Comments, Header, Shard;
        std::vector<std::pair<int64_t, std::string>> Rows;
        int64_t K = 0, N = 0;
    };
    std::vector<TPart> parts;
    for (const std::string& name : o.Parts) {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            return Fail(1, "cannot read " + name + ": " + std::strerror(errno));
        TPart p;
        p.Name = name;
        std::string line;
        bool header = false;
        while (std::getline(in, line)) {
            if (!header && line.rfind("# shard: ", 0) == 0) {
                p.Shard = line.substr(9);
                const size_t slash = p.Shard.find('/');
                p.K = std::atoll(p.Shard.substr(0, slash).c_str());
                p.N =
                    slash == std::string::npos ? 0 : std::atoll(p.Shard.substr(slash + 1).c_str());
            } else if (!header && line.rfind("#", 0) == 0) {
                p.Comments += line + "\n";
            } else if (!header) {
                p.Header = line;
                header = true;
            } else {
                const size_t comma = line.find(',');
                const int64_t run = std::atoll(line.substr(0, comma).c_str());
                p.Rows.push_back({run, line});
            }
        }
        if (!header || p.N < 1 || p.K < 1 || p.K > p.N)
            return Fail(2, name + " is not the summary of a shard of a sweep");
        parts.push_back(std::move(p));
    }
    const TPart& first = parts[0];
    std::vector<bool> seen(size_t(first.N) + 1, false);
    std::vector<std::pair<int64_t, std::string>> rows;
    for (const TPart& p : parts) {
        if (p.Comments != first.Comments || p.Header != first.Header || p.N != first.N)
            return Fail(2, p.Name + " is not a shard of the same sweep as " + first.Name);
        if (seen[size_t(p.K)])
            return Fail(2, p.Name + " is shard " + p.Shard + " again");
        seen[size_t(p.K)] = true;
        for (const auto& r : p.Rows) {
            if (r.first < 1 || (r.first - 1) % p.N != p.K - 1)
                return Fail(2, p.Name + " holds run " + std::to_string(r.first) +
                                   ", which is not of shard " + p.Shard);
            rows.push_back(r);
        }
    }
    for (int64_t k = 1; k <= first.N; ++k)
        if (!seen[size_t(k)])
            return Fail(2, "shard " + std::to_string(k) + "/" + std::to_string(first.N) +
                               " is missing");
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k].first == rows[k - 1].first)
            return Fail(2, "run " + std::to_string(rows[k].first) + " is in two parts");
    TAtomicFile out;
    std::string error;
    if (!out.Open(o.Summary, error))
        return Fail(1, error);
    std::fprintf(out.Stream(), "%s%s\n", first.Comments.c_str(), first.Header.c_str());
    for (const auto& r : rows)
        std::fprintf(out.Stream(), "%s\n", r.second.c_str());
    if (!out.Commit(error))
        return Fail(1, error);
    return 0;
}

std::string WriteFigure(const std::string& path, const std::string& title, const TSeries& mean,
                        const TSeries* low, const TSeries* high) {
#ifndef BIDULES_PLOT
    (void)title, (void)mean, (void)low, (void)high;
    return path + ": this build of bidules-cli draws no figures (built without Qt Charts)";
#else
    const std::vector<std::string>& names = MeasureNames();
    const auto column = [&](const TSeries& s, const std::string& name, bool fromFirstStep) {
        const size_t k = size_t(std::find(names.begin(), names.end(), name) - names.begin());
        std::vector<double> v;
        v.reserve(s.size());
        for (const std::vector<double>& row : s)
            v.push_back(row[k]);
        // The rules are counted in steps: the seeding took none, so it shows no value.
        if (fromFirstStep && !v.empty())
            v[0] = std::numeric_limits<double>::quiet_NaN();
        return v;
    };
    const auto curve = [&](const std::string& name, const std::string& label,
                           bool fromFirstStep = false) {
        TPlotCurve c{label, column(mean, name, fromFirstStep), {}, {}};
        if (low != nullptr && high != nullptr) {
            c.Low = column(*low, name, fromFirstStep);
            c.High = column(*high, name, fromFirstStep);
        }
        return c;
    };
    TPlotFigure f;
    f.Title = "bidules: " + title;
    f.Steps = column(mean, "step", false);
    TPlotPanel order{"Polarization and milling",
                     "order parameter (no unit)",
                     {curve("polarization", "polarization"), curve("milling", "milling")}};
    order.Min = 0;
    order.Max = 1;
    f.Panels = {
        order,
        {"Groups and the largest group",
         "bidules",
         {curve("groups", "groups"), curve("largest", "largest group")}},
        {"Nearest distance and gyration",
         "pixels",
         {curve("nearest", "nearest distance"), curve("gyration", "radius of gyration")}},
        {"Rules taken in the step",
         "bidules",
         {curve("close", "close", true), curve("align", "align", true),
          curve("centre", "centre", true)}},
    };
    return WritePlot(f, path);
#endif
}
