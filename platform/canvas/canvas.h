// The drawing surface: a kept image of 32-bit pixels that the flock draws on
// with a pen and a brush, and that the window (or the headless tool) shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A colour laid out $00BBGGRR: red in the lowest byte, then green, then blue.
using TColor = uint32_t;

// Marks a pixel that nothing has drawn yet. Its top byte is not 0, so no
// TColor is ever equal to it.
constexpr TColor clUndrawn = 0xFF000000u;

constexpr uint8_t GetRValue(TColor c) { return c & 0xFF; }
constexpr uint8_t GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr uint8_t GetBValue(TColor c) { return (c >> 16) & 0xFF; }
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

struct TPen {
    TColor Color = 0; // black, as a new canvas has it
};

struct TBrush {
    TColor Color = 0xFFFFFF; // white
};

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

// Left and top belong to the rectangle; right and bottom do not.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return TRect{left, top, right, bottom};
}

class TCanvas {
  public:
    TCanvas() = default;
    TCanvas(int32_t width, int32_t height) { SetSize(width, height); }

    // Sizes the image and marks every pixel undrawn. Negative sizes count as 0.
    void SetSize(int32_t width, int32_t height);

    TPen Pen;
    TBrush Brush;

    void MoveTo(int32_t x, int32_t y) { PenPos = {x, y}; }
    // A Bresenham line from the pen position to (x, y) in the pen colour: the
    // start pixel is painted and the end pixel is not. The pen then stands at (x, y).
    void LineTo(int32_t x, int32_t y);
    void FillRect(const TRect& r);

    TPoint PenPos;

    int32_t Width() const { return W; }
    int32_t Height() const { return H; }
    // clUndrawn outside the image.
    TColor Pixel(int32_t x, int32_t y) const;
    const std::vector<TColor>& Pixels() const { return Buffer; }
    // Counts every change made to the pixels, so that a viewer knows when to show them again.
    uint64_t Version() const { return Changes; }

  private:
    // Every write goes through here: a pixel off the image is dropped.
    void PutPixel(int64_t x, int64_t y, TColor c) {
        if (x >= 0 && y >= 0 && x < W && y < H)
            Buffer[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                   static_cast<std::size_t>(x)] = c;
    }

    int32_t W = 0;
    int32_t H = 0;
    std::vector<TColor> Buffer;
    uint64_t Changes = 0;
};

// What the flock draws on: the surface's size, read once when the flock is
// seeded, and its canvas.
struct TSurface {
    int32_t Width = 0;
    int32_t Height = 0;
    TCanvas Canvas;

    TSurface() = default;
    TSurface(int32_t width, int32_t height) : Width(width), Height(height), Canvas(width, height) {}
};
