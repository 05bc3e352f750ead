#include "frame.h"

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
    for (const TStroke& s : Last.Strokes) {
        canvas.MoveTo(s.From.X, s.From.Y);
        canvas.LineTo(s.To.X, s.To.Y);
    }
    canvas.SetClipRect(clip);
}

} // namespace

void DrawFlock() {
    TCanvas& canvas = Surface->Canvas;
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
    Last.Strokes.resize(3 * static_cast<size_t>(BiduleCount));
    for (int32_t i = 1; i <= BiduleCount; ++i)
        DrawBidule(i, &Last.Strokes[3 * static_cast<size_t>(i - 1)]);
    Last.On = Surface;
    Last.Version = canvas.Version();
    Last.CanvasWidth = canvas.Width();
    Last.CanvasHeight = canvas.Height();
    Last.Clip = canvas.ClipRect();
    Last.Width = FieldWidth;
    Last.Height = FieldHeight;
    Last.Count = BiduleCount;
}
