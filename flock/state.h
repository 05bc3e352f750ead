// The flock state: one instance at module level, zero at program start, alive
// until the program ends. Lengths are pixels of the drawing surface, velocities
// pixels per step. The box is X in [0, FieldWidth), Y in [0, FieldHeight),
// Z in [0, FieldDepth); Z runs into the depth from the face nearest the viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store.h"

struct TBidule {
    float X;  // pixels, to the right
    float Y;  // pixels, downward
    float Z;  // pixels, into the depth
    float VX; // pixels per step
    float VY;
    float VZ;
};

// Room of the table as the program starts, which the window keeps; a seeding of
// more bidules makes the table as large as its count.
constexpr int32_t MaxBidules = 8000;
constexpr int32_t DefaultFieldDepth = 250; // pixels
constexpr int32_t CellSize = 10;           // pixels, edge of a grid cell
constexpr int32_t MaxNeighbours = 20;      // room of a bidule's neighbour list
constexpr int32_t MaxMovePasses = 10000;   // bound of the move loop
// Widest and highest box the seeding accepts, in pixels: every whole pixel
// position below it is held exactly by a float.
constexpr int32_t MaxFieldSide = 1 << 24;
// Largest grid the seeding accepts, in cells (margin included): far beyond any
// memory, so that the memory is what bounds a box. The caller checks that.
constexpr int64_t MaxGridCells = int64_t(1) << 40;

// Numbered 1..TableRoom; 0 is no bidule. Records above BiduleCount stay zero.
extern TBidule* Bidules;
extern int32_t TableRoom; // MaxBidules, or the count of a larger seeding
extern int32_t BiduleCount;
extern int32_t FieldWidth;  // pixels
extern int32_t FieldHeight; // pixels
// Depth of the box, pixels: 250, as ResetFlock leaves it; the headless tool may
// set another before seeding.
extern int32_t FieldDepth;
extern float SumX, SumY, SumZ;          // pixels: running sums of the positions
extern float CentreX, CentreY, CentreZ; // pixels: centre of the group

// The occupancy grid: 0 = free, k >= 1 = bidule k is in this cell. It covers
// the cells of the box and one cell of always-free margin on each side, which
// the neighbour scan reads without a bounds test. Z is innermost, X outermost.
struct TCellGrid {
    int32_t CellsX = 0; // cells of the box on each axis (margin not included)
    int32_t CellsY = 0;
    int32_t CellsZ = 0;
    int64_t StrideX = 0; // storage strides, margin included
    int64_t StrideY = 0;
    TStore<int32_t> Cells;

    // Where cell (a, b, c) of the box is stored, for a in -1..CellsX, and so on.
    size_t Index(int32_t a, int32_t b, int32_t c) const {
        return static_cast<size_t>((a + 1) * StrideX + (b + 1) * StrideY + (c + 1));
    }
    int32_t& operator()(int32_t a, int32_t b, int32_t c) { return Cells[Index(a, b, c)]; }
    int32_t operator()(int32_t a, int32_t b, int32_t c) const { return Cells[Index(a, b, c)]; }
};

// Cells needed to cover a side of the box, pixels: the side over CellSize, rounded up.
constexpr int64_t CellsAlong(int64_t side) { return (side + CellSize - 1) / CellSize; }
extern TCellGrid CellGrid;

// Sizes the grid for a box of width x height x depth pixels, every cell free.
// The caller has checked the box against MaxFieldSide and MaxGridCells.
// Throws std::bad_alloc when the memory cannot hold it.
void SizeCellGrid(int32_t width, int32_t height, int32_t depth);

// Makes the table room for n bidules (every record zero) when it has less.
// Throws std::bad_alloc when the memory cannot hold it.
void SizeTable(int32_t n);

// Cells of the grid of a box of width x height x depth pixels, margin included.
constexpr int64_t GridCells(int64_t width, int64_t height, int64_t depth) {
    return (CellsAlong(width) + 2) * (CellsAlong(height) + 2) * (CellsAlong(depth) + 2);
}

// Bytes the flock's state takes for n bidules in a box of width x height x
// depth pixels: what a caller checks against the memory before seeding.
int64_t FlockBytes(int64_t n, int64_t width, int64_t height, int64_t depth);

// The speed each of the window's bidules (1..MaxBidules) left its last update
// with, so that its glyph need not take the root again. A note holds the
// magnitudes of the velocity it belongs to (a bounce after it only flips
// signs): it speaks for the velocity while they match, and for no other, so a
// velocity written elsewhere simply finds no note. A zero note is the speed 0
// of a velocity at rest.
struct TSpeedNote {
    uint32_t AX = 0, AY = 0, AZ = 0; // the bits of |VX|, |VY|, |VZ|
    float Speed = 0;                 // pixels per step
};
extern TSpeedNote SpeedNotes[MaxBidules + 1];

inline uint32_t MagnitudeBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & 0x7FFFFFFFu;
}

// The speed noted for bidule i's velocity, or -1 when there is none.
inline float NotedSpeed(int32_t i) {
    if (i < 1 || i > MaxBidules)
        return -1;
    const TBidule& b = Bidules[i];
    const TSpeedNote& n = SpeedNotes[i];
    if (n.AX != MagnitudeBits(b.VX) || n.AY != MagnitudeBits(b.VY) || n.AZ != MagnitudeBits(b.VZ))
        return -1;
    return n.Speed;
}

// How often the safeguards of the update were reached since the last seeding.
struct TFlockCounters {
    uint64_t PushesLeftOut = 0;     // a push with no direction (zero or non-finite divisor)
    uint64_t NeighbourListFull = 0; // neighbours found past the list's room
    uint64_t MoveBoundReached = 0;  // move loops that found no free cell in MaxMovePasses
    uint64_t ExtraMovePasses = 0;   // passes past the first, over all move loops
};
extern TFlockCounters FlockCounters;

// Back to the program-start state: every item zero. Tests use it to seed anew.
void ResetFlock();
