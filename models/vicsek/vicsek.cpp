// The Vicsek step as a short list of phases: sort the particles by cell,
// copy them into the sorted order, then give every particle its new heading
// and position from that copy alone, each writing only its own slot.

#include "bidules/vicsek.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "bidules/counter_random.h"
#include "bidules/exact_math.h"

// The lanes' functions are inline within this file: no vector crosses a
// call between files built for different processors.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace models {

void TVicsekParticles::Resize(size_t n, int32_t dims, size_t room) {
    n += room;
    const size_t depth = dims == 3 ? n : 0;
    X.resize(n), Y.resize(n), Z.resize(depth);
    CX.resize(n), CY.resize(n), CZ.resize(depth);
    Id.resize(n);
}

namespace {

constexpr double TwoPi = 0x1.921fb54442d18p+2;

// Slots of room past the sorted copy's last particle, for the lanes' loads.
constexpr size_t SortedRoom = 7;

// Cells at most per particle: more would be empty room.
constexpr int64_t CellsPerParticle = 4;

// The grid a definition's neighbours are looked for in: cells at least r
// wide for the particles within r; for the k nearest, cells holding a few
// particles each.
TCellGrid GridFor(const TVicsekDef& def) {
    const int64_t maxCells = CellsPerParticle * int64_t(def.Count);
    if (def.Settings.Neighbours > 0)
        return MakeCellGrid(def.Dims, def.Side, 0, std::max<int64_t>(1, int64_t(def.Count) / 2));
    return MakeCellGrid(def.Dims, def.Side, def.Settings.Radius, maxCells);
}

// A unit vector drawn uniformly over the cap of half-angle alpha around the
// pole (0, 0, 1): 1 - cos(theta) uniform over [0, 1 - cos(alpha)], the
// azimuth uniform over a turn. `cap` is 1 - cos(alpha).
struct TCapDirection {
    double SinTheta, CosTheta, CosPhi, SinPhi;
};

inline TCapDirection CapDirection(double cap, double u1, double u2) {
    const double w = u1 * cap; // 1 - cos(theta), kept apart for its precision near the pole
    TCapDirection d;
    d.CosTheta = 1 - w;
    d.SinTheta = std::sqrt(w * (2 - w));
    SinCos(TwoPi * u2, d.SinPhi, d.CosPhi);
    return d;
}

// An orthonormal pair (e1, e2) completing the unit vector n to a right-handed
// frame, continuous everywhere but across n's z = 0 sign change (Duff et al.,
// "Building an orthonormal basis, revisited", 2017).
inline void Frame(const double n[3], double e1[3], double e2[3]) {
    const double sign = n[2] < 0 ? -1.0 : 1.0;
    const double a = -1 / (sign + n[2]);
    const double b = n[0] * n[1] * a;
    e1[0] = 1 + sign * n[0] * n[0] * a, e1[1] = sign * b, e1[2] = -sign * n[0];
    e2[0] = b, e2[1] = sign + n[1] * n[1] * a, e2[2] = -n[1];
}

// What a particle's update reads of its own previous state.
struct TOwn {
    double X[3];
    double C[3];
    int32_t Id;
};

// The step's constants.
struct TStepConstants {
    int32_t Dims;
    double Side;
    double Speed, Noise;
    ENoiseKind Kind;
    EMove Move;
    double Cap; // 3D angular: 1 - cos(eta/2)
    uint64_t Seed;
    int64_t Step;
};

// The new heading and position of a particle from its own previous state,
// its neighbours' heading sums (HeadingUnits, itself included) and their
// count.
inline void Update(const TStepConstants& k, const TOwn& own, const double sum[3], double count,
                   double x[3], double c[3]) {
    const TPhiloxCounter block = AgentBlock(k.Seed, k.Step, uint32_t(own.Id), EDraw::Noise);
    const double u1 = UnitFromWords(block[0], block[1]);
    const double u2 = UnitFromWords(block[2], block[3]);
    double s[3] = {sum[0], sum[1], k.Dims == 3 ? sum[2] : 0.0};
    if (k.Kind == ENoiseKind::Vectorial) {
        // sum of the neighbours' headings + eta n xi, xi a unit vector uniform
        // over the circle (sphere), then its direction.
        double xi[3];
        if (k.Dims == 2) {
            SinCos(TwoPi * u1, xi[1], xi[0]);
            xi[2] = 0;
        } else {
            const TCapDirection d = CapDirection(2, u1, u2);
            xi[0] = d.SinTheta * d.CosPhi, xi[1] = d.SinTheta * d.SinPhi, xi[2] = d.CosTheta;
        }
        const double weight = k.Noise * count;
        for (int a = 0; a < 3; ++a)
            s[a] = s[a] * (1 / HeadingScale) + weight * xi[a];
    }
    const double norm2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    double m[3];
    if (norm2 == 0) {
        // No mean direction (headings that cancel): the particle keeps its own.
        m[0] = own.C[0], m[1] = own.C[1], m[2] = k.Dims == 3 ? own.C[2] : 0.0;
    } else {
        const double norm = std::sqrt(norm2);
        m[0] = s[0] / norm, m[1] = s[1] / norm, m[2] = s[2] / norm;
    }
    if (k.Kind == ENoiseKind::Vectorial) {
        c[0] = m[0], c[1] = m[1], c[2] = m[2];
    } else if (k.Dims == 2) {
        // The mean direction turned by xi, uniform in [-eta/2, eta/2).
        double sn, cs;
        SinCos(k.Noise * (u1 - 0.5), sn, cs);
        c[0] = m[0] * cs - m[1] * sn;
        c[1] = m[0] * sn + m[1] * cs;
        c[2] = 0;
    } else {
        // A direction uniform over the cap of half-angle eta/2 around the mean.
        const TCapDirection d = CapDirection(k.Cap, u1, u2);
        double e1[3], e2[3];
        Frame(m, e1, e2);
        const double p = d.SinTheta * d.CosPhi, q = d.SinTheta * d.SinPhi;
        for (int a = 0; a < 3; ++a)
            c[a] = (p * e1[a] + q * e2[a]) + d.CosTheta * m[a];
    }
    const double* v = k.Move == EMove::Paper ? own.C : c;
    for (int a = 0; a < k.Dims; ++a)
        x[a] = WrapCoordinate(own.X[a] + k.Speed * v[a], k.Side);
}

TStepConstants Constants(const TVicsekState& state) {
    const TVicsekSettings& s = state.Def.Settings;
    TStepConstants k;
    k.Dims = state.Def.Dims;
    k.Side = state.Def.Side;
    k.Speed = s.Speed;
    k.Noise = s.Noise;
    k.Kind = s.NoiseKind;
    k.Move = s.Move;
    const double half = Sin(s.Noise * 0.25); // 1 - cos(eta/2) = 2 sin^2(eta/4)
    k.Cap = 2 * half * half;
    k.Seed = state.Def.Seed;
    k.Step = state.Steps;
    return k;
}

inline TOwn OwnOf(const TVicsekParticles& p, int32_t dims, int32_t i) {
    TOwn o;
    o.X[0] = p.X[size_t(i)], o.X[1] = p.Y[size_t(i)];
    o.C[0] = p.CX[size_t(i)], o.C[1] = p.CY[size_t(i)];
    o.X[2] = dims == 3 ? p.Z[size_t(i)] : 0.0;
    o.C[2] = dims == 3 ? p.CZ[size_t(i)] : 0.0;
    o.Id = p.Id[size_t(i)];
    return o;
}

inline void Store(TVicsekParticles& p, int32_t dims, int32_t i, const TOwn& own, const double x[3],
                  const double c[3]) {
    p.X[size_t(i)] = x[0], p.Y[size_t(i)] = x[1];
    p.CX[size_t(i)] = c[0], p.CY[size_t(i)] = c[1];
    if (dims == 3)
        p.Z[size_t(i)] = x[2], p.CZ[size_t(i)] = c[2];
    p.Id[size_t(i)] = own.Id;
}

// Phase: the particles sorted by the cells of their positions, copied into
// that order as the sort places them.
void SortParticles(TVicsekState& state, TWorkers* workers) {
    const TVicsekParticles& from = state.Particles;
    TVicsekParticles& to = state.Sorted;
    const double *x = from.X.data(), *y = from.Y.data(), *z = from.Z.data();
    CountByCell(state.Sort, state.Grid, x, y, z, state.Def.Count, workers);
    const bool deep = state.Def.Dims == 3;
    PlaceByCell(state.Sort, state.Grid, x, y, z, workers, [&](int32_t s, int32_t d) {
        to.X[size_t(d)] = from.X[size_t(s)], to.Y[size_t(d)] = from.Y[size_t(s)];
        to.CX[size_t(d)] = from.CX[size_t(s)], to.CY[size_t(d)] = from.CY[size_t(s)];
        if (deep)
            to.Z[size_t(d)] = from.Z[size_t(s)], to.CZ[size_t(d)] = from.CZ[size_t(s)];
        to.Id[size_t(d)] = from.Id[size_t(s)];
    });
}

// The neighbour sums are taken Lanes candidates at a time: the lanes of a
// run past its end are masked off (the sorted copy has Lanes - 1 slots of
// room past its last particle, so the loads stay inside it).
constexpr int32_t Lanes = 8;
typedef double TLanes __attribute__((vector_size(Lanes * sizeof(double))));
typedef int64_t TLaneMask __attribute__((vector_size(Lanes * sizeof(double))));
// Lanes read from any double's address (GCC lets a vector alias its elements).
typedef double TLooseLanes __attribute__((vector_size(Lanes * sizeof(double)), aligned(8)));
#define LoadLanes(p) (*reinterpret_cast<const TLooseLanes*>(p))
static_assert(SortedRoom == Lanes - 1);

// The sum of the lanes, by halves: whole numbers below 2^53, so exact.
__attribute__((always_inline)) inline double LaneSum(TLanes v) {
    typedef int64_t TIndex __attribute__((vector_size(Lanes * sizeof(int64_t))));
    v += __builtin_shuffle(v, TIndex{4, 5, 6, 7, 0, 1, 2, 3});
    v += __builtin_shuffle(v, TIndex{2, 3, 0, 1, 2, 3, 0, 1});
    return v[0] + v[1];
}

// The bound of the distance test when k lanes hold particles of a run: r2 in
// the first k, -1 (which no squared distance is below) past them.
struct TLimits {
    TLanes Of[Lanes + 1];
    explicit TLimits(double r2) {
        for (int32_t k = 0; k <= Lanes; ++k)
            for (int32_t l = 0; l < Lanes; ++l)
                Of[k][l] = l < k ? r2 : -1.0;
    }
};

// The sums of SumWithin for Group particles of a cell from `first` on.
template <int Dims, int Group>
__attribute__((always_inline)) inline void
SumGroup(const TVicsekParticles& in, const TSlotRun* runs, int32_t count, int32_t first,
         const TLanes* limits, std::array<double, 4>* sums) {
    const TLanes ones = TLanes{} + 1.0;
    const double *X = in.X.data(), *Y = in.Y.data(), *Z = in.Z.data();
    const double *CX = in.CX.data(), *CY = in.CY.data(), *CZ = in.CZ.data();
    TLanes xi[Group], yi[Group], zi[Group], ax[Group], ay[Group], az[Group], an[Group];
    for (int g = 0; g < Group; ++g) {
        xi[g] = TLanes{} + X[first + g], yi[g] = TLanes{} + Y[first + g];
        zi[g] = TLanes{} + (Dims == 3 ? Z[first + g] : 0.0);
        ax[g] = ay[g] = az[g] = an[g] = TLanes{};
    }
    for (int32_t r = 0; r < count; ++r) {
        const TSlotRun& run = runs[r];
        const TLanes shx = TLanes{} + run.Shift[0], shy = TLanes{} + run.Shift[1];
        const TLanes shz = TLanes{} + run.Shift[2];
        for (int32_t j = run.Begin; j < run.End; j += Lanes) {
            const TLanes xj = LoadLanes(X + j), yj = LoadLanes(Y + j);
            const TLanes zj = Dims == 3 ? LoadLanes(Z + j) : TLanes{};
            const TLanes limit = limits[std::min(run.End - j, Lanes)];
            const TLanes qx = (LoadLanes(CX + j) * HeadingScale + 0x1.8p52) - 0x1.8p52;
            const TLanes qy = (LoadLanes(CY + j) * HeadingScale + 0x1.8p52) - 0x1.8p52;
            const TLanes qz =
                Dims == 3 ? (LoadLanes(CZ + j) * HeadingScale + 0x1.8p52) - 0x1.8p52 : TLanes{};
#pragma GCC unroll 4
            for (int g = 0; g < Group; ++g) {
                const TLanes dx = (xj - xi[g]) + shx;
                const TLanes dy = (yj - yi[g]) + shy;
                TLanes d2 = dx * dx + dy * dy;
                if (Dims == 3) {
                    const TLanes dz = (zj - zi[g]) + shz;
                    d2 = dx * dx + dy * dy + dz * dz;
                }
                const TLaneMask near = d2 <= limit;
                ax[g] += (TLanes)((TLaneMask)qx & near);
                ay[g] += (TLanes)((TLaneMask)qy & near);
                if (Dims == 3)
                    az[g] += (TLanes)((TLaneMask)qz & near);
                an[g] += (TLanes)((TLaneMask)ones & near);
            }
        }
    }
    for (int g = 0; g < Group; ++g)
        sums[g] = {LaneSum(ax[g]), LaneSum(ay[g]), LaneSum(az[g]), LaneSum(an[g])};
}

// The heading sums (HeadingUnits) and the count of the particles of the runs
// within squared distance r2 of each of the cell's n particles, four at a
// time (each candidate read and converted once for them all): every sum is of whole numbers
// below 2^53, so the lanes' order changes nothing. The differences are
// (x_j - x_i) + shift, as the reference takes them.
template <int Dims>
__attribute__((always_inline)) inline void
SumWithin(const TVicsekParticles& in, const TSlotRun* runs, int32_t count, int32_t first, int32_t n,
          const TLanes* limits, std::array<double, 4>* sums) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        SumGroup<Dims, 4>(in, runs, count, first + i, limits, sums + i);
    if (i + 2 <= n) {
        SumGroup<Dims, 2>(in, runs, count, first + i, limits, sums + i);
        i += 2;
    }
    if (i < n)
        SumGroup<Dims, 1>(in, runs, count, first + i, limits, sums + i);
}

