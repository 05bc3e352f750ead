#include "bidules/canvas.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {
// The last number given to a canvas, for the whole program.
std::atomic<uint64_t> LastStamp{0};
} // namespace

TRect Intersection(const TRect& a, const TRect& b) {
    return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
}

void TCanvas::SetSize(int32_t width, int32_t height) {
    W = std::max(width, 0);
    H = std::max(height, 0);
    Clip = Rect(0, 0, W, H);
    Buffer.assign(static_cast<size_t>(W) * static_cast<size_t>(H), clUndrawn);
    TilesX = static_cast<int32_t>((int64_t(W) + TileSide - 1) / TileSide);
    TilesY = static_cast<int32_t>((int64_t(H) + TileSide - 1) / TileSide);
    WordsPerRow = (static_cast<size_t>(TilesX) + 63) / 64;
    ChangedTiles.assign(WordsPerRow * static_cast<size_t>(TilesY), 0);
    for (int32_t ty = 0; ty < TilesY && TilesX > 0; ++ty)
        MarkTiles(uint32_t(ty), 0, uint32_t(TilesX - 1));
    Unstamped = true;
}

void TCanvas::SetClipRect(const TRect& r) { Clip = Intersection(r, Rect(0, 0, W, H)); }

uint64_t TCanvas::Version() const {
    if (Unstamped) {
        Stamp = LastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
        Unstamped = false;
    }
    return Stamp;
}

TColor TCanvas::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= W || y >= H)
        return clUndrawn;
    return Buffer[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)];
}

inline void TCanvas::MarkTiles(uint32_t ty, uint32_t tx0, uint32_t tx1) {
    uint64_t* row = ChangedTiles.data() + size_t(ty) * WordsPerRow;
    // Whole words at a time: a stroke's tiles nearly always share one.
    for (uint32_t word = tx0 / 64; word <= tx1 / 64; ++word) {
        const uint32_t from = word == tx0 / 64 ? tx0 % 64 : 0;
        const uint32_t to = word == tx1 / 64 ? tx1 % 64 : 63;
        row[word] |= (~uint64_t(0) >> (63 - to)) & (~uint64_t(0) << from);
    }
}

inline bool TCanvas::Claim(int64_t left, int64_t top, int64_t right, int64_t bottom, TRect& r) {
    left = std::max<int64_t>(left, Clip.Left);
    top = std::max<int64_t>(top, Clip.Top);
    right = std::min<int64_t>(right, Clip.Right);
    bottom = std::min<int64_t>(bottom, Clip.Bottom);
    if (right <= left || bottom <= top)
        return false;
    r = Rect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    // Inside the image, so no coordinate is negative.
    const uint32_t tx0 = uint32_t(r.Left) / TileSide, tx1 = uint32_t(r.Right - 1) / TileSide;
    const uint32_t ty1 = uint32_t(r.Bottom - 1) / TileSide;
    for (uint32_t ty = uint32_t(r.Top) / TileSide; ty <= ty1; ++ty)
        MarkTiles(ty, tx0, tx1);
    Unstamped = true;
    return true;
}

namespace {
// A Bresenham walk that paints the start pixel and not the end pixel, each
// pixel through the writer's clip test unless the whole line is known to lie
// inside the clip.
template <bool Clipped, typename TWriter>
void Walk(const TWriter& out, const TLine& line, TColor colour) {
    // 64-bit error terms: the differences of two 32-bit coordinates do not fit 32 bits.
    int64_t x0 = line.From.X, y0 = line.From.Y;
    const int64_t x1 = line.To.X, y1 = line.To.Y;
    const int64_t dx = std::llabs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int64_t dy = -std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        if constexpr (Clipped)
            out.Put(x0, y0, colour);
        else
            out.Pixels[y0 * out.Stride + x0] = colour;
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
}
} // namespace

void TCanvas::LineTo(int32_t x, int32_t y) {
    const TLine line = {PenPos, {x, y}};
    Lines(&line, 1);
}

void TCanvas::Lines(const TLine* lines, int32_t n) {
    if (n <= 0)
        return;
    PenPos = lines[n - 1].To;
    // The lines stay within the box of their ends: lines that miss the clip
    // write nothing, and are not walked; lines of no length paint nothing.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (int32_t k = 0; k < n; ++k) {
        const TLine& l = lines[k];
        if (l.From.X == l.To.X && l.From.Y == l.To.Y)
            continue;
        left = std::min<int64_t>(left, std::min(l.From.X, l.To.X));
        top = std::min<int64_t>(top, std::min(l.From.Y, l.To.Y));
        right = std::max<int64_t>(right, int64_t(std::max(l.From.X, l.To.X)) + 1);
        bottom = std::max<int64_t>(bottom, int64_t(std::max(l.From.Y, l.To.Y)) + 1);
    }
    TRect box;
    if (left > right || !Claim(left, top, right, bottom, box))
        return;
    // Nearly every glyph lies wholly inside the clip: then the writer's test
    // holds for every pixel, and the walk goes without it.
    const bool inside =
        box.Left == left && box.Top == top && box.Right == right && box.Bottom == bottom;
    const TWriter out = Writer();
    const TColor colour = Pen.Color;
    for (int32_t k = 0; k < n; ++k)
        if (inside)
            Walk<false>(out, lines[k], colour);
        else
            Walk<true>(out, lines[k], colour);
}

void TCanvas::FillRect(const TRect& r) {
    TRect box;
    if (!Claim(r.Left, r.Top, r.Right, r.Bottom, box))
        return;
    // The claimed box is already cut to the clip: every pixel of it is written.
    const TWriter out = Writer();
    const TColor colour = Brush.Color;
    for (int64_t y = box.Top; y < box.Bottom; ++y)
        std::fill(out.Pixels + y * out.Stride + box.Left, out.Pixels + y * out.Stride + box.Right,
                  colour);
}

std::vector<TRect> TCanvas::TakeChanges() {
    std::vector<TRect> changes;
    for (int32_t ty = 0; ty < TilesY; ++ty) {
        uint64_t* row = ChangedTiles.data() + static_cast<size_t>(ty) * WordsPerRow;
        const int32_t top = ty * TileSide;
        const int32_t bottom = int32_t(std::min<int64_t>(int64_t(top) + TileSide, H));
        int32_t run = -1; // first tile of the run being read, or -1
        for (int32_t tx = 0; tx <= TilesX; ++tx) {
            const bool changed = tx < TilesX && ((row[tx / 64] >> (tx % 64)) & 1);
            if (changed && run < 0)
                run = tx;
            if (!changed && run >= 0) {
                changes.push_back(Rect(run * TileSide, top,
                                       int32_t(std::min<int64_t>(int64_t(tx) * TileSide, W)),
                                       bottom));
                run = -1;
            }
        }
        std::fill(row, row + WordsPerRow, 0);
    }
    return changes;
}
