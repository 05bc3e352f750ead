// Random numbers from a counter: Philox4x32-10 (Salmon, Moraes, Dror and
// Shaw, "Parallel random numbers: as easy as 1, 2, 3", SC'11). A draw is a
// pure function of a key and a counter, so an agent's draw at a step is the
// same whichever thread makes it and in whatever order: no generator's state
// is shared or carried from one draw to the next.
//
// The models key it by the run's seed and count it by (step, agent, purpose):
// AgentBlock gives the four 32-bit words of agent `agent`'s draw `purpose` at
// step `step`.
#pragma once

#include <array>
#include <cstdint>

namespace models {

using TPhiloxCounter = std::array<uint32_t, 4>;
using TPhiloxKey = std::array<uint32_t, 2>;

// The ten rounds of Philox4x32: each multiplies two words by the round
// constants, mixes the halves of the products with the other words and the
// key, and bumps the key by the Weyl constants.
constexpr TPhiloxCounter Philox4x32(TPhiloxCounter c, TPhiloxKey k) {
    constexpr uint32_t M0 = 0xD2511F53u, M1 = 0xCD9E8D57u;
    constexpr uint32_t W0 = 0x9E3779B9u, W1 = 0xBB67AE85u;
    for (int round = 0; round < 10; ++round) {
        if (round > 0) {
            k[0] += W0;
            k[1] += W1;
        }
        const uint64_t p0 = uint64_t(M0) * c[0];
        const uint64_t p1 = uint64_t(M1) * c[2];
        c = {uint32_t(p1 >> 32) ^ c[1] ^ k[0], uint32_t(p1), uint32_t(p0 >> 32) ^ c[3] ^ k[1],
             uint32_t(p0)};
    }
    return c;
}

// What a draw is for, the counter's last word: two draws of one agent at one
// step with different purposes are independent.
enum class EDraw : uint32_t {
    Seeding = 0, // the agent's start
    Noise = 1,   // the noise of a step
};

inline TPhiloxCounter AgentBlock(uint64_t seed, int64_t step, uint32_t agent, EDraw purpose) {
    const uint64_t s = uint64_t(step);
    return Philox4x32({uint32_t(s), uint32_t(s >> 32), agent, uint32_t(purpose)},
                      {uint32_t(seed), uint32_t(seed >> 32)});
}

// A number in [0, 1) from two words: their 53 high bits, times 2^-53 (exact).
inline double UnitFromWords(uint32_t high, uint32_t low) {
    const uint64_t bits = (uint64_t(high) << 21) | (low >> 11);
    return double(bits) * 0x1p-53;
}

} // namespace models
