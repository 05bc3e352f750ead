// Cell lists in unbounded space: the core's grids (bidules/cell_list.h) tile
// a periodic box; a group in open space drifts without bound and may break
// into parts far apart. Here only the occupied cells are kept: each agent's
// cell is a key (z, y, x packed, x lowest), the agents sorted by key, and the
// cells around a cell found by binary search, nine runs of sorted slots (the
// three cells of a row along x being consecutive keys).
//
// The grid only proposes candidates: a caller measures each pair itself, from
// the positions it keeps, and the cells are wide enough (with a margin of
// 1e-9 of the reach) that no rounding of a cell's number puts a pair within
// reach two cells apart.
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

    double CellSide = 1;
    double InvCellSide = 1;
    double Low[3] = {0, 0, 0};   // the least coordinates, the corner of cell (0, 0, 0)
    int64_t Extent[3] = {1, 1, 1}; // cells along each axis that hold an agent or lie between
    std::vector<int32_t> Order;  // the agent at each sorted slot: by key, then by number
    std::vector<uint64_t> Keys;  // the key of each sorted slot, ascending

    // The 27 cells around `key` (itself included) as at most nine runs, in a
    // fixed order (z, then y, each from -1 to +1); empty rows are left out.
    // Returns the number of runs.
    int32_t Runs(uint64_t key, TFreeRun runs[9]) const;

  private:
    struct TEntry {
        uint64_t Key;
        int32_t Agent;
    };
    std::vector<TEntry> Scratch;
    friend void BuildFreeGrid(TFreeGrid&, const double*, const double*, const double*, int32_t,
                              double);
};

// Sorts the n agents (n >= 1, finite coordinates) by cells at least `reach`
// wide (reach > 0); wider when the group spans more than 2^20 of them.
void BuildFreeGrid(TFreeGrid& grid, const double* x, const double* y, const double* z, int32_t n,
                   double reach);

} // namespace models
