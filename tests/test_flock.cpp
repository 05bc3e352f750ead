#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bidules/flock_internal.h"
#include "bidules/sim.h"
#include "bounded.h"
#include "bidules/rtl.h"

namespace {

// Scripted generator outputs, so that a test fixes what every draw yields.
std::vector<uint32_t> Script;
size_t ScriptAt = 0;
uint32_t Scripted(void*) { return ScriptAt < Script.size() ? Script[ScriptAt++] : 0xFFFFFFFFu; }

// The output that makes Random(n) give v, and Random give about r.
uint32_t IntDraw(int v, int n) {
    return uint32_t(((uint64_t(v) << 32) + uint64_t(n) - 1) / uint64_t(n));
}
uint32_t RealDraw(double r) { return uint32_t(r * 4294967296.0); }
constexpr uint32_t NoKick = 0xF0000000u; // a real draw of about 0.94

class Flock : public testing::Test {
  protected:
    void SetUp() override {
        S.Surface = &surface;
        Script.clear();
        ScriptAt = 0;
    }
    void UseScript(std::vector<uint32_t> draws) {
        Script = std::move(draws);
        ScriptAt = 0;
        F.Generator.Source = Scripted;
    }
    // A hand-made flock in the window's box, without seeding.
    void Box(int count) { SizeFlock(F, count, 750, 500); }
    // Seeds `count` bidules with `seed` in a box of the surface's size and `depth`.
    void SeedIn(TSurface& box, int depth, uint32_t seed, int count) {
        S.Surface = &box;
        F.FieldDepth = depth;
        rtl::FixRandomSeed(F.Generator, seed);
        InitBidules(S, count);
    }
    void Place(int i, TBidule b) {
        F.Bidules[i] = b;
        const TCell c = CellOf(b.X, b.Y, b.Z);
        F.CellGrid(c.X, c.Y, c.Z) = i;
    }
    TSurface surface{750, 500};
    TSimulation S;
    TFlock& F = S.Flock;
    TFlockCheck Check;
};

// --- The flock state -------------------------------------------------------

TEST_F(Flock, CellMapping) {
    const std::pair<float, int> cases[] = {{0, 0},       {9.99f, 0}, {10, 1},
                                           {749.5f, 74}, {499, 49},  {249, 24}};
    for (auto [v, cell] : cases) {
        EXPECT_EQ(CellOf(v, 0, 0).X, cell) << v;
        EXPECT_EQ(CellOf(0, v, 0).Y, cell) << v;
        EXPECT_EQ(CellOf(0, 0, v).Z, cell) << v;
    }
}

// The cell comes from integers alone; here, for every float from -0 and 0 to
// 2^24 (the widest box), it is the floor of the quotient in extended precision.
// Bounded, every 101st float and the five around each cell's edge.
TEST(Shortcuts, CellOfEveryFloatInTheWidestBoxIsTheFloorOfTheQuotient) {
    constexpr uint32_t last = 0x4B800000u; // 2^24
    std::atomic<uint32_t> wrong{0}, first{0};
    auto check = [&](uint32_t bits) {
        const float x = std::bit_cast<float>(bits);
        if (CellOf(x, 0, 0).X != rtl::Floor(ext(x) / CellSize) && wrong++ == 0)
            first = bits;
    };
    const uint32_t stride = Bounded() ? 101 : 1;
    auto sweep = [&](uint32_t from, uint32_t to) {
        for (uint64_t bits = from; bits < to; bits += stride)
            check(uint32_t(bits));
    };
    const uint32_t half = last / 2;
    std::thread other(sweep, half, last + 1);
    sweep(0, half);
    other.join();
    if (Bounded())
        for (uint32_t edge = CellSize; edge < (1u << 24); edge += CellSize)
            for (int d = -2; d <= 2; ++d)
                check(std::bit_cast<uint32_t>(float(edge)) + uint32_t(d));
    check(0x80000000u); // -0
    EXPECT_EQ(wrong.load(), 0u) << "first at float bits " << std::hex << first.load();
}

// A difference or sum of two floats rounded once from extended precision is the
// float difference or sum (64 >= 2 * 24 + 2 bits makes the double rounding
// innocuous), which the engine computes in float. Checked on random pairs, on
// every distance between the exponents, and on exact ties of the float rounding.
TEST(Shortcuts, OneRoundingOfAFloatSumIsTheFloatSum) {
    std::mt19937 gen(12345);
    uint64_t cases = 0, wrong = 0;
    auto check = [&](float a, float b) {
        ++cases;
        if (std::bit_cast<uint32_t>(float((long double)a + b)) != std::bit_cast<uint32_t>(a + b) ||
            std::bit_cast<uint32_t>(float((long double)a - b)) != std::bit_cast<uint32_t>(a - b))
            ++wrong;
    };
    auto finite = [&] {
        for (;;) {
            const float f = std::bit_cast<float>(uint32_t(gen()));
            if (std::isfinite(f))
                return f;
        }
    };
    for (int k = 0; k < 4000000; ++k)
        check(finite(), finite());
    for (int shift = 0; shift <= 60; ++shift)
        for (int k = 0; k < 40000; ++k) {
            const float a = std::ldexp(1.0f + float(gen() >> 9) * 0x1p-23f, int(gen() % 200) - 100);
            const float b = std::ldexp(1.0f + float(gen() >> 9) * 0x1p-23f, std::ilogb(a) - shift);
            check(a, (gen() & 1) ? b : -b);
            check(b, a);
        }
    for (int k = 0; k < 200000; ++k) {
        // b half a unit of a's last place: the exact sum lies halfway between two floats.
        const float a = std::ldexp(1.0f + float(gen() >> 9) * 0x1p-23f, int(gen() % 200) - 100);
        check(a, std::ldexp(1.0f, std::ilogb(a) - 24));
        check(a, -std::ldexp(1.0f, std::ilogb(a) - 24));
        check(-a, std::ldexp(1.0f, std::ilogb(a) - 25));
    }
    EXPECT_EQ(wrong, 0u) << "of " << cases;
}

TEST_F(Flock, MarginCellsReadFree) {
    Box(1);
    Place(1, {0, 0, 0, 1, 0, 0});
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c)
                EXPECT_EQ(F.CellGrid(a, b, c), (a == 0 && b == 0 && c == 0) ? 1 : 0);
    EXPECT_EQ(F.CellGrid(75, 50, 25), 0);
}

