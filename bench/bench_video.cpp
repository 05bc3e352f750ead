// What a video frame of the window's size (750x500) costs: its conversion to
// the encoder's pixels, which the tool makes on its workers, and the
// conversion and the encoding together, which the encoder's one thread bounds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bidules/sim.h"
#include "bidules/video.h"
#include "bidules/rtl.h"

namespace {

// The surfaces of 30 steps of the window's flock, past its start.
const std::vector<std::vector<TColor>>& Surfaces() {
    static const std::vector<std::vector<TColor>> all = [] {
        TSurface surface(750, 500);
        TSimulation sim;
        sim.Surface = &surface;
        rtl::FixRandomSeed(sim.Flock.Generator, 7);
        InitBidules(sim, 400);
        std::vector<std::vector<TColor>> s;
        for (int k = 0; k < 130; ++k) {
            SimulationStep(sim);
            if (k >= 100)
                s.push_back(surface.Canvas.Pixels());
        }
        return s;
    }();
    return all;
}

void Convert(benchmark::State& state, TVideoFormat format) {
    const auto& surfaces = Surfaces();
    TVideoFrame frame;
    size_t k = 0;
    for (auto _ : state) {
        ConvertVideoFrame(format, surfaces[k++ % surfaces.size()].data(), 750, 500, frame);
        benchmark::DoNotOptimize(frame.Planes.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Each iteration writes a whole video of the 30 surfaces, from its head to the
// frames the encoder held back for its lookahead: the cost a frame is a
// thirtieth of it.
void Encode(benchmark::State& state, TVideoFormat format, const char* ext) {
    const auto& surfaces = Surfaces();
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::string("bench_video") + ext)).string();
    std::string error;
    for (auto _ : state) {
        TVideoWriter writer;
        bool ok = writer.Open(path, format, 750, 500, TVideoRate{}, error);
        for (size_t k = 0; ok && k < surfaces.size(); ++k)
            ok = writer.Put(surfaces[k].data(), 750, 500, error);
        if (!ok || !writer.Finish(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(surfaces.size()));
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK_CAPTURE(Convert, yuv420, TVideoFormat::Mp4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, bgr0, TVideoFormat::Mkv)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, mp4_h264, TVideoFormat::Mp4, ".mp4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, webm_vp9, TVideoFormat::Webm, ".webm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, mkv_ffv1, TVideoFormat::Mkv, ".mkv")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
