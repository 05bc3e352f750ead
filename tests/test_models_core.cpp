// The models' shared core: the counter-based generator against its authors'
// known answers, the own functions against the maths library, the cell lists
// and their sort against brute force, and the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "bidules/cell_list.h"
#include "bidules/counter_random.h"
#include "bidules/exact_math.h"
#include "bidules/model_workers.h"
#include "ulp.h"

using namespace models;

// The lanes' tests pass vectors only to inlined functions of this file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// ---------------------------------------------------------------------------
// Philox4x32-10

struct TKnownAnswer {
    TPhiloxCounter Counter;
    TPhiloxKey Key;
    TPhiloxCounter Expected;
};

// The known-answer vectors published with the generator (Salmon et al.).
const TKnownAnswer KnownAnswers[] = {
    {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
    {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
     {0xffffffff, 0xffffffff},
     {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
    {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
     {0xa4093822, 0x299f31d0},
     {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
};

TEST(Philox, GivesThePublishedKnownAnswers) {
    for (const TKnownAnswer& k : KnownAnswers) {
        const TPhiloxCounter out = Philox4x32(k.Counter, k.Key);
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(out[size_t(w)], k.Expected[size_t(w)])
                << "counter " << std::hex << k.Counter[0] << ", word " << w;
    }
}

TEST(Philox, IsAConstantExpression) {
    constexpr TPhiloxCounter out = Philox4x32({0, 0, 0, 0}, {0, 0});
    static_assert(out[0] == 0x6627e8d5u);
    EXPECT_EQ(out[3], 0x9b00dbd8u);
}

TEST(Philox, AgentBlocksDifferInEveryField) {
    const TPhiloxCounter base = AgentBlock(7, 3, 11, EDraw::Noise);
    EXPECT_EQ(base, AgentBlock(7, 3, 11, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(8, 3, 11, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(7ull | (1ull << 32), 3, 11, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(7, 4, 11, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(7, 3 + (int64_t(1) << 32), 11, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(7, 3, 12, EDraw::Noise));
    EXPECT_NE(base, AgentBlock(7, 3, 11, EDraw::Seeding));
}

TEST(Philox, UnitNumbersFillTheHalfOpenInterval) {
    EXPECT_EQ(UnitFromWords(0, 0), 0.0);
    EXPECT_EQ(UnitFromWords(0xffffffff, 0xffffffff), 1 - 0x1p-53);
    EXPECT_EQ(UnitFromWords(0x80000000, 0), 0.5);
    // The draws of many agents: a mean of 1/2 within 5 standard errors.
    double sum = 0;
    const int32_t n = 100000;
    for (int32_t a = 0; a < n; ++a) {
        const TPhiloxCounter b = AgentBlock(1, 0, uint32_t(a), EDraw::Noise);
        sum += UnitFromWords(b[0], b[1]);
    }
    EXPECT_NEAR(sum / n, 0.5, 5 * std::sqrt(1.0 / 12 / n));
}

// ---------------------------------------------------------------------------
// The own functions against the maths library (which is used here only).

struct TFunctionCase {
    const char* Name;
    double (*Own)(double);
    double (*Libm)(double);
    double Low, High; // arguments drawn uniformly between
};

double Atan2OfOne(double y) { return Atan2(y, 1.0); }
double LibmAtan2OfOne(double y) { return std::atan2(y, 1.0); }
double Atan2OverMinusThree(double x) { return Atan2(-3.0, x); }
double LibmAtan2OverMinusThree(double x) { return std::atan2(-3.0, x); }
double OwnSin(double x) { return Sin(x); }
double OwnCos(double x) { return Cos(x); }
double LibSin(double x) { return std::sin(x); }
double LibCos(double x) { return std::cos(x); }
double LibExp(double x) { return std::exp(x); }

class OwnFunctions : public testing::TestWithParam<TFunctionCase> {};

TEST_P(OwnFunctions, StayWithinTwoUlpOfLibm) {
    const TFunctionCase& c = GetParam();
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> draw(c.Low, c.High);
    int64_t worst = 0;
    double worstAt = 0;
    for (int32_t k = 0; k < 200000; ++k) {
        const double x = draw(random);
        const int64_t d = UlpDistance(c.Own(x), c.Libm(x));
        if (d > worst)
            worst = d, worstAt = x;
    }
    EXPECT_LE(worst, 2) << c.Name << " at " << std::hexfloat << worstAt;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, OwnFunctions,
    testing::Values(TFunctionCase{"sin_turn", OwnSin, LibSin, -6.3, 6.3},
                    TFunctionCase{"sin_small", OwnSin, LibSin, -1e-3, 1e-3},
                    TFunctionCase{"sin_wide", OwnSin, LibSin, -1e5, 1e5},
                    TFunctionCase{"cos_turn", OwnCos, LibCos, -6.3, 6.3},
                    TFunctionCase{"cos_small", OwnCos, LibCos, -1e-3, 1e-3},
                    TFunctionCase{"cos_wide", OwnCos, LibCos, -1e5, 1e5},
                    TFunctionCase{"atan2_y", Atan2OfOne, LibmAtan2OfOne, -40, 40},
                    TFunctionCase{"atan2_x", Atan2OverMinusThree, LibmAtan2OverMinusThree, -40, 40},
                    TFunctionCase{"exp_middle", Exp, LibExp, -30, 30},
                    TFunctionCase{"exp_whole", Exp, LibExp, -708, 709}),
    [](const testing::TestParamInfo<TFunctionCase>& i) { return std::string(i.param.Name); });

TEST(OwnFunctions, AtMultiplesOfAQuarterTurn) {
    // Near the zeros the result is small and the reduction must keep its bits.
    for (int32_t n = -2000; n <= 2000; ++n) {
        const double x = n * (M_PI / 2);
        for (double y : {x, std::nextafter(x, 1e9), std::nextafter(x, -1e9)}) {
            EXPECT_LE(UlpDistance(Sin(y), std::sin(y)), 2) << std::hexfloat << y;
            EXPECT_LE(UlpDistance(Cos(y), std::cos(y)), 2) << std::hexfloat << y;
        }
    }
}

TEST(OwnFunctions, OverDirectionsOfEveryQuadrant) {
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> draw(-1, 1);
    int64_t worst = 0;
    for (int32_t k = 0; k < 200000; ++k) {
        const double y = draw(random) * std::pow(10.0, draw(random) * 5);
        const double x = draw(random) * std::pow(10.0, draw(random) * 5);
        worst = std::max(worst, UlpDistance(Atan2(y, x), std::atan2(y, x)));
    }
    EXPECT_LE(worst, 2);
}

TEST(OwnFunctions, LanesGiveEachTheBitsOfOne) {
    typedef double TFour __attribute__((vector_size(4 * sizeof(double))));
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> draw(-1, 1);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs = {0.0,  -0.0, 1e-300, -3e-9, 0x1p-26, M_PI / 4,    -M_PI / 4,
                              M_PI, 1e15, 0x1p50, inf,   -inf,    std::nan("")};
    for (int32_t k = 0; k < 100000; ++k)
        xs.push_back(draw(random) * std::pow(10.0, draw(random) * 7));
    while (xs.size() % 4 != 0)
        xs.push_back(1);
    for (size_t k = 0; k < xs.size(); k += 4) {
        const TFour x = {xs[k], xs[k + 1], xs[k + 2], xs[k + 3]};
        TFour s, c;
        SinCosLanes(x, s, c);
        for (int l = 0; l < 4; ++l) {
            double s1, c1;
            SinCos(x[l], s1, c1);
            const double ls = s[l], lc = c[l];
            ASSERT_EQ(std::memcmp(&ls, &s1, sizeof ls), 0) << std::hexfloat << x[l];
            ASSERT_EQ(std::memcmp(&lc, &c1, sizeof lc), 0) << std::hexfloat << x[l];
        }
    }
}

struct TSpecial {
    double Y, X;
};

TEST(OwnFunctions, SpecialValuesAsIeeeSays) {
    const double inf = std::numeric_limits<double>::infinity();
    const TSpecial specials[] = {{0.0, 0.0},  {-0.0, 0.0},  {0.0, -0.0},     {-0.0, -0.0},
                                 {1.0, 0.0},  {-1.0, -0.0}, {inf, inf},      {-inf, inf},
                                 {inf, -inf}, {-inf, -inf}, {inf, 2.0},      {2.0, inf},
                                 {2.0, -inf}, {-2.0, -inf}, {1e-300, 1e300}, {1e300, -1e-300}};
    for (const TSpecial& s : specials) {
        const double own = Atan2(s.Y, s.X), library = std::atan2(s.Y, s.X);
        EXPECT_EQ(std::signbit(own), std::signbit(library)) << s.Y << ", " << s.X;
        EXPECT_LE(UlpDistance(own, library), 1) << s.Y << ", " << s.X;
    }
    EXPECT_TRUE(std::isnan(Atan2(std::nan(""), 1.0)));
    EXPECT_TRUE(std::signbit(Sin(-0.0)));
    EXPECT_EQ(Sin(0.0), 0.0);
    EXPECT_EQ(Cos(0.0), 1.0);
    EXPECT_EQ(Cos(-0.0), 1.0);
    EXPECT_TRUE(std::isnan(Sin(inf)));
    EXPECT_TRUE(std::isnan(Cos(std::nan(""))));
    EXPECT_EQ(Exp(0.0), 1.0);
    EXPECT_EQ(Exp(710.0), inf);
    EXPECT_EQ(Exp(-746.0), 0.0);
    EXPECT_EQ(Exp(-inf), 0.0);
    EXPECT_TRUE(std::isnan(Exp(std::nan(""))));
}

// ---------------------------------------------------------------------------
// The cell lists.

struct TGridCase {
    int32_t Dims;
    double Side, Reach;
    int64_t MaxCells;
    int32_t PerSide;
};

TEST(CellGrid, CellsAtLeastTheReachWide) {
    const TGridCase cases[] = {
        {2, 10, 1, 1000, 9}, // 10 cells of exactly 1 would leave no margin
        {2, 10.5, 1, 1000, 10},  {3, 10.5, 1, 1000, 10}, {3, 10.5, 1, 999, 9}, // the cells' bound
        {2, 3.9, 1, 1000, 1},    // fewer than 4 along an axis: one cell
        {2, 100, 0, 10000, 100}, // no reach: the bound alone
        {2, 8, 4.1, 1000, 1},    // reach above half the side
    };
    for (const TGridCase& c : cases) {
        const TCellGrid g = MakeCellGrid(c.Dims, c.Side, c.Reach, c.MaxCells);
        EXPECT_EQ(g.PerSide, c.PerSide) << c.Dims << "D side " << c.Side << " reach " << c.Reach;
        EXPECT_GE(g.CellSide, c.Reach) << c.Side;
        EXPECT_LE(g.Cells, std::max<int64_t>(c.MaxCells, 1));
    }
}

TEST(CellGrid, WrapsOntoTheTorus) {
    EXPECT_EQ(WrapCoordinate(10.0, 10.0), 0.0);
    EXPECT_EQ(WrapCoordinate(10.25, 10.0), 0.25);
    EXPECT_EQ(WrapCoordinate(-0.25, 10.0), 9.75);
    EXPECT_EQ(WrapCoordinate(-1e-20, 10.0), 0.0); // 10 - 1e-20 rounds to 10, which is 0
    EXPECT_EQ(WrapCoordinate(3.0, 10.0), 3.0);
    EXPECT_EQ(MinimumImage(6.0, 10.0, 5.0), -4.0);
    EXPECT_EQ(MinimumImage(-6.0, 10.0, 5.0), 4.0);
    EXPECT_EQ(MinimumImage(5.0, 10.0, 5.0), 5.0);
    const TCellGrid g = MakeCellGrid(2, 10, 1, 100);
    EXPECT_EQ(CellCoord(g, std::nextafter(10.0, 0.0)), g.PerSide - 1);
    EXPECT_EQ(CellCoord(g, 0.0), 0);
}

// Positions for the comparisons: random, and some on the cells' edges and the box's.
struct TCloud {
    int32_t Dims;
    double Side;
    std::vector<double> X, Y, Z;
    std::vector<int32_t> Id;
};

TCloud MakeCloud(int32_t dims, double side, int32_t n, uint64_t seed, const TCellGrid& g) {
    TCloud c{dims, side, {}, {}, {}, {}};
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> draw(0, side);
    for (int32_t i = 0; i < n; ++i) {
        double p[3] = {draw(random), draw(random), draw(random)};
        if (i % 7 == 0) // on a cell's edge, or the box's
            p[i % 3] = double((i / 7) % (g.PerSide + 1)) * g.CellSide;
        for (double& v : p)
            v = WrapCoordinate(v, side);
        c.X.push_back(p[0]);
        c.Y.push_back(p[1]);
        c.Z.push_back(dims == 3 ? p[2] : 0.0);
        c.Id.push_back(i);
    }
    return c;
}

// The cloud sorted by the cell list, so that slot s holds the sorted agent.
TCloud Sorted(const TCloud& c, const TCellGrid& g, TCellSort& sort, TWorkers* workers) {
    const int32_t n = int32_t(c.X.size());
    SortByCell(sort, g, c.X.data(), c.Y.data(), c.Z.data(), n, workers);
    TCloud s = c;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = sort.Dest[size_t(i)];
        s.X[size_t(d)] = c.X[size_t(i)];
        s.Y[size_t(d)] = c.Y[size_t(i)];
        s.Z[size_t(d)] = c.Z[size_t(i)];
        s.Id[size_t(d)] = c.Id[size_t(i)];
    }
    return s;
}

double BruteD2(const TCloud& c, int32_t i, int32_t j) {
    const double h = c.Side * 0.5;
    const double dx = MinimumImage(c.X[size_t(j)] - c.X[size_t(i)], c.Side, h);
    const double dy = MinimumImage(c.Y[size_t(j)] - c.Y[size_t(i)], c.Side, h);
    if (c.Dims == 2)
        return dx * dx + dy * dy;
    const double dz = MinimumImage(c.Z[size_t(j)] - c.Z[size_t(i)], c.Side, h);
    return dx * dx + dy * dy + dz * dz;
}

TEST(CellSort, IsTheStableSortByCell) {
    for (int32_t dims : {2, 3}) {
        const TCellGrid g = MakeCellGrid(dims, 12, 1, 1 << 20);
        const TCloud c = MakeCloud(dims, 12, 50000, 5, g);
        std::vector<int32_t> order(c.X.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int32_t(i);
        auto cell = [&](int32_t i) {
            return CellOf(g, c.X[size_t(i)], c.Y[size_t(i)], c.Z[size_t(i)]);
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return cell(a) < cell(b); });
        for (int32_t threads : {1, 3}) {
            TWorkers workers(threads);
            TCellSort sort;
            SortByCell(sort, g, c.X.data(), c.Y.data(), c.Z.data(), int32_t(c.X.size()), &workers);
            for (size_t s = 0; s < order.size(); ++s)
                ASSERT_EQ(sort.Dest[size_t(order[s])], int32_t(s)) << dims << "D, slot " << s;
            for (int64_t k = 0; k < g.Cells; ++k)
                for (int32_t s = sort.Start[size_t(k)]; s < sort.Start[size_t(k + 1)]; ++s)
                    ASSERT_EQ(cell(order[size_t(s)]), k);
            EXPECT_EQ(sort.Start[size_t(g.Cells)], int32_t(c.X.size()));
        }
    }
}

TEST(CellSort, SortsAgainAfterSmallAndLargeMoves) {
    // The second sort starts from the first's order: moved a little (within
    // the cells' rows around, as a step moves them) and moved anywhere.
    for (int32_t dims : {2, 3}) {
        const TCellGrid g = MakeCellGrid(dims, 20, 1, 1 << 20);
        TCellSort sort;
        TWorkers workers(3);
        TCloud c = Sorted(MakeCloud(dims, 20, 60000, 9, g), g, sort, &workers);
        for (double step : {0.3, 1.5, 19.0}) {
            std::mt19937_64 random(uint64_t(step * 10));
            std::uniform_real_distribution<double> draw(-step, step);
            for (size_t i = 0; i < c.X.size(); ++i) {
                if (i % 1000 == 0 || step < 1) {
                    c.X[i] = WrapCoordinate(c.X[i] + draw(random), 20);
                    c.Y[i] = WrapCoordinate(c.Y[i] + draw(random), 20);
                    if (dims == 3)
                        c.Z[i] = WrapCoordinate(c.Z[i] + draw(random), 20);
                }
            }
            std::vector<int32_t> order(c.X.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int32_t(i);
            auto cell = [&](int32_t i) {
                return CellOf(g, c.X[size_t(i)], c.Y[size_t(i)], c.Z[size_t(i)]);
            };
            std::stable_sort(order.begin(), order.end(),
                             [&](int32_t a, int32_t b) { return cell(a) < cell(b); });
            const TCloud next = Sorted(c, g, sort, &workers);
            for (size_t s = 0; s < order.size(); ++s)
                ASSERT_EQ(sort.Dest[size_t(order[s])], int32_t(s))
                    << dims << "D, moves of " << step << ", slot " << s;
            c = next;
        }
    }
}

struct TNeighbourCase {
    const char* Name;
    int32_t Dims;
    double Side, Radius;
    int32_t Count;
};

const TNeighbourCase NeighbourCases[] = {
    {"square", 2, 10, 1, 400},
    {"cube", 3, 6, 1, 400},
    {"four_cells", 2, 4.2, 1, 200},          // the fewest cells that wrap as images
    {"small_square", 2, 3, 1, 100},          // one cell: every pair to its minimum image
    {"radius_near_half", 2, 5, 2.4999, 150}, // r close to L/2
    {"radius_above_half", 3, 4, 2.2, 120},   // r above L/2: some pairs see each other once
    {"radius_covers_all", 2, 4, 2.9, 60},    // r above L sqrt(2)/2: everyone sees everyone
};

class CellNeighbours : public testing::TestWithParam<TNeighbourCase> {};

TEST_P(CellNeighbours, AreTheBruteForceSets) {
    const TNeighbourCase& c = GetParam();
    const TCellGrid g = MakeCellGrid(c.Dims, c.Side, c.Radius, 1 << 20);
    TCellSort sort;
    const TCloud s = Sorted(MakeCloud(c.Dims, c.Side, c.Count, 17, g), g, sort, nullptr);
    const double r2 = c.Radius * c.Radius;
    int64_t pairs = 0;
    for (int32_t i = 0; i < c.Count; ++i) {
        std::multiset<int32_t> listed, brute;
        ForEachWithin(g, sort.Start, s.X.data(), s.Y.data(), s.Z.data(), i, r2,
                      [&](int32_t j, double, double, double, double d2) {
                          listed.insert(s.Id[size_t(j)]);
                          EXPECT_EQ(d2, BruteD2(s, i, j));
                      });
        for (int32_t j = 0; j < c.Count; ++j)
            if (BruteD2(s, i, j) <= r2)
                brute.insert(s.Id[size_t(j)]);
        ASSERT_EQ(listed, brute) << c.Name << ", agent " << s.Id[size_t(i)];
        pairs += int64_t(brute.size());
    }
    if (std::string(c.Name) == "radius_covers_all") {
        EXPECT_EQ(pairs, int64_t(c.Count) * c.Count);
    }
    EXPECT_GT(pairs, c.Count); // some pairs beside each agent itself
}

TEST_P(CellNeighbours, NearestAreTheBruteForceOnes) {
    const TNeighbourCase& c = GetParam();
    for (int32_t k : {1, 6, 40}) {
        // The cells for a k-nearest search: a few agents each.
        const TCellGrid g = MakeCellGrid(c.Dims, c.Side, 0, std::max(1, c.Count / 3));
        TCellSort sort;
        const TCloud s = Sorted(MakeCloud(c.Dims, c.Side, c.Count, 23, g), g, sort, nullptr);
        std::vector<TNear> near;
        for (int32_t i = 0; i < c.Count; ++i) {
            NearestNeighbours(g, sort.Start, s.X.data(), s.Y.data(), s.Z.data(), s.Id.data(),
                              c.Count, i, k, near);
            std::vector<std::pair<double, int32_t>> brute;
            for (int32_t j = 0; j < c.Count; ++j)
                if (j != i)
                    brute.emplace_back(BruteD2(s, i, j), s.Id[size_t(j)]);
            std::sort(brute.begin(), brute.end());
            brute.resize(std::min<size_t>(brute.size(), size_t(k)));
            ASSERT_EQ(near.size(), brute.size()) << c.Name << ", k " << k;
            for (size_t m = 0; m < near.size(); ++m) {
                ASSERT_EQ(near[m].Id, brute[m].second) << c.Name << ", k " << k << ", agent " << i;
                ASSERT_EQ(near[m].D2, brute[m].first);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, CellNeighbours, testing::ValuesIn(NeighbourCases),
                         [](const testing::TestParamInfo<TNeighbourCase>& i) {
                             return std::string(i.param.Name);
                         });

TEST(CellNeighbours, TiesGoToTheLowerNumber) {
    // Four agents at the same distance from the first: the two lowest numbers win.
    const TCellGrid g = MakeCellGrid(2, 10, 0, 1);
    std::vector<int32_t> start = {0, 5};
    const double x[] = {5, 6, 4, 5, 5}, y[] = {5, 5, 5, 6, 4};
    const int32_t id[] = {0, 9, 3, 7, 1};
    std::vector<TNear> near;
    NearestNeighbours(g, start, x, y, nullptr, id, 5, 0, 2, near);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].Id, 1);
    EXPECT_EQ(near[1].Id, 3);
}

// ---------------------------------------------------------------------------
// The threads.

TEST(Workers, EveryItemOnceForAnyThreadsAndRuns) {
    for (int32_t threads : {1, 2, 3, 8}) {
        for (int64_t chunk : {1, 7, 1000}) {
            TWorkers workers(threads);
            std::vector<std::atomic<int32_t>> seen(5001);
            for (int32_t round = 0; round < 20; ++round)
                ForRuns(&workers, int64_t(seen.size()), chunk, [&](int64_t b, int64_t e) {
                    for (int64_t i = b; i < e; ++i)
                        seen[size_t(i)].fetch_add(1);
                });
            for (size_t i = 0; i < seen.size(); ++i)
                ASSERT_EQ(seen[i].load(), 20) << threads << " threads, runs of " << chunk;
        }
    }
}

} // namespace
