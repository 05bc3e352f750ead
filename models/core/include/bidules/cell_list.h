// Cell lists in a periodic square (2 dimensions) or cube (3): the box cut
// into equal cells at least as wide as the reach of an interaction, the
// agents sorted by cell each step by a stable counting sort. The sort keeps
// the agents of a cell together in memory, in their previous order; a step
// that visits cells in a fixed order and a cell's agents in that order sums
// in an order no thread count changes.
//
// Positions are in [0, Side) on each axis; distances are minimum-image ones:
// each difference of coordinates taken to the nearest image, |d| <= Side/2.
#pragma once

#include <cstdint>
#include <vector>

#include "bidules/model_workers.h"

namespace models {

// The smallest number of cells along an axis for which the cells around a
// cell are all distinct and their images the nearest ones; with fewer, the
// box is one cell and every pair is taken to its minimum image.
constexpr int32_t MinCellsPerSide = 4;

struct TCellGrid {
    int32_t Dims = 2;       // 2 or 3
    double Side = 1;        // length of the box's edge
    double HalfSide = 0.5;  // Side / 2: beyond it a difference goes to the other image
    int32_t PerSide = 1;    // cells along each axis
    double CellSide = 1;    // Side / PerSide
    double InvCellSide = 1; // PerSide / Side
    int64_t Cells = 1;      // PerSide ^ Dims
};

// A grid whose cells are at least `reach` wide (with a margin of 1e-9 of it,
// so that no rounding of a position puts a pair within reach two cells
// apart), with at most maxCells cells; one cell when fewer than
// MinCellsPerSide would fit along an axis. Needs side > 0, reach >= 0,
// maxCells >= 1.
TCellGrid MakeCellGrid(int32_t dims, double side, double reach, int64_t maxCells);

// The cell along an axis of a coordinate in [0, Side).
inline int32_t CellCoord(const TCellGrid& g, double x) {
    const int32_t k = int32_t(x * g.InvCellSide);
    return k < g.PerSide ? k : g.PerSide - 1;
}

// The cell of a position: x innermost, then y, then z.
inline int64_t CellOf(const TCellGrid& g, double x, double y, double z) {
    int64_t c = CellCoord(g, x);
    c += int64_t(CellCoord(g, y)) * g.PerSide;
    if (g.Dims == 3)
        c += int64_t(CellCoord(g, z)) * g.PerSide * g.PerSide;
    return c;
}

// A difference of coordinates taken to its nearest image.
inline double MinimumImage(double d, double side, double halfSide) {
    if (d > halfSide)
        return d - side;
    if (d < -halfSide)
        return d + side;
    return d;
}

// A coordinate moved by less than a side brought back into [0, side): a
// value just below 0 whose sum with the side rounds to the side is 0, the
// same point of the torus.
inline double WrapCoordinate(double x, double side) {
    if (x >= side)
        x -= side;
    else if (x < 0) {
        x += side;
        if (x >= side)
            x = 0;
    }
    return x;
}

// A run of sorted slots to visit from a cell, and what brings their images
// next to it: the shift added to each difference of coordinates.
struct TSlotRun {
    int32_t Begin = 0, End = 0;
    double Shift[3] = {0, 0, 0};
};

// The runs of the 3^Dims cells around cell `cell` (itself included), in a
// fixed order: z, then y, then x, each from -1 to +1; neighbouring cells of a
// row that are contiguous in storage and share a shift make one run. With a
// one-cell grid, the one cell with no shift (the caller then takes each
// difference to its minimum image). Returns the number of runs (at most 18).
int32_t NeighbourRuns(const TCellGrid& g, const std::vector<int32_t>& start, int64_t cell,
                      TSlotRun runs[18]);

// A cell by its place along each axis (C 0 in 2 dimensions).
struct TCellPlace {
    int64_t A = 0, B = 0, C = 0;