// --- Seeding ---------------------------------------------------------------

TEST_F(Flock, SeedingDrawsInOrderAndRedrawsATakenCellWhole) {
    UseScript({IntDraw(3, 750), IntDraw(4, 500), IntDraw(5, 250), // bidule 1
               RealDraw(0.5), RealDraw(0.75), 0,                  // its velocity
               IntDraw(7, 750), IntDraw(8, 500), IntDraw(9, 250), // same cell: discarded
               IntDraw(300, 750), IntDraw(200, 500), IntDraw(100, 250), RealDraw(0.25), 0xFFFFFFFFu,
               RealDraw(0.5)});
    InitBidules(S, 2);
    EXPECT_EQ(ScriptAt, 15u);
    const TBidule& a = F.Bidules[1];
    const TBidule& b = F.Bidules[2];
    EXPECT_EQ(a.X, 3);
    EXPECT_EQ(a.Y, 4);
    EXPECT_EQ(a.Z, 5);
    EXPECT_EQ(a.VX, 0);
    EXPECT_EQ(a.VY, 5);
    EXPECT_EQ(a.VZ, -10);
    EXPECT_EQ(b.X, 300);
    EXPECT_EQ(b.Y, 200);
    EXPECT_EQ(b.Z, 100);
    EXPECT_EQ(b.VX, -5);
    EXPECT_EQ(b.VY, 10); // (1 - 2^-32) * 20 - 10 rounds to 10 as a float
    EXPECT_EQ(b.VZ, 0);
    EXPECT_EQ(F.CellGrid(0, 0, 0), 1);
    EXPECT_EQ(F.CellGrid(30, 20, 10), 2);
    EXPECT_EQ(F.SumX, 303);
    EXPECT_EQ(F.CentreX, 151.5f);
    EXPECT_EQ(F.CentreY, 102);
    EXPECT_EQ(F.CentreZ, 52.5f);
}

TEST_F(Flock, SeedingFourHundred) {
    rtl::FixRandomSeed(F.Generator, 7);
    InitBidules(S, 400);
    EXPECT_EQ(F.BiduleCount, 400);
    EXPECT_EQ(F.FieldWidth, 750);
    EXPECT_EQ(F.FieldHeight, 500);
    EXPECT_EQ(StartFlockCheck(Check, F), "");
    double sx = 0;
    for (int i = 1; i <= 400; ++i) {
        const TBidule& b = F.Bidules[i];
        EXPECT_EQ(b.X, std::floor(b.X));
        EXPECT_EQ(b.Y, std::floor(b.Y));
        EXPECT_EQ(b.Z, std::floor(b.Z));
        for (float v : {b.VX, b.VY, b.VZ}) {
            EXPECT_GE(v, -10);
            EXPECT_LE(v, 10);
        }
        sx += b.X;
    }
    EXPECT_EQ(F.SumX, float(sx));
    EXPECT_EQ(F.CentreX, float(sx / 400));
    int occupied = 0;
    for (int32_t v : F.CellGrid.Cells)
        occupied += v != 0;
    EXPECT_EQ(occupied, 400);
    // Every bidule was drawn once, on a surface not cleared first.
    int drawn = 0;
    for (TColor p : surface.Canvas.Pixels())
        drawn += p != clUndrawn;
    EXPECT_GT(drawn, 400);
    EXPECT_EQ(surface.Canvas.Pixel(749, 0) == StepBackground, false);
}

