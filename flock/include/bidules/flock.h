// The flock: one value that holds everything the rules read and write, and
// the routines that seed it, step it and check it. Lengths are pixels of the
// drawing surface, velocities pixels per step. The box is X in [0,
// FieldWidth), Y in [0, FieldHeight), Z in [0, FieldDepth); Z runs into the
// depth from the face nearest the viewer.
//
// Every routine works on the flock it is given and nothing else: flocks on
// separate threads share no mutable state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bidules/store.h"
#include "bidules/ext.h"
#include "bidules/rtl.h"

struct TBidule {
    float X;  // pixels, to the right
    float Y;  // pixels, downward
    float Z;  // pixels, into the depth
    float VX; // pixels per step
    float VY;
    float VZ;
};

// Room of the table as a flock starts, which the window keeps; a seeding of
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

// ---------------------------------------------------------------------------
// The settings: the constants of the rules as values a run may change. Their
// defaults are the values the rules were made with: with every setting at its
// default, the trajectories are the stored ones, bit for bit.

struct TSettings {
    ext CloseDistance;     // pixels: a nearest neighbour nearer than this is too close
    int32_t NeighbourRoom; // bidules: how many neighbours the alignment averages, the first met
    ext ClosePull;         // of the speed: the push toward a too close nearest neighbour
    ext AlignPull;         // of the speed: the push away from the nearest after aligning
    ext CentrePull;        // of the speed: the push toward the centre of a lone bidule
    ext KickChance;        // per bidule and step: the chance of a random kick
    ext KickStretch;       // factor on the velocity of a kicked bidule
    ext KickTurn;          // of the speed: the push toward the kick's random point
    ext SpeedLimit;        // pixels per step: above it the speed is brought back
    ext LimitedSpeed;      // pixels per step: the speed it is brought back to
    ext StartSpeed;        // pixels per step: each seeded component is drawn in [-it, it)
};

// Every setting at its default.
TSettings DefaultSettings();

// A setting as the user names it, with its unit and bounds (both allowed).
struct TSettingInfo {
    const char* Name;
    const char* Unit;
    const char* Default; // the default, as written
    const char* Low;
    const char* High;
    const char* Meaning;
};
const std::vector<TSettingInfo>& SettingInfos();

// Sets the setting named `name` in `s` from its text. Empty when done; else why
// not, naming the setting and its range, with `s` unchanged.
std::string SetSetting(TSettings& s, const std::string& name, const std::string& value);

// The value of a setting of `s` as text that SetSetting reads back to the same
// bits: its default's text when it has the default's bits.
std::string SettingText(const TSettings& s, const std::string& name);

// Whether the setting named `name` has the same bits in both.
bool SameSetting(const TSettings& a, const TSettings& b, const std::string& name);

// Empty when every setting of s is what SetSetting could leave (within its
// range, neither -0 nor below the least normal number), else why not: what a
// checkpoint's reader asks of the settings it finds.
std::string CheckSettings(const TSettings& s);

// ---------------------------------------------------------------------------
// The pieces of the state.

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

// Cells of the grid of a box of width x height x depth pixels, margin included.
constexpr int64_t GridCells(int64_t width, int64_t height, int64_t depth) {
    return (CellsAlong(width) + 2) * (CellsAlong(height) + 2) * (CellsAlong(depth) + 2);
}

// The speed each of the window's bidules (1..MaxBidules) left its last update
// with, so that its glyph need not take the root again. A note holds the
// magnitudes of the velocity it belongs to (a bounce after it only flips
// signs): it speaks for the velocity while they match, and for no other, so a
// velocity written elsewhere simply finds no note. A zero note is the speed 0
// of a velocity at rest. Notes change no result: they only save a root.
struct TSpeedNote {
    uint32_t AX = 0, AY = 0, AZ = 0; // the bits of |VX|, |VY|, |VZ|
    float Speed = 0;                 // pixels per step
};

inline uint32_t MagnitudeBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & 0x7FFFFFFFu;
}

// How often the safeguards of the update were reached since the last seeding.
struct TFlockCounters {
    uint64_t PushesLeftOut = 0;     // a push with no direction (zero or non-finite divisor)
    uint64_t NeighbourListFull = 0; // neighbours found past the list's room
    uint64_t MoveBoundReached = 0;  // move loops that found no free cell in MaxMovePasses
    uint64_t ExtraMovePasses = 0;   // passes past the first, over all move loops
};

