#include "frame.h"

#include "glyph.h"
#include "state.h"

TSurface* Surface = nullptr;

void DrawFlock() {
    TCanvas& canvas = Surface->Canvas;
    canvas.Brush.Color = StepBackground;
    // An unseeded flock has no box yet: its step clears the whole surface.
    if (BiduleCount > 0)
        canvas.FillRect(Rect(0, 0, FieldWidth, FieldHeight));
    else
        canvas.FillRect(Rect(0, 0, Surface->Width, Surface->Height));
    for (int32_t i = 1; i <= BiduleCount; ++i)
        DrawBidule(i);
}
