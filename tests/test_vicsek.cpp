// The Vicsek model: its settings and refusals, its step against a
// straightforward O(N^2) transcription of the paper's rule, the same bits
// for any thread count, a pinned run, and the paper's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bidules/counter_random.h"
#include "bidules/exact_math.h"
#include "bidules/vicsek.h"
#include "bounded.h"

using namespace models;

namespace {

constexpr double TwoPi = 2 * M_PI;

// ---------------------------------------------------------------------------
// The reference: every particle in number order, every pair looked at, each
// difference taken to its minimum image; the rule written as the paper does.

struct TReference {
    TVicsekDef Def;
    int64_t Step = 0;
    std::vector<TVicsekParticle> P;
};

double ImageDifference(double a, double b, double side) {
    double d = a - b;
    if (d > side * 0.5)
        d -= side;
    else if (d < -side * 0.5)
        d += side;
    return d;
}

double D2(const TReference& r, const TVicsekParticle& a, const TVicsekParticle& b) {
    const double dx = ImageDifference(b.X, a.X, r.Def.Side);
    const double dy = ImageDifference(b.Y, a.Y, r.Def.Side);
    if (r.Def.Dims == 2)
        return dx * dx + dy * dy;
    const double dz = ImageDifference(b.Z, a.Z, r.Def.Side);
    return dx * dx + dy * dy + dz * dz;
}

double Wrap(double x, double side) {
    if (x >= side)
        return x - side;
    if (x < 0)
        return x + side >= side ? 0.0 : x + side;
    return x;
}

// A unit vector uniform over the cap 1 - cos(theta) <= cap around `m`.
void AroundMean(const double m[3], double cap, double u1, double u2, double c[3]) {
    const double w = u1 * cap;
    const double cosTheta = 1 - w, sinTheta = std::sqrt(w * (2 - w));
    double sinPhi, cosPhi;
    SinCos(TwoPi * u2, sinPhi, cosPhi);
    // Two unit vectors at right angles to m and to each other.
    const double sign = m[2] < 0 ? -1.0 : 1.0;
    const double a = -1 / (sign + m[2]), b = m[0] * m[1] * a;
    const double e1[3] = {1 + sign * m[0] * m[0] * a, sign * b, -sign * m[0]};
    const double e2[3] = {b, sign + m[1] * m[1] * a, -m[1]};
    for (int k = 0; k < 3; ++k)
        c[k] = (sinTheta * cosPhi * e1[k] + sinTheta * sinPhi * e2[k]) + cosTheta * m[k];
}

void ReferenceStep(TReference& r) {
    const TVicsekSettings& s = r.Def.Settings;
    const int32_t n = int32_t(r.P.size());
    std::vector<TVicsekParticle> next = r.P;
    for (int32_t i = 0; i < n; ++i) {
        const TVicsekParticle& me = r.P[size_t(i)];
        // The neighbours: within r, or the k nearest others and itself.
        std::vector<int32_t> seen;
        if (s.Neighbours == 0) {
            for (int32_t j = 0; j < n; ++j)
                if (D2(r, me, r.P[size_t(j)]) <= s.Radius * s.Radius)
                    seen.push_back(j);
        } else {
            std::vector<std::pair<double, int32_t>> byDistance;
            for (int32_t j = 0; j < n; ++j)
                if (j != i)
                    byDistance.emplace_back(D2(r, me, r.P[size_t(j)]), j);
            std::sort(byDistance.begin(), byDistance.end());
            seen.push_back(i);
            for (size_t m = 0; m < byDistance.size() && m < size_t(s.Neighbours); ++m)
                seen.push_back(byDistance[m].second);
        }
        double sum[3] = {0, 0, 0};
        for (int32_t j : seen) {
            sum[0] += HeadingUnits(r.P[size_t(j)].CX);
            sum[1] += HeadingUnits(r.P[size_t(j)].CY);
            sum[2] += HeadingUnits(r.P[size_t(j)].CZ);
        }
        const TPhiloxCounter block = AgentBlock(r.Def.Seed, r.Step, uint32_t(i), EDraw::Noise);
        const double u1 = UnitFromWords(block[0], block[1]);
        const double u2 = UnitFromWords(block[2], block[3]);
        if (s.NoiseKind == ENoiseKind::Vectorial) {
            double xi[3] = {0, 0, 0};
            if (r.Def.Dims == 2) {
                SinCos(TwoPi * u1, xi[1], xi[0]);
            } else {
                const double pole[3] = {0, 0, 1};
                AroundMean(pole, 2, u1, u2, xi);
            }
            for (int k = 0; k < 3; ++k)
                sum[k] = sum[k] / HeadingScale + s.Noise * double(seen.size()) * xi[k];
        }
        const double norm2 = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
        double m[3] = {me.CX, me.CY, me.CZ};
        if (norm2 != 0) {
            const double norm = std::sqrt(norm2);
            for (int k = 0; k < 3; ++k)
                m[k] = sum[k] / norm;
        }
        double c[3] = {m[0], m[1], m[2]};
        if (s.NoiseKind == ENoiseKind::Angular && r.Def.Dims == 2) {
            double sn, cs;
            SinCos(s.Noise * (u1 - 0.5), sn, cs);
            c[0] = m[0] * cs - m[1] * sn;
            c[1] = m[0] * sn + m[1] * cs;
        } else if (s.NoiseKind == ENoiseKind::Angular) {
            const double half = Sin(s.Noise / 4);
            AroundMean(m, 2 * half * half, u1, u2, c);
        }
        TVicsekParticle& out = next[size_t(i)];
        const double vx = s.Move == EMove::Paper ? me.CX : c[0];
        const double vy = s.Move == EMove::Paper ? me.CY : c[1];
        const double vz = s.Move == EMove::Paper ? me.CZ : c[2];
        out.X = Wrap(me.X + s.Speed * vx, r.Def.Side);
        out.Y = Wrap(me.Y + s.Speed * vy, r.Def.Side);
        out.Z = r.Def.Dims == 3 ? Wrap(me.Z + s.Speed * vz, r.Def.Side) : 0.0;
        out.CX = c[0], out.CY = c[1], out.CZ = r.Def.Dims == 3 ? c[2] : 0.0;
    }
    r.P = next;
    ++r.Step;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// "" when every particle's every number has the same bits in both, else the first difference.
std::string Difference(const std::vector<TVicsekParticle>& a,
                       const std::vector<TVicsekParticle>& b) {
    if (a.size() != b.size())
        return "counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const double x[6] = {a[i].X, a[i].Y, a[i].Z, a[i].CX, a[i].CY, a[i].CZ};
        const double y[6] = {b[i].X, b[i].Y, b[i].Z, b[i].CX, b[i].CY, b[i].CZ};
        for (int k = 0; k < 6; ++k)
            if (!SameBits(x[k], y[k]))
                return "particle " + std::to_string(i) + ", number " + std::to_string(k) + ": " +
                       std::to_string(x[k]) + " and " + std::to_string(y[k]);
    }
    return "";
}

uint64_t Hash(const TVicsekState& state) {
    uint64_t h = 14695981039346656037ull;
    for (const TVicsekParticle& p : VicsekParticles(state)) {
        const double v[6] = {p.X, p.Y, p.Z, p.CX, p.CY, p.CZ};
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, v, sizeof v);
        for (unsigned char b : bytes)
            h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

TVicsekDef Def(int32_t count, double side, int32_t dims, uint64_t seed) {
    TVicsekDef d;
    d.Count = count;
    d.Side = side;
    d.Dims = dims;
    d.Seed = seed;
    return d;
}

// ---------------------------------------------------------------------------
// The settings.

TEST(VicsekSettings, TableNamesEverySettingWithItsDefault) {
    const std::vector<TSettingInfo>& infos = VicsekSettingInfos();
    std::vector<std::string> names;
    for (const TSettingInfo& i : infos)
        names.push_back(i.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"radius", "speed", "noise", "noise-kind",
                                               "neighbours", "move"}));
    const TVicsekSettings defaults;
    for (const TSettingInfo& i : infos) {
        EXPECT_EQ(VicsekSettingText(defaults, i.Name), i.Default) << i.Name;
        TVicsekSettings s;
        EXPECT_EQ(SetVicsekSetting(s, i.Name, i.Low), "") << i.Name;
        EXPECT_EQ(VicsekSettingText(s, i.Name), i.Low) << i.Name;
        EXPECT_EQ(SetVicsekSetting(s, i.Name, i.High), "") << i.Name;
        EXPECT_EQ(VicsekSettingText(s, i.Name), i.High) << i.Name;
    }
}