TEST_F(Flock, SeedingRefusesWhatItCannotHold) {
    struct Case {
        int width, height, depth, count;
        const char* message;
    };
    const Case cases[] = {
        {750, 500, 250, 0, "the count 0 is below 1"},
        {750, 500, 250, -5, "the count -5 is below 1"},
        {20, 20, 10, 5, "the count 5 is above the 4 cells of the box"},
        {0, 500, 250, 1, "the box 0x500x250 is empty"},
        {750, 500, 0, 1, "the box 750x500x0 is empty"},
        {16777217, 1, 250, 1, "the box 16777217x1x250 has a side longer than 16777216 pixels"},
        {16777216, 16777216, 250, 1,
         "the box 16777216x16777216x250 needs more than 1099511627776 grid cells"},
    };
    for (const auto& c : cases) {
        ResetFlock(F);
        TSurface s;
        s.Width = c.width;
        s.Height = c.height;
        S.Surface = &s;
        F.FieldDepth = c.depth;
        try {
            InitBidules(S, c.count);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(F.BiduleCount, 0);
        EXPECT_EQ(F.FieldWidth, 0);
    }
    S.Surface = nullptr;
    EXPECT_THROW(InitBidules(S, 1), std::invalid_argument);
}

TEST_F(Flock, SeedingBeyondTheWindowsRoomGrowsTheTable) {
    TSurface s(300, 300);
    SeedIn(s, 100, 9, MaxBidules + 1000);
    EXPECT_EQ(F.TableRoom, MaxBidules + 1000);
    std::vector<int> seen(size_t(F.BiduleCount) + 1, 0);
    for (int32_t v : F.CellGrid.Cells)
        if (v != 0)
            ++seen[size_t(v)];
    for (int32_t i = 1; i <= F.BiduleCount; ++i) {
        ASSERT_EQ(seen[size_t(i)], 1) << i;
        const TCell c = CellOf(F.Bidules[i].X, F.Bidules[i].Y, F.Bidules[i].Z);
        ASSERT_EQ(F.CellGrid(c.X, c.Y, c.Z), i);
    }
    ASSERT_EQ(StartFlockCheck(Check, F), "");
    for (int step = 1; step <= 3; ++step)
        ASSERT_EQ(CheckedStep(Check, F, step), "");

    // Back to the program-start state: the window's room, every record zero.
    ResetFlock(F);
    EXPECT_EQ(F.TableRoom, MaxBidules);
    for (int32_t i = 0; i <= MaxBidules; ++i)
        ASSERT_EQ(F.Bidules[i].X + F.Bidules[i].VZ, 0) << i;
}

TEST_F(Flock, SeedingFillsEveryCellOfASmallBox) {
    TSurface s(20, 20);
    SeedIn(s, 10, 3, 4);
    EXPECT_EQ(StartFlockCheck(Check, F), "");
}

// --- Steering ----------------------------------------------------------------

struct SteerCase {
    const char* name;
    TBidule self;
    std::vector<TBidule> neighbours;
    float centre[3];
    std::vector<uint32_t> draws;
    float expected[3];
    uint64_t draws_used;
};

TEST_F(Flock, SteeringRules) {
    const SteerCase cases[] = {
        {"close rule",
         {100, 100, 100, 8, 0, 0},
         {{100, 110, 100, 0, 0, 0}},
         {0, 0, 0},
         {NoKick},
         {8, 1, 0},
         1},
        {"alignment rule",
         {100, 100, 100, 8, 0, 0},
         {{100, 115, 100, 8, 0, 0}},
         {0, 0, 0},
         {NoKick},
         {8, -1, 0},
         1},
        {"alignment with a crossing neighbour",
         {100, 100, 100, 8, 0, 0},
         {{100, 115, 100, 0, 8, 0}},
         {0, 0, 0},
         {NoKick},
         {4.5f, 3.5f, 0},
         1},
        {"exactly 12 away is not close",
         {100, 100, 100, 8, 0, 0},
         {{100, 112, 100, 8, 0, 0}},
         {0, 0, 0},
         {NoKick},
         {8, -1, 0},
         1},
        {"centre rule", {100, 100, 100, 8, 0, 0}, {}, {100, 200, 100}, {NoKick}, {8, 2, 0}, 1},
        // The centre lies on the bidule itself: that push has no direction and is left out.
        {"random kick",
         {100, 100, 100, 8, 0, 0},
         {},
         {100, 100, 100},
         {RealDraw(0.05), IntDraw(100, 750), IntDraw(300, 500), IntDraw(100, 250)},
         {9.6f, 4, 0},
         4},
        {"speed limit", {100, 100, 100, 30, 40, 0}, {}, {100, 100, 100}, {NoKick}, {15, 20, 0}, 1},
        {"speed of exactly 30 is kept",
         {100, 100, 100, 18, 24, 0},
         {},
         {100, 100, 100},
         {NoKick},
         {18, 24, 0},
         1},
        {"at rest: every push is left out",
         {100, 100, 100, 0, 0, 0},
         {},
         {300, 200, 100},
         {RealDraw(0.01), IntDraw(5, 750), IntDraw(5, 500), IntDraw(5, 250)},
         {0, 0, 0},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFlock(F);
        Box(1 + int(c.neighbours.size()));
        Place(1, c.self);
        for (size_t k = 0; k < c.neighbours.size(); ++k)
            Place(2 + int(k), c.neighbours[k]);
        F.CentreX = c.centre[0];
        F.CentreY = c.centre[1];
        F.CentreZ = c.centre[2];
        UseScript(c.draws);
        rtl::RandSeed(F.Generator, 0);
        const TCell cell = SteerBidule(F, 1);
        EXPECT_EQ(rtl::RandomDraws(F.Generator), c.draws_used);
        EXPECT_EQ(cell.X, 10);
        EXPECT_EQ(cell.Y, 10);
        EXPECT_FLOAT_EQ(F.Bidules[1].VX, c.expected[0]);
        EXPECT_FLOAT_EQ(F.Bidules[1].VY, c.expected[1]);
        EXPECT_FLOAT_EQ(F.Bidules[1].VZ, c.expected[2]);
        EXPECT_EQ(F.Bidules[1].X, c.self.X); // steering never moves it
    }
}

TEST_F(Flock, NearestOfEqualDistancesIsTheFirstInScanOrder) {
    Box(3);
    Place(1, {100, 100, 100, 8, 0, 0});
    Place(2, {100, 112, 100, 0, 0, 0}); // cell (10, 11, 10): scanned later
    Place(3, {100, 100, 112, 0, 0, 0}); // cell (10, 10, 11): scanned first
    UseScript({NoKick});
    SteerBidule(F, 1);
    // Both 12 away: alignment, averaged to (4, 0, 0), then pushed away from bidule 3.
    EXPECT_EQ(F.Bidules[1].VX, 4);
    EXPECT_EQ(F.Bidules[1].VY, 0);
    EXPECT_EQ(F.Bidules[1].VZ, -0.5f);
}

TEST_F(Flock, MoreThanTwentyNeighboursAllCountTheListKeepsTwenty) {
    // Bidule 1 in the middle cell, one neighbour in each of the 26 cells around it,
    // all at least 14 away. The first 20 in scan order are at rest, the last 6 race.
    Box(27);
    Place(1, {15, 15, 15, 8, 0, 0});
    int k = 2;
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                if (a == 0 && b == 0 && c == 0)
                    continue;
                const float v = k <= 21 ? 0 : 1000;
                Place(k++, {15.f + 14 * a, 15.f + 14 * b, 15.f + 14 * c, v, 0, 0});
            }
    UseScript({NoKick});
    SteerBidule(F, 1);
    // Mean of the 20 listed is 0: (0 + 8) / 2 = 4. The nearest, (1, 15, 15), lies
    // along the velocity, so the push has no direction and is left out.
    EXPECT_EQ(F.Bidules[1].VX, 4);
    EXPECT_EQ(F.Bidules[1].VY, 0);
    EXPECT_EQ(F.Counters.NeighbourListFull, 6u);
    EXPECT_EQ(F.Counters.PushesLeftOut, 1u);
}

TEST_F(Flock, OwnCellIsNotANeighbour) {
    Box(1);
    Place(1, {100, 100, 100, 8, 0, 0});
    F.CentreX = 100, F.CentreY = 200, F.CentreZ = 100;
    UseScript({NoKick});
    SteerBidule(F, 1);
    EXPECT_FLOAT_EQ(F.Bidules[1].VY, 2); // the centre rule: no neighbour found
}

// A push left out adds zero all the same, as the sum it stands for would: a
// component of -0 comes out +0. The close rule subtracts its push, and a
// subtraction of nothing keeps the sign, so it alone leaves -0 as it was.
TEST_F(Flock, APushLeftOutStillTurnsMinusZeroToPlusZeroButTheCloseRuleKeepsIt) {
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        SteerCase steer;
        uint64_t leftOut;
    };
    const Case cases[] = {
        // The neighbour lies dead ahead, 10.5 away: the push has no direction.
        {{"close rule",
          {100, 100, 100, 8, -0.f, -0.f},
          {{110.5f, 100, 100, 0, 0, 0}},
          {0, 0, 0},
          {NoKick},
          {8, -0.f, -0.f},
          1},
         1},
        // The centre lies on the bidule itself.
        {{"centre rule",
          {100, 100, 100, 8, -0.f, -0.f},
          {},
          {100, 100, 100},
          {NoKick},
          {8, 0, 0},
          1},
         1},
        // Half of -tiny rounds to -0; the neighbour, 15 away dead ahead, gives no direction.
        {{"alignment rule",
          {100, 100, 100, 8, -tiny, 0},
          {{115, 100, 100, 8, 0, 0}},
          {0, 0, 0},
          {NoKick},
          {8, 0, 0},
          1},
         1},
        // The close rule keeps -0; the kick's random point is the bidule's own position.
        {{"random kick",
          {100, 100, 100, 8, -0.f, -0.f},
          {{110.5f, 100, 100, 0, 0, 0}},
          {0, 0, 0},
          {RealDraw(0.05), IntDraw(100, 750), IntDraw(100, 500), IntDraw(100, 250)},
          {float(F.Settings.KickStretch * 8), 0, 0},
          4},
         2},
    };
    for (const Case& k : cases) {
        const SteerCase& c = k.steer;
        SCOPED_TRACE(c.name);
        ResetFlock(F);
        Box(1 + int(c.neighbours.size()));
        Place(1, c.self);
        for (size_t n = 0; n < c.neighbours.size(); ++n)
            Place(2 + int(n), c.neighbours[n]);
        F.CentreX = c.centre[0];
        F.CentreY = c.centre[1];
        F.CentreZ = c.centre[2];
        UseScript(c.draws);
        rtl::RandSeed(F.Generator, 0);
        SteerBidule(F, 1);
        EXPECT_EQ(rtl::RandomDraws(F.Generator), c.draws_used);
        EXPECT_EQ(F.Counters.PushesLeftOut, k.leftOut);
        EXPECT_EQ(std::bit_cast<uint32_t>(F.Bidules[1].VX), std::bit_cast<uint32_t>(c.expected[0]));
        EXPECT_EQ(std::bit_cast<uint32_t>(F.Bidules[1].VY), std::bit_cast<uint32_t>(c.expected[1]));
        EXPECT_EQ(std::bit_cast<uint32_t>(F.Bidules[1].VZ), std::bit_cast<uint32_t>(c.expected[2]));
    }
}

