// The flock's routines: seeding, the per-bidule update and the step.
#pragma once

#include <cstdint>

#include "state.h"

struct TCell {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Z = 0;
};

// The cell of a position: Floor of each coordinate divided by CellSize.
TCell CellOf(float x, float y, float z);

// Seeds n bidules (1 or more, and no more than the box has cells) in a box of
// width x height x FieldDepth pixels and forms the centre; draws nothing. The
// table grows to n when it has less room. Refuses, with std::invalid_argument
// saying why, a count or a box outside those limits, leaving the state as it
// was; std::bad_alloc when the memory cannot hold the grid or the table (the
// caller checks FlockBytes first). Builds on the program-start state (ResetFlock).
void SeedFlock(int32_t n, int32_t width, int32_t height);

// The refusals of SeedFlock alone: throws std::invalid_argument saying why n
// bidules cannot be seeded in that box, and changes nothing.
void CheckSeeding(int32_t n, int32_t width, int32_t height);

// Distance from the saved position of the bidule being steered to bidule j.
float BiduleDistance(int32_t i, int32_t j);

// Sets the new velocity of bidule i from its neighbours (or the centre), the
// random kick and the speed limit; gives back the cell bidule i occupies.
TCell SteerBidule(int32_t i);

// Brings bidule i back into the box, reversing the velocity across each face it crossed.
void BounceBidule(int32_t i);

// Steers bidule i, moves it to a free cell and adds its position to the sums.
void UpdateBidule(int32_t i);

// The flock's phases of a step (the step itself, with its frame, is put
// together above the flock and the drawing):
void UpdateFlock(); // the sums reset, then UpdateBidule for 1..BiduleCount
void FormCentre();  // the centre from the sums; kept as it is when there is no bidule

// What the updates of the last UpdateFlock did, counted only while
// CountingSteps is set (at no cost otherwise). Each update takes exactly one of
// the three rules.
struct TStepCounts {
    int64_t Close = 0;       // updates that took the close rule
    int64_t Align = 0;       // ... the alignment rule
    int64_t Centre = 0;      // ... the centre rule
    int64_t Kicks = 0;       // random kicks given
    int64_t Limited = 0;     // speeds brought back by the limit
    int64_t Bounces = 0;     // reflections, one per axis a bounce reversed, over every move pass
    int64_t ExtraPasses = 0; // move passes past the first
};
extern bool CountingSteps;
extern TStepCounts StepCounts;

// Called after each update of UpdateFlock, when set: lets a checker look at the
// state between two updates. Null in normal runs.
extern void (*AfterUpdate)(int32_t i);