struct TSetCase {
    const char* Name;
    const char* Value;
    const char* Said;
};

TEST(VicsekSettings, RefusalsSayWhy) {
    const TSetCase cases[] = {
        {"radius", "-1", "setting radius: -1 is outside 0 to 1000000"},
        {"radius", "one", "setting radius: 'one' is not a finite number from 0 to 1000000"},
        {"radius", "inf", "setting radius: 'inf' is not a finite number from 0 to 1000000"},
        {"noise", "7", "setting noise: 7 is outside 0 to 6.283185307179586"},
        {"noise-kind", "gaussian", "setting noise-kind: 'gaussian' is none of angular, vectorial"},
        {"neighbours", "6.5", "setting neighbours: '6.5' is not a whole number from 0 to 1000"},
        {"neighbours", "1001", "setting neighbours: 1001 is outside 0 to 1000"},
        {"move", "old", "setting move: 'old' is none of paper, new"},
        {"size", "3", "unknown setting 'size' (--list-settings lists them)"},
    };
    for (const TSetCase& c : cases) {
        TVicsekSettings s;
        EXPECT_EQ(SetVicsekSetting(s, c.Name, c.Value), c.Said);
        for (const TSettingInfo& i : VicsekSettingInfos())
            EXPECT_EQ(VicsekSettingText(s, i.Name), i.Default) << "left changed by " << c.Value;
    }
}

