// Run-time routines the simulation relies on: the random generator that each
// flock carries, and the floor and round conversions with the exact rounding
// the flock needs.
#pragma once

#include <cstdint>

#include "bidules/ext.h"

namespace rtl {

// The Mersenne twister MT19937, word for word the generator of the C++
// standard's std::mt19937, held as a plain value: a flock carries its own, can
// be copied with it, and writes its state to a checkpoint and reads it back.
struct TGenerator {
    static constexpr int32_t Words = 624;
    uint32_t State[Words] = {};
    int32_t Next = Words; // the next word of State to temper; Words: refill first
    uint32_t Seed = 5489u; // std::mt19937's default seed, until a seeding
    uint64_t Draws = 0;    // outputs taken since the last seeding
    // Randomize takes this seed instead of the clock's when HasFixedSeed.
    bool HasFixedSeed = false;
    uint32_t FixedSeed = 0;
    // A test's stand-in for the outputs (null: the twister's own): lets it
    // script the exact values that each draw yields.
    uint32_t (*Source)(void* context) = nullptr;
    void* SourceContext = nullptr;

    TGenerator(); // seeded with the default seed
};

// Seeds the generator directly; its draws count from zero again.
void RandSeed(TGenerator& g, uint32_t seed);

// Seeds the generator from the clock, unless a seed was fixed with
// FixRandomSeed, in which case that seed is used. Either way the seed used is
// kept in Seed, so that any run can be repeated.
void Randomize(TGenerator& g);

// Makes every later Randomize of this generator use this seed.
void FixRandomSeed(TGenerator& g, uint32_t seed);

// The seed of the last Randomize or RandSeed.
inline uint32_t LastRandomSeed(const TGenerator& g) { return g.Seed; }

// Number of draws since the last seeding: lets tests count what a routine drew.
inline uint64_t RandomDraws(const TGenerator& g) { return g.Draws; }

// A seed taken from the clock.
uint32_t ClockSeed();

// The twister's next 32-bit output (or the stand-in's).
uint32_t NextWord(TGenerator& g);

// A real drawn uniformly from [0, 1): one 32-bit output u of the generator,
// u / 2^32, exact in extended precision.
inline ext Random(TGenerator& g) { return ext(NextWord(g)) / ExtTwoTo32; }

// An integer drawn uniformly from 0..n-1 (n >= 1): (u * n) >> 32.
inline int32_t Random(TGenerator& g, int32_t n) {
    const uint64_t u = NextWord(g);
    return static_cast<int32_t>((u * static_cast<uint64_t>(n)) >> 32);
}

// The largest integer not above x.
inline int32_t Floor(ext x) { return Floor32(x); }

// The nearest integer, halves to the even neighbour (the default rounding mode,
// which nothing in the program changes).
inline int32_t Round(ext x) { return Round32(x); }

} // namespace rtl
