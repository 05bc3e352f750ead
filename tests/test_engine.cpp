// The program's engine against the straightforward one, bit for bit: state,
// grid, sums, centre, safeguard counters and every pixel, after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bidules/flock_internal.h"
#include "bidules/sim.h"
#include "reference.h"
#include "bidules/rtl.h"

namespace {

struct Case {
    uint32_t seed;
    int32_t count;
    int32_t width, height, depth;
    int steps;
};

std::string Name(const Case& c) {
    std::ostringstream s;
    s << "seed " << c.seed << ", " << c.count << " bidules in " << c.width << "x" << c.height << "x"
      << c.depth;
    return s.str();
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// "" when the engine's state and surface equal the reference's to the bit, else the first
// difference.
std::string Difference(const TSimulation& S, const reference::Flock& r) {
    const TFlock& F = S.Flock;
    if (F.BiduleCount != r.Count)
        return "count " + std::to_string(F.BiduleCount) + " against " + std::to_string(r.Count);
    for (int32_t i = 1; i <= r.Count; ++i) {
        const TBidule& b = F.Bidules[i];
        const reference::Bidule& e = r.Bidules[size_t(i)];
        const float got[6] = {b.X, b.Y, b.Z, b.VX, b.VY, b.VZ};
        const float want[6] = {e.X, e.Y, e.Z, e.VX, e.VY, e.VZ};
        for (int k = 0; k < 6; ++k)
            if (Bits(got[k]) != Bits(want[k])) {
                std::ostringstream s;
                s.precision(9);
                s << "bidule " << i << " field "
                  << "XYZ"[k % 3] << (k >= 3 ? " of V" : "") << ": " << got[k] << " against "
                  << want[k];
                return s.str();
            }
    }
    if (F.CellGrid.Cells.size() != r.Cells.size() ||
        std::memcmp(F.CellGrid.Cells.data(), r.Cells.data(), r.Cells.size() * sizeof(int32_t)))
        return "the grid differs";
    const float got[6] = {F.SumX, F.SumY, F.SumZ, F.CentreX, F.CentreY, F.CentreZ};
    const float want[6] = {r.SumX, r.SumY, r.SumZ, r.CentreX, r.CentreY, r.CentreZ};
    for (int k = 0; k < 6; ++k)
        if (Bits(got[k]) != Bits(want[k]))
            return std::string(k < 3 ? "sum " : "centre ") + "XYZ"[k % 3] + " differs";
    const TFlockCounters& c = F.Counters;
    const reference::Counters& rc = r.Safeguards;
    if (c.PushesLeftOut != rc.PushesLeftOut || c.NeighbourListFull != rc.NeighbourListFull ||
        c.MoveBoundReached != rc.MoveBoundReached || c.ExtraMovePasses != rc.ExtraMovePasses)
        return "the safeguard counters differ";
    if (S.Surface != nullptr && S.Surface->Canvas.Pixels() != r.Pixels) {
        const auto& p = S.Surface->Canvas.Pixels();
        for (size_t k = 0; k < p.size(); ++k)
            if (p[k] != r.Pixels[k])
                return "pixel (" + std::to_string(k % size_t(r.Width)) + ", " +
                       std::to_string(k / size_t(r.Width)) + ") differs";
    }
    return "";
}

// The reference's rules from the program's settings.
reference::Rules RulesOf(const TSettings& s) {
    reference::Rules r;
    r.CloseDistance = s.CloseDistance;
    r.NeighbourRoom = s.NeighbourRoom;
    r.ClosePull = s.ClosePull;
    r.AlignPull = s.AlignPull;
    r.CentrePull = s.CentrePull;
    r.KickChance = s.KickChance;
    r.KickStretch = s.KickStretch;
    r.KickTurn = s.KickTurn;
    r.SpeedLimit = s.SpeedLimit;
    r.LimitedSpeed = s.LimitedSpeed;
    r.StartSpeed = s.StartSpeed;
    return r;
}

class Engine : public testing::Test {
  protected:
    // The settings both engines run with.
    TSettings Settings = DefaultSettings();

    // Runs both engines side by side, comparing after the seeding and every step.
    void Compare(const Case& c, bool drawing) {
        SCOPED_TRACE(Name(c));
        TSimulation S;
        TFlock& F = S.Flock;
        F.Settings = Settings;
        TSurface surface(c.width, c.height);
        S.Surface = &surface;
        F.FieldDepth = c.depth;
        rtl::FixRandomSeed(F.Generator, c.seed);
        InitBidules(S, c.count);
        reference::Flock r;
        r.Settings = RulesOf(F.Settings);
        reference::Seed(r, c.seed, c.count, c.width, c.height, c.depth);
        ASSERT_EQ(Difference(S, r), "") << "after seeding";
        for (int s = 1; s <= c.steps; ++s) {
            if (drawing) {
                SimulationStep(S);
                reference::Step(r);
            } else {
                UpdateFlock(F);
                FormCentre(F);
                reference::StepWithoutDrawing(r);
                S.Surface = nullptr; // nothing drawn, nothing to compare
            }
            ASSERT_EQ(Difference(S, r), "") << "after step " << s;
        }
    }
};

TEST_F(Engine, WindowFlockOverManySeeds) {
    for (uint32_t seed = 1; seed <= 12; ++seed)
        Compare({seed, 400, 750, 500, 250, 150}, true);
}

TEST_F(Engine, CountsFromOneToTheTablesRoom) {
    const Case cases[] = {
        {3, 1, 750, 500, 250, 100},   {4, 2, 750, 500, 250, 100},   {5, 27, 750, 500, 250, 100},
        {6, 1000, 750, 500, 250, 60}, {7, 3000, 750, 500, 250, 30}, {8, 8000, 750, 500, 250, 20},
    };
    for (const Case& c : cases)
        Compare(c, true);
}

TEST_F(Engine, SmallAndCrowdedBoxes) {
    const Case cases[] = {
        {11, 1, 1, 1, 1, 50},          // one cell, one bidule
        {12, 8, 20, 20, 20, 200},      // a box of eight cells, all taken
        {13, 20, 31, 29, 30, 200},     // sides that do not fall on cells
        {14, 500, 100, 100, 100, 100}, // half full
        {15, 6750, 300, 300, 100, 30}, // the soak's crowded box
        {16, 8000, 300, 300, 100, 20}, // nine tenths of its cells taken
        {17, 300, 2000, 30, 15, 100},  // a long thin box
    };
    for (const Case& c : cases)
        Compare(c, true);
}

// Past the window's table, and with a grid too large for the caches, where the
// updates fetch the next bidules' cells and records ahead.
TEST_F(Engine, LargeFlocksBeyondTheTableAndTheCaches) {
    Compare({31, 20000, 1000, 1000, 1000, 6}, true);
    Compare({32, 60000, 600, 600, 600, 4}, false); // more than a quarter of the cells taken
}

TEST_F(Engine, UpdatesAloneMatchTooAtEveryStep) {
    Compare({21, 400, 750, 500, 250, 300}, false);
    Compare({22, 8000, 750, 500, 250, 40}, false);
}

// Settings away from their defaults, and their extremes: the engine's
// shortcuts must hold for any rule constants, not only the stored ones.
TEST_F(Engine, ChangedSettingsMatchToo) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> variants = {
        {{"close-distance", "20"}, {"neighbour-room", "3"}, {"close-pull", "0.3"}},
        {{"align-pull", "0.7"}, {"centre-pull", "1.1"}, {"kick-chance", "0.5"}},
        {{"kick-stretch", "0.9"},
         {"kick-turn", "2.5"},
         {"speed-limit", "12.5"},
         {"limited-speed", "7.25"}},
        {{"start-speed", "33.3"}, {"close-distance", "0"}, {"kick-chance", "1"}},
        {{"neighbour-room", "26"},
         {"close-distance", "35"},
         {"speed-limit", "1000"},
         {"limited-speed", "1000"},
         {"kick-stretch", "4"}},
        {{"close-pull", "0"},
         {"align-pull", "0"},
         {"centre-pull", "0"},
         {"kick-chance", "0"},
         {"start-speed", "0"}},
    };
    uint32_t seed = 40;
    for (const auto& v : variants) {
        Settings = DefaultSettings();
        for (const auto& [name, value] : v)
            ASSERT_EQ(SetSetting(Settings, name, value), "");
        Compare({++seed, 400, 750, 500, 250, 60}, true);
        Compare({++seed, 3000, 300, 300, 100, 15}, false);
    }
}

} // namespace