// The lanes as wide as the processor has them: the same operations on each
// lane whatever the width, so the same bits.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define BIDULES_LANE_CLONES                                                                        \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BIDULES_LANE_CLONES
#endif

BIDULES_LANE_CLONES
void SumWithin2(const TVicsekParticles& in, const TSlotRun* runs, int32_t count, int32_t first,
                int32_t n, const TLimits& limits, std::array<double, 4>* sums) {
    SumWithin<2>(in, runs, count, first, n, limits.Of, sums);
}

BIDULES_LANE_CLONES
void SumWithin3(const TVicsekParticles& in, const TSlotRun* runs, int32_t count, int32_t first,
                int32_t n, const TLimits& limits, std::array<double, 4>* sums) {
    SumWithin<3>(in, runs, count, first, n, limits.Of, sums);
}

typedef uint64_t TWordLanes __attribute__((vector_size(Lanes * sizeof(uint64_t))));
typedef int64_t TWholeLanes __attribute__((vector_size(Lanes * sizeof(int64_t))));

// The update of Lanes particles at once for the square with angular noise:
// Update's operations on each lane, in the same order, so the same bits.
BIDULES_LANE_CLONES
void UpdateSquareAngular(const TStepConstants& k, const TVicsekParticles& in, TVicsekParticles& out,
                         const std::array<double, 4>* sums, int32_t s0, int32_t s1) {
    int32_t i = s0;
    const TLanes zero = TLanes{};
    for (; i + Lanes <= s1; i += Lanes) {
        TLanes sx, sy;
        TWordLanes id;
        for (int32_t l = 0; l < Lanes; ++l) {
            sx[l] = sums[i - s0 + l][0];
            sy[l] = sums[i - s0 + l][1];
            id[l] = uint32_t(in.Id[size_t(i + l)]);
        }
        // Philox4x32-10, each lane's words in the low half of 64 bits.
        const uint64_t step = uint64_t(k.Step);
        TWordLanes c0 = TWordLanes{} + (step & 0xffffffffu), c1 = TWordLanes{} + (step >> 32);
        TWordLanes c2 = id, c3 = TWordLanes{} + uint64_t(EDraw::Noise);
        uint32_t k0 = uint32_t(k.Seed), k1 = uint32_t(k.Seed >> 32);
        for (int round = 0; round < 10; ++round) {
            if (round > 0)
                k0 += 0x9E3779B9u, k1 += 0xBB67AE85u;
            const TWordLanes p0 = c0 * 0xD2511F53u, p1 = c2 * 0xCD9E8D57u;
            const TWordLanes n0 = (p1 >> 32) ^ c1 ^ k0, n2 = (p0 >> 32) ^ c3 ^ k1;
            c0 = n0, c1 = p1 & 0xffffffffu, c2 = n2, c3 = p0 & 0xffffffffu;
        }
        const TLanes u1 =
            __builtin_convertvector((TWholeLanes)((c0 << 21) | (c1 >> 11)), TLanes) * 0x1p-53;
        // The mean direction, or the particle's own where the sum is zero.
        const TLanes cx = LoadLanes(in.CX.data() + i), cy = LoadLanes(in.CY.data() + i);
        const TLanes norm2 = sx * sx + sy * sy + zero * zero;
        TLanes norm;
        for (int32_t l = 0; l < Lanes; ++l)
            norm[l] = std::sqrt(norm2[l]);
        const TLanes mx = norm2 == 0 ? cx : sx / norm, my = norm2 == 0 ? cy : sy / norm;
        TLanes sn, cs;
        SinCosLanes(k.Noise * (u1 - 0.5), sn, cs);
        const TLanes nx = mx * cs - my * sn, ny = mx * sn + my * cs;
        const bool paper = k.Move == EMove::Paper;
        TLanes px = LoadLanes(in.X.data() + i) + k.Speed * (paper ? cx : nx);
        TLanes py = LoadLanes(in.Y.data() + i) + k.Speed * (paper ? cy : ny);
        // WrapCoordinate on each lane.
        const TLanes pxUp = px + k.Side, pyUp = py + k.Side;
        px = px >= k.Side ? px - k.Side : px < 0 ? (pxUp >= k.Side ? zero : pxUp) : px;
        py = py >= k.Side ? py - k.Side : py < 0 ? (pyUp >= k.Side ? zero : pyUp) : py;
        for (int32_t l = 0; l < Lanes; ++l) {
            const size_t o = size_t(i + l);
            out.X[o] = px[l], out.Y[o] = py[l], out.CX[o] = nx[l], out.CY[o] = ny[l];
            out.Id[o] = in.Id[o];
        }
    }
    for (; i < s1; ++i) {
        const TOwn own = OwnOf(in, 2, i);
        const double* s = sums[size_t(i - s0)].data();
        double x[3], c[3];
        Update(k, own, s, s[3], x, c);
        Store(out, 2, i, own, x, c);
    }
}

