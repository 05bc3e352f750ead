// The simulation as the window and the tool run it: the flock's phases and the
// frame put together.
#pragma once

#include <cstdint>

#include "flock.h"
#include "frame.h"

// Seeds n bidules in a box as wide and high as Surface and FieldDepth deep,
// then draws every bidule once on the surface, not cleared first. Refuses with
// std::invalid_argument, as SeedFlock does, and when there is no surface.
void InitBidules(int32_t n);

// One step: every bidule updated in number order, the frame drawn, the centre
// formed anew.
void SimulationStep();