TEST(VicsekSettings, TextsReadBackToTheSameBits) {
    TVicsekSettings s;
    ASSERT_EQ(SetVicsekSetting(s, "noise", "0.1"), "");
    ASSERT_EQ(SetVicsekSetting(s, "speed", "-0"), "");
    ASSERT_EQ(SetVicsekSetting(s, "noise-kind", "vectorial"), "");
    ASSERT_EQ(SetVicsekSetting(s, "neighbours", "7"), "");
    ASSERT_EQ(SetVicsekSetting(s, "move", "new"), "");
    EXPECT_EQ(s.Noise, 0.1);
    EXPECT_FALSE(std::signbit(s.Speed));
    EXPECT_EQ(s.NoiseKind, ENoiseKind::Vectorial);
    EXPECT_EQ(s.Neighbours, 7);
    EXPECT_EQ(s.Move, EMove::New);
    TVicsekSettings t;
    for (const TSettingInfo& i : VicsekSettingInfos())
        ASSERT_EQ(SetVicsekSetting(t, i.Name, VicsekSettingText(s, i.Name)), "") << i.Name;
    for (const TSettingInfo& i : VicsekSettingInfos())
        EXPECT_EQ(VicsekSettingText(t, i.Name), VicsekSettingText(s, i.Name));
    EXPECT_TRUE(SameBits(t.Noise, s.Noise));
}

struct TRefusalCase {
    TVicsekDef Def;
    const char* Said;
};

