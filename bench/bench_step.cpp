// What one step costs, per bidule updated: as the window runs it (updates,
// frame, centre) and without the frame, from the window's flock to a million
// bidules; the frame alone; and the straightforward engine of the tests run
// beside each, so that every figure comes with its ratio measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bidules/sim.h"
#include "reference.h"
#include "rtl.h"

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
    return {2160, 2160, 2160};
}
// Steps run before measuring, past the seeding's scattered start.
int WarmUp(int count) { return count <= 8000 ? 20 : 2; }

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
    TFlock& f = b.Sim.Flock;
    f.FieldDepth = box.Depth;
    rtl::FixRandomSeed(f.Generator, 7);
    if (drawing)
        InitBidules(b.Sim, count);
    else
        SeedFlock(f, count, box.Width, box.Height);
    for (int s = 0; s < WarmUp(count); ++s) {
        UpdateFlock(f);
        if (drawing)
            DrawFlock(f, b.Surface, b.Sim.Frame);
        FormCentre(f);
    }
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
    for (auto _ : state) {
        UpdateFlock(f);
        FormCentre(f);
    }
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

// The console's report, then each figure of the engine over the reference's.
class TRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")
                continue;
            const auto found = run.counters.find("per_update");
            if (found != run.counters.end())
                PerUpdate[run.run_name.str()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& [name, value] : PerUpdate) {
            const std::string prefix = "BM_Step";
            if (name.rfind(prefix, 0) != 0)
                continue;
            const auto ref = PerUpdate.find("BM_Reference" + name.substr(3));
            if (ref == PerUpdate.end() || ref->second <= 0)
                continue;
            if (!header)
                std::printf("\n%-32s %14s %14s %7s\n", "per bidule update", "engine (ns)",
                            "reference (ns)", "ratio");
            header = true;
            std::printf("%-32s %14.1f %14.1f %7.3f\n", name.c_str(), value * 1e9, ref->second * 1e9,
                        value / ref->second);
        }
    }

  private:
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
