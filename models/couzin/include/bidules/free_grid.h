// Cell lists in unbounded space: the core's grids (bidules/cell_list.h) tile
// a periodic box; a group in open space drifts without bound and may break
// into parts far apart. Here only the occupied cells are kept: each point's
// cell is a key (z, y, x packed, x lowest), the points sorted by key, and the
// cells around a cell found by binary search, a run of sorted slots for each
// row (the cells of a row along x being consecutive keys).
//
// A cell is a whole reach wide, or a half (split 2): then the 5 x 5 x 5
// cells around hold 125/8 reach^3 against 27 for the 3 x 3 x 3 whole ones,
// fewer candidates for more runs.
//
// The grid only proposes candidates: a caller measures each pair itself, from
// the positions it keeps, and the cells are wide enough (with a margin of
// 1e-9 of the reach) that no rounding of a cell's number puts a pair within
// reach split + 1 cells apart.
#pragma once

#include <cstdint>
#include <vector>

namespace models {

struct TFreeRun {
    int32_t Begin = 0, End = 0; // sorted slots
};

struct TFreeGrid {
    // Cells along an axis at most: 21 bits each for x, y and z.
    static constexpr int64_t AxisCells = int64_t(1) << 21;
    static constexpr int32_t MaxSplit = 2;
    static constexpr int32_t MaxRuns = (2 * MaxSplit + 1) * (2 * MaxSplit + 1);

    int32_t Split = 1;  // cells across a reach

    double CellSide = 1;
    double InvCellSide = 1;
    double Low[3] = {0, 0, 0};   // the least coordinates, the corner of cell (0, 0, 0)
    int64_t Extent[3] = {1, 1, 1}; // cells along each axis that hold a point or lie between
    std::vector<int32_t> Order;  // the point at each sorted slot: by key, then by number
    std::vector<uint64_t> Keys;  // the key of each sorted slot, ascending

    // The cells within Split of `key` along each axis (itself included) as
    // at most (2 Split + 1)^2 runs, in a fixed order (z, then y, each from
    // -Split to +Split); empty rows are left out. Returns the number of runs.
    int32_t Runs(uint64_t key, TFreeRun runs[MaxRuns]) const;

  private:
    struct TEntry {
        uint64_t Key;
        int32_t Point;
    };
    std::vector<TEntry> Scratch;
    friend void BuildFreeGrid(TFreeGrid&, const double*, const double*, const double*, int32_t,
                              double, int32_t);
};

// Sorts the n points (n >= 1, finite coordinates) by cells at least
// reach / split wide (reach > 0, split 1 or 2); wider when the group spans
// more than 2^20 of them.
void BuildFreeGrid(TFreeGrid& grid, const double* x, const double* y, const double* z, int32_t n,
                   double reach, int32_t split = 1);

} // namespace models