TEST(VicsekSeeding, RefusesAtTheEdgeAndLeavesTheStateAlone) {
    TVicsekDef fast = Def(10, 2, 2, 1);
    fast.Settings.Speed = 2;
    TVicsekDef noisy = Def(10, 2, 2, 1);
    noisy.Settings.Noise = -1;
    const TRefusalCase cases[] = {
        {Def(0, 7, 2, 1), "the count 0 is outside 1 to 33554432"},
        {Def(MaxVicsekCount + 1, 7, 2, 1), "the count 33554433 is outside 1 to 33554432"},
        {Def(10, 0, 2, 1), "the side 0.000000 is outside (0, 1e9]"},
        {Def(10, NAN, 2, 1), "the side nan is outside (0, 1e9]"},
        {Def(10, 7, 4, 1), "the dimensions 4 are neither 2 nor 3"},
        {fast, "the speed 2.000000 is not below the side 2.000000"},
        {noisy, "setting noise is outside 0 to 6.283185307179586"},
    };
    TVicsekState state;
    SeedVicsek(state, Def(5, 3, 2, 9));
    const uint64_t before = Hash(state);
    for (const TRefusalCase& c : cases) {
        EXPECT_EQ(VicsekRefusal(c.Def), c.Said);
        try {
            SeedVicsek(state, c.Def);
            ADD_FAILURE() << "seeded: " << c.Said;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.Said);
        }
        EXPECT_EQ(Hash(state), before);
        EXPECT_EQ(state.Def.Count, 5);
    }
}

TEST(VicsekSeeding, PlacesUniformlyWithUnitHeadings) {
    for (int32_t dims : {2, 3}) {
        TVicsekState state;
        SeedVicsek(state, Def(20000, 10, dims, 3));
        double mean[3] = {0, 0, 0};
        for (const TVicsekParticle& p : VicsekParticles(state)) {
            const double pos[3] = {p.X, p.Y, p.Z};
            for (int k = 0; k < dims; ++k) {
                ASSERT_GE(pos[k], 0);
                ASSERT_LT(pos[k], 10);
                mean[k] += pos[k] / 20000;
            }
            ASSERT_NEAR(p.CX * p.CX + p.CY * p.CY + p.CZ * p.CZ, 1, 1e-15);
        }
        // Uniform positions: means of 5 within 5 standard errors (10/sqrt(12 n)).
        for (int k = 0; k < dims; ++k)
            EXPECT_NEAR(mean[k], 5, 5 * 10 / std::sqrt(12.0 * 20000)) << dims << "D axis " << k;
        // Independent uniform headings: no order beyond the random one's.
        EXPECT_LT(VicsekPolarization(state), 5 / std::sqrt(20000.0));
        EXPECT_EQ(state.Steps, 0);
    }
}

// ---------------------------------------------------------------------------
// The step against the reference.

struct TStepCase {
    const char* Name;
    int32_t Count;
    double Side;
    int32_t Dims;
    double Radius, Noise;
    ENoiseKind Kind;
    int32_t Neighbours;
    EMove Move;
};

const TStepCase StepCases[] = {
    {"square", 300, 7, 2, 1, 2, ENoiseKind::Angular, 0, EMove::Paper},
    {"square_new_move", 300, 7, 2, 1, 2, ENoiseKind::Angular, 0, EMove::New},
    {"square_vectorial", 300, 7, 2, 1, 0.5, ENoiseKind::Vectorial, 0, EMove::Paper},
    {"square_topological", 300, 7, 2, 1, 1, ENoiseKind::Angular, 6, EMove::Paper},
    {"cube", 300, 5, 3, 1, 1.5, ENoiseKind::Angular, 0, EMove::Paper},
    {"cube_vectorial_new", 300, 5, 3, 1, 0.4, ENoiseKind::Vectorial, 0, EMove::New},
    {"cube_topological", 200, 5, 3, 1, 1, ENoiseKind::Vectorial, 7, EMove::New},
    {"one_cell", 100, 3, 2, 1, 1, ENoiseKind::Angular, 0, EMove::Paper},
    {"four_cells", 100, 4.5, 3, 1.1, 1, ENoiseKind::Angular, 0, EMove::Paper},
    {"radius_above_half", 60, 4, 2, 2.5, 1, ENoiseKind::Angular, 0, EMove::Paper},
    {"single", 1, 3, 2, 1, 1, ENoiseKind::Angular, 0, EMove::Paper},
    {"single_topological", 1, 3, 3, 1, 1, ENoiseKind::Angular, 3, EMove::New},
    {"more_nearest_than_others", 5, 3, 2, 1, 1, ENoiseKind::Angular, 10, EMove::Paper},
    {"fast", 200, 6, 2, 1, 2, ENoiseKind::Angular, 0, EMove::New},
};

