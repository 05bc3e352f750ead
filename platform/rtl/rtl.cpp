#include "bidules/rtl.h"

#include <chrono>

namespace rtl {
namespace {

constexpr int32_t Shift = 397; // the twister's middle word
constexpr uint32_t Twist = 0x9908B0DFu;
constexpr uint32_t Upper = 0x80000000u, Lower = 0x7FFFFFFFu;

inline uint32_t Mix(uint32_t word, uint32_t next, uint32_t far) {
    const uint32_t y = (word & Upper) | (next & Lower);
    return far ^ (y >> 1) ^ ((y & 1u) ? Twist : 0u);
}

// The next 624 words at once, as the standard's generator makes them: the
// words whose partner lies ahead, those whose partner wrapped round, the last.
void Refill(TGenerator& g) {
    uint32_t* x = g.State;
    constexpr int32_t N = TGenerator::Words;
    int32_t k = 0;
    for (; k < N - Shift; ++k)
        x[k] = Mix(x[k], x[k + 1], x[k + Shift]);
    for (; k < N - 1; ++k)
        x[k] = Mix(x[k], x[k + 1], x[k + Shift - N]);
    x[N - 1] = Mix(x[N - 1], x[0], x[Shift - 1]);
    g.Next = 0;
}

} // namespace

TGenerator::TGenerator() { RandSeed(*this, Seed); }

void RandSeed(TGenerator& g, uint32_t seed) {
    g.State[0] = seed;
    for (int32_t k = 1; k < TGenerator::Words; ++k)
        g.State[k] = 1812433253u * (g.State[k - 1] ^ (g.State[k - 1] >> 30)) + uint32_t(k);
    g.Next = TGenerator::Words;
    g.Seed = seed;
    g.Draws = 0;
}

uint32_t ClockSeed() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const auto wide = static_cast<uint64_t>(ticks);
    return static_cast<uint32_t>(wide ^ (wide >> 32));
}

void FixRandomSeed(TGenerator& g, uint32_t seed) {
    g.HasFixedSeed = true;
    g.FixedSeed = seed;
}

void Randomize(TGenerator& g) { RandSeed(g, g.HasFixedSeed ? g.FixedSeed : ClockSeed()); }

uint32_t NextWord(TGenerator& g) {
    ++g.Draws;
    if (g.Source != nullptr)
        return g.Source(g.SourceContext);
    if (g.Next >= TGenerator::Words)
        Refill(g);
    uint32_t y = g.State[g.Next++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

} // namespace rtl
