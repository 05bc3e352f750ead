#include <cmath>
#include <stdexcept>
#include <string>

#include "bidules/flock_internal.h"
#include "update.h"

using namespace bidules_update;

namespace {

std::string Count(int64_t v) { return std::to_string(v); }

} // namespace

TCell CellOf(float x, float y, float z) { return {CellIndex(x), CellIndex(y), CellIndex(z)}; }

std::string SeedingRefusal(int64_t n, int64_t width, int64_t height, int64_t depth) {
    const std::string box = "the box " + Count(width) + "x" + Count(height) + "x" + Count(depth);
    if (width < 1 || height < 1 || depth < 1)
        return box + " is empty";
    if (width > MaxFieldSide || height > MaxFieldSide || depth > MaxFieldSide)
        return box + " has a side longer than " + Count(MaxFieldSide) + " pixels";
    const int64_t cx = CellsAlong(width), cy = CellsAlong(height), cz = CellsAlong(depth);
    if ((cx + 2) * (cy + 2) * (cz + 2) > MaxGridCells)
        return box + " needs more than " + Count(MaxGridCells) + " grid cells";
    if (n < 1)
        return "the count " + Count(n) + " is below 1";
    if (n > cx * cy * cz)
        return "the count " + Count(n) + " is above the " + Count(cx * cy * cz) +
               " cells of the box";
    return "";
}

void CheckSeeding(int32_t n, int32_t width, int32_t height, int32_t depth) {
    const std::string why = SeedingRefusal(n, width, height, depth);
    if (!why.empty())
        throw std::invalid_argument(why);
}

void SizeFlock(TFlock& f, int32_t n, int32_t width, int32_t height) {
    CheckSeeding(n, width, height, f.FieldDepth);
    // Both made before either is taken, so that a refusal of the memory leaves
    // the flock as it was.
    TCellGrid grid;
    SizeCellGrid(grid, width, height, f.FieldDepth);
    SizeTable(f, n);
    f.CellGrid = std::move(grid);
    f.BiduleCount = n;
    f.FieldWidth = width;
    f.FieldHeight = height;
}

namespace {

// The bidules drawn into a flock sized for them.
void SeedBidules(TFlock& f) {
    const int32_t n = f.BiduleCount;
    rtl::Randomize(f.Generator);
    for (int32_t i = 1; i <= n; ++i) {
        TBidule& b = f.Bidules[size_t(i)];
        for (;;) {
            b.X = F(rtl::Random(f.Generator, f.FieldWidth));
            b.Y = F(rtl::Random(f.Generator, f.FieldHeight));
            b.Z = F(rtl::Random(f.Generator, f.FieldDepth));
            const TCell c = CellOf(b.X, b.Y, b.Z);
            int32_t& cell = f.CellGrid(c.X, c.Y, c.Z);
            if (cell < 1) {
                cell = i;
                break;
            }
        }
        // Twice the start speed is exact, so the default gives Random * 20 - 10.
        const ext s = f.Settings.StartSpeed, range = s * 2;
        b.VX = F(rtl::Random(f.Generator) * range - s);
        b.VY = F(rtl::Random(f.Generator) * range - s);
        b.VZ = F(rtl::Random(f.Generator) * range - s);
        f.SumX = F(ext(f.SumX) + b.X);
        f.SumY = F(ext(f.SumY) + b.Y);
        f.SumZ = F(ext(f.SumZ) + b.Z);
    }
    FormCentre(f);
}

} // namespace

void SeedFlock(TFlock& f, int32_t n, int32_t width, int32_t height) {
    SizeFlock(f, n, width, height);
    SeedBidules(f);
}

void SeedFlock(TFlock& f, const TFlockDef& def) {
    CheckSeeding(def.Count, def.Width, def.Height, def.Depth);
    const int32_t depth = f.FieldDepth;
    f.FieldDepth = def.Depth;
    try {
        SizeFlock(f, def.Count, def.Width, def.Height);
    } catch (...) {
        f.FieldDepth = depth;
        throw;
    }
    f.Settings = def.Settings;
    if (def.Seed)
        rtl::FixRandomSeed(f.Generator, *def.Seed);
    SeedBidules(f);
}

// The bidule being steered has not moved yet: its record holds the position
// its steering started from.
float BiduleDistance(const TFlock& f, int32_t i, int32_t j) {
    const TBidule& o = f.Bidules[size_t(i)];
    const TBidule& b = f.Bidules[size_t(j)];
    return Length(o.X - b.X, o.Y - b.Y, o.Z - b.Z);
}

TCell SteerBidule(TFlock& f, int32_t i) {
    TLiveDraws draws = LiveDraws(f);
    return Steer<false>(f, i, f.Bidules[size_t(i)], f.Counters, f.StepCounts, draws, NoteOf(f, i));
}

void BounceBidule(TFlock& f, int32_t i) {
    Bounce<false>(f.StepCounts, f.Bidules[size_t(i)], F(f.FieldWidth), F(f.FieldHeight),
                  F(f.FieldDepth));
}

void UpdateBidule(TFlock& f, int32_t i) { Update<false>(f, i); }

namespace {

template <bool Counting> void UpdateAll(TFlock& f) {
    const int32_t n = f.BiduleCount;
    if (f.AfterUpdate.Call == nullptr) {
        const size_t bytes =
            f.CellGrid.Cells.size() * sizeof(int32_t) + size_t(n) * sizeof(TBidule);
        if (bytes > FetchAheadBytes && n > 2) {
            FetchBlock(f, 1);
            FetchBlock(f, 2);
            FetchNeighbours(f, 1);
            for (int32_t i = 1; i <= n - 2; ++i) {
                FetchBlock(f, i + 2);
                FetchNeighbours(f, i + 1);
                Update<Counting>(f, i);
            }
            Update<Counting>(f, n - 1);
            Update<Counting>(f, n);
            return;
        }
        for (int32_t i = 1; i <= n; ++i)
            Update<Counting>(f, i);
        return;
    }
    const TUpdateHook hook = f.AfterUpdate;
    for (int32_t i = 1; i <= n; ++i) {
        Update<Counting>(f, i);
        hook.Call(hook.Context, f, i);
    }
}

} // namespace

void UpdateFlock(TFlock& f, bool counting) {
    f.SumX = f.SumY = f.SumZ = 0;
    if (counting) {
        f.StepCounts = TStepCounts{};
        UpdateAll<true>(f);
    } else {
        UpdateAll<false>(f);
    }
    f.StepCounted = counting;
    ++f.Steps;
}

void FormCentre(TFlock& f) {
    if (f.BiduleCount < 1)
        return;
    f.CentreX = F(ext(f.SumX) / f.BiduleCount);
    f.CentreY = F(ext(f.SumY) / f.BiduleCount);
    f.CentreZ = F(ext(f.SumZ) / f.BiduleCount);
}
