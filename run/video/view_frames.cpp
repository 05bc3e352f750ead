#include "bidules/run_video.h"

#ifdef BIDULES_VIEW3D

#include "bidules/offscreen.h"

namespace {

class TOrbitFrames final : public TViewFrames {
  public:
    explicit TOrbitFrames(std::unique_ptr<TOffscreenRenderer> r) : Renderer(std::move(r)) {}
    std::string Render(const TFlock& f, double fraction, int32_t width, int32_t height,
                       std::vector<TColor>& pixels) override {
        const std::string why = Renderer->Render(
            f, OrbitCamera(float(fraction), FlockBox(f), width, height), width, height, Picture);
        if (why.empty())
            pixels.swap(Picture.Pixels);
        return why;
    }

    std::unique_ptr<TOffscreenRenderer> Renderer;
    TPixels Picture;
};

std::unique_ptr<TViewFrames> OpenViewFrames(std::string& error) {
    auto renderer = TOffscreenRenderer::Open(error);
    if (!renderer)
        return nullptr;
    return std::make_unique<TOrbitFrames>(std::move(renderer));
}

} // namespace

void AddViewMaker(TRunMakers& makers) { makers.OpenView = OpenViewFrames; }

#else

// Built without libepoxy and EGL: the runs' own refusal says so.
void AddViewMaker(TRunMakers&) {}

#endif
