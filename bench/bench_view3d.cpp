// A frame of the 3D view rendered offscreen, as the tool's video takes them:
// the bodies filled from the flock, drawn by Mesa (its software renderer where
// there is no GPU), the pixels read back, with the camera a little further
// round the box at every frame. At the window's 400 and 8,000 bidules in its
// box, and at 100,000 in a box four times as large, seen whole.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bidules/offscreen.h"
#include "bidules/rtl.h"

namespace {

constexpr int Width = 750, Height = 500;
constexpr int FramesPerTurn = 300; // the camera's whole turn

void Frames(benchmark::State& state) {
    std::string error;
    const auto renderer = TOffscreenRenderer::Open(error);
    if (!renderer) {
        state.SkipWithError(("no offscreen OpenGL here: " + error).c_str());
        return;
    }
    const int count = int(state.range(0));
    auto f = std::make_unique<TFlock>();
    // The window's box holds 93,750 cells of one bidule each: the largest
    // flock gets twice its width and height.
    const int grow = count > 8000 ? 2 : 1;
    TFlockDef def;
    def.Count = count;
    def.Width = 750 * grow;
    def.Height = 500 * grow;
    def.Seed = 7;
    SeedFlock(*f, def);
    TPixels pixels;
    int frame = 0;
    for (auto _ : state) {
        const TCamera camera =
            OrbitCamera(float(frame % FramesPerTurn) / FramesPerTurn, FlockBox(*f), Width, Height);
        error = renderer->Render(*f, camera, Width, Height, pixels);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(pixels.Pixels.data());
        ++frame;
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
}
BENCHMARK(Frames)->Arg(400)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
