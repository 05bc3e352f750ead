// The Couzin model: its settings, its logarithm, its grid of occupied cells,
// each rule on a small fixture, the whole step against the plainest
// rebuilding of it (every pair), the same bits on any number of threads, a
// stored run, and the group states of the paper.
//
// BIDULES_COUZIN_LONG=1 adds the long form of the paper's states: twenty
// seeds of 10,000 steps for each orientation width, with a table of what
// each ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "bidules/couzin.h"
#include "bidules/exact_log.h"
#include "bidules/gaussian.h"
#include "bounded.h"
#include "ulp.h"

using namespace models;

namespace {

// ---------------------------------------------------------------------------
// Settings

// Every field the same (a comparison of bytes would see the padding).
bool SameSettings(const TCouzinSettings& a, const TCouzinSettings& b) {
    return a.Individuals == b.Individuals && a.RepulsionRadius == b.RepulsionRadius &&
           a.OrientationWidth == b.OrientationWidth && a.AttractionWidth == b.AttractionWidth &&
           a.FieldOfView == b.FieldOfView && a.TurningRate == b.TurningRate && a.Speed == b.Speed &&
           a.TimeStep == b.TimeStep && a.Noise == b.Noise && a.StartRadius == b.StartRadius;
}

TEST(CouzinSettings, DefaultsAreThePapersValues) {
    const TCouzinSettings s = DefaultCouzinSettings();
    EXPECT_EQ(s.Individuals, 100);
    EXPECT_EQ(s.RepulsionRadius, 1);
    EXPECT_EQ(s.OrientationWidth, 2);
    EXPECT_EQ(s.AttractionWidth, 14);
    EXPECT_EQ(s.FieldOfView, 270);
    EXPECT_EQ(s.TurningRate, 40);
    EXPECT_EQ(s.Speed, 3);
    EXPECT_EQ(s.TimeStep, 0.1);
    EXPECT_EQ(s.Noise, 0.05);
    EXPECT_EQ(s.StartRadius, 10);
    // The record's own initialisers say the same.
    EXPECT_TRUE(SameSettings(TCouzinSettings{}, s));
    EXPECT_EQ(CheckCouzinSettings(s), "");
}

TEST(CouzinSettings, EveryInfoHasAUnitARangeAndAMeaning) {
    const char* names[] = {"individuals",
                           "repulsion-radius",
                           "orientation-width",
                           "attraction-width",
                           "field-of-view",
                           "turning-rate",
                           "speed",
                           "time-step",
                           "noise",
                           "start-radius"};
    const std::vector<TSettingInfo>& infos = CouzinSettingInfos();
    ASSERT_EQ(infos.size(), std::size(names));
    for (size_t k = 0; k < infos.size(); ++k) {
        EXPECT_STREQ(infos[k].Name, names[k]);
        EXPECT_STRNE(infos[k].Unit, "");
        EXPECT_STRNE(infos[k].Meaning, "");
        EXPECT_EQ(infos[k].Choices, nullptr);
        // The default sets, and lies within the bounds, which set too.
        TCouzinSettings s;
        EXPECT_EQ(SetCouzinSetting(s, infos[k].Name, infos[k].Default), "") << infos[k].Name;
        EXPECT_EQ(SetCouzinSetting(s, infos[k].Name, infos[k].Low), "") << infos[k].Name;
        EXPECT_EQ(SetCouzinSetting(s, infos[k].Name, infos[k].High), "") << infos[k].Name;
    }
}

struct TSetCase {
    const char* Name;
    const char* Value;
    const char* Message;
};

class CouzinSetSetting : public testing::TestWithParam<TSetCase> {};

TEST_P(CouzinSetSetting, SaysWhyNotAndLeavesTheSettingsAlone) {
    const TSetCase& c = GetParam();
    TCouzinSettings s;
    const TCouzinSettings before = s;
    EXPECT_EQ(SetCouzinSetting(s, c.Name, c.Value), c.Message);
    EXPECT_TRUE(SameSettings(before, s));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CouzinSetSetting,
    testing::Values(
        TSetCase{"zone", "1", "unknown setting 'zone' (--list-settings lists them)"},
        TSetCase{"noise", "", "setting noise: '' is not a finite number from 0 to 6.283"},
        TSetCase{"noise", "0.1x", "setting noise: '0.1x' is not a finite number from 0 to 6.283"},
        TSetCase{"noise", "inf", "setting noise: 'inf' is not a finite number from 0 to 6.283"},
        TSetCase{"noise", "nan", "setting noise: 'nan' is not a finite number from 0 to 6.283"},
        TSetCase{"noise", "7", "setting noise: 7 is outside 0 to 6.283"},
        TSetCase{"field-of-view", "360.5", "setting field-of-view: 360.5 is outside 0 to 360"},
        TSetCase{"repulsion-radius", "0", "setting repulsion-radius: 0 is outside 0.001 to 1000"},
        TSetCase{"time-step", "-1", "setting time-step: -1 is outside 0.001 to 10"},
        TSetCase{"individuals", "1.5",
                 "setting individuals: '1.5' is not a whole number from 1 to 1000000"},
        TSetCase{"individuals", "0", "setting individuals: 0 is outside 1 to 1000000"}));

TEST(CouzinSettings, SetsTheValueAndMakesMinusZeroZero) {
    TCouzinSettings s;
    EXPECT_EQ(SetCouzinSetting(s, "orientation-width", "12.5"), "");
    EXPECT_EQ(s.OrientationWidth, 12.5);
    EXPECT_EQ(SetCouzinSetting(s, "noise", "-0"), "");
    EXPECT_FALSE(std::signbit(s.Noise));
    EXPECT_EQ(SetCouzinSetting(s, "individuals", "2500"), "");
    EXPECT_EQ(s.Individuals, 2500);
}

TEST(CouzinSettings, CheckNamesTheFirstSettingOutOfRange) {
    TCouzinSettings s;
    s.Speed = -1;
    EXPECT_EQ(CheckCouzinSettings(s), "setting speed is outside 0 to 1000");
    s = TCouzinSettings{};
    s.FieldOfView = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CheckCouzinSettings(s), "setting field-of-view is outside 0 to 360");
    s = TCouzinSettings{};
    s.Individuals = 0;
    EXPECT_EQ(CheckCouzinSettings(s), "setting individuals is outside 1 to 1000000");
}

