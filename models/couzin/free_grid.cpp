#include "bidules/free_grid.h"

#include <algorithm>

namespace models {

namespace {

constexpr int32_t Bits = 21;

uint64_t Pack(int64_t cx, int64_t cy, int64_t cz) {
    return (uint64_t(cz) << (2 * Bits)) | (uint64_t(cy) << Bits) | uint64_t(cx);
}

int64_t Coord(double v, double low, double inv, int64_t extent) {
    const int64_t k = int64_t((v - low) * inv);
    return k < extent ? k : extent - 1;
}

} // namespace

void BuildFreeGrid(TFreeGrid& g, const double* x, const double* y, const double* z, int32_t n,
                   double reach, int32_t split) {
    const double* axes[3] = {x, y, z};
    double high[3];
    for (int a = 0; a < 3; ++a) {
        double lo = axes[a][0], hi = axes[a][0];
        for (int32_t i = 1; i < n; ++i) {
            lo = std::min(lo, axes[a][i]);
            hi = std::max(hi, axes[a][i]);
        }
        g.Low[a] = lo;
        high[a] = hi;
    }
    g.Split = split;
    double side = reach * (1 + 1e-9) / split;
    for (int a = 0; a < 3; ++a) {
        // A span of more than 2^20 cells: wider cells, which hold more
        // candidates but no fewer neighbours. Below 2^20 cells a cell's number
        // is rounded by less than 2^-32 of a cell, well within the margin.
        const double span = high[a] - g.Low[a];
        const double least = span * 0x1p-20;
        if (side < least)
            side = least;
    }
    g.CellSide = side;
    g.InvCellSide = 1 / side;
    for (int a = 0; a < 3; ++a)
        g.Extent[a] = std::min<int64_t>(
            TFreeGrid::AxisCells, int64_t((high[a] - g.Low[a]) * g.InvCellSide) + 1);

    g.Scratch.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t key = Pack(Coord(x[i], g.Low[0], g.InvCellSide, g.Extent[0]),
                                  Coord(y[i], g.Low[1], g.InvCellSide, g.Extent[1]),
                                  Coord(z[i], g.Low[2], g.InvCellSide, g.Extent[2]));
        g.Scratch[size_t(i)] = {key, i};
    }
    std::sort(g.Scratch.begin(), g.Scratch.end(), [](const auto& a, const auto& b) {
        return a.Key < b.Key || (a.Key == b.Key && a.Point < b.Point);
    });
    g.Order.resize(size_t(n));
    g.Keys.resize(size_t(n));
    for (int32_t s = 0; s < n; ++s) {
        g.Order[size_t(s)] = g.Scratch[size_t(s)].Point;
        g.Keys[size_t(s)] = g.Scratch[size_t(s)].Key;
    }
}

int32_t TFreeGrid::Runs(uint64_t key, TFreeRun runs[MaxRuns]) const {
    const uint64_t mask = (uint64_t(1) << Bits) - 1;
    const int64_t cx = int64_t(key & mask);
    const int64_t cy = int64_t((key >> Bits) & mask);
    const int64_t cz = int64_t(key >> (2 * Bits));
    const int64_t x0 = cx >= Split ? cx - Split : 0;
    const int64_t x1 = cx + Split < Extent[0] ? cx + Split : Extent[0] - 1;
    int32_t count = 0;
    for (int64_t dz = -Split; dz <= Split; ++dz) {
        const int64_t z = cz + dz;
        if (z < 0 || z >= Extent[2])
            continue;
        for (int64_t dy = -Split; dy <= Split; ++dy) {
            const int64_t y = cy + dy;
            if (y < 0 || y >= Extent[1])
                continue;
            const auto begin = std::lower_bound(Keys.begin(), Keys.end(), Pack(x0, y, z));
            const auto end = std::upper_bound(begin, Keys.end(), Pack(x1, y, z));
            if (begin != end)
                runs[count++] = {int32_t(begin - Keys.begin()), int32_t(end - Keys.begin())};
        }
    }
    return count;
}

} // namespace models
