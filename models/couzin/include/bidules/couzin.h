// The model of Couzin, Krause, James, Ruxton and Franks, "Collective memory
// and spatial sorting in animal groups", J. theor. Biol. 218, 1-11 (2002):
// N individuals in unbounded 3D space, each at c_i heading along the unit
// vector v_i at the constant speed s. Around each lie a zone of repulsion
// (distance below r_r), one of orientation (from r_r to r_o = r_r + Δr_o)
// and one of attraction (from r_o to r_a = r_o + Δr_a), all but a blind cone
// behind (the field of view α is seen). Each time step τ, every individual
// from the previous step's state alone:
//   - with a neighbour seen within r_r, heads away from those neighbours:
//     d = -Σ r̂_ij, r̂_ij the unit vector from i to j;
//   - else takes d = d̂_o + d̂_a, the unit sums of the neighbours' headings
//     seen in the zone of orientation (d_o = Σ v_j) and of the unit vectors
//     toward those seen in the zone of attraction (d_a = Σ r̂_ij), a zone with
//     nobody (or a sum of exactly zero) leaving its term out; the paper's
//     halving of the sum changes no direction and is left out;
//   - with d zero, or nobody seen, keeps its heading: d = v_i;
//   - rotates the unit d by the noise, an angle of standard deviation σ
//     about an axis at random (AddNoise);
//   - turns toward it by θτ at most (Turn), then moves s τ along the new
//     heading.
//
// Exact for every thread count: each individual's sums are taken in fixed
// point (TUnitSum), so that no order of the neighbours changes a bit; the
// draws come from the counter-based generator keyed by (seed, step,
// individual, purpose); the rest is IEEE's basic operations and the core's
// functions built from them, contraction off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bidules/free_grid.h"
#include "bidules/model_settings.h"
#include "bidules/model_workers.h"

namespace models {

// ---------------------------------------------------------------------------
// Settings

struct TCouzinSettings {
    int32_t Individuals = 100;        // N
    double RepulsionRadius = 1;   // r_r
    double OrientationWidth = 2;  // Δr_o
    double AttractionWidth = 14;  // Δr_a
    double FieldOfView = 270;     // α, degrees
    double TurningRate = 40;      // θ, degrees a second
    double Speed = 3;             // s, lengths a second
    double TimeStep = 0.1;        // τ, seconds
    double Noise = 0.05;          // σ, radians
    double StartRadius = 10;      // the seeded positions fill a ball of this radius
};

// Every setting at its default (the values above, as the infos write them).
TCouzinSettings DefaultCouzinSettings();

const std::vector<TSettingInfo>& CouzinSettingInfos();

// Sets the setting named `name` from its text. Empty when done; else why not,
// naming the setting and its range, with `s` unchanged.
std::string SetCouzinSetting(TCouzinSettings& s, const std::string& name,
                             const std::string& value);

// Empty when every setting of s lies within its range, else why not.
std::string CheckCouzinSettings(const TCouzinSettings& s);

// ---------------------------------------------------------------------------
// State

struct TCouzinState {
    int64_t Step = 0;                // steps taken; the noise of the next is keyed by it
    std::vector<double> X, Y, Z;     // positions c_i
    std::vector<double> VX, VY, VZ;  // unit headings v_i
    int32_t Size() const { return int32_t(X.size()); }
};

// The start: N positions uniform in the ball of radius StartRadius around
// the origin (by rejection from the cube), N headings uniform on the sphere.
TCouzinState SeedCouzin(const TCouzinSettings& s, uint64_t seed);

// ---------------------------------------------------------------------------
// The rules, piece by piece: the step is made of them, and a test can
// rebuild it from them in the plainest way.

struct TVec3 {
    double X = 0, Y = 0, Z = 0;
};

// What the settings give a step: squared outer radii of the zones, the
// blind cone, the turn's limit and the step's length.
struct TCouzinRules {
    double Repulsion2 = 1;  // r_r^2
    double Orientation2 = 1; // r_o^2
    double Attraction2 = 1; // r_a^2
    double Reach = 1;       // r_a
    bool FullView = false;  // α >= 360: nothing hidden
    double CosHalfView = 0; // cos(α/2)
    double CosHalfView2 = 0; // its square
    bool FreeTurn = false;  // θτ >= 180 degrees: any turn taken whole
    double CosTurn = 1, SinTurn = 0; // cos(θτ), sin(θτ)
    double Noise = 0;       // σ
    double StepLength = 0;  // s τ
};

TCouzinRules MakeCouzinRules(const TCouzinSettings& s);

// Whether i, heading v, sees a neighbour at r = c_j - c_i, d2 = |r|^2 > 0:
// the angle between v and r at most α/2, cos(angle) >= cos(α/2), without a
// root: with p = v·r (the products summed x, y, z) and k = cos(α/2),
// p >= k |r| is p >= 0 or p^2 <= k^2 d2 when k < 0, and p >= 0 and
// p^2 >= k^2 d2 when k >= 0. The cone's edge is seen.
inline bool Sees(const TCouzinRules& rules, const TVec3& v, const TVec3& r, double d2) {
    if (rules.FullView)
        return true;
    const double p = v.X * r.X + v.Y * r.Y + v.Z * r.Z;
    const double q = p * p, edge = rules.CosHalfView2 * d2;
    return rules.CosHalfView < 0 ? p >= 0 || q <= edge : p >= 0 && q >= edge;
}

// The zones of a squared distance d2 > 0: repulsion below r_r^2, orientation
// from there below r_o^2, attraction from there below r_a^2, else none.
enum class EZone { Repulsion, Orientation, Attraction, None };

inline EZone ZoneOf(const TCouzinRules& rules, double d2) {
    if (d2 < rules.Repulsion2)
        return EZone::Repulsion;
    if (d2 < rules.Orientation2)
        return EZone::Orientation;
    if (d2 < rules.Attraction2)
        return EZone::Attraction;
    return EZone::None;
}

// A sum of unit vectors in fixed point: each component, in [-1, 1] up to a
// rounding, is taken to a whole number of 2^-60 (toward zero) and the whole
// numbers added exactly, in 128 bits: the sum of any order is the same.
// The 2^-60 lost is far below anything the noise or the turn could show.
__extension__ typedef __int128 TWideInt;

inline int64_t FixedOf(double c) { return int64_t(c * 0x1p60); }

struct TUnitSum {
    TWideInt X = 0, Y = 0, Z = 0;
    int32_t Count = 0;
    void AddFixed(int64_t x, int64_t y, int64_t z) {
        X += x;
        Y += y;
        Z += z;
        ++Count;
    }
    void Add(const TVec3& u) { AddFixed(FixedOf(u.X), FixedOf(u.Y), FixedOf(u.Z)); }
    TVec3 Value() const {
        return {double(X) * 0x1p-60, double(Y) * 0x1p-60, double(Z) * 0x1p-60};
    }
};

// The unit vector from i toward a neighbour at r of length len: r times 1/len.
inline TVec3 Toward(const TVec3& r, double len) {
    const double inv = 1 / len;
    return {r.X * inv, r.Y * inv, r.Z * inv};
}

// v times 1/|v|; zero stays zero.
TVec3 UnitOf(const TVec3& v);

// The desired heading before the noise, unit: from the repulsion sum when it
// holds anyone, else from the orientation and attraction sums; v when that
// is zero.
TVec3 DesiredHeading(const TUnitSum& repulsion, const TUnitSum& orientation,
                     const TUnitSum& attraction, const TVec3& v);

// Two unit vectors that make a right-handed orthonormal basis with the unit
// n (Duff, Burgess, Christensen, Hery, Kensler, Liani and Villemin, 2017):
// basic operations alone, no branch but the sign of n.Z.
void BasisAround(const TVec3& n, TVec3& e1, TVec3& e2);

// The unit d rotated by the noise of individual `individual` at step `step`: a
// tangent vector of d drawn from the isotropic Gaussian of standard deviation
// sigma on each axis (GaussianPair of the block (seed, step, individual, Noise):
// its length sigma Radius, its angle from e1 of BasisAround(d) the pair's),
// d carried along the great circle by that length:
// cos(w) d + sin(w) t̂. Unit again after. With sigma = 0, d itself.
TVec3 AddNoise(double sigma, uint64_t seed, int64_t step, uint32_t individual, const TVec3& d);

// The heading after turning from the unit v toward the unit d: d itself when
// the angle between them is at most θτ (v·d >= cos θτ), else v rotated by θτ
// in the plane of v and d, toward d (for d = -v, toward e1 of BasisAround(v)),
// unit again after.
TVec3 Turn(const TCouzinRules& rules, const TVec3& v, const TVec3& d);

// What an individual does with its sums: desired heading, noise, turn.
TVec3 NewHeading(const TCouzinRules& rules, uint64_t seed, int64_t step, uint32_t individual,
                 const TUnitSum& repulsion, const TUnitSum& orientation,
                 const TUnitSum& attraction, const TVec3& v);

// ---------------------------------------------------------------------------
// The model

class TCouzin {
  public:
    // A seeded start (SeedCouzin).
    TCouzin(const TCouzinSettings& settings, uint64_t seed);
    // A start given whole: N is the state's size, Individuals unused.
    TCouzin(const TCouzinSettings& settings, uint64_t seed, TCouzinState start);

