// Flocks are values: several run at once on threads of one process, sharing
// nothing that changes, and each gives the bytes it gives alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bidules/flock_internal.h"
#include "bidules/measures.h"
#include "bidules/sim.h"

namespace {

struct TRunCase {
    uint32_t Seed;
    int32_t Count, Width, Height, Depth, Steps;
    const char* Setting; // a setting changed from its default, as NAME=VALUE, or null
};

// Everything a run leaves that a file could hold, as bytes.
struct TRunBytes {
    std::string State;    // the table, grid, sums, centre, counters and generator
    std::string Pixels;   // the surface after the last step
    std::string Measures; // every step's measures
};

template <typename T> void Append(std::string& to, const T& v) {
    to.append(reinterpret_cast<const char*>(&v), sizeof v);
}

TRunBytes RunAlone(const TRunCase& run) {
    TSurface surface(run.Width, run.Height);
    TSimulation sim;
    sim.Surface = &surface;
    TFlock& f = sim.Flock;
    if (run.Setting != nullptr) {
        const std::string s = run.Setting;
        const size_t eq = s.find('=');
        EXPECT_EQ(SetSetting(f.Settings, s.substr(0, eq), s.substr(eq + 1)), "");
    }
    f.FieldDepth = run.Depth;
    rtl::FixRandomSeed(f.Generator, run.Seed);
    InitBidules(sim, run.Count);
    TMeasurer measurer;
    TFlockCheck check;
    EXPECT_EQ(StartFlockCheck(check, f), "");
    TRunBytes out;
    for (int32_t s = 1; s <= run.Steps; ++s) {
        // Under the checker, which keeps its own copy of the grid.
        EXPECT_EQ(CheckedStep(check, f, s, true), "");
        DrawFlock(f, surface, sim.Frame);
        out.Measures += FormatMeasures(MeasureFlock(measurer, f, s, LastStepCounts(f))) + "\n";
    }
    out.State.append(reinterpret_cast<const char*>(&f.Bidules[0]),
                     sizeof(TBidule) * (size_t(f.BiduleCount) + 1));
    out.State.append(reinterpret_cast<const char*>(f.CellGrid.Cells.data()),
                     sizeof(int32_t) * f.CellGrid.Cells.size());
    for (float v : {f.SumX, f.SumY, f.SumZ, f.CentreX, f.CentreY, f.CentreZ})
        Append(out.State, v);
    Append(out.State, f.Counters);
    Append(out.State, f.Generator.State);
    Append(out.State, f.Generator.Next);
    Append(out.State, f.Generator.Draws);
    const auto& p = surface.Canvas.Pixels();
    out.Pixels.assign(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(TColor));
    return out;
}

TEST(Threads, FourFlocksAtOnceGiveTheBytesOfFourAlone) {
    const std::vector<TRunCase> runs = {
        {7, 400, 750, 500, 250, 120, nullptr},
        {8, 3000, 300, 300, 100, 40, nullptr}, // crowded: moves pass again
        {9, 400, 750, 500, 250, 120, "kick-chance=0.5"},
        {10, 8000, 750, 500, 250, 30, "close-distance=20"},
    };
    std::vector<TRunBytes> alone;
    for (const TRunCase& s : runs)
        alone.push_back(RunAlone(s));
    std::vector<TRunBytes> together(runs.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < runs.size(); ++k)
        threads.emplace_back([&, k] { together[k] = RunAlone(runs[k]); });
    for (std::thread& t : threads)
        t.join();
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        EXPECT_TRUE(together[k].State == alone[k].State) << "the state differs";
        EXPECT_TRUE(together[k].Pixels == alone[k].Pixels) << "the surface differs";
        EXPECT_EQ(together[k].Measures, alone[k].Measures);
    }
    // The runs differ from each other: a mix-up between threads would show.
    EXPECT_NE(alone[0].Measures, alone[2].Measures);
}

// A copy of a flock is a twin: stepped alike, both give the same bytes, and
// stepping one leaves the other as it was.
TEST(Threads, ACopiedFlockCarriesOnByItself) {
    TFlock a;
    rtl::FixRandomSeed(a.Generator, 5);
    SeedFlock(a, 400, 750, 500);
    for (int s = 0; s < 30; ++s) {
        UpdateFlock(a);
        FormCentre(a);
    }
    TFlock b = a;
    const TFlock kept = a;
    std::thread other([&] {
        for (int s = 0; s < 50; ++s) {
            UpdateFlock(b);
            FormCentre(b);
        }
    });
    other.join();
    EXPECT_EQ(std::memcmp(&a.Bidules[0], &kept.Bidules[0], sizeof(TBidule) * 401), 0);
    for (int s = 0; s < 50; ++s) {
        UpdateFlock(a);
        FormCentre(a);
    }
    EXPECT_EQ(std::memcmp(&a.Bidules[0], &b.Bidules[0], sizeof(TBidule) * 401), 0);
    EXPECT_EQ(std::memcmp(a.CellGrid.Cells.data(), b.CellGrid.Cells.data(),
                          sizeof(int32_t) * a.CellGrid.Cells.size()),
              0);
    EXPECT_EQ(a.Steps, 80);
    EXPECT_EQ(b.Steps, 80);
    EXPECT_EQ(rtl::RandomDraws(a.Generator), rtl::RandomDraws(b.Generator));
}

} // namespace
