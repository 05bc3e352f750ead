#include <algorithm>
#include <cstdint>
#include <vector>

#include "bidules/draw.h"

namespace {

bool StillShowsLastFrame(const TFlock& f, const TSurface& surface, const TFrame& Last) {
    const TCanvas& canvas = surface.Canvas;
    return Last.On == &surface && Last.Count == f.BiduleCount && Last.Width == f.FieldWidth &&
           Last.Height == f.FieldHeight && Last.CanvasWidth == canvas.Width() &&
           Last.CanvasHeight == canvas.Height() && canvas.ClipRect() == Last.Clip &&
           canvas.Version() == Last.Version;
}

// The last frame's strokes drawn again in the background, cut to the box: what
// a clearing of the box would do to them, and to nothing else.
void EraseLastFrame(const TFrame& Last, TCanvas& canvas) {
    const TRect clip = canvas.ClipRect();
    canvas.SetClipRect(Intersection(clip, Rect(0, 0, Last.Width, Last.Height)));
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

void DrawFlock(const TFlock& f, TSurface& surface, TFrame& frame) {
    TFrame& Last = frame;
    const size_t n = f.BiduleCount > 0 ? static_cast<size_t>(f.BiduleCount) : 0;
    std::vector<TStroke>& NextStrokes = frame.NextStrokes;
    std::vector<TColor>& NextColours = frame.NextColours;
    NextStrokes.resize(3 * n);
    NextColours.resize(n);
    TCanvas& canvas = surface.Canvas;
    const bool fetch = Last.Strokes.size() == 3 * n;
    for (size_t k = 0; k < n; ++k) {
        NextColours[k] = BiduleGlyph(f, int32_t(k) + 1, &NextStrokes[3 * k]);
        if (fetch) {
            FetchGlyph(canvas, &Last.Strokes[3 * k]);
            FetchGlyph(canvas, &NextStrokes[3 * k]);
        }
    }
    canvas.Brush.Color = StepBackground;
    // An unseeded flock has no box yet: its step clears the whole surface.
    if (f.BiduleCount <= 0) {
        canvas.FillRect(Rect(0, 0, surface.Width, surface.Height));
        ++frame.Counters.Full;
        Last.On = nullptr;
        return;
    }
    if (StillShowsLastFrame(f, surface, Last)) {
        EraseLastFrame(Last, canvas);
        ++frame.Counters.Incremental;
    } else {
        canvas.FillRect(Rect(0, 0, f.FieldWidth, f.FieldHeight));
        ++frame.Counters.Full;
    }
    // As DrawBidule draws each, in number order.
    for (size_t k = 0; k < n; ++k) {
        canvas.Pen.Color = NextColours[k];
        canvas.Lines(&NextStrokes[3 * k], 3);
    }
    Last.Strokes.swap(NextStrokes);
    Last.On = &surface;
    Last.Version = canvas.Version();
    Last.CanvasWidth = canvas.Width();
    Last.CanvasHeight = canvas.Height();
    Last.Clip = canvas.ClipRect();
    Last.Width = f.FieldWidth;
    Last.Height = f.FieldHeight;
    Last.Count = f.BiduleCount;
}

int64_t FrameBytes(int64_t n) { return n * int64_t(2 * 3 * sizeof(TStroke) + sizeof(TColor)); }
