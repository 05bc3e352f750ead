// The frame: what the surface shows after a step, the background with every
// bidule's glyph drawn over it in number order.
#pragma once

#include <cstdint>

#include "canvas.h"

// The surface the flock is seeded from and drawn on; set by the window or the
// tool before seeding.
extern TSurface* Surface;

constexpr TColor StepBackground = 0xFFFAF0; // red 240, green 250, blue 255

// The surface cleared to the background over the box's width and height, then
// every glyph. Before seeding (no box yet) it clears the whole surface.
//
// The pixels come out as that says, but the frame works from what the last one
// drew: when the surface still holds exactly the last frame (the same surface,
// canvas, clip, box and count, and no write to the canvas since), it erases the
// last frame's strokes, inside the box, instead of clearing the whole box.
// Otherwise, and always for an unseeded flock, it clears in full.
void DrawFlock();

// Bytes the frame keeps for n bidules: what a caller checks against the memory.
int64_t FrameBytes(int64_t n);

// How the frames since the program started were drawn.
struct TFrameCounters {
    uint64_t Full = 0;        // the box (or the surface) cleared
    uint64_t Incremental = 0; // the last frame's strokes erased
};
extern TFrameCounters FrameCounters;
