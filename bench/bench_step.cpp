// What one step costs, per bidule updated: as the window runs it (updates,
// frame, centre) and without the frame, from the window's flock to a million
// bidules; the frame alone; and the straightforward engine of the tests run
// beside each, so that every figure comes with its ratio measured in the same
// run. Beside them, the chain of one update's extended-precision formulas,
// the yardstick of the engine's time per update on the machine that runs it,
// and the update on several threads against the same on one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "bidules/flock_internal.h"
#include "bidules/parallel.h"
#include "bidules/sim.h"
#include "reference.h"
#include "bidules/rtl.h"

namespace {

// The box of each count: the window's, or a cube with about one cell in ten taken.
struct TBox {
    int32_t Width, Height, Depth;
};
TBox BoxFor(int count) {
    if (count <= 8000)
        return {750, 500, 250};
    if (count <= 100000)
        return {1000, 1000, 1000};
    if (count <= 1000000)
        return {2160, 2160, 2160};
    return {4640, 4640, 4640};
}
// Steps run before measuring, past the seeding's scattered start.
int WarmUp(int count) { return count <= 8000 ? 20 : 2; }

TFlockDef DefOf(int count) {
    const TBox box = BoxFor(count);
    TFlockDef def;
    def.Count = count;
    def.Width = box.Width;
    def.Height = box.Height;
    def.Depth = box.Depth;
    def.Seed = 7;
    return def;
}

// The benchmarks' simulation and its surface, made anew for each.
struct TBench {
    TSurface Surface;
    TSimulation Sim;
};

void Seed(TBench& b, int count, bool drawing) {
    const TBox box = BoxFor(count);
    if (drawing) {
        b.Surface = TSurface(box.Width, box.Height);
        b.Sim.Surface = &b.Surface;
    }
    InitBidules(b.Sim, DefOf(count));
    for (int s = 0; s < WarmUp(count); ++s)
        SimulationStep(b.Sim);
}

void Report(benchmark::State& state, int count) {
    state.counters["per_update"] =
        benchmark::Counter(double(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StepWithDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    auto b = std::make_unique<TBench>();
    Seed(*b, count, true);
    for (auto _ : state)
        SimulationStep(b->Sim);
    Report(state, count);
}

void BM_StepWithoutDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    auto b = std::make_unique<TBench>();
    Seed(*b, count, false);
    TFlock& f = b->Sim.Flock;
    for (auto _ : state)
        StepFlock(f, {});
    Report(state, count);
}

// The frame alone, redrawn over the last one, per bidule drawn.
void BM_Frame(benchmark::State& state) {
    const int count = int(state.range(0));
    auto b = std::make_unique<TBench>();
    Seed(*b, count, true);
    for (auto _ : state)
        DrawFlock(b->Sim.Flock, b->Surface, b->Sim.Frame);
    Report(state, count);
}

reference::Flock Reference;

void SeedReference(int count) {
    const TBox box = BoxFor(count);
    reference::Seed(Reference, 7, count, box.Width, box.Height, box.Depth);
    for (int s = 0; s < WarmUp(count); ++s)
        reference::StepWithoutDrawing(Reference);
}

void BM_ReferenceStepWithDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    SeedReference(count);
    for (auto _ : state)
        reference::Step(Reference);
    Report(state, count);
}

void BM_ReferenceStepWithoutDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    SeedReference(count);
    for (auto _ : state)
        reference::StepWithoutDrawing(Reference);
    Report(state, count);
}

