// The glyph of one bidule: three strokes pointing where it goes, in a colour
// that tells its depth (pure blue at the front face, almost white at the back).
#pragma once

#include <cstdint>

#include "canvas.h"

// Round(Z) * 257 + $FF0000: red = green = Round(Z), blue = 255.
TColor DepthColour(float z);

using TStroke = TLine; // From is painted, To is not

// The three strokes of a bidule's glyph in drawing order: right side, spine, left side.
void GlyphStrokes(float x, float y, float vx, float vy, float vz, TStroke strokes[3]);
// The same, given the speed: the length of (vx, vy, vz) worked out in extended
// precision and rounded to a float, as GlyphStrokes takes it.
void GlyphStrokesAtSpeed(float x, float y, float vx, float vy, float speed, TStroke strokes[3]);

// The strokes of bidule i's glyph, and its depth colour as the result.
TColor BiduleGlyph(int32_t i, TStroke strokes[3]);

// Draws bidule i (1..BiduleCount) on the surface's canvas. A bidule at rest
// has the heading (0, 0): its strokes have no length.
void DrawBidule(int32_t i);