// Phase: every particle within r, cell by cell. With a one-cell grid each
// difference is taken to its minimum image; with more, each run's shift
// gives the same difference (docs/models.md).
template <int Dims, bool Image>
void UpdateCells(TVicsekState& state, const TStepConstants& k, int32_t thread, int64_t c0,
                 int64_t c1) {
    const TVicsekParticles& in = state.Sorted;
    TVicsekParticles& out = state.Particles;
    const TCellGrid& g = state.Grid;
    const double r2 = state.Def.Settings.Radius * state.Def.Settings.Radius;
    const double *X = in.X.data(), *Y = in.Y.data(), *Z = in.Z.data();
    const double *CX = in.CX.data(), *CY = in.CY.data(), *CZ = in.CZ.data();
    TSlotRun runs[18];
    const TLimits limits(r2);
    // First the sums of every particle of the cells, then their updates.
    const int32_t s0 = state.Sort.Start[size_t(c0)], s1 = state.Sort.Start[size_t(c1)];
    std::vector<std::array<double, 4>>& sums = state.Sums[size_t(thread)];
    if (sums.size() < size_t(s1 - s0))
        sums.resize(size_t(s1 - s0));
    const int64_t m = g.PerSide;
    TCellPlace place{c0 % m, (c0 / m) % m, Dims == 3 ? c0 / (m * m) : 0};
    for (int64_t cell = c0; cell < c1; ++cell, place.Advance(g)) {
        const int32_t first = state.Sort.Start[size_t(cell)],
                      last = state.Sort.Start[size_t(cell + 1)];
        if (first == last)
            continue;
        const int32_t count = NeighbourRunsAt(g, state.Sort.Start, place, runs);
        std::array<double, 4>* cellSums = sums.data() + (first - s0);
        if (!Image) {
            if (Dims == 3)
                SumWithin3(in, runs, count, first, last - first, limits, cellSums);
            else
                SumWithin2(in, runs, count, first, last - first, limits, cellSums);
        } else {
            for (int32_t i = first; i < last; ++i) {
                const double xi = X[i], yi = Y[i], zi = Dims == 3 ? Z[i] : 0.0;
                double sx = 0, sy = 0, sz = 0, n = 0;
                for (int32_t j = runs[0].Begin; j < runs[0].End; ++j) {
                    const double dx = MinimumImage(X[j] - xi, g.Side, g.HalfSide);
                    const double dy = MinimumImage(Y[j] - yi, g.Side, g.HalfSide);
                    double d2 = dx * dx + dy * dy;
                    if (Dims == 3) {
                        const double dz = MinimumImage(Z[j] - zi, g.Side, g.HalfSide);
                        d2 = dx * dx + dy * dy + dz * dz;
                    }
                    if (d2 <= r2) {
                        sx += HeadingUnits(CX[j]);
                        sy += HeadingUnits(CY[j]);
                        if (Dims == 3)
                            sz += HeadingUnits(CZ[j]);
                        n += 1;
                    }
                }
                cellSums[i - first] = {sx, sy, sz, n};
            }
        }
    }
    if (Dims == 2 && k.Kind == ENoiseKind::Angular) {
        UpdateSquareAngular(k, in, out, sums.data(), s0, s1);
        return;
    }
    for (int32_t i = s0; i < s1; ++i) {
        const TOwn own = OwnOf(in, Dims, i);
        const double* s = sums[size_t(i - s0)].data();
        double x[3], c[3];
        Update(k, own, s, s[3], x, c);
        Store(out, Dims, i, own, x, c);
    }
}

