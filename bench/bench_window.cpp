// What "Mesures" costs a step of the window's run: the measures of the 400
// bidules after the step, added to the curves, and the window drawn again,
// offscreen, with the curves as long as after one run, five and ten. The
// window pauses 90 ms after each step: this must stay well under it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtCharts/QLineSeries>

#include "measures_window.h"
#include "rtl.h"
#include "sim.h"

namespace {

void BM_MeasureAndDraw(benchmark::State& state) {
    TSurface surface(750, 500);
    ResetFlock();
    Surface = &surface;
    CountingSteps = true;
    rtl::FixRandomSeed(7);
    InitBidules(400);
    TMeasuresWindow window(nullptr);
    window.show();
    window.Record(0);
    // The curves as long as the runs before have made them.
    for (int64_t s = 1; s <= state.range(0); ++s) {
        SimulationStep();
        window.Record(s);
        if (s % 50 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    int64_t step = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        SimulationStep();
        state.ResumeTiming();
        window.Record(++step);
        QApplication::processEvents(); // the charts take in their new points
        window.repaint();              // and the whole window is painted
    }
    state.counters["points"] = double(window.Curve("groups")->count());
    Surface = nullptr;
    ResetFlock();
}
BENCHMARK(BM_MeasureAndDraw)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The measures alone, for the share of the drawing in the above.
void BM_MeasureOnly(benchmark::State& state) {
    TSurface surface(750, 500);
    ResetFlock();
    Surface = &surface;
    CountingSteps = true;
    rtl::FixRandomSeed(7);
    InitBidules(400);
    for (int s = 0; s < 200; ++s)
        SimulationStep();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureFlock(200, StepCounts));
    Surface = nullptr;
    ResetFlock();
}
BENCHMARK(BM_MeasureOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
