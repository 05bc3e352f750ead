#include "glyph.h"

#include <cmath>

#include "frame.h"
#include "rtl.h"
#include "state.h"

using ext = long double; // every formula is worked out in extended precision

TColor DepthColour(float z) { return static_cast<TColor>(rtl::Round(z) * 257 + 0xFF0000); }

namespace {

// Whether every sum of the glyph, a position plus or minus up to 7 times the
// heading's components, is exact in double. A float of magnitude 2^-5 or more
// is a multiple of 2^-28, and so are 2, 3 and 7 times it; the sums then are
// multiples of 2^-28 below 2^25 in magnitude, which a double's 53 bits hold.
// Positions and headings nearer to zero than that take the extended sums.
bool SumsAreExactInDouble(float x, float y, float hx, float hy) {
    constexpr float Least = 0x1p-5f, Most = 0x1p24f;
    auto fits = [](float v, float most) {
        const float a = std::fabs(v);
        return v == 0 || (a >= Least && a < most);
    };
    return fits(x, Most) && fits(y, Most) && fits(hx, 2) && fits(hy, 2);
}

// The nearest integer, halves to the even one, of a double below 2^31 in
// magnitude: the processor's conversion in the default rounding mode.
int32_t NearestEven(double v) { return static_cast<int32_t>(std::lrint(v)); }

} // namespace

void GlyphStrokes(float x0, float y0, float vx, float vy, float vz, TStroke strokes[3]) {
    const float speed = static_cast<float>(std::sqrt(ext(vx) * vx + ext(vy) * vy + ext(vz) * vz));
    GlyphStrokesAtSpeed(x0, y0, vx, vy, speed, strokes);
}

void GlyphStrokesAtSpeed(float x0, float y0, float vx, float vy, float speed, TStroke strokes[3]) {
    float hx = 0, hy = 0;
    if (speed > 0) {
        hx = static_cast<float>(ext(vx) / speed);
        hy = static_cast<float>(ext(vy) / speed);
    }
    if (SumsAreExactInDouble(x0, y0, hx, hy)) {
        // Every sum below is then exact in double, hence the same number as in
        // extended precision, and rounding it to the nearest (halves to even)
        // gives the same pixel.
        const double x = x0, y = y0, ax = hx, ay = hy;
        strokes[0] = {{NearestEven((x - 2 * ax) - ay), NearestEven((y - 2 * ay) + ax)},
                      {NearestEven((x + ax) - ay), NearestEven((y + ay) + ax)}};
        strokes[1] = {{NearestEven(x - 7 * ax), NearestEven(y - 7 * ay)},
                      {NearestEven(x + 3 * ax), NearestEven(y + 3 * ay)}};
        strokes[2] = {{NearestEven((x - 2 * ax) + ay), NearestEven((y - 2 * ay) - ax)},
                      {NearestEven((x + ax) + ay), NearestEven((y + ay) - ax)}};
        return;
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