// --- Motion, bounce, re-gridding -----------------------------------------------

TEST_F(Flock, Bounce) {
    struct Case {
        TBidule before, after;
    };
    const Case cases[] = {
        {{750, 10, 10, 5, 1, 1}, {749, 10, 10, -5, 1, 1}},
        {{760, 10, 10, 5, 1, 1}, {749, 10, 10, -5, 1, 1}},
        {{749.5f, 10, 10, 5, 1, 1}, {749.5f, 10, 10, 5, 1, 1}},
        {{-0.5f, 10, 10, -5, 1, 1}, {0, 10, 10, 5, 1, 1}},
        {{0, 10, 10, -5, 1, 1}, {0, 10, 10, -5, 1, 1}},
        {{10, 10, 250, 1, 1, 4}, {10, 10, 249, 1, 1, -4}},
        {{10, 10, 249.5f, 1, 1, 4}, {10, 10, 249.5f, 1, 1, 4}},
        {{10, 10, -3, 1, 1, -4}, {10, 10, 0, 1, 1, 4}},
        {{800, 500, -1, 1, 2, -3}, {749, 499, 0, -1, -2, 3}}, // three faces at once
    };
    Box(1);
    for (const auto& c : cases) {
        F.Bidules[1] = c.before;
        BounceBidule(F, 1);
        const TBidule& b = F.Bidules[1];
        EXPECT_EQ(std::memcmp(&b, &c.after, sizeof b), 0)
            << c.before.X << "," << c.before.Y << "," << c.before.Z << " -> " << b.X << "," << b.Y
            << "," << b.Z << " v " << b.VX << "," << b.VY << "," << b.VZ;
    }
}

