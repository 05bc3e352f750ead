#include "bidules/cell_list.h"

#include <algorithm>

namespace models {

TCellGrid MakeCellGrid(int32_t dims, double side, double reach, int64_t maxCells) {
    TCellGrid g;
    g.Dims = dims;
    g.Side = side;
    g.HalfSide = side * 0.5;
    // The most cells along an axis such that side / cells >= reach (1 + 1e-9),
    // and cells^dims <= maxCells.
    const double wide = reach * (1 + 1e-9);
    int64_t per = wide > 0 ? int64_t(std::min(side / wide, 4.0e9)) : int64_t(1) << 31;
    while (per > 1 && side / double(per) < wide)
        --per;
    int64_t cap = 1;
    while (true) {
        const int64_t next = cap + 1;
        const int64_t cells = dims == 3 ? next * next * next : next * next;
        if (cells > maxCells || next > (int64_t(1) << 20))
            break;
        cap = next;
    }
    per = std::min(per, cap);
    if (per < MinCellsPerSide)
        per = 1;
    g.PerSide = int32_t(per);
    g.CellSide = side / double(per);
    g.InvCellSide = double(per) / side;
    g.Cells = dims == 3 ? per * per * per : per * per;
    return g;
}

int32_t NeighbourRuns(const TCellGrid& g, const std::vector<int32_t>& start, int64_t cell,
                      TSlotRun runs[18]) {
    const int64_t m = g.PerSide;
    return NeighbourRunsAt(g, start, {cell % m, (cell / m) % m, g.Dims == 3 ? cell / (m * m) : 0},
                           runs);
}

int32_t NeighbourRunsAt(const TCellGrid& g, const std::vector<int32_t>& start,
                        const TCellPlace& place, TSlotRun runs[18]) {
    if (g.PerSide == 1) {
        runs[0] = TSlotRun{start[0], start[1], {0, 0, 0}};
        return 1;
    }
    const int64_t m = g.PerSide;
    const int64_t a = place.A, b = place.B, c = place.C;
    int32_t count = 0;
    const int32_t dzLow = g.Dims == 3 ? -1 : 0, dzHigh = g.Dims == 3 ? 1 : 0;
    for (int32_t dz = dzLow; dz <= dzHigh; ++dz) {
        int64_t cz = c + dz;
        double sz = 0;
        if (cz < 0)
            cz += m, sz = -g.Side;
        else if (cz >= m)
            cz -= m, sz = g.Side;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            int64_t cy = b + dy;
            double sy = 0;
            if (cy < 0)
                cy += m, sy = -g.Side;
            else if (cy >= m)
                cy -= m, sy = g.Side;
            const int64_t row = (cz * m + cy) * m;
            // The row's three cells: the one to the left wraps when a = 0, the
            // one to the right when a = m - 1; the others are contiguous.
            // (An image to the left lies at x - Side: the difference to it is
            // the stored one minus Side.)
            auto add = [&](int64_t lo, int64_t hi, double sx) {
                runs[count++] =
                    TSlotRun{start[size_t(row + lo)], start[size_t(row + hi + 1)], {sx, sy, sz}};
            };
            if (a == 0) {
                add(m - 1, m - 1, -g.Side);
                add(0, 1, 0);
            } else if (a == m - 1) {
                add(m - 2, m - 1, 0);
                add(0, 0, g.Side);
            } else {
                add(a - 1, a + 1, 0);
            }
        }
    }
    return count;
}