TVicsekDef DefOf(const TStepCase& c) {
    TVicsekDef d = Def(c.Count, c.Side, c.Dims, 41);
    d.Settings.Radius = c.Radius;
    d.Settings.Noise = c.Noise;
    d.Settings.NoiseKind = c.Kind;
    d.Settings.Neighbours = c.Neighbours;
    d.Settings.Move = c.Move;
    if (std::string(c.Name) == "fast")
        d.Settings.Speed = 0.9; // across a cell a step
    return d;
}

class VicsekStep : public testing::TestWithParam<TStepCase> {};

TEST_P(VicsekStep, IsTheReferenceBitForBit) {
    const TVicsekDef def = DefOf(GetParam());
    TVicsekState state;
    SeedVicsek(state, def);
    TReference reference{def, 0, VicsekParticles(state)};
    TWorkers workers(3);
    for (int32_t step = 0; step < 30; ++step) {
        StepVicsek(state, {step % 2 == 0 ? nullptr : &workers});
        ReferenceStep(reference);
        ASSERT_EQ(Difference(VicsekParticles(state), reference.P), "") << "after step " << step + 1;
    }
    EXPECT_EQ(state.Steps, 30);
}

INSTANTIATE_TEST_SUITE_P(Cases, VicsekStep, testing::ValuesIn(StepCases),
                         [](const testing::TestParamInfo<TStepCase>& i) {
                             return std::string(i.param.Name);
                         });

TEST(VicsekStep, ParticlesOnTheEdgesAreTheReferences) {
    // On the box's faces, on the cells' edges, and a hair below the side.
    for (int32_t dims : {2, 3}) {
        TVicsekDef def = Def(64, 6, dims, 5);
        TVicsekState state;
        SeedVicsek(state, def);
        const double edges[] = {0, 1, 1.5, 3, std::nextafter(6.0, 0.0), 4.5, 5, 2};
        TVicsekParticles& p = state.Particles;
        for (size_t s = 0; s < p.X.size(); ++s) {
            p.X[s] = edges[s % 8];
            p.Y[s] = edges[(s / 8) % 8];
            if (dims == 3)
                p.Z[s] = edges[(s + 3) % 8];
        }
        TReference reference{def, 0, VicsekParticles(state)};
        for (int32_t step = 0; step < 10; ++step) {
            StepVicsek(state, {});
            ReferenceStep(reference);
            ASSERT_EQ(Difference(VicsekParticles(state), reference.P), "")
                << dims << "D, step " << step + 1;
        }
    }
}

TEST(VicsekStep, EveryoneSeesEveryoneWhenTheRadiusCoversTheBox) {
    // r above L sqrt(d)/2: every particle's sum is the same, so without noise
    // every heading is the same after one step, to the bit.
    for (int32_t dims : {2, 3}) {
        TVicsekDef def = Def(50, 4, dims, 8);
        def.Settings.Radius = 3.5;
        def.Settings.Noise = 0;
        TVicsekState state;
        SeedVicsek(state, def);
        StepVicsek(state, {});
        const std::vector<TVicsekParticle> p = VicsekParticles(state);
        for (const TVicsekParticle& q : p) {
            ASSERT_TRUE(SameBits(q.CX, p[0].CX) && SameBits(q.CY, p[0].CY) &&
                        SameBits(q.CZ, p[0].CZ));
        }
        EXPECT_NEAR(VicsekPolarization(state), 1, 1e-15);
    }
}

