#include "state.h"

TBidule Bidules[MaxBidules + 1];
int32_t BiduleCount = 0;
int32_t FieldWidth = 0;
int32_t FieldHeight = 0;
int32_t FieldDepth = DefaultFieldDepth;
float SumX = 0, SumY = 0, SumZ = 0;
float CentreX = 0, CentreY = 0, CentreZ = 0;
TCellGrid CellGrid;
TFlockCounters FlockCounters;

void ResetFlock() {
    for (auto& b : Bidules)
        b = TBidule{};
    BiduleCount = FieldWidth = FieldHeight = 0;
    FieldDepth = DefaultFieldDepth;
    SumX = SumY = SumZ = 0;
    CentreX = CentreY = CentreZ = 0;
    CellGrid = TCellGrid{};
    FlockCounters = TFlockCounters{};
}

void SizeCellGrid(int32_t width, int32_t height, int32_t depth) {
    const auto cx = int32_t(CellsAlong(width));
    const auto cy = int32_t(CellsAlong(height));
    const auto cz = int32_t(CellsAlong(depth));
    CellGrid.CellsX = cx;
    CellGrid.CellsY = cy;
    CellGrid.CellsZ = cz;
    CellGrid.StrideY = cz + 2;
    CellGrid.StrideX = (cy + 2) * (cz + 2);
    CellGrid.Cells.assign(size_t(cx + 2) * size_t(cy + 2) * size_t(cz + 2), 0);
}
