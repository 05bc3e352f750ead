#include <utility>

#include "internal.h"

TFlock::TFlock() : SpeedNotes(size_t(MaxBidules) + 1) {
    Bidules.AssignZeroed(size_t(MaxBidules) + 1);
    TableRoom = MaxBidules;
}

void ResetFlock(TFlock& f) {
    const rtl::TGenerator kept = f.Generator;
    f = TFlock();
    f.Generator.HasFixedSeed = kept.HasFixedSeed;
    f.Generator.FixedSeed = kept.FixedSeed;
    f.Generator.Source = kept.Source;
    f.Generator.SourceContext = kept.SourceContext;
}

void SizeCellGrid(TCellGrid& grid, int32_t width, int32_t height, int32_t depth) {
    const auto cx = int32_t(CellsAlong(width));
    const auto cy = int32_t(CellsAlong(height));
    const auto cz = int32_t(CellsAlong(depth));
    TStore<int32_t> cells;
    cells.AssignZeroed(size_t(cx + 2) * size_t(cy + 2) * size_t(cz + 2));
    grid.CellsX = cx;
    grid.CellsY = cy;
    grid.CellsZ = cz;
    grid.StrideY = int64_t(cz) + 2;
    grid.StrideX = (int64_t(cy) + 2) * (int64_t(cz) + 2);
    grid.Cells = std::move(cells);
}

void SizeTable(TFlock& f, int32_t n) {
    if (n <= f.TableRoom)
        return;
    TStore<TBidule> table;
    table.AssignZeroed(size_t(n) + 1);
    for (int32_t i = 1; i <= f.TableRoom; ++i)
        table[size_t(i)] = f.Bidules[size_t(i)];
    f.Bidules = std::move(table);
    f.TableRoom = n;
}

int64_t FlockBytes(int64_t n, int64_t width, int64_t height, int64_t depth) {
    const int64_t cells = GridCells(width, height, depth);
    const int64_t table = n > MaxBidules ? (n + 1) * int64_t(sizeof(TBidule)) : 0;
    return cells * int64_t(sizeof(int32_t)) + table;
}
