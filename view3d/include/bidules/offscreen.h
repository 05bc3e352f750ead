// The flock rendered in 3D with no window and no display: an EGL context on
// Mesa's surfaceless platform, a framebuffer of its own, and the pixels read
// back into memory. For the tool's frames and the tests; no Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bidules/view3d.h"
#include "bidules/canvas.h"

// A picture: Width x Height pixels, the top row first, each a TColor
// ($00BBGGRR, as the canvas's).
struct TPixels {
    int32_t Width = 0, Height = 0;
    std::vector<TColor> Pixels;
    TColor At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

// A renderer draws on one thread at a time, any thread: it leaves its
// context current nowhere after each picture. Renderers on separate threads
// draw side by side, each in its own context.
class TOffscreenRenderer {
  public:
    // A renderer with its own context; null, with the reason in `error`, where
    // no EGL display or no OpenGL 3.3 core context can be had.
    static std::unique_ptr<TOffscreenRenderer> Open(std::string& error);
    ~TOffscreenRenderer();
    TOffscreenRenderer(const TOffscreenRenderer&) = delete;
    TOffscreenRenderer& operator=(const TOffscreenRenderer&) = delete;

    // The flock as it stands, seen by `camera`, into width x height pixels.
    // Returns an empty string, or why no picture was made (a size out of
    // 1..MaxSize(), the context lost), `out` then empty.
    std::string Render(const TFlock& f, const TCamera& camera, int width, int height, TPixels& out);
    std::string Render(const std::vector<TInstance>& bodies, const TBox3& box,
                       const TCamera& camera, int width, int height, TPixels& out);
    // The largest width or height the context renders.
    int MaxSize() const { return Largest; }

  private:
    TOffscreenRenderer() = default;
    struct TEgl;
    std::unique_ptr<TEgl> Egl;
    std::vector<TInstance> Bodies;
    std::vector<uint8_t> Rows;
    int Largest = 0;
};
