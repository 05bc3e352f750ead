// What a step of the Couzin model costs: updates of an individual a second at 100 and
// 10,000 individuals, on one thread and on several, timed by the clock on the
// wall. Each group is warmed up first, past the seeded start's scattered
// headings, so that its neighbourhoods are a formed group's, and every timed
// step starts from that same state (put back with the clock stopped): the
// figures of every thread count measure the same work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "bidules/couzin.h"

namespace {

using namespace models;

// The start's ball holds the paper's 100 in a radius of 10: at the same
// density for every count.
TCouzinSettings SettingsFor(int32_t count, double orientationWidth) {
    TCouzinSettings s = DefaultCouzinSettings();
    s.Individuals = count;
    s.OrientationWidth = orientationWidth;
    s.StartRadius = 10 * std::cbrt(count / 100.0);
    return s;
}

int32_t WarmUp(int32_t count) { return count <= 1000 ? 1000 : 200; }

// The warmed-up model of each count and width, made once.
const TCouzin& Warmed(int32_t count, double orientationWidth) {
    static std::map<std::pair<int32_t, double>, std::unique_ptr<TCouzin>> made;
    auto& m = made[{count, orientationWidth}];
    if (!m) {
        m = std::make_unique<TCouzin>(SettingsFor(count, orientationWidth), 7);
        TWorkers workers(3);
        for (int32_t t = 0; t < WarmUp(count); ++t)
            m->Step(&workers);
    }
    return *m;
}

// Arguments: individuals, threads, Δr_o (2: the default, tori from most
// starts; 10: a parallel group).
void BM_CouzinStep(benchmark::State& state) {
    const int32_t count = int32_t(state.range(0));
    const int32_t threads = int32_t(state.range(1));
    const double width = double(state.range(2));
    const TCouzin& warmed = Warmed(count, width);
    TCouzin m = warmed;
    TWorkers workers(threads);
    for (auto _ : state) {
        state.PauseTiming();
        m = warmed;
        state.ResumeTiming();
        m.Step(&workers);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    const TCouzinMeasures me = MeasureCouzin(m.State());
    state.counters["polarization"] = me.Polarization;
    state.counters["gyration"] = me.Gyration;
}

BENCHMARK(BM_CouzinStep)
    ->ArgNames({"N", "threads", "width"})
    ->ArgsProduct({{100}, {1, 2, 4}, {2, 10}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CouzinStep)
    ->ArgNames({"N", "threads", "width"})
    ->ArgsProduct({{10000}, {1, 2, 4, 8}, {2, 10}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