TEST_F(Flock, UpdateMovesFilesAndSums) {
    Box(1);
    Place(1, {100, 100, 100, 12, 0, 0});
    // Ahead, along the velocity, at a whole multiple of it: the push has no direction.
    F.CentreX = 292, F.CentreY = 100, F.CentreZ = 100;
    UseScript({NoKick});
    UpdateBidule(F, 1);
    EXPECT_EQ(F.Bidules[1].X, 112);
    EXPECT_EQ(F.CellGrid(10, 10, 10), 0);
    EXPECT_EQ(F.CellGrid(11, 10, 10), 1);
    EXPECT_EQ(F.SumX, 112);
    EXPECT_EQ(F.SumY, 100);
    EXPECT_EQ(F.Counters.PushesLeftOut, 1u);
}

// The update notes the speed it leaves a bidule with, for its glyph: a note
// speaks for that velocity alone, bounced or not, and for nothing else.
TEST_F(Flock, UpdateNotesTheSpeedItLeaves) {
    Box(2);
    // 3, 4, 0 heading out of the far face: the bounce flips VX after the note.
    Place(1, {749, 100, 100, 3, 4, 0});
    F.CentreX = 749 + 6, F.CentreY = 108, F.CentreZ = 100; // along the velocity: no push
    UseScript({NoKick});
    UpdateBidule(F, 1);
    EXPECT_EQ(F.Bidules[1].VX, -3);
    EXPECT_EQ(NotedSpeed(F, 1), 5);

    // A velocity written behind the update's back has no note.
    F.Bidules[1].VY = 4.5f;
    EXPECT_EQ(NotedSpeed(F, 1), -1);

    // Nor has one that the limit cut back: 30, 40 becomes 15, 20.
    Place(2, {300, 300, 100, 30, 40, 0});
    F.CentreX = 330, F.CentreY = 340, F.CentreZ = 100;
    UseScript({NoKick});
    UpdateBidule(F, 2);
    EXPECT_EQ(F.Bidules[2].VX, 15);
    EXPECT_EQ(F.Bidules[2].VY, 20);
    EXPECT_EQ(NotedSpeed(F, 2), -1);

    // A bidule at rest, as every record starts, has the speed 0 without an update.
    EXPECT_EQ(NotedSpeed(F, 3), 0);
}

