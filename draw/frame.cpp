#include "frame.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "glyph.h"
#include "state.h"

TSurface* Surface = nullptr;
TFrameCounters FrameCounters;

namespace {

// What the last frame left on its surface. Inside the box, every pixel of the
// canvas is then the background or a pixel of one of these strokes; as long as
// the canvas keeps its version, erasing the strokes there gives the same pixels
// as clearing the box.
struct TFrameMemory {
    const TSurface* On = nullptr; // null: nothing to work from
    uint64_t Version = 0;         // of the canvas, when the frame ended
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    TRect Clip;
    int32_t Width = 0; // the box
    int32_t Height = 0;
    int32_t Count = 0;
    std::vector<TStroke> Strokes; // three per bidule, bidule 1 first
};
TFrameMemory Last;

// The glyphs of the frame being drawn, all worked out before the canvas is
// touched: the arithmetic of one glyph then overlaps the next one's instead of
// waiting behind the drawing of lines.
std::vector<TStroke> NextStrokes;
std::vector<TColor> NextColours;

bool StillShowsLastFrame(const TCanvas& canvas) {
    return Last.On == Surface && Last.Count == BiduleCount && Last.Width == FieldWidth &&
           Last.Height == FieldHeight && Last.CanvasWidth == canvas.Width() &&
           Last.CanvasHeight == canvas.Height() && canvas.ClipRect() == Last.Clip &&
           canvas.Version() == Last.Version;
}

// The last frame's strokes drawn again in the background, cut to the box: what
// a clearing of the box would do to them, and to nothing else.
void EraseLastFrame(TCanvas& canvas) {
    const TRect clip = canvas.ClipRect();
    canvas.SetClipRect(Intersection(clip, Rect(0, 0, FieldWidth, FieldHeight)));
    canvas.Pen.Color = StepBackground;
    for (size_t k = 0; k < Last.Strokes.size(); k += 3)
        canvas.Lines(&Last.Strokes[k], 3);
    canvas.SetClipRect(clip);
}

// Asks for the rows of the surface that a glyph's strokes cover. A frame moves
// every glyph to rows that may have left the caches since they were last
// drawn: fetched while the next glyphs are worked out, they are there when the
// lines are drawn.
void FetchGlyph(const TCanvas& canvas, const TStroke* strokes) {
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (int k = 0; k < 3; ++k) {
        left = std::min({left, strokes[k].From.X, strokes[k].To.X});
        right = std::max({right, strokes[k].From.X, strokes[k].To.X});
        top = std::min({top, strokes[k].From.Y, strokes[k].To.Y});
        bottom = std::max({bottom, strokes[k].From.Y, strokes[k].To.Y});
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, canvas.Width() - 1);
    bottom = std::min(bottom, canvas.Height() - 1);
    if (left > right || top > bottom)
        return;
    const TColor* row = canvas.Pixels().data() + static_cast<size_t>(top) * canvas.Width();
    for (int32_t y = top; y <= bottom; ++y, row += canvas.Width()) {
        __builtin_prefetch(row + left, 1);
        __builtin_prefetch(row + right, 1);
    }
}

} // namespace

void DrawFlock() {
    const size_t n = BiduleCount > 0 ? static_cast<size_t>(BiduleCount) : 0;
    NextStrokes.resize(3 * n);
    NextColours.resize(n);
    TCanvas& canvas = Surface->Canvas;
    const bool fetch = Last.Strokes.size() == 3 * n;
    for (size_t k = 0; k < n; ++k) {
        NextColours[k] = BiduleGlyph(int32_t(k) + 1, &NextStrokes[3 * k]);
        if (fetch) {
            FetchGlyph(canvas, &Last.Strokes[3 * k]);
            FetchGlyph(canvas, &NextStrokes[3 * k]);
        }
    }
    canvas.Brush.Color = StepBackground;
    // An unseeded flock has no box yet: its step clears the whole surface.
    if (BiduleCount <= 0) {
        canvas.FillRect(Rect(0, 0, Surface->Width, Surface->Height));
        ++FrameCounters.Full;
        Last.On = nullptr;
        return;
    }
    if (StillShowsLastFrame(canvas)) {
        EraseLastFrame(canvas);
        ++FrameCounters.Incremental;
    } else {
        canvas.FillRect(Rect(0, 0, FieldWidth, FieldHeight));
        ++FrameCounters.Full;
    }
    // As DrawBidule draws each, in number order.
    for (size_t k = 0; k < n; ++k) {
        canvas.Pen.Color = NextColours[k];
        canvas.Lines(&NextStrokes[3 * k], 3);
    }
    Last.Strokes.swap(NextStrokes);
    Last.On = Surface;
    Last.Version = canvas.Version();
    Last.CanvasWidth = canvas.Width();
    Last.CanvasHeight = canvas.Height();
    Last.Clip = canvas.ClipRect();
    Last.Width = FieldWidth;
    Last.Height = FieldHeight;
    Last.Count = BiduleCount;
}

int64_t FrameBytes(int64_t n) { return n * int64_t(2 * 3 * sizeof(TStroke) + sizeof(TColor)); }
