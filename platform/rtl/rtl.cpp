#include "rtl.h"

#include <chrono>
#include <optional>
#include <random>

namespace rtl {
namespace {
std::mt19937 Generator;
std::optional<uint32_t> FixedSeed;
uint32_t SeedUsed = 5489u; // std::mt19937's default seed
uint64_t Draws = 0;
uint32_t (*Source)() = nullptr;

uint32_t Next() {
    ++Draws;
    return Source ? Source() : static_cast<uint32_t>(Generator());
}
} // namespace

uint32_t ClockSeed() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const auto wide = static_cast<uint64_t>(ticks);
    return static_cast<uint32_t>(wide ^ (wide >> 32));
}

void RandSeed(uint32_t seed) {
    Generator.seed(seed);
    SeedUsed = seed;
    Draws = 0;
}

void FixRandomSeed(uint32_t seed) { FixedSeed = seed; }

void Randomize() { RandSeed(FixedSeed ? *FixedSeed : ClockSeed()); }

uint32_t LastRandomSeed() { return SeedUsed; }

uint64_t RandomDraws() { return Draws; }

void SetDrawSource(uint32_t (*source)()) { Source = source; }

ext Random() {
    const uint32_t u = Next();
    return ext(u) / ExtTwoTo32;
}

int32_t Random(int32_t n) {
    const uint64_t u = Next();
    return static_cast<int32_t>((u * static_cast<uint64_t>(n)) >> 32);
}

} // namespace rtl