TEST_F(Flock, AtRestItRetakesItsOwnCell) {
    Box(1);
    Place(1, {100, 100, 100, 0, 0, 0});
    UseScript({NoKick});
    UpdateBidule(F, 1);
    EXPECT_EQ(F.Bidules[1].X, 100);
    EXPECT_EQ(F.CellGrid(10, 10, 10), 1);
    EXPECT_EQ(F.SumZ, 100);
}

TEST_F(Flock, ATakenCellMovesItOnAgain) {
    // Bidule 2, 12 ahead and as fast, leaves the velocity as it is (alignment, and a
    // push along the velocity). Moves to 111 and 117 find its cell; 123 is free.
    Box(2);
    Place(1, {105, 100, 100, 6, 0, 0});
    Place(2, {117, 100, 100, 6, 0, 0});
    UseScript({NoKick});
    UpdateBidule(F, 1);
    EXPECT_EQ(F.Bidules[1].X, 123);
    EXPECT_EQ(F.Bidules[1].VX, 6);
    EXPECT_EQ(F.CellGrid(10, 10, 10), 0);
    EXPECT_EQ(F.CellGrid(11, 10, 10), 2);
    EXPECT_EQ(F.CellGrid(12, 10, 10), 1);
    EXPECT_EQ(F.Counters.ExtraMovePasses, 2u);
    EXPECT_EQ(F.SumX, 123);
}

TEST_F(Flock, MoveLoopBoundRestoresTheBidule) {
    // Bidule 1 sits one float step below X = 10 with three quarters of a step as
    // its speed: the first move takes it into bidule 2's cell, where every further
    // move gains one step, far too slowly to leave the cell (and from X = 16 on,
    // where a step is larger, not at all). The bound ends the loop and puts it back.
    Box(2);
    const float x = std::nextafter(10.0f, 0.0f);
    const float vx = std::ldexp(3.0f, -22);
    Place(1, {x, 5, 5, vx, 0, 0});
    // 5 away along the velocity, at a whole multiple of it: close, but no push.
    Place(2, {15, 5, 5, 0, 0, 0});
    UseScript({NoKick});
    UpdateBidule(F, 1);
    const TBidule& b = F.Bidules[1];
    EXPECT_EQ(b.X, x);
    EXPECT_EQ(b.VX, vx);
    EXPECT_EQ(F.Counters.PushesLeftOut, 1u);
    EXPECT_EQ(F.CellGrid(0, 0, 0), 1);
    EXPECT_EQ(F.CellGrid(1, 0, 0), 2);
    EXPECT_EQ(F.Counters.MoveBoundReached, 1u);
    EXPECT_EQ(F.Counters.ExtraMovePasses, uint64_t(MaxMovePasses - 1));
    EXPECT_EQ(F.SumX, x);
}

