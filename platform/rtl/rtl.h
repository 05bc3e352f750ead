// Run-time routines the simulation relies on: the one random generator, and
// the floor and round conversions with the exact rounding the flock needs.
#pragma once

#include <cstdint>

#include "ext.h"

namespace rtl {

// Seeds the generator from the clock, unless a seed was fixed with
// FixRandomSeed, in which case that seed is used. Either way the seed used is
// kept for LastRandomSeed, so that any run can be repeated.
void Randomize();

// Makes every later Randomize use this seed.
void FixRandomSeed(uint32_t seed);

// Seeds the generator directly.
void RandSeed(uint32_t seed);

// The seed of the last Randomize or RandSeed.
uint32_t LastRandomSeed();

// A seed taken from the clock.
uint32_t ClockSeed();

// A real drawn uniformly from [0, 1): one 32-bit output u of the generator,
// u / 2^32, exact in extended precision.
ext Random();

// An integer drawn uniformly from 0..n-1 (n >= 1): (u * n) >> 32.
int32_t Random(int32_t n);

// Number of draws since the last seeding: lets tests count what a routine drew.
uint64_t RandomDraws();

// Replaces the generator's 32-bit outputs with another source (null: back to the
// generator). Lets a test script the exact values that each draw yields.
void SetDrawSource(uint32_t (*source)());

// The largest integer not above x.
inline int32_t Floor(ext x) { return Floor32(x); }

// The nearest integer, halves to the even neighbour (the default rounding mode,
// which nothing in the program changes).
inline int32_t Round(ext x) { return Round32(x); }

} // namespace rtl