// Phase: the k nearest, particle by particle.
void UpdateNearest(TVicsekState& state, const TStepConstants& k, int64_t s0, int64_t s1) {
    const TVicsekParticles& in = state.Sorted;
    const int32_t dims = state.Def.Dims;
    std::vector<TNear> near;
    near.reserve(size_t(state.Def.Settings.Neighbours));
    for (int64_t s = s0; s < s1; ++s) {
        const int32_t i = int32_t(s);
        NearestNeighbours(state.Grid, state.Sort.Start, in.X.data(), in.Y.data(), in.Z.data(),
                          in.Id.data(), state.Def.Count, i, state.Def.Settings.Neighbours, near);
        const TOwn own = OwnOf(in, dims, i);
        double sum[3] = {HeadingUnits(own.C[0]), HeadingUnits(own.C[1]),
                         dims == 3 ? HeadingUnits(own.C[2]) : 0.0};
        for (const TNear& m : near) {
            sum[0] += HeadingUnits(in.CX[size_t(m.Slot)]);
            sum[1] += HeadingUnits(in.CY[size_t(m.Slot)]);
            if (dims == 3)
                sum[2] += HeadingUnits(in.CZ[size_t(m.Slot)]);
        }
        double x[3], c[3];
        Update(k, own, sum, double(near.size() + 1), x, c);
        Store(state.Particles, dims, i, own, x, c);
    }
}