void CountByCell(TCellSort& sort, const TCellGrid& g, const double* x, const double* y,
                 const double* z, int32_t n, TWorkers* workers) {
    const int32_t threads = workers != nullptr ? workers->Threads() : 1;
    const int64_t parts =
        std::max<int64_t>(1, std::min<int64_t>(4 * threads, n / CellSortPartSlots));
    const int64_t previousParts =
        sort.Count == n && sort.Cells == g.Cells ? int64_t(sort.Parts.size()) : -1;
    sort.Parts.resize(size_t(parts));
    sort.Start.assign(size_t(g.Cells + 1), 0);
    sort.Count = n;
    sort.Cells = g.Cells;

    // 1. Each part: the counts of the cells its agents fall in, from the
    // least to the greatest (the cells are worked out again when placed
    // rather than kept: a multiplication costs less than the memory). The
    // part's cells of the last sort, widened by a row of cells (a plane in
    // 3 dimensions) and one more each way, hold them when no agent went
    // further: one pass then; else a first pass finds the bounds.
    const bool guess = parts == previousParts;
    const int64_t reach =
        g.Dims == 3 ? int64_t(g.PerSide) * g.PerSide + g.PerSide + 1 : int64_t(g.PerSide) + 1;
    ForRuns(workers, parts, 1, [&](int64_t p0, int64_t p1) {
        for (int64_t p = p0; p < p1; ++p) {
            TCellSort::TPart& part = sort.Parts[size_t(p)];
            const int32_t s0 = CellSortPartBegin(n, parts, p),
                          s1 = CellSortPartBegin(n, parts, p + 1);
            if (guess && part.High >= part.Low) {
                const int64_t low = std::max<int64_t>(0, part.Low - reach);
                const int64_t high = std::min<int64_t>(g.Cells - 1, part.High + reach);
                part.Counts.assign(size_t(high - low + 1), 0);
                int32_t* counts = part.Counts.data();
                int64_t least = g.Cells, greatest = -1;
                bool inside = true;
                for (int32_t s = s0; s < s1; ++s) {
                    const int64_t c = CellOf(g, x[s], y[s], g.Dims == 3 ? z[s] : 0.0);
                    least = std::min(least, c);
                    greatest = std::max(greatest, c);
                    if (c < low || c > high) {
                        inside = false;
                        break;
                    }
                    ++counts[c - low];
                }
                if (inside) {
                    // Kept as the cells met, the counts cut to them.
                    part.Counts.erase(part.Counts.begin() + (greatest - low + 1),
                                      part.Counts.end());
                    part.Counts.erase(part.Counts.begin(), part.Counts.begin() + (least - low));
                    part.Low = least;
                    part.High = greatest;
                    continue;
                }
            }
            int64_t low = g.Cells, high = -1;
            for (int32_t s = s0; s < s1; ++s) {
                const int64_t c = CellOf(g, x[s], y[s], g.Dims == 3 ? z[s] : 0.0);
                low = std::min(low, c);
                high = std::max(high, c);
            }
            part.Low = low;
            part.High = high;
            part.Counts.assign(size_t(high >= low ? high - low + 1 : 0), 0);
            int32_t* counts = part.Counts.data();
            for (int32_t s = s0; s < s1; ++s)
                ++counts[CellOf(g, x[s], y[s], g.Dims == 3 ? z[s] : 0.0) - low];
        }
    });

    // 2. The cells' starts, then each part's first slot in each of its cells:
    // the cell's start plus what the parts before it put there.
    int32_t* start = sort.Start.data();
    for (const TCellSort::TPart& part : sort.Parts)
        for (int64_t c = part.Low; c <= part.High; ++c)
            start[c + 1] += part.Counts[size_t(c - part.Low)];
    for (int64_t c = 0; c < g.Cells; ++c)
        start[c + 1] += start[c];
    // Start[c] runs on as the next free slot of cell c, and ends as Start[c + 1].
    for (TCellSort::TPart& part : sort.Parts)
        for (int64_t c = part.Low; c <= part.High; ++c) {
            const int32_t k = part.Counts[size_t(c - part.Low)];
            part.Counts[size_t(c - part.Low)] = start[c];
            start[c] += k;
        }
    for (int64_t c = g.Cells; c > 0; --c)
        start[c] = start[c - 1];
    start[0] = 0;
}

