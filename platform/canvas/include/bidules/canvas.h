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

// A line from a pixel that is painted to a pixel that is not.
struct TLine {
    TPoint From;
    TPoint To;
};

inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return TRect{left, top, right, bottom};
}

inline bool operator==(const TRect& a, const TRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

inline bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The part that both rectangles cover; empty (right <= left or bottom <= top) when none.
TRect Intersection(const TRect& a, const TRect& b);

class TCanvas {
  public:
    // The image is cut into square tiles of this side (the last column and row
    // of tiles may be cut short), the unit in which changes are recorded.
    static constexpr int32_t TileSide = 16;

    TCanvas() = default;
    TCanvas(int32_t width, int32_t height) { SetSize(width, height); }

    // Sizes the image and marks every pixel undrawn, and every tile changed; the
    // clip becomes the whole image. Negative sizes count as 0.
    void SetSize(int32_t width, int32_t height);

    TPen Pen;
    TBrush Brush;

    void MoveTo(int32_t x, int32_t y) { PenPos = {x, y}; }
    // A Bresenham line from the pen position to (x, y) in the pen colour: the
    // start pixel is painted and the end pixel is not. The pen then stands at (x, y).
    void LineTo(int32_t x, int32_t y);
    // The n lines in order, each as MoveTo(From) and LineTo(To) would draw it;
    // the pen then stands at the last one's end. Drawn as one shape, whose
    // tiles are marked once: a glyph's strokes are three such lines.
    void Lines(const TLine* lines, int32_t n);
    void FillRect(const TRect& r);

    // From now on only the pixels inside r (and the image) are written; the rest
    // of the image stays as it is. Setting the clip writes nothing.
    void SetClipRect(const TRect& r);
    // The part of the image that writes may change: the whole image unless
    // SetClipRect cut it down.
    TRect ClipRect() const { return Clip; }

    TPoint PenPos;

    int32_t Width() const { return W; }
    int32_t Height() const { return H; }
    // clUndrawn outside the image.
    TColor Pixel(int32_t x, int32_t y) const;
    const std::vector<TColor>& Pixels() const { return Buffer; }

    // A number that names the pixels as they stand. Every write that may change
    // a pixel (and every SetSize) gives the canvas a number that no canvas of the
    // program has had before, so that a drawer or a viewer that kept the number
    // knows for sure whether the pixels are still the ones it saw. A copy of a
    // canvas whose number was read since its last write has that number too.
    uint64_t Version() const;

    // The changes since they were last taken, for the one viewer that shows the
    // canvas: each line and rectangle marks the tiles that its pixels may fall on.
    int32_t TilesAcross() const { return TilesX; }
    int32_t TilesDown() const { return TilesY; }
    bool TileChanged(int32_t tx, int32_t ty) const {
        return (ChangedTiles[static_cast<size_t>(ty) * WordsPerRow +
                             static_cast<size_t>(tx) / 64] >>
                (tx % 64)) &
               1;
    }
    // The changed tiles as rectangles cut to the image, one per run of changed
    // tiles along a row of tiles, top to bottom and left to right; every tile is
    // then marked unchanged.
    std::vector<TRect> TakeChanges();

  private:
    // Where one routine writes: the pixels and the clip, read from the canvas once
    // (a pixel store may alias the canvas's own fields, which would otherwise be
    // read again at every pixel).
    struct TWriter {
        TColor* Pixels;
        int64_t Stride;                   // pixels from a row to the next
        int64_t Left, Top, Right, Bottom; // the clip
        // Every pixel write goes through here: a pixel outside the clip is dropped.
        void Put(int64_t x, int64_t y, TColor c) const {
            if (x >= Left && y >= Top && x < Right && y < Bottom)
                Pixels[y * Stride + x] = c;
        }
    };
    TWriter Writer() { return {Buffer.data(), W, Clip.Left, Clip.Top, Clip.Right, Clip.Bottom}; }
    // Cuts the pixels a write may change, x in [left, right) and y in [top,
    // bottom), to the clip, into r. When something is left, marks its tiles
    // changed, takes the canvas's number away and gives true.
    bool Claim(int64_t left, int64_t top, int64_t right, int64_t bottom, TRect& r);
    // Marks tiles tx0..tx1 of row ty changed.
    void MarkTiles(uint32_t ty, uint32_t tx0, uint32_t tx1);

    int32_t W = 0;
    int32_t H = 0;
    TRect Clip;
    std::vector<TColor> Buffer;
    int32_t TilesX = 0;
    int32_t TilesY = 0;
    size_t WordsPerRow = 0;
    std::vector<uint64_t> ChangedTiles; // a bit per tile, row by row; 1 = changed
    // The number is drawn only when asked for after a write, so that a write
    // costs no more than a flag.
    mutable uint64_t Stamp = 0;
    mutable bool Unstamped = true;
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