// Cells a run of the update takes: enough to pay for taking it, few enough
// that the threads share the step evenly.
constexpr int64_t CellRun = 128;

} // namespace

std::string VicsekRefusal(const TVicsekDef& def) {
    if (def.Count < 1 || def.Count > MaxVicsekCount)
        return "the count " + std::to_string(def.Count) + " is outside 1 to " +
               std::to_string(MaxVicsekCount);
    if (def.Dims != 2 && def.Dims != 3)
        return "the dimensions " + std::to_string(def.Dims) + " are neither 2 nor 3";
    if (!(def.Side > 0 && def.Side <= MaxVicsekSide))
        return "the side " + std::to_string(def.Side) + " is outside (0, 1e9]";
    const std::string settings = CheckVicsekSettings(def.Settings);
    if (!settings.empty())
        return settings;
    if (!(def.Settings.Speed < def.Side))
        return "the speed " + std::to_string(def.Settings.Speed) + " is not below the side " +
               std::to_string(def.Side);
    return "";
}

void SeedVicsek(TVicsekState& state, const TVicsekDef& def) {
    const std::string refusal = VicsekRefusal(def);
    if (!refusal.empty())
        throw std::invalid_argument(refusal);
    TVicsekState s;
    s.Def = def;
    s.Grid = GridFor(def);
    const size_t n = size_t(def.Count);
    s.Particles.Resize(n, def.Dims);
    s.Sorted.Resize(n, def.Dims, SortedRoom);
    // Particle i's start from its seeding blocks: 0 gives the position in the
    // plane, 1 the depth and the heading.
    for (int32_t i = 0; i < def.Count; ++i) {
        const TPhiloxCounter place = AgentBlock(def.Seed, 0, uint32_t(i), EDraw::Seeding);
        const TPhiloxCounter more = AgentBlock(def.Seed, 1, uint32_t(i), EDraw::Seeding);
        const double u[4] = {UnitFromWords(place[0], place[1]), UnitFromWords(place[2], place[3]),
                             UnitFromWords(more[0], more[1]), UnitFromWords(more[2], more[3])};
        // u times L lies in [0, L) but for a rounding up to L, which is 0.
        s.Sorted.X[size_t(i)] = WrapCoordinate(u[0] * def.Side, def.Side);
        s.Sorted.Y[size_t(i)] = WrapCoordinate(u[1] * def.Side, def.Side);
        s.Sorted.Id[size_t(i)] = i;
        if (def.Dims == 2) {
            SinCos(TwoPi * u[2], s.Sorted.CY[size_t(i)], s.Sorted.CX[size_t(i)]);
        } else {
            const TPhiloxCounter last = AgentBlock(def.Seed, 2, uint32_t(i), EDraw::Seeding);
            s.Sorted.Z[size_t(i)] = WrapCoordinate(u[3] * def.Side, def.Side);
            const TCapDirection d = CapDirection(2, u[2], UnitFromWords(last[0], last[1]));
            s.Sorted.CX[size_t(i)] = d.SinTheta * d.CosPhi;
            s.Sorted.CY[size_t(i)] = d.SinTheta * d.SinPhi;
            s.Sorted.CZ[size_t(i)] = d.CosTheta;
        }
    }
    // The particles start in the order of their cells, as every step leaves
    // them: the first step's sort then finds them nearly sorted.
    std::swap(s.Particles, s.Sorted);
    SortParticles(s, nullptr);
    std::swap(s.Particles, s.Sorted);
    // That sort's one part counted every cell; the steps' parts each count
    // their own few, in room of their own.
    s.Sort.Parts = {};
    state = std::move(s);
}