// What the updates of the last step did, counted only when that step was
// asked to count them (at no cost otherwise). Each update takes exactly one
// of the three rules.
struct TStepCounts {
    int64_t Close = 0;       // updates that took the close rule
    int64_t Align = 0;       // ... the alignment rule
    int64_t Centre = 0;      // ... the centre rule
    int64_t Kicks = 0;       // random kicks given
    int64_t Limited = 0;     // speeds brought back by the limit
    int64_t Bounces = 0;     // reflections, one per axis a bounce reversed, over every move pass
    int64_t ExtraPasses = 0; // move passes past the first
};

struct TFlock;

// Called after each update of a step, when set: lets a checker look at the
// state between two updates. Unset in normal runs.
struct TUpdateHook {
    void (*Call)(void* context, const TFlock& flock, int32_t i) = nullptr;
    void* Context = nullptr;
};

// ---------------------------------------------------------------------------
// The flock. A new one is the program-start state: every item zero, the table
// room for MaxBidules, the box FieldDepth deep, the settings at their
// defaults. Copying a flock copies all of it: the twin carries on by itself,
// step for step as the original would.
struct TFlock {
    // Numbered 1..TableRoom; 0 is no bidule. Records above BiduleCount stay zero.
    TStore<TBidule> Bidules;
    int32_t TableRoom = 0; // MaxBidules, or the count of a larger seeding
    int32_t BiduleCount = 0;
    int32_t FieldWidth = 0;  // pixels
    int32_t FieldHeight = 0; // pixels
    // Depth of the box, pixels: 250 unless set otherwise before seeding.
    int32_t FieldDepth = DefaultFieldDepth;
    float SumX = 0, SumY = 0, SumZ = 0;          // pixels: running sums of the positions
    float CentreX = 0, CentreY = 0, CentreZ = 0; // pixels: centre of the group
    TCellGrid CellGrid;
    TSettings Settings = DefaultSettings(); // read by every update and seeding
    rtl::TGenerator Generator;
    int64_t Steps = 0; // steps made since the seeding
    TFlockCounters Counters;
    TStepCounts StepCounts;             // of the last step, when it was counted
    bool StepCounted = false;           // whether it was
    std::vector<TSpeedNote> SpeedNotes; // 1..MaxBidules
    TUpdateHook AfterUpdate;

    TFlock();
};

// The speed noted for bidule i's velocity, or -1 when there is none.
inline float NotedSpeed(const TFlock& f, int32_t i) {
    if (i < 1 || i > MaxBidules)
        return -1;
    const TBidule& b = f.Bidules[size_t(i)];
    const TSpeedNote& n = f.SpeedNotes[size_t(i)];
    if (n.AX != MagnitudeBits(b.VX) || n.AY != MagnitudeBits(b.VY) || n.AZ != MagnitudeBits(b.VZ))
        return -1;
    return n.Speed;
}

// Back to the program-start state (as a new flock), the fixed seed of its
// generator kept: what a window does before it seeds anew.
void ResetFlock(TFlock& f);

// Bytes the flock's state takes for n bidules in a box of width x height x
// depth pixels: what a caller checks against the memory before seeding.
int64_t FlockBytes(int64_t n, int64_t width, int64_t height, int64_t depth);

// ---------------------------------------------------------------------------
// The routines of the rules.

struct TCell {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Z = 0;
};

// The cell of a position: Floor of each coordinate divided by CellSize.
TCell CellOf(float x, float y, float z);

// Gives the flock room for n bidules in a box of width x height x FieldDepth
// pixels: the table grown to n when it has less room (as SeedFlock grows it),
// a new grid with every cell free, the count and the box set; the records are
// left as they are. What a seeding starts with, and what a reader that fills
// the table itself needs. Refuses as CheckSeeding does; std::bad_alloc when
// the memory cannot hold it; either way the flock is left as it was.
void SizeFlock(TFlock& f, int32_t n, int32_t width, int32_t height);

// The refusals of a seeding alone: throws std::invalid_argument saying why n
// bidules cannot be seeded in a width x height x depth box, and changes nothing.
void CheckSeeding(int32_t n, int32_t width, int32_t height, int32_t depth);
// The same refusal as a text, empty when the seeding can be made: for the
// readers of files, which must not throw where exceptions are not caught
// (the page's WebAssembly).
std::string SeedingRefusal(int64_t n, int64_t width, int64_t height, int64_t depth);

