// The Vicsek step in the square at the density of the paper's ordered runs:
// rho = N / L^2 = 4, r = 1 (about 12.6 neighbours each), eta = 2, v0 = 0.03.
// Each benchmark is N particles on T threads (T = 1: the caller's thread
// alone), timed by the clock on the wall; items are particle updates.
// Counters: bytes_per_particle, the room the state holds over N.
//
// Arguments: N, T. The 10,000,000 runs are left out unless
// BIDULES_BENCH_LARGE is set in the environment.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bidules/vicsek.h"

using namespace models;

namespace {

void BM_Vicsek2D(benchmark::State& st) {
    const int32_t n = int32_t(st.range(0));
    const int32_t threads = int32_t(st.range(1));
    TVicsekDef def;
    def.Count = n;
    def.Side = std::sqrt(double(n) / 4);
    def.Dims = 2;
    def.Seed = 1;
    def.Settings.Radius = 1;
    def.Settings.Noise = 2;
    def.Settings.Speed = 0.03;
    TVicsekState state;
    SeedVicsek(state, def);
    std::unique_ptr<TWorkers> workers;
    if (threads > 1)
        workers = std::make_unique<TWorkers>(threads);
    const TVicsekStepDef step{workers.get()};
    for (int32_t warm = 0; warm < 3; ++warm)
        StepVicsek(state, step);
    for (auto _ : st)
        StepVicsek(state, step);
    st.SetItemsProcessed(int64_t(st.iterations()) * n);
    st.counters["bytes_per_particle"] = double(VicsekHeldBytes(state)) / n;
    st.counters["threads"] = threads;
}

void Arguments(benchmark::internal::Benchmark* b) {
    const int32_t cores = int32_t(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int64_t> counts = {10000, 1000000};
    if (std::getenv("BIDULES_BENCH_LARGE") != nullptr)
        counts.push_back(10000000);
    for (int64_t n : counts)
        for (int64_t t : {1, 2, 4, 8})
            if (t <= cores)
                b->Args({n, t});
}

BENCHMARK(BM_Vicsek2D)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