void StepVicsek(TVicsekState& state, const TVicsekStepDef& def) {
    TWorkers* workers = def.Workers;
    // 1-2. The particles sorted by the cells of their positions, the previous
    // state copied in that order.
    SortParticles(state, workers);
    // 3. Every particle's new heading and position, from that copy alone.
    const TStepConstants k = Constants(state);
    if (state.Def.Settings.Neighbours > 0) {
        ForRuns(workers, state.Def.Count, 1024,
                [&](int64_t b, int64_t e) { UpdateNearest(state, k, b, e); });
    } else {
        const bool image = state.Grid.PerSide == 1;
        const bool deep = state.Def.Dims == 3;
        state.Sums.resize(size_t(workers != nullptr ? workers->Threads() : 1));
        ForThreadRuns(workers, state.Grid.Cells, CellRun, [&](int32_t t, int64_t b, int64_t e) {
            if (deep)
                image ? UpdateCells<3, true>(state, k, t, b, e)
                      : UpdateCells<3, false>(state, k, t, b, e);
            else
                image ? UpdateCells<2, true>(state, k, t, b, e)
                      : UpdateCells<2, false>(state, k, t, b, e);
        });
    }
    // 4. The step counted.
    ++state.Steps;
}

double VicsekPolarization(const TVicsekState& state) {
    const TVicsekParticles& p = state.Particles;
    double s[3] = {0, 0, 0};
    for (size_t i = 0; i < p.X.size(); ++i) {
        s[0] += p.CX[i];
        s[1] += p.CY[i];
        if (state.Def.Dims == 3)
            s[2] += p.CZ[i];
    }
    return std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / double(p.X.size());
}