// Distance from the saved position of bidule i, being steered, to bidule j.
float BiduleDistance(const TFlock& f, int32_t i, int32_t j);

// Sets the new velocity of bidule i from its neighbours (or the centre), the
// random kick and the speed limit; gives back the cell bidule i occupies.
TCell SteerBidule(TFlock& f, int32_t i);

// Brings bidule i back into the box, reversing the velocity across each face it crossed.
void BounceBidule(TFlock& f, int32_t i);

// Steers bidule i, moves it to a free cell and adds its position to the sums.
void UpdateBidule(TFlock& f, int32_t i);

// ---------------------------------------------------------------------------
// A checker of the flock's invariants, for tests and the tool's --check: after
// every update and every step it proves that each live bidule is inside the
// box with finite numbers, that its cell holds its number, that every occupied
// cell holds a live bidule lying in it (so exactly BiduleCount are occupied),
// that the margin is free, and that the centre is the sums over the count. It
// keeps its own copy of the grid, beside the flock it checks.
struct TFlockCheck {
    std::vector<int32_t> Shadow;   // the grid as the last check left it
    std::vector<TCell> ShadowCell; // each bidule's cell at the last check
    std::string FirstFault;        // the first fault seen after an update
};

// Starts checking the seeded flock: a full check, then a copy of the grid
// that every later check compares with. Returns "" or what is broken.
std::string StartFlockCheck(TFlockCheck& c, const TFlock& f);

// After the update of bidule i, in O(1): what changed in the grid must be
// exactly i's move from its old cell to its new one.
std::string CheckAfterUpdate(TFlockCheck& c, const TFlock& f, int32_t i);

// After a whole step: the grid equals the checker's copy cell for cell, every
// bidule's cell holds its number, and the centre is the sums over the count.
std::string CheckAfterStep(TFlockCheck& c, const TFlock& f);

// Bytes the checker keeps beside the state of n bidules in a grid of that many cells.
int64_t FlockCheckBytes(int64_t n, int64_t gridCells);

// ---------------------------------------------------------------------------
// A flock's definition and its step: the one way in for every program that
// seeds a flock and steps it.

// What a seeding makes: n bidules in a box, drawn from a seed, ruled by the
// settings. The same definition gives the same flock, bit for bit, anywhere.
struct TFlockDef {
    int32_t Count = 400;               // bidules, 1 or more
    int32_t Width = 750;               // pixels
    int32_t Height = 500;              // pixels
    int32_t Depth = DefaultFieldDepth; // pixels
    // The generator's seed; none: the seed the flock's generator has fixed,
    // else the clock's (what LastRandomSeed gives afterwards).
    std::optional<uint32_t> Seed;
    TSettings Settings = DefaultSettings();
};

// Seeds the flock `def` defines and forms its centre; draws nothing. A given
// seed becomes the generator's fixed seed, as rtl::FixRandomSeed makes it.
// Refuses, with std::invalid_argument saying why (as CheckSeeding), a count
// or a box outside the limits; std::bad_alloc when the memory cannot hold
// the grid or the table (the caller checks FlockBytes first). Either way the
// flock is left as it was. Builds on the program-start state.
void SeedFlock(TFlock& f, const TFlockDef& def);

class TFlockWorkers;

// How a step is made; none of it is the flock's, so that a flock read from a
// checkpoint steps as its holder asks.
struct TStepDef {
    // Threads the caller offers (bidules/parallel.h); the step takes them only
    // when they pay for the flock's count, and never when checked. Null: the
    // caller's thread alone. The result is the same bit for bit either way.
    TFlockWorkers* Workers = nullptr;
    // Checks every update and the whole step when set (see TFlockCheck); its
    // copy of the grid must be the flock's, as StartFlockCheck or the last
    // checked step left it.
    TFlockCheck* Check = nullptr;
    // Counts what the updates did into StepCounts (StepCounted says it was):
    // next to no cost, and no move changes.
    bool Counting = false;
};

// One step of the flock: every bidule updated in number order (on the
// offered threads when they pay), then the centre formed. "" or, when
// checked, the first fault seen: "step S, bidule I: what", S the number of the
// step made. The drawing never changes the state, so the caller draws the
// frame afterwards if it wants one.
std::string StepFlock(TFlock& f, const TStepDef& def);