    // The next cell in storage order.
    void Advance(const TCellGrid& g) {
        if (++A < g.PerSide)
            return;
        A = 0;
        if (++B < g.PerSide)
            return;
        B = 0;
        ++C;
    }
};

// NeighbourRuns for the cell at `place`, with no division to find it.
int32_t NeighbourRunsAt(const TCellGrid& g, const std::vector<int32_t>& start,
                        const TCellPlace& place, TSlotRun runs[18]);

// Calls f(j, dx, dy, dz, d2) for each sorted slot j (slot i itself included)
// within squared distance r2 of slot i, the differences taken to their
// nearest images, in the runs' order. The positions are the sorted ones.
template <class F>
void ForEachWithin(const TCellGrid& g, const std::vector<int32_t>& start, const double* x,
                   const double* y, const double* z, int32_t i, double r2, F&& f) {
    TSlotRun runs[18];
    const int32_t count =
        NeighbourRuns(g, start, CellOf(g, x[i], y[i], g.Dims == 3 ? z[i] : 0.0), runs);
    const bool image = g.PerSide == 1;
    for (int32_t k = 0; k < count; ++k) {
        const TSlotRun& run = runs[k];
        for (int32_t j = run.Begin; j < run.End; ++j) {
            double dx = (x[j] - x[i]) + run.Shift[0];
            double dy = (y[j] - y[i]) + run.Shift[1];
            double dz = g.Dims == 3 ? (z[j] - z[i]) + run.Shift[2] : 0.0;
            if (image) {
                dx = MinimumImage(dx, g.Side, g.HalfSide);
                dy = MinimumImage(dy, g.Side, g.HalfSide);
                dz = MinimumImage(dz, g.Side, g.HalfSide);
            }
            const double d2 = g.Dims == 3 ? dx * dx + dy * dy + dz * dz : dx * dx + dy * dy;
            if (d2 <= r2)
                f(j, dx, dy, dz, d2);
        }
    }
}

// A neighbour found by NearestNeighbours: its squared minimum-image
// distance, its agent number and its sorted slot.
struct TNear {
    double D2 = 0;
    int32_t Id = 0;
    int32_t Slot = 0;
};

// The k nearest others of sorted slot i (all others when there are no more
// than k), nearest first, a tie going to the lower agent number: a set that
// depends on the positions and numbers alone. Searches the rings of cells
// around i's outward until no agent beyond can be nearer than the k-th. `id`
// is each sorted slot's agent number; `near` is the caller's room.
void NearestNeighbours(const TCellGrid& g, const std::vector<int32_t>& start, const double* x,
                       const double* y, const double* z, const int32_t* id, int32_t n, int32_t i,
                       int32_t k, std::vector<TNear>& near);

// The stable counting sort by cell. Start[c] is the first sorted slot of cell
// c (Start[Cells] the count). The scratch holds, for each part of the slots,
// the counts of the cells its agents fall in, from the least to the
// greatest: an order nearly sorted already (the last step's, moved a little)
// needs little more than one count per cell over all parts.
struct TCellSort {
    std::vector<int32_t> Start;
    // SortByCell's: the sorted slot of the agent at each slot of the unsorted order.
    std::vector<int32_t> Dest;
    struct TPart {
        int64_t Low = 0, High = -1; // cells met
        std::vector<int32_t> Counts;
    };
    std::vector<TPart> Parts;
    int32_t Count = 0; // agents counted
    int64_t Cells = 0; // in the grid they were counted in
};

// Slots a part of the sort holds at least, so that the parts pay for their counts.
constexpr int64_t CellSortPartSlots = 1 << 14;

// The first slot of part p of `parts`.
inline int32_t CellSortPartBegin(int32_t n, int64_t parts, int64_t p) {
    return int32_t(int64_t(n) * p / parts);
}

// The sort's counting: Start, and each part's first slot in each of its
// cells. The n positions are read (z only in 3 dimensions), on the workers.
void CountByCell(TCellSort& sort, const TCellGrid& g, const double* x, const double* y,
                 const double* z, int32_t n, TWorkers* workers);

// The sort's placing, after CountByCell on the same positions: calls
// move(s, d) for each slot s with its sorted slot d, part by part on the
// workers (each d exactly once): the caller moves its agents itself, in one
// pass.
template <class Move>
void PlaceByCell(TCellSort& sort, const TCellGrid& g, const double* x, const double* y,
                 const double* z, TWorkers* workers, Move&& move) {
    const int32_t n = sort.Count;
    const int64_t parts = int64_t(sort.Parts.size());
    ForRuns(workers, parts, 1, [&](int64_t p0, int64_t p1) {
        for (int64_t p = p0; p < p1; ++p) {
            TCellSort::TPart& part = sort.Parts[size_t(p)];
            int32_t* next = part.Counts.data();
            const int64_t low = part.Low;
            for (int32_t s = CellSortPartBegin(n, parts, p),
                         s1 = CellSortPartBegin(n, parts, p + 1);
                 s < s1; ++s)
                move(s, next[CellOf(g, x[s], y[s], g.Dims == 3 ? z[s] : 0.0) - low]++);
        }
    });
}

// Both, the sorted slots kept in Dest.
void SortByCell(TCellSort& sort, const TCellGrid& g, const double* x, const double* y,
                const double* z, int32_t n, TWorkers* workers);

// Bytes the counting keeps for a grid, beside the agents' own, once the
// order is nearly sorted (Dest not included).
int64_t CellSortBytes(const TCellGrid& g);

} // namespace models