// ---------------------------------------------------------------------------
// The logarithm against the maths library (used here only).

struct TLogRange {
    const char* Name;
    double Low, High;
};

class ExactLog : public testing::TestWithParam<TLogRange> {};

TEST_P(ExactLog, StaysWithinOneUlpOfTheLibrary) {
    const TLogRange& c = GetParam();
    std::mt19937_64 random(2002);
    std::uniform_real_distribution<double> draw(c.Low, c.High);
    int64_t worst = 0;
    double worstAt = 0;
    for (int32_t k = 0; k < 200000; ++k) {
        const double x = draw(random);
        const int64_t d = UlpDistance(Log(x), std::log(x));
        if (d > worst)
            worst = d, worstAt = x;
    }
    EXPECT_LE(worst, 1) << c.Name << " at " << std::hexfloat << worstAt;
}

INSTANTIATE_TEST_SUITE_P(Ranges, ExactLog,
                         testing::Values(TLogRange{"unit", 0x1p-53, 1},
                                         TLogRange{"near_one", 0.999, 1.001},
                                         TLogRange{"tiny", 1e-300, 1e-290},
                                         TLogRange{"subnormal", 4.9e-324, 2e-308},
                                         TLogRange{"large", 1, 1e300}));

TEST(ExactLogEdges, EdgeValuesAndExactPowers) {
    EXPECT_EQ(Log(1.0), 0.0);
    EXPECT_FALSE(std::signbit(Log(1.0)));
    EXPECT_EQ(Log(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(Log(-0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Log(-1.0)));
    EXPECT_TRUE(std::isnan(Log(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(Log(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    for (int e : {-1074, -1022, -53, -1, 1, 2, 100, 1023})
        EXPECT_LE(UlpDistance(Log(std::ldexp(1.0, e)), std::log(std::ldexp(1.0, e))), 1) << e;
}

// ---------------------------------------------------------------------------
// Gaussian pairs: two independent standard normals.

TEST(GaussianPairs, HaveTheMomentsOfTwoIndependentStandardNormals) {
    const int32_t n = 100000;
    double s1 = 0, s2 = 0, q1 = 0, q2 = 0, c12 = 0, beyond2 = 0;
    for (int32_t a = 0; a < n; ++a) {
        const TGaussianPair g = GaussianPair(AgentBlock(3, 11, uint32_t(a), EDraw::Noise));
        ASSERT_NEAR(g.Sin * g.Sin + g.Cos * g.Cos, 1, 1e-15);
        const double x = g.First(), y = g.Second();
        s1 += x, s2 += y, q1 += x * x, q2 += y * y, c12 += x * y;
        beyond2 += std::fabs(x) > 2;
    }
    // Standard errors: 1/sqrt(n) for the means and the product, sqrt(2/n)
    // for the squares; P(|x| > 2) = 0.0455.
    const double se = 1 / std::sqrt(double(n));
    EXPECT_NEAR(s1 / n, 0, 5 * se);
    EXPECT_NEAR(s2 / n, 0, 5 * se);
    EXPECT_NEAR(q1 / n, 1, 5 * std::sqrt(2.0) * se);
    EXPECT_NEAR(q2 / n, 1, 5 * std::sqrt(2.0) * se);
    EXPECT_NEAR(c12 / n, 0, 5 * se);
    EXPECT_NEAR(beyond2 / n, 0.0455, 5 * std::sqrt(0.0455 * 0.9545) * se);
}

TEST(GaussianPairs, TheFirstAndLastNumbersOfABlockGiveFiniteDraws) {
    // u1 = 0 gives radius 0; u1 just below 1 the largest radius, sqrt(2 * 53 ln 2).
    const TGaussianPair zero = GaussianPair({0, 0, 0, 0});
    EXPECT_EQ(zero.Radius, 0);
    EXPECT_EQ(zero.Cos, 1);
    const TGaussianPair far = GaussianPair({0xffffffff, 0xffffffff, 0x80000000, 0});
    EXPECT_NEAR(far.Radius, std::sqrt(2 * 53 * std::log(2.0)), 1e-14);
    EXPECT_NEAR(far.Cos, -1, 1e-15); // an angle of pi
}

// ---------------------------------------------------------------------------
// The grid of occupied cells proposes every pair within reach.

TEST(FreeGrid, ItsRunsHoldEveryPairWithinReach) {
    // Three clusters far apart, one of them straddling many cells, and a lone
    // point: the keys of empty rows and of the clusters' gaps are never made.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> x, y, z;
    const double centres[3][3] = {{0, 0, 0}, {1e4, -3e3, 7}, {-50, 60, -70}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 150; ++k) {
            x.push_back(centres[c][0] + 20 * u(random));
            y.push_back(centres[c][1] + 20 * u(random));
            z.push_back(centres[c][2] + 20 * u(random));
        }
    x.push_back(-1e5), y.push_back(2e5), z.push_back(-3e5);
    const int32_t n = int32_t(x.size());
    for (const auto& [reach, split] :
         {std::pair{0.5, 1}, {3.0, 1}, {17.0, 1}, {3.0, 2}, {17.0, 2}}) {
        TFreeGrid g;
        BuildFreeGrid(g, x.data(), y.data(), z.data(), n, reach, split);
        // Every point once, sorted by key then number.
        std::vector<int32_t> seen(g.Order);
        std::sort(seen.begin(), seen.end());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(seen[size_t(i)], i);
        for (int32_t s = 1; s < n; ++s)
            ASSERT_TRUE(g.Keys[size_t(s - 1)] < g.Keys[size_t(s)] ||
                        (g.Keys[size_t(s - 1)] == g.Keys[size_t(s)] &&
                         g.Order[size_t(s - 1)] < g.Order[size_t(s)]));
        for (int32_t s = 0; s < n; ++s) {
            const int32_t i = g.Order[size_t(s)];
            std::set<int32_t> proposed;
            TFreeRun runs[TFreeGrid::MaxRuns];
            const int32_t count = g.Runs(g.Keys[size_t(s)], runs);
            for (int32_t k = 0; k < count; ++k)
                for (int32_t j = runs[k].Begin; j < runs[k].End; ++j)
                    ASSERT_TRUE(proposed.insert(g.Order[size_t(j)]).second) << "twice";
            for (int32_t j = 0; j < n; ++j) {
                const double dx = x[size_t(j)] - x[size_t(i)], dy = y[size_t(j)] - y[size_t(i)],
                             dz = z[size_t(j)] - z[size_t(i)];
                if (dx * dx + dy * dy + dz * dz <= reach * reach) {
                    ASSERT_TRUE(proposed.count(j))
                        << "reach " << reach << " split " << split << ": " << i << ", " << j;
                }
            }
        }
    }
}

TEST(FreeGrid, WidensItsCellsOverAHugeSpan) {
    // 1e12 across at a reach of 1 is 2^40 cells: the cells widen to 2^20
    // along the axis, and the two ends still meet no one but themselves.
    const double x[] = {0, 0.5, 1e12}, y[] = {0, 0, 0}, z[] = {0, 0, 0};
    TFreeGrid g;
    BuildFreeGrid(g, x, y, z, 3, 1.0);
    EXPECT_GE(g.CellSide, 1e12 * 0x1p-20);
    EXPECT_LE(g.Extent[0], TFreeGrid::AxisCells);
    TFreeRun runs[TFreeGrid::MaxRuns];
    ASSERT_EQ(g.Runs(g.Keys[0], runs), 1);
    EXPECT_EQ(runs[0].End - runs[0].Begin, 2);
}

// ---------------------------------------------------------------------------
// The rules, each on a small fixture. Individual 0 is the one looked at.

struct TIndividual {
    TVec3 C, V;
};

TCouzinState StateOf(const std::vector<TIndividual>& group) {
    TCouzinState s;
    for (const TIndividual& a : group) {
        s.X.push_back(a.C.X), s.Y.push_back(a.C.Y), s.Z.push_back(a.C.Z);
        s.VX.push_back(a.V.X), s.VY.push_back(a.V.Y), s.VZ.push_back(a.V.Z);
    }
    return s;
}

// The paper's settings without noise; a free turn shows the desired heading itself.
TCouzinSettings Quiet(bool freeTurn) {
    TCouzinSettings s;
    s.Noise = 0;
    if (freeTurn)
        s.TurningRate = 36000;
    return s;
}

TVec3 HeadingAfterOneStep(const TCouzinSettings& s, const std::vector<TIndividual>& group) {
    TCouzin m(s, 1, StateOf(group));
    m.Step();
    return {m.State().VX[0], m.State().VY[0], m.State().VZ[0]};
}

TVec3 Unit(TVec3 v) {
    const double l = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    return {v.X / l, v.Y / l, v.Z / l};
}

double AngleBetween(const TVec3& a, const TVec3& b) {
    const TVec3 c = {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
    return std::atan2(std::sqrt(c.X * c.X + c.Y * c.Y + c.Z * c.Z),
                      a.X * b.X + a.Y * b.Y + a.Z * b.Z);
}

void ExpectNear(const TVec3& got, const TVec3& want, double tolerance, const char* what) {
    EXPECT_NEAR(got.X, want.X, tolerance) << what;
    EXPECT_NEAR(got.Y, want.Y, tolerance) << what;
    EXPECT_NEAR(got.Z, want.Z, tolerance) << what;
}

const TVec3 East = {1, 0, 0}, North = {0, 1, 0}, Up = {0, 0, 1};

TEST(CouzinRules, RepulsionOverridesOrientationAndAttraction) {
    // 0 heads east; one neighbour 0.5 to its north, within r_r; others head
    // up within the zone of orientation, and a crowd lies east in the zone of
    // attraction: 0 heads south, away from the near one, whatever they do.
    const std::vector<TIndividual> group = {{{0, 0, 0}, East},   {{0, 0.5, 0}, East},
                                            {{2, 0, 0}, Up},     {{0, 0, 2}, Up},
                                            {{10, 0, 0}, North}, {{12, 1, 0}, North}};
    const TVec3 h = HeadingAfterOneStep(Quiet(true), group);
    EXPECT_EQ(h.X, 0);
    EXPECT_EQ(h.Y, -1);
    EXPECT_EQ(h.Z, 0);
    // Without the near one, the same others turn it: orientation and attraction.
    std::vector<TIndividual> far(group);
    far.erase(far.begin() + 1);
    const TVec3 g = HeadingAfterOneStep(Quiet(true), far);
    const TVec3 toward = Unit({1, 0, 0}), toward2 = Unit({12, 1, 0});
    const TVec3 attraction = Unit({toward.X + toward2.X, toward.Y + toward2.Y, 0});
    ExpectNear(g, Unit({attraction.X, attraction.Y, 1}), 1e-15, "orientation up, attraction east");
}

struct TBlindCase {
    const char* Name;
    double FieldOfView;
    double AngleFromHeading; // degrees, of the neighbour's place
    bool Seen;
};

class CouzinBlindVolume : public testing::TestWithParam<TBlindCase> {};

TEST_P(CouzinBlindVolume, HidesWhatLiesInTheConeBehind) {
    // 0 heads east; one neighbour at distance 2 (zone of orientation) heading
    // north, at the given angle from east in the plane z = 0.
    const TBlindCase& c = GetParam();
    TCouzinSettings s = Quiet(true);
    s.FieldOfView = c.FieldOfView;
    const double a = c.AngleFromHeading * M_PI / 180;
    const std::vector<TIndividual> group = {{{0, 0, 0}, East},
                                            {{2 * std::cos(a), 2 * std::sin(a), 0}, North}};
    const TVec3 h = HeadingAfterOneStep(s, group);
    if (c.Seen) {
        EXPECT_EQ(h.X, 0) << c.Name;
        EXPECT_EQ(h.Y, 1) << c.Name;
    } else {
        EXPECT_EQ(h.X, 1) << c.Name;
        EXPECT_EQ(h.Y, 0) << c.Name;
    }
    EXPECT_EQ(h.Z, 0) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Angles, CouzinBlindVolume,
                         testing::Values(TBlindCase{"right_behind", 270, 180, false},
                                         TBlindCase{"behind_and_aside", 270, 150, false},
                                         TBlindCase{"just_inside_the_edge", 270, 134, true},
                                         TBlindCase{"just_beyond_the_edge", 270, 136, false},
                                         TBlindCase{"ahead", 270, 0, true},
                                         TBlindCase{"aside", 270, 90, true},
                                         TBlindCase{"all_round", 360, 180, true},
                                         TBlindCase{"narrow_view", 60, 45, false},
                                         TBlindCase{"narrow_view_ahead", 60, 25, true}));

TEST(CouzinRules, TheBlindVolumeHidesRepulsionToo) {
    // A neighbour right behind within r_r is hidden: it does not stop 0 from
    // following the one ahead in the zone of orientation.
    const std::vector<TIndividual> group = {
        {{0, 0, 0}, East}, {{-0.5, 0, 0}, East}, {{2, 0, 0}, North}};
    const TVec3 h = HeadingAfterOneStep(Quiet(true), group);
    EXPECT_EQ(h.X, 0);
    EXPECT_EQ(h.Y, 1);
}

struct TTurnCase {
    const char* Name;
    double Degrees;     // the neighbour's heading from east, in the plane z = 0
    double TurningRate; // degrees a second; τ = 0.1
    double Expected;    // degrees turned
};

class CouzinTurningLimit : public testing::TestWithParam<TTurnCase> {};

TEST_P(CouzinTurningLimit, CapsATurnAtThetaTauAndTakesASmallerOneWhole) {
    // 0 heads east and follows one neighbour ahead in the zone of orientation.
    const TTurnCase& c = GetParam();
    TCouzinSettings s = Quiet(false);
    s.TurningRate = c.TurningRate;
    const double a = c.Degrees * M_PI / 180;
    const TVec3 target = {std::cos(a), std::sin(a), 0};
    const std::vector<TIndividual> group = {{{0, 0, 0}, East}, {{2, 0, 0}, target}};
    const TVec3 h = HeadingAfterOneStep(s, group);
    EXPECT_NEAR(AngleBetween(East, h) * 180 / M_PI, c.Expected, 1e-12) << c.Name;
    EXPECT_EQ(h.Z, 0) << c.Name;
    EXPECT_GT(h.Y, 0) << c.Name; // toward the target, in its plane
    EXPECT_NEAR(h.X * h.X + h.Y * h.Y, 1, 1e-15) << c.Name;
    if (c.Expected == c.Degrees)
        ExpectNear(h, target, 5e-16, c.Name); // the target's own heading, to a rounding
}

INSTANTIATE_TEST_SUITE_P(Turns, CouzinTurningLimit,
                         testing::Values(TTurnCase{"quarter_turn_capped", 90, 40, 4},
                                         TTurnCase{"half_turn_but_one_degree", 179, 40, 4},
                                         TTurnCase{"just_beyond_the_cap", 4.001, 40, 4},
                                         TTurnCase{"smaller_turn_whole", 3, 40, 3},
                                         TTurnCase{"just_within_the_cap", 3.999, 40, 3.999},
                                         TTurnCase{"faster_turner", 90, 300, 30},
                                         TTurnCase{"free_turn", 120, 36000, 120}));

TEST(CouzinRules, AHalfTurnStillTurnsByTheCap) {
    // Desired heading exactly opposite: no plane is given, and the turn is
    // still θτ (toward e1 of the basis around v).
    const std::vector<TIndividual> group = {{{0, 0, 0}, East}, {{2, 0, 0}, {-1, 0, 0}}};
    const TVec3 h = HeadingAfterOneStep(Quiet(false), group);
    EXPECT_NEAR(AngleBetween(East, h) * 180 / M_PI, 4, 1e-12);
}

TEST(CouzinRules, NoNeighbourSeenKeepsTheHeadingBitForBit) {
    // Alone; then with others beyond r_a only; then with one only behind.
    const TVec3 v = Unit({0.3, -0.7, 0.2});
    const std::vector<std::vector<TIndividual>> fixtures = {
        {{{1, 2, 3}, v}},
        {{{1, 2, 3}, v}, {{1, 2, 3 + 17.5}, East}, {{-20, 2, 3}, North}},
        {{{1, 2, 3}, v}, {{1 - 2 * v.X, 2 - 2 * v.Y, 3 - 2 * v.Z}, North}},
    };
    for (size_t k = 0; k < fixtures.size(); ++k) {
        TCouzin m(Quiet(false), 1, StateOf(fixtures[k]));
        m.Step();
        EXPECT_EQ(m.State().VX[0], v.X) << k;
        EXPECT_EQ(m.State().VY[0], v.Y) << k;
        EXPECT_EQ(m.State().VZ[0], v.Z) << k;
        EXPECT_EQ(m.State().X[0], 1 + 0.30000000000000004 * v.X) << k; // s τ = 3 * 0.1
        EXPECT_EQ(m.State().Step, 1) << k;
    }
}

TEST(CouzinRules, OrientationAloneGivesTheNeighboursMeanHeading) {
    // Three neighbours in the zone of orientation, ahead: 0 takes the unit
    // sum of their headings, not counting its own.
    const TVec3 a = Unit({1, 1, 0}), b = Unit({1, 0, 1}), c = Unit({2, -1, 0.5});
    const std::vector<TIndividual> group = {
        {{0, 0, 0}, East}, {{2, 0.5, 0}, a}, {{1.5, -1, 1}, b}, {{2.5, 0, -0.5}, c}};
    const TVec3 h = HeadingAfterOneStep(Quiet(true), group);
    ExpectNear(h, Unit({a.X + b.X + c.X, a.Y + b.Y + c.Y, a.Z + b.Z + c.Z}), 2e-16, "mean heading");
}

TEST(CouzinRules, AttractionAloneHeadsTowardTheNeighbours) {
    // With Δr_o = 0 the zone of orientation is empty: the two ahead at 5 and
    // 9 attract.
    TCouzinSettings s = Quiet(true);
    s.OrientationWidth = 0;
    const std::vector<TIndividual> group = {
        {{0, 0, 0}, East}, {{3, 4, 0}, North}, {{9, 0, 0}, North}};
    const TVec3 h = HeadingAfterOneStep(s, group);
    ExpectNear(h, Unit({0.6 + 1, 0.8, 0}), 2e-16, "toward");
}

TEST(CouzinRules, NoiseRotatesByAGaussianAngle) {
    // The angle of the rotation is the length of a tangent Gaussian of σ on
    // each axis: its square has mean 2σ^2; its direction has no preferred side.
    const double sigma = 0.05;
    const TVec3 d = Unit({0.2, 0.5, -0.8});
    TVec3 e1, e2;
    BasisAround(d, e1, e2);
    const int32_t n = 40000;
    double square = 0, along1 = 0, along2 = 0;
    for (int32_t a = 0; a < n; ++a) {
        const TVec3 r = AddNoise(sigma, 99, 5, uint32_t(a), d);
        ASSERT_NEAR(r.X * r.X + r.Y * r.Y + r.Z * r.Z, 1, 1e-15);
        const double w = AngleBetween(d, r);
        square += w * w;
        along1 += r.X * e1.X + r.Y * e1.Y + r.Z * e1.Z;
        along2 += r.X * e2.X + r.Y * e2.Y + r.Z * e2.Z;
    }
    // The square of a Rayleigh angle has standard deviation 2σ^2 too.
    EXPECT_NEAR(square / n, 2 * sigma * sigma, 5 * 2 * sigma * sigma / std::sqrt(n));
    EXPECT_NEAR(along1 / n, 0, 5 * sigma / std::sqrt(n));
    EXPECT_NEAR(along2 / n, 0, 5 * sigma / std::sqrt(n));
    // The same draw for the same key; none at σ = 0.
    const TVec3 once = AddNoise(sigma, 99, 5, 7, d), again = AddNoise(sigma, 99, 5, 7, d);
    EXPECT_EQ(std::memcmp(&once, &again, sizeof once), 0);
    const TVec3 quiet = AddNoise(0, 99, 5, 7, d);
    EXPECT_EQ(std::memcmp(&quiet, &d, sizeof d), 0);
}

TEST(CouzinRules, TheBasisIsOrthonormalOnBothHemispheres) {
    for (const TVec3 n : {Up, TVec3{0, 0, -1}, Unit({1, 2, 3}), Unit({-3, 1, -0.01}), East}) {
        TVec3 e1, e2;
        BasisAround(n, e1, e2);
        auto dot = [](const TVec3& a, const TVec3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; };
        EXPECT_NEAR(dot(e1, e1), 1, 1e-15);
        EXPECT_NEAR(dot(e2, e2), 1, 1e-15);
        EXPECT_NEAR(dot(e1, e2), 0, 1e-15);
        EXPECT_NEAR(dot(e1, n), 0, 1e-15);
        EXPECT_NEAR(dot(e2, n), 0, 1e-15);
    }
}

// ---------------------------------------------------------------------------
// The step against every pair taken in the plainest way.

TCouzinState ReferenceStep(const TCouzinSettings& s, uint64_t seed, const TCouzinState& now) {
    const TCouzinRules rules = MakeCouzinRules(s);
    TCouzinState next = now;
    const int32_t n = now.Size();
    for (int32_t i = 0; i < n; ++i) {
        const TVec3 v = {now.VX[size_t(i)], now.VY[size_t(i)], now.VZ[size_t(i)]};
        TUnitSum repulsion, orientation, attraction;
        for (int32_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const TVec3 r = {now.X[size_t(j)] - now.X[size_t(i)],
                             now.Y[size_t(j)] - now.Y[size_t(i)],
                             now.Z[size_t(j)] - now.Z[size_t(i)]};
            const double d2 = r.X * r.X + r.Y * r.Y + r.Z * r.Z;
            if (d2 == 0)
                continue;
            const EZone zone = ZoneOf(rules, d2);
            if (zone == EZone::None || !Sees(rules, v, r, d2))
                continue;
            const double len = std::sqrt(d2);
            if (zone == EZone::Repulsion)
                repulsion.Add(Toward(r, len));
            else if (zone == EZone::Orientation)
                orientation.Add({now.VX[size_t(j)], now.VY[size_t(j)], now.VZ[size_t(j)]});
            else
                attraction.Add(Toward(r, len));
        }
        const TVec3 h =
            NewHeading(rules, seed, now.Step, uint32_t(i), repulsion, orientation, attraction, v);
        next.VX[size_t(i)] = h.X, next.VY[size_t(i)] = h.Y, next.VZ[size_t(i)] = h.Z;
        next.X[size_t(i)] = now.X[size_t(i)] + rules.StepLength * h.X;
        next.Y[size_t(i)] = now.Y[size_t(i)] + rules.StepLength * h.Y;
        next.Z[size_t(i)] = now.Z[size_t(i)] + rules.StepLength * h.Z;
    }
    next.Step = now.Step + 1;
    return next;
}

// The first place two states differ, or "".
std::string Difference(const TCouzinState& a, const TCouzinState& b) {
    if (a.Step != b.Step)
        return "step";
    const std::vector<double> TCouzinState::*fields[] = {&TCouzinState::X,  &TCouzinState::Y,
                                                         &TCouzinState::Z,  &TCouzinState::VX,
                                                         &TCouzinState::VY, &TCouzinState::VZ};
    const char* names[] = {"x", "y", "z", "vx", "vy", "vz"};
    for (int f = 0; f < 6; ++f) {
        const std::vector<double>& u = a.*fields[f];
        const std::vector<double>& w = b.*fields[f];
        if (u.size() != w.size())
            return std::string(names[f]) + " size";
        for (size_t i = 0; i < u.size(); ++i)
            if (std::memcmp(&u[i], &w[i], sizeof(double)) != 0)
                return std::string(names[f]) + " of " + std::to_string(i);
    }
    return "";
}

struct TReferenceCase {
    const char* Name;
    double OrientationWidth, FieldOfView, Noise, TurningRate, StartRadius;
    int32_t Individuals, Steps;
};

class CouzinAgainstEveryPair : public testing::TestWithParam<TReferenceCase> {};

TEST_P(CouzinAgainstEveryPair, GivesTheSameBitsEveryStep) {
    const TReferenceCase& c = GetParam();
    TCouzinSettings s;
    s.OrientationWidth = c.OrientationWidth;
    s.FieldOfView = c.FieldOfView;
    s.Noise = c.Noise;
    s.TurningRate = c.TurningRate;
    s.StartRadius = c.StartRadius;
    s.Individuals = c.Individuals;
    TWorkers workers(3);
    TCouzin m(s, 31);
    TCouzinState reference = m.State();
    for (int32_t t = 0; t < c.Steps; ++t) {
        reference = ReferenceStep(s, 31, reference);
        m.Step(&workers);
        ASSERT_EQ(Difference(m.State(), reference), "") << c.Name << ", step " << t + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CouzinAgainstEveryPair,
    testing::Values(TReferenceCase{"defaults", 2, 270, 0.05, 40, 10, 150, 60},
                    TReferenceCase{"swarm", 0, 270, 0.05, 40, 10, 150, 60},
                    TReferenceCase{"parallel", 12, 270, 0.05, 40, 10, 150, 60},
                    TReferenceCase{"all_round_quiet", 2, 360, 0, 40, 10, 150, 60},
                    TReferenceCase{"free_turn_loud", 2, 200, 1.5, 36000, 10, 150, 60},
                    TReferenceCase{"packed", 2, 270, 0.05, 40, 2, 200, 40},
                    TReferenceCase{"scattered", 2, 270, 0.05, 40, 200, 300, 40}));

// ---------------------------------------------------------------------------
// The same bits on any number of threads, and a stored run.

uint64_t Hash(const TCouzinState& s) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a, 64 bits
    auto add = [&h](const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t k = 0; k < n; ++k)
            h = (h ^ b[k]) * 0x100000001b3ull;
    };
    add(&s.Step, sizeof s.Step);
    for (const std::vector<double>* a : {&s.X, &s.Y, &s.Z, &s.VX, &s.VY, &s.VZ})
        add(a->data(), a->size() * sizeof(double));
    return h;
}

TEST(CouzinThreads, GiveTheSameBitsOnOneTwoThreeAndEight) {
    TCouzinSettings s;
    s.Individuals = 2000;
    s.StartRadius = 20;
    // Fewer steps under the emulator and ThreadSanitizer.
    const int32_t steps = Bounded() ? 8 : 30;
    uint64_t first = 0;
    for (int32_t threads : {1, 2, 3, 8}) {
        TWorkers workers(threads);
        TCouzin m(s, 4);
        for (int32_t t = 0; t < steps; ++t)
            m.Step(&workers);
        const uint64_t h = Hash(m.State());
        if (threads == 1)
            first = h;
        EXPECT_EQ(h, first) << threads << " threads";
    }
    // Without workers too.
    TCouzin alone(s, 4);
    for (int32_t t = 0; t < steps; ++t)
        alone.Step();
    EXPECT_EQ(Hash(alone.State()), first);
}

TEST(CouzinDeterminism, AStoredRunKeepsItsBytes) {
    // 100 individuals at the defaults, seed 2002, 500 steps: the hash of the
    // state's bytes, pinned; any change to a rule, a draw or an order of
    // operations changes it.
    TWorkers workers(2);
    TCouzin m(DefaultCouzinSettings(), 2002);
    EXPECT_EQ(Hash(m.State()), 0x8d03f071e7fe038bull) << std::hex << Hash(m.State());
    for (int32_t t = 0; t < 500; ++t)
        m.Step(&workers);
    EXPECT_EQ(Hash(m.State()), 0x027b20f586c2fddfull) << std::hex << Hash(m.State());
}

TEST(CouzinDeterminism, TheSeedChangesTheRun) {
    TCouzin a(DefaultCouzinSettings(), 1), b(DefaultCouzinSettings(), 2);
    EXPECT_NE(Hash(a.State()), Hash(b.State()));
    const TCouzinState& s = a.State();
    for (int32_t i = 0; i < s.Size(); ++i) {
        const double r2 = s.X[size_t(i)] * s.X[size_t(i)] + s.Y[size_t(i)] * s.Y[size_t(i)] +
                          s.Z[size_t(i)] * s.Z[size_t(i)];
        ASSERT_LE(r2, 100 * (1 + 1e-15)) << i; // within the ball of radius 10
        const double v2 = s.VX[size_t(i)] * s.VX[size_t(i)] + s.VY[size_t(i)] * s.VY[size_t(i)] +
                          s.VZ[size_t(i)] * s.VZ[size_t(i)];
        ASSERT_NEAR(v2, 1, 1e-15) << i;
    }
}

TEST(CouzinSeeding, AnIndividualsStartDoesNotDependOnTheGroupsSize) {
    TCouzinSettings small, large;
    small.Individuals = 10;
    large.Individuals = 1000;
    const TCouzinState a = SeedCouzin(small, 77), b = SeedCouzin(large, 77);
    ASSERT_EQ(a.Size(), 10);
    ASSERT_EQ(b.Size(), 1000);
    TCouzinState head = b;
    for (std::vector<double>* v : {&head.X, &head.Y, &head.Z, &head.VX, &head.VY, &head.VZ})
        v->resize(10);
    EXPECT_EQ(Difference(a, head), "");
    // A start given whole sets the size, whatever the setting says.
    TCouzin m(small, 77, b);
    m.Step();
    EXPECT_EQ(m.State().Size(), 1000);
}

// ---------------------------------------------------------------------------
// Measures

TEST(CouzinMeasures, ParallelIsPolarizedAndARingTurns) {
    // Ten in a row along y, all heading along x: p = 1; r_ic × v is -z for
    // one half and +z for the other, m = 0.
    TCouzinState line;
    for (int k = 0; k < 10; ++k) {
        line.X.push_back(0), line.Y.push_back(k - 4.5), line.Z.push_back(0);
        line.VX.push_back(1), line.VY.push_back(0), line.VZ.push_back(0);
    }
    const TCouzinMeasures p = MeasureCouzin(line);
    EXPECT_EQ(p.Polarization, 1);
    EXPECT_NEAR(p.AngularMomentum, 0, 1e-15);
    EXPECT_NEAR(p.Gyration, std::sqrt(8.25), 1e-14);
    EXPECT_NEAR(MeanNearestDistance(line), 1, 1e-15);
    // Twelve on a circle of radius 5, each heading along it: m = 1, p = 0.
    TCouzinState ring;
    for (int k = 0; k < 12; ++k) {
        const double a = 2 * M_PI * k / 12;
        ring.X.push_back(5 * std::cos(a) + 7), ring.Y.push_back(5 * std::sin(a) - 3);
        ring.Z.push_back(2);
        ring.VX.push_back(-std::sin(a)), ring.VY.push_back(std::cos(a)), ring.VZ.push_back(0);
    }
    const TCouzinMeasures r = MeasureCouzin(ring);
    EXPECT_NEAR(r.Polarization, 0, 1e-15);
    EXPECT_NEAR(r.AngularMomentum, 1, 1e-15);
    EXPECT_NEAR(r.Gyration, 5, 1e-14);
    EXPECT_NEAR(r.Centre.X, 7, 1e-14);
    EXPECT_NEAR(r.Centre.Y, -3, 1e-14);
    EXPECT_EQ(r.Centre.Z, 2);
    EXPECT_NEAR(MeanNearestDistance(ring), 10 * std::sin(M_PI / 12), 1e-14);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The paper's group states: N = 100, r_r = 1, α = 270, θ = 40, s = 3,
// σ = 0.05, τ = 0.1, Δr_a = 14, from the seeded start (a ball of radius 10,
// headings at random). Each run's measures are averaged over its last 500
// steps (50 s), after 2,500 steps (250 s) to settle.

struct TGroupMeans {
    double Polarization = 0, AngularMomentum = 0;
};

TGroupMeans RunToTheEnd(double orientationWidth, uint64_t seed, int32_t steps, TWorkers* workers) {
    TCouzinSettings s = DefaultCouzinSettings();
    s.OrientationWidth = orientationWidth;
    TCouzin m(s, seed);
    TGroupMeans g;
    const int32_t averaged = 500;
    for (int32_t t = 0; t < steps; ++t) {
        m.Step(workers);
        if (t >= steps - averaged) {
            const TCouzinMeasures me = MeasureCouzin(m.State());
            g.Polarization += me.Polarization / averaged;
            g.AngularMomentum += me.AngularMomentum / averaged;
        }
    }
    return g;
}

struct TStateCase {
    const char* Name;
    double OrientationWidth;
    uint64_t Seed;
    double PolarizationLow, PolarizationHigh;
    double AngularMomentumLow, AngularMomentumHigh;
};

class CouzinGroupStates : public testing::TestWithParam<TStateCase> {};

TEST_P(CouzinGroupStates, AreThePapers) {
    const TStateCase& c = GetParam();
    TWorkers workers(2);
    const TGroupMeans g = RunToTheEnd(c.OrientationWidth, c.Seed, 3000, &workers);
    EXPECT_GE(g.Polarization, c.PolarizationLow) << c.Name;
    EXPECT_LE(g.Polarization, c.PolarizationHigh) << c.Name;
    EXPECT_GE(g.AngularMomentum, c.AngularMomentumLow) << c.Name;
    EXPECT_LE(g.AngularMomentum, c.AngularMomentumHigh) << c.Name;
}

// Swarm: neither polarized nor turning (p about 0.15-0.2, m about 0.2-0.3
// seen); torus: turning about its centre, m about 0.9 and p about 0.1 seen
// (seeds 2, 3, 5 and 6 of the first six; 1 and 4 became parallel groups);
// parallel: p about 0.999 seen.
INSTANTIATE_TEST_SUITE_P(Paper, CouzinGroupStates,
                         testing::Values(TStateCase{"swarm_seed_1", 0, 1, 0, 0.4, 0, 0.5},
                                         TStateCase{"swarm_seed_2", 0, 2, 0, 0.4, 0, 0.5},
                                         TStateCase{"torus_seed_2", 2, 2, 0, 0.3, 0.7, 1},
                                         TStateCase{"torus_seed_3", 2, 3, 0, 0.3, 0.7, 1},
                                         TStateCase{"parallel_seed_1", 10, 1, 0.9, 1, 0, 0.2},
                                         TStateCase{"parallel_seed_2", 15, 2, 0.9, 1, 0, 0.2}));

TEST(CouzinGroupStatesLong, TwentySeedsOfEachWidth) {
    const char* env = std::getenv("BIDULES_COUZIN_LONG");
    if (env == nullptr || std::string(env) != "1")
        GTEST_SKIP() << "BIDULES_COUZIN_LONG=1 runs it";
    TWorkers workers(3);
    // Counts of each state over 20 seeds of 10,000 steps (1,000 s), and the
    // mean of the measures over the seeds. A dynamic parallel group is
    // polarized, less than a highly parallel one, and does not turn.
    struct TRow {
        double Width;
        int32_t Swarm = 0, Torus = 0, Dynamic = 0, Parallel = 0, Other = 0;
        double Polarization = 0, AngularMomentum = 0;
    } rows[] = {{0}, {1}, {2}, {3}, {4}, {5}, {7}, {10}, {15}};
    const int32_t seeds = 20;
    for (TRow& row : rows) {
        for (uint64_t seed = 1; seed <= uint64_t(seeds); ++seed) {
            const TGroupMeans g = RunToTheEnd(row.Width, seed, 10000, &workers);
            row.Polarization += g.Polarization / seeds;
            row.AngularMomentum += g.AngularMomentum / seeds;
            if (g.Polarization > 0.9)
                ++row.Parallel;
            else if (g.Polarization > 0.5 && g.AngularMomentum < 0.4)
                ++row.Dynamic;
            else if (g.AngularMomentum > 0.6 && g.Polarization < 0.35)
                ++row.Torus;
            else if (g.Polarization < 0.4 && g.AngularMomentum < 0.5)
                ++row.Swarm;
            else
                ++row.Other;
        }
        std::printf("| %4.1f | %2d | %2d | %2d | %2d | %2d | %.3f | %.3f |\n", row.Width, row.Swarm,
                    row.Torus, row.Dynamic, row.Parallel, row.Other, row.Polarization,
                    row.AngularMomentum);
        std::fflush(stdout);
    }
    EXPECT_EQ(rows[0].Swarm, seeds);
    EXPECT_GE(rows[2].Torus, seeds / 4);
    EXPECT_EQ(rows[7].Parallel, seeds);
    EXPECT_EQ(rows[8].Parallel, seeds);
}

} // namespace