// --- The step -------------------------------------------------------------------

void RecordUpdate(void* order, const TFlock&, int32_t i) {
    static_cast<std::vector<int>*>(order)->push_back(i);
}

TEST_F(Flock, StepUpdatesInOrderClearsAndDrawsEverything) {
    rtl::FixRandomSeed(F.Generator, 11);
    InitBidules(S, 400);
    std::vector<int> UpdateOrder;
    F.AfterUpdate = {RecordUpdate, &UpdateOrder};
    SimulationStep(S);
    F.AfterUpdate = {};
    ASSERT_EQ(UpdateOrder.size(), 400u);
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(UpdateOrder[size_t(i)], i + 1);

    // Only the background and glyph colours, and every pixel of the box cleared.
    std::set<TColor> colours;
    for (TColor p : surface.Canvas.Pixels())
        colours.insert(p);
    EXPECT_EQ(colours.count(clUndrawn), 0u);
    EXPECT_EQ(colours.count(StepBackground), 1u);
    for (TColor c : colours) {
        if (c != StepBackground) {
            EXPECT_EQ(GetBValue(c), 255);
        }
    }

    // A second, clean surface redrawn from the same state shows the same picture:
    // nothing of the seeding's drawing survived the clearing.
    TSurface other(750, 500);
    S.Surface = &other;
    DrawFlock(F, *S.Surface, S.Frame);
    EXPECT_EQ(other.Canvas.Pixels(), surface.Canvas.Pixels());
    S.Surface = &surface;

    float sx = 0;
    for (int i = 1; i <= 400; ++i)
        sx = float((long double)sx + F.Bidules[i].X);
    EXPECT_EQ(F.SumX, sx);
    EXPECT_EQ(F.CentreX, float((long double)sx / 400));
}

TEST_F(Flock, StepSeesEarlierBidulesAlreadyMoved) {
    // Bidule 1 has no neighbour and moves from cell 10 to cell 11; bidule 2, in cell
    // 12, then finds it there and aligns with it, instead of heading for the centre.
    Box(2);
    Place(1, {100, 100, 100, 10, 0, 0});
    Place(2, {125, 100, 100, 0, 8, 0});
    F.CentreX = 200, F.CentreY = 100, F.CentreZ = 100;
    UseScript({NoKick, NoKick});
    UpdateFlock(F);
    EXPECT_EQ(F.Bidules[1].X, 110);
    EXPECT_FLOAT_EQ(F.Bidules[2].VX, 5.5f);
    EXPECT_FLOAT_EQ(F.Bidules[2].VY, 3.375f);
}

TEST_F(Flock, EmptyFlockStepClearsAndKeepsTheCentre) {
    F.CentreX = 3, F.CentreY = 4, F.CentreZ = 5;
    F.FieldWidth = 750;
    F.FieldHeight = 500;
    SimulationStep(S);
    EXPECT_EQ(F.CentreX, 3);
    EXPECT_EQ(surface.Canvas.Pixel(0, 0), StepBackground);
    EXPECT_EQ(surface.Canvas.Pixel(749, 499), StepBackground);
}

// --- Long runs --------------------------------------------------------------------

TEST_F(Flock, InvariantsHoldAfterEveryUpdateOfALongRun) {
    rtl::FixRandomSeed(F.Generator, 2024);
    InitBidules(S, 400);
    ASSERT_EQ(StartFlockCheck(Check, F), "");
    for (int step = 1; step <= 2000; ++step)
        ASSERT_EQ(CheckedStep(Check, F, step), "");
}

TEST_F(Flock, InvariantsHoldInACrowdedBox) {
    // 600 bidules in the 750 cells of a 100 x 75 x 100 box: moves are blocked often.
    TSurface small(100, 75);
    SeedIn(small, 100, 5, 600);
    ASSERT_EQ(StartFlockCheck(Check, F), "");
    for (int step = 1; step <= 300; ++step)
        ASSERT_EQ(CheckedStep(Check, F, step), "");
    EXPECT_GT(F.Counters.ExtraMovePasses, 0u);
    EXPECT_GT(F.Counters.NeighbourListFull, 0u);
}

