// The simulation as the window, the tool and the page run it: a flock, the
// surface it is seeded from and drawn on, and the frame that remembers what
// the last step drew there.
#pragma once

#include <cstdint>

#include "bidules/draw.h"
#include "bidules/flock.h"

struct TSimulation {
    TFlock Flock;
    // Where the flock is drawn, owned by whoever shows it (the window's paint
    // box, the tool's image, the page's canvas); null: nothing is drawn.
    TSurface* Surface = nullptr;
    TFrame Frame;
};

// Seeds n bidules in a box as wide and high as the surface and FieldDepth
// deep, then draws every bidule once on the surface, not cleared first.
// Refuses with std::invalid_argument, as SeedFlock does, and when there is no
// surface.
void InitBidules(TSimulation& s, int32_t n);

// One step: every bidule updated in number order, the frame drawn (when there
// is a surface), the centre formed anew.
void SimulationStep(TSimulation& s);
