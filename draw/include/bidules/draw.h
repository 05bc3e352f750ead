// The drawing of a flock: the glyph of one bidule, three strokes pointing
// where it goes in a colour that tells its depth (pure blue at the front face,
// almost white at the back), and the frame, what the surface shows after a
// step. The drawing reads the flock and never changes it.
#pragma once

#include <cstdint>
#include <vector>

#include "bidules/flock.h"
#include "bidules/canvas.h"

// Round(Z) * 257 + $FF0000: red = green = Round(Z), blue = 255.
TColor DepthColour(float z);

using TStroke = TLine; // From is painted, To is not

// The three strokes of a bidule's glyph in drawing order: right side, spine, left side.
void GlyphStrokes(float x, float y, float vx, float vy, float vz, TStroke strokes[3]);
// The same, given the speed: the length of (vx, vy, vz) worked out in extended
// precision and rounded to a float, as GlyphStrokes takes it.
void GlyphStrokesAtSpeed(float x, float y, float vx, float vy, float speed, TStroke strokes[3]);

// The strokes of bidule i's glyph, and its depth colour as the result.
TColor BiduleGlyph(const TFlock& f, int32_t i, TStroke strokes[3]);

// Draws bidule i (1..BiduleCount) on the canvas. A bidule at rest has the
// heading (0, 0): its strokes have no length.
void DrawBidule(const TFlock& f, TCanvas& canvas, int32_t i);

constexpr TColor StepBackground = 0xFFFAF0; // red 240, green 250, blue 255

// How the frames of a TFrame were drawn.
struct TFrameCounters {
    uint64_t Full = 0;        // the box (or the surface) cleared
    uint64_t Incremental = 0; // the last frame's strokes erased
};

// What the last frame left on its surface, for the next one to work from.
// Inside the box, every pixel of the canvas is then the background or a pixel
// of one of these strokes; as long as the canvas keeps its version, erasing
// the strokes there gives the same pixels as clearing the box.
struct TFrame {
    const TSurface* On = nullptr; // null: nothing to work from
    uint64_t Version = 0;         // of the canvas, when the frame ended
    int32_t CanvasWidth = 0;
    int32_t CanvasHeight = 0;
    TRect Clip;
    int32_t Width = 0; // the box
    int32_t Height = 0;
    int32_t Count = 0;
    std::vector<TStroke> Strokes; // three per bidule, bidule 1 first
    // The glyphs of the frame being drawn, all worked out before the canvas is
    // touched: the arithmetic of one glyph then overlaps the next one's instead
    // of waiting behind the drawing of lines.
    std::vector<TStroke> NextStrokes;
    std::vector<TColor> NextColours;
    TFrameCounters Counters;
};

// The surface cleared to the background over the box's width and height, then
// every glyph. Before seeding (no box yet) it clears the whole surface.
//
// The pixels come out as that says, but the frame works from what the last one
// drew: when the surface still holds exactly the frame's last drawing (the
// same surface, canvas, clip, box and count, and no write to the canvas
// since), it erases the last frame's strokes, inside the box, instead of
// clearing the whole box. Otherwise, and always for an unseeded flock, it
// clears in full.
void DrawFlock(const TFlock& f, TSurface& surface, TFrame& frame);

// Bytes the frame keeps for n bidules: what a caller checks against the memory.
int64_t FrameBytes(int64_t n);
