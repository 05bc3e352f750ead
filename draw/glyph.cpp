#include <cmath>

#include "bidules/draw.h"
#include "bidules/ext.h"
#include "bidules/rtl.h"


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

// P - 2h + s to P + h + s, P - 7h to P + 3h, P - 2h - s to P + h - s, with
// s = (-hy, hx) pointing to the right of the heading on a y-down surface; each
// coordinate worked out in R, the product first, then the sums from left to
// right as bracketed, and rounded to a pixel.
template <typename R, int32_t (*round)(R)>
void StrokesAround(float x0, float y0, float hx, float hy, TStroke strokes[3]) {
    const R x = x0, y = y0;
    strokes[0] = {{round((x - 2 * R(hx)) - hy), round((y - 2 * R(hy)) + hx)},
                  {round((x + hx) - hy), round((y + hy) + hx)}};
    strokes[1] = {{round(x - 7 * R(hx)), round(y - 7 * R(hy))},
                  {round(x + 3 * R(hx)), round(y + 3 * R(hy))}};
    strokes[2] = {{round((x - 2 * R(hx)) + hy), round((y - 2 * R(hy)) - hx)},
                  {round((x + hx) + hy), round((y + hy) - hx)}};
}

} // namespace

void GlyphStrokes(float x0, float y0, float vx, float vy, float vz, TStroke strokes[3]) {
    const float speed = static_cast<float>(Sqrt(ext(vx) * vx + ext(vy) * vy + ext(vz) * vz));
    GlyphStrokesAtSpeed(x0, y0, vx, vy, speed, strokes);
}

void GlyphStrokesAtSpeed(float x0, float y0, float vx, float vy, float speed, TStroke strokes[3]) {
    float hx = 0, hy = 0;
    if (speed > 0) {
        hx = static_cast<float>(ext(vx) / speed);
        hy = static_cast<float>(ext(vy) / speed);
    }
    if (SumsAreExactInDouble(x0, y0, hx, hy))
        // Every sum is then exact in double, hence the same number as in
        // extended precision, and rounding it to the nearest (halves to even)
        // gives the same pixel.
        StrokesAround<double, NearestEven>(x0, y0, hx, hy, strokes);
    else
        StrokesAround<ext, rtl::Round>(x0, y0, hx, hy, strokes);
}

TColor BiduleGlyph(const TFlock& f, int32_t i, TStroke strokes[3]) {
    const TBidule& b = f.Bidules[size_t(i)];
    // The update noted the speed it left the bidule with: the same root.
    const float speed = NotedSpeed(f, i);
    if (speed >= 0)
        GlyphStrokesAtSpeed(b.X, b.Y, b.VX, b.VY, speed, strokes);
    else
        GlyphStrokes(b.X, b.Y, b.VX, b.VY, b.VZ, strokes);
    return DepthColour(b.Z);
}

void DrawBidule(const TFlock& f, TCanvas& canvas, int32_t i) {
    TStroke strokes[3];
    canvas.Pen.Color = BiduleGlyph(f, i, strokes);
    canvas.Lines(strokes, 3);
}
