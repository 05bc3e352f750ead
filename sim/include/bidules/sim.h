// The simulation as the window, the tool and the page run it: a flock, how
// its steps are made, the surface it is seeded from and drawn on, and the
// frame that remembers what the last step drew there.
#pragma once

#include <cstdint>
#include <string>

#include "bidules/draw.h"
#include "bidules/flock.h"

struct TSimulation {
    TFlock Flock;
    // How SimulationStep steps the flock; it stays when another flock (one
    // read from a checkpoint) takes the place of this one.
    TStepDef Step;
    // Where the flock is drawn, owned by whoever shows it (the window's paint
    // box, the tool's image, the page's canvas); null: nothing is drawn.
    TSurface* Surface = nullptr;
    TFrame Frame;
};

// Seeds the flock `def` defines, then draws every bidule once on the surface
// when there is one, not cleared first. Refuses as SeedFlock does.
void InitBidules(TSimulation& s, const TFlockDef& def);

// The same for n bidules in a box as wide and high as the surface, as deep
// and with the settings the flock has, from its generator's seed. Refuses
// with std::invalid_argument, as SeedFlock does, and when there is no surface.
void InitBidules(TSimulation& s, int32_t n);

// One step as s.Step asks (StepFlock), then the frame drawn when there is a
// surface. "" or the checker's fault, as StepFlock gives it.
std::string SimulationStep(TSimulation& s);
