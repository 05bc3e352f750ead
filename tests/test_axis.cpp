// Axes on round numbers: the intervals, the ranges rounded outward to them,
// the intervals of step axes and the decimals of their labels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bidules/axis.h"

namespace {

// Whether v is 1, 2 or 5 times a power of ten, to the last bits.
bool IsRound(double v) {
    const double m = v / std::pow(10.0, std::floor(std::log10(v) + 1e-12));
    for (const double r : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(m - r) < 1e-9)
            return true;
    return false;
}

// Whether v is a whole multiple of the interval, to the last bits.
bool OnTick(double v, double interval) {
    const double k = v / interval;
    return std::abs(k - std::round(k)) < 1e-9;
}

TEST(NiceStep, IsTheLeastRoundValueAtOrAboveTheRawOne) {
    const struct {
        double raw, want;
    } cases[] = {
        {1, 1},
        {0.7, 1},
        {1.2, 2},
        {2, 2},
        {2.001, 5},
        {3, 5},
        {5, 5},
        {5.1, 10},
        {7, 10},
        {36.6, 50},
        {199.8, 200},
        {250, 500},
        {1000, 1000},
        {0.0012, 0.002},
        {3e-7, 5e-7},
        {1.0 / 5, 0.2},
        {0.1 + 0.2, 0.5}, // 0.30000000000000004
        {1.0 / 3 * 3, 1},
        // No interval to round: one.
        {0, 1},
        {-3, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NiceStep(c.raw), c.want) << c.raw;
}

TEST(RoundRange, RoundsTheEndsOutwardToTheRoundInterval) {
    const struct {
        double lo, hi;
        int ticks;
        bool pinLo, pinHi;
        TAxisRange want;
        double least = 0;
    } cases[] = {
        {384.5, 387.5, 4, false, false, {384, 388, 1}},
        {0, 183.7, 4, false, false, {0, 200, 50}},
        {12.3, 987, 4, false, false, {0, 1000, 500}},
        {-7, 3, 4, false, false, {-10, 5, 5}},
        {0.012, 0.0931, 4, false, false, {0, 0.1, 0.05}},
        // Pinned ends stay where they are, rounded or not.
        {0, 1, 4, true, true, {0, 1, 0.5}},
        {0, 1, 5, true, true, {0, 1, 0.2}},
        {0, 37.5, 4, true, false, {0, 40, 10}},
        {3.3, 37.5, 4, true, false, {3.3, 40, 10}},
        // An axis all the same is widened by a tenth, or by one at 0.
        {0, 0, 4, false, false, {-1, 1, 0.5}},
        {0.3, 0.3, 4, false, false, {0.26, 0.34, 0.02}},
        {5, 5, 4, true, true, {5, 6, 0.5}},
        // Whole numbers: no tick between two of them.
        {385.5, 386.5, 4, false, false, {385, 387, 1}, 1},
        {0, 0.5, 4, false, false, {0, 1, 1}, 1},
        {0, 183.7, 4, false, false, {0, 200, 50}, 1},
    };
    for (const auto& c : cases) {
        const TAxisRange r = RoundRange(c.lo, c.hi, c.ticks, c.pinLo, c.pinHi, c.least);
        EXPECT_DOUBLE_EQ(r.Lo, c.want.Lo) << c.lo << ".." << c.hi;
        EXPECT_DOUBLE_EQ(r.Hi, c.want.Hi) << c.lo << ".." << c.hi;
        EXPECT_DOUBLE_EQ(r.Interval, c.want.Interval) << c.lo << ".." << c.hi;
    }
}

TEST(RoundRange, HoldsTheValuesOnRoundTicksAtEveryScale) {
    // Ranges as a run's measures make them, over twelve orders of magnitude.
    for (double scale = 1e-6; scale < 1e6; scale *= 10)
        for (const double lo : {0.0, 0.13, 1.0, 4.7})
            for (const double width : {0.01, 0.9, 1.0, 3.3, 17.0}) {
                const double a = lo * scale, b = (lo + width) * scale;
                const TAxisRange r = RoundRange(a, b, 4, false, false);
                const std::string range = std::to_string(a) + ".." + std::to_string(b);
                EXPECT_TRUE(IsRound(r.Interval)) << range << ": " << r.Interval;
                EXPECT_TRUE(OnTick(r.Lo, r.Interval)) << range << ": " << r.Lo;
                EXPECT_TRUE(OnTick(r.Hi, r.Interval)) << range << ": " << r.Hi;
                // An end within a billionth of an interval of a tick is that
                // tick: 1.3e-3 + 1e-4 is 1.4e-3 but for its last bit.
                EXPECT_LE(r.Lo, a + 1e-9 * r.Interval) << range;
                EXPECT_GE(r.Hi, b - 1e-9 * r.Interval) << range;
                const double intervals = std::round((r.Hi - r.Lo) / r.Interval);
                EXPECT_GE(intervals, 2) << range;
                EXPECT_LE(intervals, 6) << range;
            }
}

TEST(StepInterval, IsRoundAndNeverBelowOneStep) {
    const struct {
        double first, last;
        int ticks;
        double want;
    } cases[] = {
        {0, 1, 5, 1},         // a run not begun yet
        {0, 7, 5, 2},         // 0, 2, 4, 6
        {0, 183, 5, 50},      // 0, 50, 100, 150 (not 0, 45, 91, 137, 183)
        {0, 200, 5, 50},      // 0 to 200 by 50
        {0, 999, 5, 200},     // the first thousand steps shown
        {1500, 2499, 5, 200}, // a thousand steps further on
        {3, 3.5, 5, 1},       // less than a step: still a step
        {0, 0, 5, 1},         // no step at all
        {0, 1e6, 5, 200000},  // a long run
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(StepInterval(c.first, c.last, c.ticks), c.want)
            << c.first << ".." << c.last;
}

TEST(DecimalsFor, WritesEveryMultipleOfTheInterval) {
    const struct {
        double interval;
        int want;
    } cases[] = {
        {1, 0},    {50, 0},       {1000, 0}, {0.5, 1},
        {0.2, 1},  {1.0 / 10, 1}, {0.02, 2}, {0.1 + 0.2 - 0.25, 2},
        {1e-9, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecimalsFor(c.interval), c.want) << c.interval;
}

} // namespace
