#include "glyph.h"

#include <cmath>

#include "frame.h"
#include "rtl.h"
#include "state.h"

using ext = long double; // every formula is worked out in extended precision

TColor DepthColour(float z) { return static_cast<TColor>(rtl::Round(z) * 257 + 0xFF0000); }

void GlyphStrokes(float x0, float y0, float vx, float vy, float vz, TStroke strokes[3]) {
    const float speed = static_cast<float>(std::sqrt(ext(vx) * vx + ext(vy) * vy + ext(vz) * vz));
    float hx = 0, hy = 0;
    if (speed > 0) {
        hx = static_cast<float>(ext(vx) / speed);
        hy = static_cast<float>(ext(vy) / speed);
    }
    const ext x = x0, y = y0;
    using rtl::Round;
    // P - 2h + s to P + h + s, P - 7h to P + 3h, P - 2h - s to P + h - s, with
    // s = (-hy, hx) pointing to the right of the heading on a y-down surface.
    strokes[0] = {{Round((x - 2 * ext(hx)) - hy), Round((y - 2 * ext(hy)) + hx)},
                  {Round((x + hx) - hy), Round((y + hy) + hx)}};
    strokes[1] = {{Round(x - 7 * ext(hx)), Round(y - 7 * ext(hy))},
                  {Round(x + 3 * ext(hx)), Round(y + 3 * ext(hy))}};
    strokes[2] = {{Round((x - 2 * ext(hx)) + hy), Round((y - 2 * ext(hy)) - hx)},
                  {Round((x + hx) + hy), Round((y + hy) - hx)}};
}

void DrawBidule(int32_t i, TStroke drawn[3]) {
    const TBidule& b = Bidules[i];
    TCanvas& canvas = Surface->Canvas;
    canvas.Pen.Color = DepthColour(b.Z);
    GlyphStrokes(b.X, b.Y, b.VX, b.VY, b.VZ, drawn);
    canvas.Lines(drawn, 3);
}

void DrawBidule(int32_t i) {
    TStroke strokes[3];
    DrawBidule(i, strokes);
}
