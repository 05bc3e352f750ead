// What measuring costs: a step with and without the rules counted, and the
// measures of the state after it, at the window's flock and beyond, with the
// ratios of the measures and of the counting over the step, from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bidules/measures.h"
#include "bidules/rtl.h"

namespace {

// The window's box, or a cube with about one cell in ten taken; past the
// seeding's scattered start.
void Seed(TFlock& f, int count) {
    const int32_t side = count <= 8000 ? 0 : 1000;
    TFlockDef def;
    def.Count = count;
    def.Width = side ? side : 750;
    def.Height = side ? side : 500;
    def.Depth = side ? side : 250;
    def.Seed = 7;
    SeedFlock(f, def);
    for (int s = 0; s < 20; ++s)
        StepFlock(f, {});
}

// Each iteration runs the same steps from the same seeding, so that the three
// benchmarks time the same states.
constexpr int Steps = 20;

// The steps from a fresh seeding, the rules counted or not, measured or not.
void TimeSteps(benchmark::State& state, bool counting, bool measuring) {
    TMeasurer measurer;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<TFlock>();
        Seed(*f, int(state.range(0)));
        TStepDef step;
        step.Counting = counting;
        state.ResumeTiming();
        for (int s = 0; s < Steps; ++s) {
            StepFlock(*f, step);
            if (measuring)
                benchmark::DoNotOptimize(MeasureFlock(measurer, *f, s + 1, f->StepCounts));
        }
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
}

void BM_Step(benchmark::State& state) { TimeSteps(state, false, false); }
void BM_StepCounted(benchmark::State& state) { TimeSteps(state, true, false); }
void BM_StepAndMeasures(benchmark::State& state) { TimeSteps(state, true, true); }

BENCHMARK(BM_Step)->Arg(400)->Arg(8000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepCounted)->Arg(400)->Arg(8000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepAndMeasures)->Arg(400)->Arg(8000)->Arg(100000)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                Time[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %12s %18s %20s\n", "bidules", "step (us)", "counted / step",
                    "measures / step");
        for (const char* n : {"400", "8000", "100000"}) {
            const double step = Time["BM_Step/" + std::string(n)];
            const double counted = Time["BM_StepCounted/" + std::string(n)];
            const double both = Time["BM_StepAndMeasures/" + std::string(n)];
            if (step > 0)
                std::printf("%-10s %12.1f %18.3f %20.3f\n", n, step / Steps, counted / step,
                            (both - counted) / step);
        }
    }

  private:
    std::map<std::string, double> Time;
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
