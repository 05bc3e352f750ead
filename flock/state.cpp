#include "state.h"

#include <utility>

namespace {
TBidule WindowTable[MaxBidules + 1];
TStore<TBidule> LargeTable;
} // namespace

TBidule* Bidules = WindowTable;
int32_t TableRoom = MaxBidules;
int32_t BiduleCount = 0;
int32_t FieldWidth = 0;
int32_t FieldHeight = 0;
int32_t FieldDepth = DefaultFieldDepth;
float SumX = 0, SumY = 0, SumZ = 0;
float CentreX = 0, CentreY = 0, CentreZ = 0;
TCellGrid CellGrid;
TFlockCounters FlockCounters;
TSpeedNote SpeedNotes[MaxBidules + 1];

void ResetFlock() {
    LargeTable.Release();
    Bidules = WindowTable;
    TableRoom = MaxBidules;
    for (auto& b : WindowTable)
        b = TBidule{};
    BiduleCount = FieldWidth = FieldHeight = 0;
    FieldDepth = DefaultFieldDepth;
    SumX = SumY = SumZ = 0;
    CentreX = CentreY = CentreZ = 0;
    CellGrid.Cells.Release();
    CellGrid = TCellGrid{};
    FlockCounters = TFlockCounters{};
    for (auto& n : SpeedNotes)
        n = TSpeedNote{};
}

void SizeCellGrid(int32_t width, int32_t height, int32_t depth) {
    const auto cx = int32_t(CellsAlong(width));
    const auto cy = int32_t(CellsAlong(height));
    const auto cz = int32_t(CellsAlong(depth));
    CellGrid.CellsX = cx;
    CellGrid.CellsY = cy;
    CellGrid.CellsZ = cz;
    CellGrid.StrideY = int64_t(cz) + 2;
    CellGrid.StrideX = (int64_t(cy) + 2) * (int64_t(cz) + 2);
    CellGrid.Cells.AssignZeroed(size_t(cx + 2) * size_t(cy + 2) * size_t(cz + 2));
}

void SizeTable(int32_t n) {
    if (n <= TableRoom)
        return;
    TStore<TBidule> table;
    table.AssignZeroed(size_t(n) + 1);
    for (int32_t i = 1; i <= TableRoom; ++i)
        table[size_t(i)] = Bidules[i];
    LargeTable = std::move(table);
    Bidules = LargeTable.data();
    TableRoom = n;
}

int64_t FlockBytes(int64_t n, int64_t width, int64_t height, int64_t depth) {
    const int64_t cells = GridCells(width, height, depth);
    const int64_t table = n > MaxBidules ? (n + 1) * int64_t(sizeof(TBidule)) : 0;
    return cells * int64_t(sizeof(int32_t)) + table;
}