// Each figure beside the reference's, run next to it, so that the ratio holds
// whatever else the machine is doing at the time.
BENCHMARK(BM_StepWithDrawing)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithDrawing)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithDrawing)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithDrawing)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithoutDrawing)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithoutDrawing)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithoutDrawing)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithoutDrawing)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithoutDrawing)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithoutDrawing)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithoutDrawing)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceStepWithoutDrawing)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Arg(400)->Arg(8000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The chain: the extended-precision operations of one update on the alignment
// rule (the rule most updates take), each needing the one before as the
// update does, with nothing read from memory: the nearest neighbour's root
// (which picks the rule, here the pull), the three averages' divisions, the
// speed's root, the push's quotient, the root of its length and its three
// divisions, each rounded to float where the engine rounds it. The limit's
// root is taken too, off the chain as in the update, whose move does not wait
// for it unless the limit is reached. Lanes of independent chains run
// interleaved, as an out-of-order core may overlap updates.

template <typename T> float F(T v) { return static_cast<float>(v); }

struct TLane {
    float VX, VY, VZ;
};

inline __attribute__((always_inline)) void Chain(TLane& v, float dx, float dy, float dz, float tx,
                                                 float ty, float tz, ext close, float& limitSpeed) {
    const ext half = ext(0.5f);
    const ext s = (ext(dx) * dx + ext(dy) * dy) + ext(dz) * dz;
    const float nearest = F(Sqrt(s));
    const ext pull = nearest < close ? ext(0.125f) : ext(0.25f);
    float vx = F((ext(tx) / 3 + v.VX) * half);
    float vy = F((ext(ty) / 3 + v.VY) * half);
    float vz = F((ext(tz) / 3 + v.VZ) * half);
    const ext vv = (ext(vx) * vx + ext(vy) * vy) + ext(vz) * vz;
    const float speed = F(Sqrt(vv));
    const float k = F(((ext(dx) * vx + ext(dy) * vy) + ext(dz) * vz) / vv);
    const float px = F(dx - ext(k) * vx);
    const float py = F(dy - ext(k) * vy);
    const float pz = F(dz - ext(k) * vz);
    const float l = F(Sqrt((ext(px) * px + ext(py) * py) + ext(pz) * pz));
    v.VX = F(((ext(px) / l) * speed) * pull + vx);
    v.VY = F(((ext(py) / l) * speed) * pull + vy);
    v.VZ = F(((ext(pz) / l) * speed) * pull + vz);
    limitSpeed = F(Sqrt((ext(v.VX) * v.VX + ext(v.VY) * v.VY) + ext(v.VZ) * v.VZ));
}

template <int Lanes> void BM_Chain(benchmark::State& state) {
    // From memory the compiler cannot see through, so that nothing folds.
    volatile float in[7] = {3.5f, -2.25f, 1.75f, 6.5f, -4.0f, 2.5f, 20.0f};
    const float dx = in[0], dy = in[1], dz = in[2], tx = in[3], ty = in[4], tz = in[5];
    const ext close = in[6];
    TLane lanes[Lanes];
    for (int k = 0; k < Lanes; ++k)
        lanes[k] = {in[3] + k, in[4], in[5] - k};
    float limit[Lanes];
    for (auto _ : state) {
        for (int k = 0; k < Lanes; ++k)
            Chain(lanes[k], dx, dy, dz, tx, ty, tz, close, limit[k]);
        benchmark::DoNotOptimize(limit);
    }
    benchmark::DoNotOptimize(lanes);
    state.counters["per_update"] =
        benchmark::Counter(double(state.iterations()) * Lanes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(BM_Chain, 1);
BENCHMARK_TEMPLATE(BM_Chain, 4);

// ---------------------------------------------------------------------------
// The update on threads: the same flock, from the same warmed-up state, one
// step after another, on one thread (the update in order) and on two. The
// flocks are seeded once for all the thread counts. The parallel update is
// called itself, below the count from which StepFlock takes the threads too:
// this is what sets that count.

const TFlock& WarmFlock(int count) {
    static std::map<int, std::unique_ptr<TFlock>> flocks;
    auto& f = flocks[count];
    if (!f) {
        f = std::make_unique<TFlock>();
        SeedFlock(*f, DefOf(count));
        for (int s = 0; s < WarmUp(count); ++s)
            StepFlock(*f, {});
    }
    return *f;
}

void BM_StepOnThreads(benchmark::State& state) {
    const int count = int(state.range(0));
    const int threads = int(state.range(1));
    auto f = std::make_unique<TFlock>(WarmFlock(count));
    TFlockWorkers workers(threads);
    // The time that passes, not the caller's thread's own: the other threads work too.
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (threads == 1)
            UpdateFlock(*f);
        else
            UpdateFlock(*f, workers);
        FormCentre(*f);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["per_update"] = seconds / (double(state.iterations()) * count);
    state.counters["run_again"] =
        double(workers.Knobs().RunAgain) / (double(state.iterations()) * count);
    // Runs the caller ran itself after another thread had taken them (a
    // thread the machine did not run), per step.
    state.counters["stolen"] = double(workers.Knobs().Stolen) / double(state.iterations());
}
// The parallel update's own work with no other thread to share it: every run
// speculated and committed on the caller's thread, against the update in order.
void BM_SpeculatedOnOneThread(benchmark::State& state) {
    const int count = int(state.range(0));
    auto f = std::make_unique<TFlock>(WarmFlock(count));
    TFlockWorkers workers(1);
    for (auto _ : state) {
        UpdateFlock(*f, workers);
        FormCentre(*f);
    }
    Report(state, count);
}
BENCHMARK(BM_SpeculatedOnOneThread)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_StepOnThreads)
    ->ArgNames({"", "threads"})
    ->Args({400, 1})
    ->Args({400, 2})
    ->Args({8000, 1})
    ->Args({8000, 2})
    ->Args({20000, 1})
    ->Args({20000, 2})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Args({100000, 4})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Args({1000000, 8})
    ->Args({10000000, 1})
    ->Args({10000000, 2})
    ->Args({10000000, 4})
    ->Args({10000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// The report the flags ask for (--benchmark_format, and --benchmark_out for a
// file, which the library writes itself), then the ratios: each figure of the
// engine over the reference's and over the chain, and each figure on threads
// over the same on one. The ratios go to the standard output after a console
// report, to the error output after any other, which a reader parses.
class TRatioReporter : public benchmark::BenchmarkReporter {
  public:
    TRatioReporter() : Shown(benchmark::CreateDefaultDisplayReporter()) {}
    bool ReportContext(const Context& context) override { return Shown->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")
                continue;
            const auto found = run.counters.find("per_update");
            if (found != run.counters.end())
                PerUpdate[run.run_name.str()] = found->second.value;
        }
        Shown->ReportRuns(runs);
    }
    void Finalize() override {
        Shown->Finalize();
        FILE* out =
            dynamic_cast<benchmark::ConsoleReporter*>(Shown.get()) != nullptr ? stdout : stderr;
        std::fflush(stdout);
        std::cout.flush();
        const auto chain = PerUpdate.find("BM_Chain<1>");
        const double yard = chain == PerUpdate.end() ? 0 : chain->second;
        bool header = false;
        for (const auto& [name, value] : PerUpdate) {
            const std::string prefix = "BM_Step";
            if (name.rfind(prefix, 0) != 0 || name.rfind("BM_StepOnThreads", 0) == 0)
                continue;
            const auto ref = PerUpdate.find("BM_Reference" + name.substr(3));
            if (ref == PerUpdate.end() || ref->second <= 0)
                continue;
            if (!header)
                std::fprintf(out, "\n%-32s %12s %14s %7s %9s\n", "per bidule update", "engine (ns)",
                             "reference (ns)", "ratio", "x chain");
            header = true;
            std::fprintf(out, "%-32s %12.1f %14.1f %7.3f %9.2f\n", name.c_str(), value * 1e9,
                         ref->second * 1e9, value / ref->second, yard > 0 ? value / yard : 0.0);
        }
        if (yard > 0) {
            std::fprintf(out, "\n%-32s %12.1f\n", "the chain, one lane (ns)", yard * 1e9);
            const auto four = PerUpdate.find("BM_Chain<4>");
            if (four != PerUpdate.end())
                std::fprintf(out, "%-32s %12.1f\n", "the chain, four lanes (ns)",
                             four->second * 1e9);
        }
        header = false;
        for (const auto& [name, value] : PerUpdate) {
            const std::string prefix = "BM_StepOnThreads/";
            const size_t cut = name.find("/threads:");
            if (name.rfind(prefix, 0) != 0 || cut == std::string::npos)
                continue;
            const std::string count = name.substr(prefix.size(), cut - prefix.size());
            const std::string threads = name.substr(cut + 9, name.find('/', cut + 9) - cut - 9);
            const size_t tail = name.find('/', cut + 9);
            const std::string rest = tail == std::string::npos ? "" : name.substr(tail);
            const auto one = PerUpdate.find(prefix + count + "/threads:1" + rest);
            if (one == PerUpdate.end() || one->second <= 0)
                continue;
            if (!header)
                std::fprintf(out, "\n%-12s %8s %16s %12s %9s\n", "bidules", "threads",
                             "per update (ns)", "x 1 thread", "x chain");
            header = true;
            std::fprintf(out, "%-12s %8s %16.1f %12.3f %9.2f\n", count.c_str(), threads.c_str(),
                         value * 1e9, value / one->second, yard > 0 ? value / yard : 0.0);
        }
        std::fflush(out);
    }

  private:
    std::unique_ptr<benchmark::BenchmarkReporter> Shown;
    std::map<std::string, double> PerUpdate;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