double VicsekMeanSpeed(const TVicsekState& state) {
    const TVicsekParticles& p = state.Particles;
    double sum = 0;
    for (size_t i = 0; i < p.X.size(); ++i) {
        const double z = state.Def.Dims == 3 ? p.CZ[i] : 0.0;
        sum += std::sqrt(p.CX[i] * p.CX[i] + p.CY[i] * p.CY[i] + z * z);
    }
    return state.Def.Settings.Speed * (sum / double(p.X.size()));
}

std::vector<TVicsekParticle> VicsekParticles(const TVicsekState& state) {
    const TVicsekParticles& p = state.Particles;
    const bool deep = state.Def.Dims == 3;
    std::vector<TVicsekParticle> out(p.X.size());
    for (size_t s = 0; s < p.X.size(); ++s) {
        TVicsekParticle& o = out[size_t(p.Id[s])];
        o.X = p.X[s], o.Y = p.Y[s], o.Z = deep ? p.Z[s] : 0.0;
        o.CX = p.CX[s], o.CY = p.CY[s], o.CZ = deep ? p.CZ[s] : 0.0;
    }
    return out;
}

int64_t VicsekBytes(const TVicsekDef& def) {
    const int64_t perParticle = (def.Dims == 3 ? 6 : 4) * int64_t(sizeof(double)) + 4;
    return 2 * perParticle * def.Count + CellSortBytes(GridFor(def));
}

} // namespace models

namespace models {

namespace {

template <class T> int64_t Room(const std::vector<T>& v) {
    return int64_t(v.capacity() * sizeof(T));
}

int64_t Room(const TVicsekParticles& p) {
    return Room(p.X) + Room(p.Y) + Room(p.Z) + Room(p.CX) + Room(p.CY) + Room(p.CZ) + Room(p.Id);
}

} // namespace

int64_t VicsekHeldBytes(const TVicsekState& state) {
    int64_t bytes = int64_t(sizeof state) + Room(state.Particles) + Room(state.Sorted) +
                    Room(state.Sort.Start) + Room(state.Sort.Dest) + Room(state.Sort.Parts);
    for (const TCellSort::TPart& part : state.Sort.Parts)
        bytes += Room(part.Counts);
    bytes += Room(state.Sums);
    for (const auto& sums : state.Sums)
        bytes += Room(sums);
    return bytes;
}

} // namespace models