void SortByCell(TCellSort& sort, const TCellGrid& g, const double* x, const double* y,
                const double* z, int32_t n, TWorkers* workers) {
    CountByCell(sort, g, x, y, z, n, workers);
    sort.Dest.resize(size_t(n));
    int32_t* dest = sort.Dest.data();
    PlaceByCell(sort, g, x, y, z, workers, [dest](int32_t s, int32_t d) { dest[s] = d; });
}

int64_t CellSortBytes(const TCellGrid& g) {
    // Start, and the parts' counts: about one a cell.
    return int64_t(sizeof(int32_t)) * 2 * (g.Cells + 1);
}

} // namespace models

namespace models {

namespace {

inline bool Before(const TNear& a, const TNear& b) {
    return a.D2 < b.D2 || (a.D2 == b.D2 && a.Id < b.Id);
}

struct TNearSearch {
    const TCellGrid& G;
    const double *X, *Y, *Z;
    const int32_t* Id;
    int32_t I, K;
    std::vector<TNear>& Near;

    void Consider(int32_t j) {
        if (j == I)
            return;
        const double dx = MinimumImage(X[j] - X[I], G.Side, G.HalfSide);
        const double dy = MinimumImage(Y[j] - Y[I], G.Side, G.HalfSide);
        double d2 = dx * dx + dy * dy;
        if (G.Dims == 3) {
            const double dz = MinimumImage(Z[j] - Z[I], G.Side, G.HalfSide);
            d2 = dx * dx + dy * dy + dz * dz;
        }
        const TNear c{d2, Id[j], j};
        if (int32_t(Near.size()) == K) {
            if (!Before(c, Near.back()))
                return;
            Near.pop_back();
        }
        // Insertion keeps the list in order: k is small.
        Near.push_back(c);
        for (size_t m = Near.size() - 1; m > 0 && Before(Near[m], Near[m - 1]); --m)
            std::swap(Near[m], Near[m - 1]);
    }
};

} // namespace

void NearestNeighbours(const TCellGrid& g, const std::vector<int32_t>& start, const double* x,
                       const double* y, const double* z, const int32_t* id, int32_t n, int32_t i,
                       int32_t k, std::vector<TNear>& near) {
    near.clear();
    if (k <= 0)
        return;
    TNearSearch search{g, x, y, z, id, i, k, near};
    const int64_t m = g.PerSide;
    if (m == 1 || int64_t(k) >= int64_t(n) - 1) {
        for (int32_t j = 0; j < n; ++j)
            search.Consider(j);
        return;
    }
    const int64_t a = CellCoord(g, x[i]), b = CellCoord(g, y[i]);
    const int64_t c = g.Dims == 3 ? CellCoord(g, z[i]) : 0;
    const int64_t zs = g.Dims == 3 ? 1 : 0;
    for (int64_t s = 0;; ++s) {
        if (2 * s + 1 > m) {
            // The rings would meet themselves around the box: every agent, once.
            near.clear();
            for (int32_t j = 0; j < n; ++j)
                search.Consider(j);
            return;
        }
        // Ring s: the cells s away (the greatest of the three offsets).
        for (int64_t dz = -s * zs; dz <= s * zs; ++dz)
            for (int64_t dy = -s; dy <= s; ++dy)
                for (int64_t dx = -s; dx <= s; ++dx) {
                    if (std::max({dx < 0 ? -dx : dx, dy < 0 ? -dy : dy, dz < 0 ? -dz : dz}) != s)
                        continue;
                    const int64_t cx = (a + dx + m) % m, cy = (b + dy + m) % m,
                                  cz = (c + dz + m) % m;
                    const int64_t cell = (cz * m + cy) * m + cx;
                    for (int32_t j = start[size_t(cell)]; j < start[size_t(cell + 1)]; ++j)
                        search.Consider(j);
                }
        // Every agent not met lies in a cell at least s + 1 away, so at least
        // s cell sides away on some axis.
        if (int32_t(near.size()) == k) {
            const double bound = double(s) * g.CellSide * (1 - 1e-9);
            if (near.back().D2 < bound * bound)
                return;
        }
    }
}

} // namespace models
