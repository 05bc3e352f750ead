// The program's side of the page: what the window's creation handler and its
// steps do, on a surface and a picture that the page shows as RGBA pixels. The
// page keeps the window's own logic (its texts, the run of 200 steps, the
// pause); this layer only reaches the flock, the frame and the bitmap reader.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bidules/sim.h"
#include "bitmap.h"
#include "page_flock.h"

namespace {

// What the page keeps between its calls: its one flock, the surface it is
// drawn on, and the pixels the page takes from them.
struct TPageSimulation {
    TSurface Surface;
    TSimulation Sim; // drawn on Surface
    // The surface as the page's canvas takes it: R, G, B, A bytes, an undrawn
    // pixel transparent so that the window colour shows through, as in the window.
    std::vector<uint32_t> SurfaceRgba;
    // The changed parts of the surface since the page last took them: left,
    // top, right, bottom, four numbers a part.
    std::vector<int32_t> Changes;

    TBitmapImage Picture;
    std::vector<uint32_t> PictureRgba;
    std::string Message;
};
TPageSimulation Page;

// A TColor is $00BBGGRR: in memory R, G, B and a 0 that becomes an opaque alpha.
inline uint32_t RgbaOf(TColor c) { return c == clUndrawn ? 0 : (c | 0xFF000000u); }

void Convert(const TRect& r) {
    const TCanvas& c = Page.Surface.Canvas;
    const TColor* pixels = c.Pixels().data();
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        const size_t row = size_t(y) * size_t(c.Width());
        for (int32_t x = r.Left; x < r.Right; ++x)
            Page.SurfaceRgba[row + size_t(x)] = RgbaOf(pixels[row + size_t(x)]);
    }
}

} // namespace

const TFlock& PageFlock() { return Page.Sim.Flock; }

extern "C" {

// The window's creation handler on a surface of width x height: "exemple.bmp"
// read from the current folder (the page puts there what it fetched), then 400
// bidules seeded from `seed`, or from the clock when has_seed is 0. False when
// the picture could not be read: the flock then stays empty, and
// bidules_message says why, as the window's message box does.
EMSCRIPTEN_KEEPALIVE int bidules_form_create(int width, int height, int has_seed, uint32_t seed) {
    Page.Surface = TSurface(width, height);
    Page.SurfaceRgba.assign(size_t(width) * size_t(height), 0);
    Page.Sim = TSimulation();
    Page.Sim.Surface = &Page.Surface;
    if (has_seed)
        rtl::FixRandomSeed(Page.Sim.Flock.Generator, seed);
    Page.Message.clear();
    TBitmapImage bitmap;
    if (!ReadBitmapFile("exemple.bmp", bitmap, Page.Message))
        return 0;
    Page.Picture = std::move(bitmap);
    // 0xAARRGGBB to R, G, B, A bytes.
    const std::vector<uint32_t>& from = Page.Picture.Pixels;
    Page.PictureRgba.resize(from.size());
    for (size_t k = 0; k < from.size(); ++k) {
        const uint32_t p = from[k];
        Page.PictureRgba[k] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
    InitBidules(Page.Sim, 400);
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* bidules_message() { return Page.Message.c_str(); }

EMSCRIPTEN_KEEPALIVE int bidules_seeded() { return Page.Sim.Flock.BiduleCount > 0; }
EMSCRIPTEN_KEEPALIVE uint32_t bidules_seed() {
    return rtl::LastRandomSeed(Page.Sim.Flock.Generator);
}

EMSCRIPTEN_KEEPALIVE int bidules_picture_width() { return Page.Picture.Width; }
EMSCRIPTEN_KEEPALIVE int bidules_picture_height() { return Page.Picture.Height; }
EMSCRIPTEN_KEEPALIVE const uint32_t* bidules_picture() { return Page.PictureRgba.data(); }

EMSCRIPTEN_KEEPALIVE void bidules_step() { SimulationStep(Page.Sim); }

// Brings the RGBA copy of the surface up to date with what was drawn since the
// last call and gives the number of changed parts; bidules_changes lists them.
EMSCRIPTEN_KEEPALIVE int bidules_take_changes() {
    Page.Changes.clear();
    for (const TRect& r : Page.Surface.Canvas.TakeChanges()) {
        Convert(r);
        Page.Changes.insert(Page.Changes.end(), {r.Left, r.Top, r.Right, r.Bottom});
    }
    return int(Page.Changes.size() / 4);
}

EMSCRIPTEN_KEEPALIVE const int32_t* bidules_changes() { return Page.Changes.data(); }
EMSCRIPTEN_KEEPALIVE const uint32_t* bidules_surface() { return Page.SurfaceRgba.data(); }

} // extern "C"
