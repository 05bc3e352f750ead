// What one step costs, per bidule updated: with and without the drawing, for the
// window's flock and for the largest one the table holds.
#include <benchmark/benchmark.h>

#include "sim.h"
#include "rtl.h"

namespace {

TSurface BenchSurface(750, 500);

void Seed(int count) {
    ResetFlock();
    Surface = &BenchSurface;
    rtl::FixRandomSeed(7);
    InitBidules(count);
    for (int s = 0; s < 20; ++s) // past the seeding's scattered start
        SimulationStep();
}

void Report(benchmark::State& state, int count) {
    state.counters["per_update"] =
        benchmark::Counter(double(state.iterations()) * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StepWithDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    Seed(count);
    for (auto _ : state)
        SimulationStep();
    Report(state, count);
}

void BM_StepWithoutDrawing(benchmark::State& state) {
    const int count = int(state.range(0));
    Seed(count);
    for (auto _ : state) {
        UpdateFlock();
        FormCentre();
    }
    Report(state, count);
}

BENCHMARK(BM_StepWithDrawing)->Arg(400)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithoutDrawing)->Arg(400)->Arg(8000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
