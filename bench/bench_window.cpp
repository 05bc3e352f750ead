// What "Mesures" costs a step of the window's run: the measures of the 400
// bidules after the step, added to the curves, and the window drawn again,
// offscreen, with the curves as long as after one run, five and ten. The
// window pauses 90 ms after each step: this must stay well under it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtCharts/QLineSeries>

#include "bidules/sim.h"
#include "measures_window.h"

namespace {

// The window's flock: 400 bidules of seed 7 on a surface of its own, counted.
struct TWindowFlock {
    TSurface Surface{750, 500};
    TSimulation Sim;
    TWindowFlock() {
        Sim.Surface = &Surface;
        Sim.Flock.CountingSteps = true;
        rtl::FixRandomSeed(Sim.Flock.Generator, 7);
        InitBidules(Sim, 400);
    }
};

void BM_MeasureAndDraw(benchmark::State& state) {
    TWindowFlock w;
    TMeasuresWindow window(nullptr, w.Sim.Flock);
    window.show();
    window.Record();
    // The curves as long as the runs before have made them.
    for (int64_t s = 1; s <= state.range(0); ++s) {
        SimulationStep(w.Sim);
        window.Record();
        if (s % 50 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        SimulationStep(w.Sim);
        state.ResumeTiming();
        window.Record();
        QApplication::processEvents(); // the charts take in their new points
        window.repaint();              // and the whole window is painted
    }
    state.counters["points"] = double(window.Curve("groups")->count());
}
BENCHMARK(BM_MeasureAndDraw)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The measures alone, for the share of the drawing in the above.
void BM_MeasureOnly(benchmark::State& state) {
    TWindowFlock w;
    for (int s = 0; s < 200; ++s)
        SimulationStep(w.Sim);
    TMeasurer measurer;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MeasureFlock(measurer, w.Sim.Flock, w.Sim.Flock.Steps, LastStepCounts(w.Sim.Flock)));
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
