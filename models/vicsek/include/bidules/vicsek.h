// The Vicsek model (Vicsek, Czirok, Ben-Jacob, Cohen and Shochet, "Novel type
// of phase transition in a system of self-driven particles", PRL 75, 1226,
// 1995): N particles of constant speed v0 in a periodic square of side L
// (or cube: Czirok, Stanley and Vicsek, J. Phys. A 30, 1375, 1997). At each
// step every particle takes the mean direction of the particles within
// radius r of it (itself included; minimum-image distances), plus a noise,
// and moves; every particle updates from the same previous state.
//
// Lengths are the box's units (L, r), velocities those units per step, angles
// radians. The choices the paper leaves open, and why: docs/models.md.
//
// Every routine works on the state it is given and nothing else; a step gives
// the same bits for any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bidules/cell_list.h"
#include "bidules/model_settings.h"
#include "bidules/model_workers.h"

namespace models {

enum class ENoiseKind : int32_t {
    Angular,   // the mean direction turned by an angle uniform in [-eta/2, eta/2] (the paper's)
    Vectorial, // a random unit vector of weight eta n added to the sum (Gregoire and Chate, 2004)
};

enum class EMove : int32_t {
    Paper, // x(t+1) = x(t) + v(t), as the paper writes it
    New,   // x(t+1) = x(t) + v(t+1)
};

struct TVicsekSettings {
    double Radius = 1;   // length: r
    double Speed = 0.03; // length per step: v0
    double Noise = 2;    // eta: radians (angular), weight (vectorial)
    ENoiseKind NoiseKind = ENoiseKind::Angular;
    int32_t Neighbours = 0; // 0: every particle within r; k > 0: the k nearest (topological)
    EMove Move = EMove::Paper;
};

// The settings as the user names them, in the order --list-settings gives.
const std::vector<TSettingInfo>& VicsekSettingInfos();

// Sets the setting named `name` from its text: empty when done; else why
// not, naming the setting and its range, with `s` unchanged.
std::string SetVicsekSetting(TVicsekSettings& s, const std::string& name, const std::string& value);

// The value of a setting as text that SetVicsekSetting reads back to the same bits.
std::string VicsekSettingText(const TVicsekSettings& s, const std::string& name);

// Empty when every setting is within its range, else why not.
std::string CheckVicsekSettings(const TVicsekSettings& s);

// Most particles a run may have: the headings' sums stay exact below it (see HeadingUnits).
constexpr int32_t MaxVicsekCount = 1 << 25;
// Widest box a run may have.
constexpr double MaxVicsekSide = 1e9;

// What a seeding makes: Count particles placed uniformly in the box, headed
// uniformly over the circle (sphere), drawn from the seed.
struct TVicsekDef {
    int32_t Count = 300; // particles, 1 to MaxVicsekCount
    double Side = 7;     // L, length, above 0
    int32_t Dims = 2;    // 2: the periodic square; 3: the periodic cube
    uint64_t Seed = 1;
    TVicsekSettings Settings;
};

// Empty when `def` can be seeded, else why not.
std::string VicsekRefusal(const TVicsekDef& def);

// The particles, one slot each. Slots are in the order of the cells the last
// sort put them in (which keeps neighbours close in memory); Id is the
// particle's number, 0 to Count - 1, which keys its random draws.
struct TVicsekParticles {
    std::vector<double> X, Y, Z;    // position in [0, L); Z empty in 2 dimensions
    std::vector<double> CX, CY, CZ; // heading, a unit vector: the velocity over v0
    std::vector<int32_t> Id;

    // n particles, and `room` slots past them that no particle holds.
    void Resize(size_t n, int32_t dims, size_t room = 0);
};

struct TVicsekState {
    TVicsekDef Def;
    TCellGrid Grid;
    int64_t Steps = 0; // steps made since the seeding
    TVicsekParticles Particles;
    // Scratch of a step, which carries nothing from one step to the next: the
    // particles sorted by cell at the step's start, and the sort.
    TVicsekParticles Sorted;
    TCellSort Sort;
    // Each thread's room for the neighbour sums of the cells it takes.
    std::vector<std::vector<std::array<double, 4>>> Sums;
};

// Seeds the state `def` defines. Throws std::invalid_argument saying why (as
// VicsekRefusal) when it cannot be, leaving the state as it was.
void SeedVicsek(TVicsekState& state, const TVicsekDef& def);

struct TVicsekStepDef {
    TWorkers* Workers = nullptr; // null: the caller's thread alone; the same bits either way
};

// One step: the particles sorted by cell, then every one's new heading and
// position from the sorted copy of the previous state.
void StepVicsek(TVicsekState& state, const TVicsekStepDef& def);

// The order parameter v_a = |sum of v_i| / (N v0), the headings summed in
// slot order: 1 when all are aligned, about sqrt(pi / 4N) in 2 dimensions
// when they are independent and uniform.
double VicsekPolarization(const TVicsekState& state);

// The mean of the particles' speeds |v_i| (length per step): v0 times the
// mean length of the headings, summed in slot order.
double VicsekMeanSpeed(const TVicsekState& state);

// One particle as a reader sees it; its velocity is v0 times its heading.
struct TVicsekParticle {
    double X, Y, Z;    // length; Z 0 in 2 dimensions
    double CX, CY, CZ; // the heading, a unit vector
};

// The particles in the order of their numbers.
std::vector<TVicsekParticle> VicsekParticles(const TVicsekState& state);

// Bytes the state takes for `def`'s particles, scratch included, once a few
// steps have run (the sort's counts then cover about one cell each).
int64_t VicsekBytes(const TVicsekDef& def);

// Bytes the state holds now: the room of every table, scratch included.
int64_t VicsekHeldBytes(const TVicsekState& state);

// A heading's component as the neighbour sums add it: the nearest multiple of
// 2^-28, counted in those units. Sums of such whole numbers are exact (below
// 2^53 for MaxVicsekCount particles), so that they do not depend on the order
// the neighbours are met in: no thread count, cell size or sort changes them.
constexpr double HeadingScale = 0x1p28;
inline double HeadingUnits(double c) {
    constexpr double Shifter = 0x1.8p52;
    return (c * HeadingScale + Shifter) - Shifter;
}

} // namespace models
