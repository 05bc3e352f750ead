// The measures against their definitions, worked out here the slow way: every
// pair for the nearest distances, a search over the links for the groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bidules/flock_internal.h"
#include "bidules/measures.h"
#include "bidules/rtl.h"

namespace {

// Puts the bidules into a box of the given size, each in the cell of its position.
void Place(TFlock& F, const std::vector<TBidule>& flock, int32_t width, int32_t height,
           int32_t depth) {
    ResetFlock(F);
    F.FieldDepth = depth;
    SizeFlock(F, int32_t(flock.size()), width, height);
    for (int32_t i = 1; i <= F.BiduleCount; ++i) {
        F.Bidules[i] = flock[size_t(i - 1)];
        const TCell c = CellOf(F.Bidules[i].X, F.Bidules[i].Y, F.Bidules[i].Z);
        ASSERT_EQ(F.CellGrid(c.X, c.Y, c.Z), 0) << "two bidules in one cell";
        F.CellGrid(c.X, c.Y, c.Z) = i;
    }
}

double SlowNearest(const TFlock& F) {
    const int32_t n = F.BiduleCount;
    if (n < 2)
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (int32_t j = 1; j <= n; ++j)
            if (j != i) {
                const TBidule &a = F.Bidules[i], &b = F.Bidules[j];
                const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
                best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
        sum += best;
    }
    return sum / n;
}

// Groups by a search from each bidule over every other whose cell is adjacent.
void SlowGroups(const TFlock& F, int64_t& groups, int64_t& largest) {
    const int32_t n = F.BiduleCount;
    std::vector<int32_t> group(size_t(n) + 1, 0), stack;
    groups = largest = 0;
    for (int32_t s = 1; s <= n; ++s) {
        if (group[size_t(s)])
            continue;
        ++groups;
        int64_t size = 0;
        stack = {s};
        group[size_t(s)] = int32_t(groups);
        while (!stack.empty()) {
            const int32_t i = stack.back();
            stack.pop_back();
            ++size;
            const TCell a = CellOf(F.Bidules[i].X, F.Bidules[i].Y, F.Bidules[i].Z);
            for (int32_t j = 1; j <= n; ++j) {
                const TCell b = CellOf(F.Bidules[j].X, F.Bidules[j].Y, F.Bidules[j].Z);
                if (!group[size_t(j)] && std::abs(a.X - b.X) <= 1 && std::abs(a.Y - b.Y) <= 1 &&
                    std::abs(a.Z - b.Z) <= 1) {
                    group[size_t(j)] = int32_t(groups);
                    stack.push_back(j);
                }
            }
        }
        largest = std::max(largest, size);
    }
}

class Measures : public testing::Test {
  protected:
    void Place(const std::vector<TBidule>& flock, int32_t width, int32_t height, int32_t depth) {
        ::Place(F, flock, width, height, depth);
    }
    TMeasures Measure(int64_t step) { return MeasureFlock(M, F, step, {}); }
    TFlock F;
    TMeasurer M;
};

TEST_F(Measures, OrderParametersOfKnownFlocks) {
    // All heading the same way: fully polarized, no turning about the centre.
    Place({{5, 5, 5, 3, 4, 0}, {55, 5, 5, 6, 8, 0}, {5, 55, 5, 0.3f, 0.4f, 0}}, 100, 100, 100);
    TMeasures m = Measure(0);
    EXPECT_NEAR(m.Polarization, 1, 1e-15);
    EXPECT_NEAR(m.Speed, (5 + 10 + 0.5) / 3.0, 1e-6);
    // A ring turning about its centre: milling 1, polarization 0.
    std::vector<TBidule> ring;
    for (int k = 0; k < 8; ++k) {
        const double a = k * M_PI / 4;
        ring.push_back({float(500 + 200 * std::cos(a)), float(500 + 200 * std::sin(a)), 50,
                        float(-std::sin(a)), float(std::cos(a)), 0});
    }
    Place(ring, 1000, 1000, 100);
    m = Measure(0);
    EXPECT_NEAR(m.Milling, 1, 1e-6);
    EXPECT_NEAR(m.Polarization, 0, 1e-6);
    EXPECT_NEAR(m.Gyration, 200, 1e-4);
    // At rest: nobody counts for the polarization or the milling.
    Place({{1, 1, 1, 0, 0, 0}, {31, 1, 1, 0, 0, 0}}, 50, 50, 50);
    m = Measure(0);
    EXPECT_EQ(m.Polarization, 0);
    EXPECT_EQ(m.Milling, 0);
    EXPECT_EQ(m.Speed, 0);
    EXPECT_EQ(m.Gyration, 15);
    // Some at rest: the polarization is over the moving ones alone, the speed
    // over everyone.
    Place({{5, 5, 5, 3, 4, 0},
           {55, 5, 5, 6, 8, 0},
           {5, 55, 5, 0, 0, 0},
           {55, 55, 5, 0, 0, 0},
           {5, 5, 55, 0, 0, 0}},
          100, 100, 100);
    m = Measure(0);
    EXPECT_NEAR(m.Polarization, 1, 1e-15);
    EXPECT_NEAR(m.Speed, (5 + 10) / 5.0, 1e-15);
    // The ring with two at rest on its axis, which leave its centre where it
    // was: the milling is over those that turn alone.
    ring.push_back({500, 100, 50, 0, 0, 0});
    ring.push_back({500, 900, 50, 0, 0, 0});
    Place(ring, 1000, 1000, 100);
    m = Measure(0);
    EXPECT_NEAR(m.Milling, 1, 1e-6);
    EXPECT_NEAR(m.Speed, 8 / 10.0, 1e-6);
    // A square turning about its centre, and one moving through the centre
    // itself, which turns about nothing.
    Place({{300, 500, 50, 0, -2, 0},
           {700, 500, 50, 0, 2, 0},
           {500, 300, 50, 2, 0, 0},
           {500, 700, 50, -2, 0, 0},
           {500, 500, 50, 1, 1, 0}},
          1000, 1000, 100);
    m = Measure(0);
    EXPECT_EQ(m.Milling, 1);
    EXPECT_EQ(m.Gyration, std::sqrt(4 * 200.0 * 200 / 5));
}

TEST_F(Measures, GroupsLinkNeighbouringCellsOnly) {
    // Cells (0,0,0)-(1,1,1) touch at a corner; (3,0,0) is two cells from (1,1,1);
    // (5,0,0)-(6,0,0) touch; (9,9,9) is alone.
    Place({{5, 5, 5, 1, 0, 0},
           {19.9f, 19.9f, 19.9f, 1, 0, 0},
           {30, 0, 0, 1, 0, 0},
           {50, 0, 0, 1, 0, 0},
           {69, 9, 9, 1, 0, 0},
           {95, 95, 95, 1, 0, 0}},
          100, 100, 100);
    const TMeasures m = Measure(0);
    EXPECT_EQ(m.Groups, 4);
    EXPECT_EQ(m.Largest, 2);
}

TEST_F(Measures, NearestLooksBeyondTheNeighbouringCells) {
    Place({{0, 0, 0, 1, 0, 0}, {300, 400, 0, 1, 0, 0}}, 1000, 1000, 10);
    EXPECT_EQ(Measure(0).Nearest, 500);
    // Neighbours in the cells around, but more than 10 pixels away, and one within.
    Place({{10, 10, 10, 1, 0, 0},
           {21, 10, 10, 1, 0, 0},
           {35, 10, 10, 1, 0, 0},
           {41, 10, 10, 1, 0, 0}},
          100, 100, 100);
    EXPECT_DOUBLE_EQ(Measure(0).Nearest, (11 + 11 + 6 + 6) / 4.0);
    Place({{10, 10, 10, 1, 0, 0}}, 100, 100, 100);
    const TMeasures one = Measure(0);
    EXPECT_TRUE(std::isnan(one.Nearest));
    EXPECT_EQ(one.Groups, 1);
    EXPECT_EQ(FormatMeasures(one), "0,1,1,0,0,,1,1,0,0,0,0,0,0,0");
}

// Sparse seedings (nearly every nearest beyond the cells around), crowded
// boxes and flocks after their steps, against the slow definitions.
TEST_F(Measures, MatchTheDefinitionsOnRealFlocks) {
    struct Case {
        uint32_t seed;
        int32_t count, width, height, depth, steps;
    };
    const Case cases[] = {{1, 400, 750, 500, 250, 0},     {2, 400, 750, 500, 250, 150},
                          {3, 2000, 2000, 2000, 2000, 0}, {4, 900, 100, 100, 100, 20},
                          {5, 2, 750, 500, 250, 30},      {6, 300, 2000, 30, 15, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        ResetFlock(F);
        F.FieldDepth = c.depth;
        rtl::FixRandomSeed(F.Generator, c.seed);
        SeedFlock(F, c.count, c.width, c.height);
        for (int s = 0; s < c.steps; ++s) {
            UpdateFlock(F);
            FormCentre(F);
        }
        const TMeasures m = Measure(c.steps);
        EXPECT_NEAR(m.Nearest, SlowNearest(F), 1e-12 * SlowNearest(F));
        int64_t groups, largest;
        SlowGroups(F, groups, largest);
        EXPECT_EQ(m.Groups, groups);
        EXPECT_EQ(m.Largest, largest);
    }
}

TEST_F(Measures, CountsComeFromTheStepAndAddUp) {
    ResetFlock(F);
    rtl::FixRandomSeed(F.Generator, 9);
    SeedFlock(F, 400, 750, 500);
    TStepCounts total{};
    for (int s = 0; s < 100; ++s) {
        UpdateFlock(F, true);
        FormCentre(F);
        EXPECT_EQ(F.StepCounts.Close + F.StepCounts.Align + F.StepCounts.Centre, 400);
        total.Kicks += F.StepCounts.Kicks;
        total.Limited += F.StepCounts.Limited;
        total.Bounces += F.StepCounts.Bounces;
        total.ExtraPasses += F.StepCounts.ExtraPasses;
    }
    // Every counter moves over a hundred steps of the window's flock; the extra
    // passes agree with the safeguard that counts them since the seeding.
    EXPECT_GT(total.Kicks, 0);
    EXPECT_GT(total.Limited, 0);
    EXPECT_GT(total.Bounces, 0);
    EXPECT_EQ(uint64_t(total.ExtraPasses), F.Counters.ExtraMovePasses);
    // Not counting, the counts stay as they were.
    const TStepCounts before = F.StepCounts;
    UpdateFlock(F);
    EXPECT_EQ(F.StepCounts.Kicks, before.Kicks);
    EXPECT_EQ(F.StepCounts.Close, before.Close);
}

TEST_F(Measures, NumbersReadBackAsTheSameDouble) {
    for (double v : {0.1, 1.0 / 3, 265.03149825775444, 1e-300, 12.0, 0.0, 123456789.125}) {
        const std::string t = ShortestText(v);
        EXPECT_EQ(std::stod(t), v) << t;
    }
    EXPECT_EQ(ShortestText(0.1), "0.1");
    EXPECT_EQ(ShortestText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(MeasuresHeader(), "step,polarization,speed,milling,gyration,nearest,groups,largest,"
                                "close,align,centre,kicks,limited,bounces,extra_passes");
}

// The whole numbers as the integers they are, in the row's columns: beyond
// 2^53 a double would round them, and a count near 2^63 would not convert.
TEST_F(Measures, WholeNumbersKeepEveryDigit) {
    TMeasures m;
    m.Step = 9007199254740995;
    m.Polarization = 0.5;
    m.Speed = 2.5;
    m.Milling = 0.25;
    m.Gyration = 100;
    m.Nearest = 12.5;
    m.Groups = (int64_t(1) << 53) + 1;
    m.Largest = 3;
    m.Counts = {std::numeric_limits<int64_t>::max(), 4, 5, 6, 7, 8, 9007199254740993};
    std::vector<std::string> columns;
    const std::string row = FormatMeasures(m);
    for (size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = row.find(',', start);
        columns.push_back(row.substr(start, comma == std::string::npos ? comma : comma - start));
    }
    const std::vector<std::string>& names = MeasureNames();
    ASSERT_EQ(columns.size(), names.size());
    const std::vector<std::string> wholes = {"step",    "groups",      "largest", "close",
                                             "align",   "centre",      "kicks",   "limited",
                                             "bounces", "extra_passes"};
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const bool whole = std::find(wholes.begin(), wholes.end(), names[k]) != wholes.end();
        EXPECT_EQ(WholeMeasure(k), whole);
        if (whole)
            EXPECT_EQ(std::to_string(WholeMeasureValue(m, k)), columns[k]);
        else
            EXPECT_EQ(WholeMeasureValue(m, k), 0);
    }
    EXPECT_EQ(WholeMeasureValue(m, 0), 9007199254740995);
    EXPECT_EQ(WholeMeasureValue(m, 8), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(WholeMeasure(names.size()));
}

// Where the library has no floating-point to_chars (the page's), the text is
// made with printf and strtod: the same characters as to_chars, on values of
// every size, on the powers of two whose gap below is half the gap above, on
// the measures' own ranges and on the ties between the two notations.
TEST_F(Measures, TheTextWithoutToCharsIsToCharsText) {
    std::vector<double> values = {0.1,
                                  1.0 / 3,
                                  265.03149825775444,
                                  1e-300,
                                  12.0,
                                  0.0,
                                  -0.0,
                                  1.5e6,
                                  1.5e-5,
                                  1e22,
                                  1e21,
                                  123456789.125,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  9.5,
                                  0.95,
                                  99999.5,
                                  -2.5,
                                  1e-7,
                                  145837437575312352.0,
                                  9007199254740993.0};
    for (int k = -1074; k <= 1023; ++k)
        values.push_back(std::ldexp(1.0, k));
    uint64_t x = 88172645463325252u;
    for (int k = 0; k < 5000; ++k) { // xorshift64: random bits, so every size and digit
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const double v = std::bit_cast<double>(x);
        if (std::isfinite(v))
            values.push_back(v);
        values.push_back(double(x >> 11) / double(uint64_t(1) << 53) * 400); // 0..400 pixels
    }
    for (double v : values) {
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, v);
        EXPECT_EQ(ShortestTextByPrintf(v), std::string(text, r.ptr));
    }
    EXPECT_EQ(ShortestTextByPrintf(std::numeric_limits<double>::quiet_NaN()), "");
}

} // namespace
