#include "canvas.h"

#include <algorithm>
#include <cstdlib>

void TCanvas::SetSize(int32_t width, int32_t height) {
    W = std::max(width, 0);
    H = std::max(height, 0);
    Buffer.assign(static_cast<size_t>(W) * static_cast<size_t>(H), clUndrawn);
    ++Changes;
}

TColor TCanvas::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= W || y >= H)
        return clUndrawn;
    return Buffer[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
}

void TCanvas::LineTo(int32_t x, int32_t y) {
    // 64-bit error terms: the differences of two 32-bit coordinates do not fit 32 bits.
    int64_t x0 = PenPos.X, y0 = PenPos.Y;
    const int64_t x1 = x, y1 = y;
    const int64_t dx = std::llabs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int64_t dy = -std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        PutPixel(x0, y0, Pen.Color);
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    PenPos = {x, y};
    ++Changes;
}

void TCanvas::FillRect(const TRect& r) {
    const int32_t left = std::max(r.Left, 0), top = std::max(r.Top, 0);
    const int32_t right = std::min(r.Right, W), bottom = std::min(r.Bottom, H);
    if (right <= left)
        return;
    for (int32_t y = top; y < bottom; ++y)
        std::fill(Buffer.begin() + static_cast<std::ptrdiff_t>(y) * W + left,
                  Buffer.begin() + static_cast<std::ptrdiff_t>(y) * W + right, Brush.Color);
    ++Changes;
}