TEST(VicsekStep, ALoneParticleMovesAtItsSpeed) {
    TVicsekDef def = Def(1, 3, 2, 2);
    def.Settings.Noise = 0;
    def.Settings.Speed = 0.25;
    TVicsekState state;
    SeedVicsek(state, def);
    state.Particles.X[0] = 2.5, state.Particles.Y[0] = 1;
    state.Particles.CX[0] = 1, state.Particles.CY[0] = 0;
    const double expected[] = {2.75, 0, 0.25, 0.5};
    for (double x : expected) {
        StepVicsek(state, {});
        EXPECT_EQ(state.Particles.X[0], x);
        EXPECT_EQ(state.Particles.Y[0], 1);
        EXPECT_EQ(state.Particles.CX[0], 1);
        EXPECT_EQ(VicsekPolarization(state), 1);
        EXPECT_EQ(VicsekMeanSpeed(state), 0.25);
    }
}

// ---------------------------------------------------------------------------
// The same bits on any number of threads, and a pinned run.

struct TThreadCase {
    const char* Name;
    TVicsekDef Def;
};

// 100,000 particles, enough for every thread to take many runs of cells; a
// fifth of them in as much less room under the emulator and ThreadSanitizer.
TVicsekDef ThreadDef(int32_t dims, double side, int32_t neighbours, ENoiseKind kind) {
    const bool bounded = Bounded();
    if (bounded)
        side *= std::pow(0.2, 1.0 / dims);
    TVicsekDef d = Def(bounded ? 20000 : 100000, side, dims, 77);
    d.Settings.Neighbours = neighbours;
    d.Settings.NoiseKind = kind;
    d.Settings.Noise = kind == ENoiseKind::Vectorial ? 0.3 : 2;
    d.Settings.Speed = 0.1;
    return d;
}

TEST(VicsekThreads, SameBytesForOneTwoThreeAndEightThreads) {
    const TThreadCase cases[] = {
        {"square", ThreadDef(2, 158, 0, ENoiseKind::Angular)},
        {"cube", ThreadDef(3, 29, 0, ENoiseKind::Vectorial)},
        {"square_topological", ThreadDef(2, 158, 7, ENoiseKind::Angular)},
    };
    for (const TThreadCase& c : cases) {
        uint64_t first = 0;
        for (int32_t threads : {1, 2, 3, 8}) {
            std::unique_ptr<TWorkers> workers;
            if (threads > 1)
                workers = std::make_unique<TWorkers>(threads);
            TVicsekState state;
            SeedVicsek(state, c.Def);
            for (int32_t step = 0; step < 8; ++step)
                StepVicsek(state, {workers.get()});
            const uint64_t h = Hash(state);
            if (threads == 1)
                first = h;
            EXPECT_EQ(h, first) << c.Name << " on " << threads << " threads";
        }
    }
}

TEST(VicsekThreads, APinnedRunKeepsItsBytes) {
    // Change these only with a change of the model's arithmetic, said so.
    struct TPinned {
        const char* Name;
        TVicsekDef Def;
        uint64_t Hash;
    };
    TVicsekDef cube = Def(2000, 8, 3, 12);
    cube.Settings.NoiseKind = ENoiseKind::Vectorial;
    cube.Settings.Noise = 0.6;
    cube.Settings.Move = EMove::New;
    TVicsekDef nearest = Def(2000, 20, 2, 13);
    nearest.Settings.Neighbours = 6;
    const TPinned pinned[] = {
        {"square", Def(4000, 31.6, 2, 11), 0x51acfea69315a5c9},
        {"cube", cube, 0xa408594f0a346a50},
        {"nearest", nearest, 0x41d711306fe51fc1},
    };
    TWorkers workers(2);
    for (const TPinned& p : pinned) {
        TVicsekState state;
        SeedVicsek(state, p.Def);
        for (int32_t step = 0; step < 100; ++step)
            StepVicsek(state, {&workers});
        EXPECT_EQ(Hash(state), p.Hash) << p.Name << ": 0x" << std::hex << Hash(state);
    }
}