    // One step of every individual, shared among the workers (none: this
    // thread alone); the same bits whatever their number.
    void Step(TWorkers* workers = nullptr);

    const TCouzinState& State() const { return Now; }
    const TCouzinSettings& Settings() const { return Set; }
    const TCouzinRules& Rules() const { return Rule; }
    uint64_t Seed() const { return SeedValue; }

  private:
    void UpdateSlot(int32_t slot, const TFreeRun* runs, int32_t count);
    bool Repelled(int32_t individual, const TVec3& v, TUnitSum& repulsion) const;

    TCouzinSettings Set;
    TCouzinRules Rule;
    uint64_t SeedValue = 0;
    TCouzinState Now, Next;
    // Two grids: cells of half the reach for the zones of orientation and
    // attraction, and cells of r_r for the zone of repulsion, which in a
    // formed group most individuals find someone in: they look no further.
    TFreeGrid Grid, Fine;
    // The previous state in the order of Grid, each heading also in fixed
    // point; the positions in the order of Fine, and each individual's key there.
    std::vector<double> SX, SY, SZ, SVX, SVY, SVZ;
    std::vector<int64_t> FVX, FVY, FVZ;
    std::vector<double> RX, RY, RZ;
    std::vector<uint64_t> FineKey;
};

// ---------------------------------------------------------------------------
// Measures, as the paper defines them

struct TCouzinMeasures {
    TVec3 Centre;               // c_group = Σ c_i / N
    double Polarization = 0;    // p_group = |Σ v_i| / N
    double AngularMomentum = 0; // m_group = |Σ r_ic × v_i| / N, r_ic unit from c_group to c_i
    double Gyration = 0;        // sqrt(Σ |c_i - c_group|^2 / N)
};

// Sums in the individuals' order (one thread): the same bits every time.
TCouzinMeasures MeasureCouzin(const TCouzinState& state);

// The mean over individuals of the distance to the nearest other (0 for
// fewer than two): every pair, N^2 / 2 distances.
double MeanNearestDistance(const TCouzinState& state);

} // namespace models
