// The frame: what the surface shows after a step, the background with every
// bidule's glyph drawn over it in number order.
#pragma once

#include "canvas.h"

// The surface the flock is seeded from and drawn on; set by the window or the
// tool before seeding.
extern TSurface* Surface;

constexpr TColor StepBackground = 0xFFFAF0; // red 240, green 250, blue 255

// The surface cleared to the background over the box's width and height, then
// every glyph. Before seeding (no box yet) it clears the whole surface.
void DrawFlock();