// ---------------------------------------------------------------------------
// The paper's limits.

TEST(VicsekPaper, FullNoiseLeavesTheRandomOrder) {
    // eta = 2 pi: each new heading is uniform whatever the mean, so each
    // step's v_a is that of N independent uniform headings: mean sqrt(pi/4N)
    // in 2 dimensions (the Rayleigh mean), sqrt(8/(3 pi N)) in 3 (Maxwell's),
    // standard deviation sqrt((1 - pi/4)/N) and sqrt((1 - 8/(3 pi))/N). 4000
    // steps of 400 particles, for three seeds each (bounded: 1000 steps of
    // one seed, the tolerance widening with fewer steps); within 4 standard errors.
    struct TNoiseCase {
        int32_t Dims;
        double Mean, Deviation;
    };
    const int32_t n = 400, steps = Bounded() ? 1000 : 4000;
    const std::vector<uint64_t> seeds =
        Bounded() ? std::vector<uint64_t>{1} : std::vector<uint64_t>{1, 2, 3};
    const TNoiseCase cases[] = {
        {2, std::sqrt(M_PI / (4 * n)), std::sqrt((1 - M_PI / 4) / n)},
        {3, std::sqrt(8 / (3 * M_PI * n)), std::sqrt((1 - 8 / (3 * M_PI)) / n)}};
    EXPECT_NEAR(cases[0].Mean, 0.0443, 5e-5);
    for (const TNoiseCase& c : cases)
        for (uint64_t seed : seeds) {
            TVicsekDef def = Def(n, c.Dims == 2 ? 10 : 4.6, c.Dims, seed);
            def.Settings.Noise = TwoPi;
            TVicsekState state;
            SeedVicsek(state, def);
            double sum = 0;
            for (int32_t step = 0; step < steps; ++step) {
                StepVicsek(state, {});
                sum += VicsekPolarization(state);
            }
            EXPECT_NEAR(sum / steps, c.Mean, 4 * c.Deviation / std::sqrt(double(steps)))
                << c.Dims << "D, seed " << seed;
        }
}

TEST(VicsekPaper, NoNoiseKeepsAlignedHeadingsExactlyAligned) {
    struct TAligned {
        int32_t Dims, Neighbours;
        EMove Move;
        double C[3];
    };
    const TAligned cases[] = {{2, 0, EMove::Paper, {1, 0, 0}},  {2, 0, EMove::New, {0, -1, 0}},
                              {2, 6, EMove::Paper, {-1, 0, 0}}, {3, 0, EMove::Paper, {0, 0, 1}},
                              {3, 0, EMove::New, {0, 1, 0}},    {3, 5, EMove::New, {-1, 0, 0}}};
    for (const TAligned& c : cases)
        for (ENoiseKind kind : {ENoiseKind::Angular, ENoiseKind::Vectorial}) {
            TVicsekDef def = Def(400, c.Dims == 2 ? 10 : 4.6, c.Dims, 4);
            def.Settings.Noise = 0;
            def.Settings.NoiseKind = kind;
            def.Settings.Neighbours = c.Neighbours;
            def.Settings.Move = c.Move;
            TVicsekState state;
            SeedVicsek(state, def);
            TVicsekParticles& p = state.Particles;
            std::fill(p.CX.begin(), p.CX.end(), c.C[0]);
            std::fill(p.CY.begin(), p.CY.end(), c.C[1]);
            std::fill(p.CZ.begin(), p.CZ.end(), c.C[2]);
            for (int32_t step = 0; step < (Bounded() ? 40 : 200); ++step) {
                StepVicsek(state, {});
                ASSERT_EQ(VicsekPolarization(state), 1.0) << c.Dims << "D, step " << step;
            }
            EXPECT_EQ(VicsekMeanSpeed(state), def.Settings.Speed);
        }
}

} // namespace