// Hand-made starts that push the update to its corners; each runs under the checker.
class DenseStart : public Flock {
  protected:
    // Lays out `count` bidules given by `make`, files them and forms the centre.
    template <typename Make> void Lay(int count, Make make) {
        Box(count);
        for (int i = 1; i <= count; ++i)
            Place(i, make(i));
        F.SumX = F.SumY = F.SumZ = 0;
        for (int i = 1; i <= count; ++i) {
            F.SumX = float((long double)F.SumX + F.Bidules[i].X);
            F.SumY = float((long double)F.SumY + F.Bidules[i].Y);
            F.SumZ = float((long double)F.SumZ + F.Bidules[i].Z);
        }
        FormCentre(F);
        rtl::FixRandomSeed(F.Generator, 17);
        rtl::Randomize(F.Generator);
    }
    void RunChecked(int steps) {
        ASSERT_EQ(StartFlockCheck(Check, F), "");
        for (int step = 1; step <= steps; ++step)
            ASSERT_EQ(CheckedStep(Check, F, step), "");
    }
};

TEST_F(DenseStart, EveryBiduleAtRest) {
    Lay(400, [](int i) {
        return TBidule{float(10 * (i % 75) + 5), float(10 * (i / 75) + 5), 120, 0, 0, 0};
    });
    RunChecked(300);
    EXPECT_GT(F.Counters.PushesLeftOut, 0u);
}

TEST_F(DenseStart, EveryBiduleOnOneFaceHeadingOut) {
    Lay(400, [](int i) {
        return TBidule{float(10 * (i % 75) + 5), float(10 * (i / 75) + 5), 0, 0, 0, -6};
    });
    RunChecked(300);
}

TEST_F(DenseStart, TwoBidulesInAdjacentCellsHeadOn) {
    Lay(2, [](int i) {
        return i == 1 ? TBidule{105, 105, 105, 5, 0, 0} : TBidule{115, 105, 105, -5, 0, 0};
    });
    RunChecked(500);
}

TEST_F(DenseStart, TheWholeTableInABoxNineTenthsFull) {
    TSurface small(200, 200);
    SeedIn(small, 20, 8, 720); // 20 x 20 x 2 = 800 cells for 720 bidules
    RunChecked(200);
    EXPECT_GT(F.Counters.ExtraMovePasses, 0u);
}

TEST_F(Flock, CheckerNamesTheBrokenInvariant) {
    rtl::FixRandomSeed(F.Generator, 9);
    InitBidules(S, 50);
    ASSERT_EQ(StartFlockCheck(Check, F), "");
    const TBidule& b = F.Bidules[7];
    const TCell c = CellOf(b.X, b.Y, b.Z);
    F.CellGrid(c.X, c.Y, c.Z) = 0;
    EXPECT_EQ(StartFlockCheck(Check, F), "bidule 7: its cell does not hold its number");
    F.CellGrid(c.X, c.Y, c.Z) = 7;
    F.CellGrid(-1, 0, 0) = 3;
    EXPECT_EQ(StartFlockCheck(Check, F), "a cell of the margin is not free");
    F.CellGrid(-1, 0, 0) = 0;
    ASSERT_EQ(StartFlockCheck(Check, F), "");
    F.CentreX += 1;
    EXPECT_EQ(StartFlockCheck(Check, F), "the centre is not the sums divided by the count");
}

// --- Determinism -------------------------------------------------------------------

uint64_t Fnv(uint64_t h, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k)
        h = (h ^ p[k]) * 1099511628211ull;
    return h;
}

uint64_t StateHash(const TFlock& F) {
    uint64_t h = 14695981039346656037ull;
    h = Fnv(h, &F.Bidules[1], sizeof(TBidule) * size_t(F.BiduleCount));
    const float centre[3] = {F.CentreX, F.CentreY, F.CentreZ};
    h = Fnv(h, centre, sizeof centre);
    h = Fnv(h, F.CellGrid.Cells.data(), F.CellGrid.Cells.size() * sizeof(int32_t));
    return h;
}

uint64_t SurfaceHash(const TSurface& s) {
    const auto& p = s.Canvas.Pixels();
    return Fnv(14695981039346656037ull, p.data(), p.size() * sizeof(TColor));
}

TEST_F(Flock, SeededRunsAreReproducedToTheBit) {
    struct Case {
        uint32_t seed;
        int count, steps;
        uint64_t state, surface;
    };
    const Case cases[] = {
        {7, 400, 200, 17700207059855524894ull, 6118511941539091587ull},
        {1, 8000, 50, 13088216232953844254ull, 14250183697800547251ull},
    };
    for (const auto& c : cases) {
        ResetFlock(F);
        surface.Canvas.SetSize(750, 500);
        rtl::FixRandomSeed(F.Generator, c.seed);
        InitBidules(S, c.count);
        for (int s = 0; s < c.steps; ++s)
            SimulationStep(S);
        EXPECT_EQ(StateHash(F), c.state) << "seed " << c.seed;
        EXPECT_EQ(SurfaceHash(surface), c.surface) << "seed " << c.seed;
    }
}

} // namespace
