// The straightforward engine: the rules transcribed one formula at a time, with
// its own state, generator and surface, so that tests and benchmarks can run it
// side by side with the program's engine and compare every bit. It is never
// linked into the program; change it only when the rules themselves change.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "bidules/ext.h"

namespace reference {

// The constants of the rules, as the program's settings name them.
struct Rules {
    ext CloseDistance = 12; // pixels
    int32_t NeighbourRoom = 20;
    // of the speed: 0.125, 0.125, 0.25
    ext ClosePull = ExtFromBits(0x3FFC, 0x8000000000000000),
        AlignPull = ExtFromBits(0x3FFC, 0x8000000000000000),
        CentrePull = ExtFromBits(0x3FFD, 0x8000000000000000);
    // 0.1, 1.2, 0.5: the x87's nearest to the first two
    ext KickChance = ExtFromBits(0x3FFB, 0xCCCCCCCCCCCCCCCD),
        KickStretch = ExtFromBits(0x3FFF, 0x999999999999999A),
        KickTurn = ExtFromBits(0x3FFE, 0x8000000000000000);
    ext SpeedLimit = 30, LimitedSpeed = 25, StartSpeed = 10; // pixels per step
};

struct Bidule {
    float X, Y, Z, VX, VY, VZ; // pixels, pixels per step
};

struct Counters {
    uint64_t PushesLeftOut = 0;
    uint64_t NeighbourListFull = 0;
    uint64_t MoveBoundReached = 0;
    uint64_t ExtraMovePasses = 0;
};

// One whole simulation: everything the rules read and write.
struct Flock {
    int32_t Count = 0;
    int32_t Width = 0, Height = 0, Depth = 0; // pixels
    std::vector<Bidule> Bidules;              // numbered 1..Count; [0] unused
    int32_t CellsX = 0, CellsY = 0, CellsZ = 0;
    std::vector<int32_t> Cells; // one free margin cell on each side, Z innermost
    float SumX = 0, SumY = 0, SumZ = 0;
    float CentreX = 0, CentreY = 0, CentreZ = 0;
    Counters Safeguards;
    Rules Settings;
    std::mt19937 Generator;
    // The surface, as wide and high as the box; 0xFF000000 marks an undrawn pixel.
    std::vector<uint32_t> Pixels;

    int32_t& Cell(int32_t a, int32_t b, int32_t c) {
        return Cells[size_t(((a + 1) * (CellsY + 2) + (b + 1)) * (CellsZ + 2) + (c + 1))];
    }
};

// Seeds `count` bidules with `seed` in a box of width x height x depth and draws
// them once on an undrawn surface. The caller keeps to the limits the program
// checks (a count the box can hold).
void Seed(Flock& f, uint32_t seed, int32_t count, int32_t width, int32_t height, int32_t depth);

// One step: every update in number order, the surface cleared and redrawn, the centre.
void Step(Flock& f);

// The same step without touching the surface.
void StepWithoutDrawing(Flock& f);

} // namespace reference
