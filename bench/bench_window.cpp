// What a step of the window's run costs the program: the flock moved and
// drawn on the main window, measured, and whatever "Mesures" does with the
// measures, with the window's events handled (its painting included). Under
// X11 when a display is given (the figures that count), else offscreen on a
// screen of 1920 x 1080. The window pauses 90 ms after each step: this must
// stay well under it. The process's processor time is what is reported.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QtCharts/QLineSeries>
#include <filesystem>

#include "bidules/sim.h"
#include "form1.h"
#include "measures_window.h"

namespace {

// The main window on seed 7 with its 400 bidules, as the program opens it,
// shown; "Mesures" attached when asked, opened after `before` steps when
// `open`.
struct TWindow {
    TMeasuresWindow* Measures = nullptr;
    TWindow(bool attach, bool open, int64_t before) {
        Application->CreateForm(Form1, 7u);
        if (attach)
            Measures = AttachMeasures(Form1);
        Form1->Window()->show();
        (void)QTest::qWaitForWindowExposed(Form1->Window());
        if (open) {
            Measures->Open(Form1->Window());
            (void)QTest::qWaitForWindowExposed(Measures);
        }
        for (int64_t s = 1; s <= before; ++s) {
            Form1->Step();
            if (s % 50 == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
    }
    ~TWindow() {
        Application->Release(Form1);
        Form1 = nullptr;
    }
    void Step() {
        Form1->Step();
        QApplication::processEvents(); // the drawing reaches the screen
    }
};

void Run(benchmark::State& state, bool attach, bool open) {
    TWindow w(attach, open, state.range(0));
    for (auto _ : state)
        w.Step();
    if (w.Measures)
        state.counters["points"] = double(w.Measures->Curve("close")->count());
}

// The main window alone, as before "Mesures" was.
void BM_StepWithoutMeasures(benchmark::State& state) { Run(state, false, false); }
BENCHMARK(BM_StepWithoutMeasures)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// "Mesures" never opened: the measures are taken and kept, nothing drawn.
void BM_StepMeasuresClosed(benchmark::State& state) { Run(state, true, false); }
BENCHMARK(BM_StepMeasuresClosed)
    ->Arg(0)
    ->Arg(5000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// "Mesures" open beside it, its curves as long as the steps before made them.
void BM_StepMeasuresOpen(benchmark::State& state) { Run(state, true, true); }
BENCHMARK(BM_StepMeasuresOpen)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(5000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The measures alone, for their share of the above.
void BM_MeasureOnly(benchmark::State& state) {
    TSurface surface{750, 500};
    TSimulation sim;
    sim.Surface = &surface;
    sim.Step.Counting = true;
    rtl::FixRandomSeed(sim.Flock.Generator, 7);
    InitBidules(sim, 400);
    for (int s = 0; s < 200; ++s)
        SimulationStep(sim);
    TMeasurer measurer;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            MeasureFlock(measurer, sim.Flock, sim.Flock.Steps, LastStepCounts(sim.Flock)));
}
BENCHMARK(BM_MeasureOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" BIDULES_SOURCE_DIR "/tests/offscreen-screen.json");
    // The sample picture the window opens over its surface.
    std::filesystem::current_path(BIDULES_SOURCE_DIR);
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
