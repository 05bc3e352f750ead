#include "check.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ext.h"
#include "flock.h"


namespace {

std::vector<int32_t> Shadow;   // the grid as the last check left it
std::vector<TCell> ShadowCell; // each bidule's cell at the last check
std::string FirstFault;        // the first fault seen by the update hook

std::string Bidule(int32_t i, const std::string& what) {
    return "bidule " + std::to_string(i) + ": " + what;
}

std::string CheckRecord(int32_t i) {
    const TBidule& b = Bidules[i];
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.Z) || !std::isfinite(b.VX) ||
        !std::isfinite(b.VY) || !std::isfinite(b.VZ))
        return Bidule(i, "a position or velocity is not a finite number");
    if (!(b.X >= 0 && ext(b.X) < FieldWidth && b.Y >= 0 && ext(b.Y) < FieldHeight && b.Z >= 0 &&
          ext(b.Z) < FieldDepth))
        return Bidule(i, "outside the box");
    const TCell c = CellOf(b.X, b.Y, b.Z);
    if (CellGrid(c.X, c.Y, c.Z) != i)
        return Bidule(i, "its cell does not hold its number");
    return "";
}

size_t Index(const TCell& c) { return CellGrid.Index(c.X, c.Y, c.Z); }

bool InBox(const TCell& c) {
    return c.X >= 0 && c.Y >= 0 && c.Z >= 0 && c.X < CellGrid.CellsX && c.Y < CellGrid.CellsY &&
           c.Z < CellGrid.CellsZ;
}

std::string CheckCentre() {
    if (BiduleCount < 1)
        return "";
    if (CentreX != float(ext(SumX) / BiduleCount) || CentreY != float(ext(SumY) / BiduleCount) ||
        CentreZ != float(ext(SumZ) / BiduleCount))
        return "the centre is not the sums divided by the count";
    return "";
}

void HookAfterUpdate(int32_t i) {
    if (FirstFault.empty()) {
        const std::string fault = CheckAfterUpdate(i);
        if (!fault.empty())
            FirstFault = fault;
    }
}

} // namespace

std::string StartFlockCheck() {
    ShadowCell.assign(size_t(BiduleCount) + 1, TCell{});
    for (int32_t i = 1; i <= BiduleCount; ++i) {
        const std::string fault = CheckRecord(i);
        if (!fault.empty())
            return fault;
        const TBidule& r = Bidules[i];
        ShadowCell[size_t(i)] = CellOf(r.X, r.Y, r.Z);
    }
    int64_t occupied = 0;
    for (int32_t a = -1; a <= CellGrid.CellsX; ++a)
        for (int32_t b = -1; b <= CellGrid.CellsY; ++b)
            for (int32_t c = -1; c <= CellGrid.CellsZ; ++c) {
                const int32_t j = CellGrid(a, b, c);
                if (j == 0)
                    continue;
                const TCell cell{a, b, c};
                if (!InBox(cell))
                    return "a cell of the margin is not free";
                if (j < 0 || j > BiduleCount)
                    return "a cell holds " + std::to_string(j) + ", not a live bidule";
                const TBidule& r = Bidules[j];
                const TCell at = CellOf(r.X, r.Y, r.Z);
                if (at.X != a || at.Y != b || at.Z != c)
                    return Bidule(j, "a cell holds its number but it lies elsewhere");
                ++occupied;
            }
    if (occupied != BiduleCount)
        return std::to_string(occupied) + " cells are occupied, not " + std::to_string(BiduleCount);
    for (int32_t i = BiduleCount + 1; i <= MaxBidules; ++i) {
        const TBidule& r = Bidules[i];
        if (r.X != 0 || r.Y != 0 || r.Z != 0 || r.VX != 0 || r.VY != 0 || r.VZ != 0)
            return Bidule(i, "a record above the count is not zero");
    }
    Shadow.assign(CellGrid.Cells.begin(), CellGrid.Cells.end());
    return CheckCentre();
}

std::string CheckAfterUpdate(int32_t i) {
    std::string fault = CheckRecord(i);
    if (!fault.empty())
        return fault;
    const TBidule& r = Bidules[i];
    const TCell now = CellOf(r.X, r.Y, r.Z);
    const TCell was = ShadowCell[size_t(i)];
    const size_t to = Index(now), from = Index(was);
    if (to != from) {
        if (Shadow[to] != 0)
            return Bidule(i, "moved into the cell of bidule " + std::to_string(Shadow[to]));
        if (CellGrid.Cells[from] != 0)
            return Bidule(i, "its old cell was not freed");
        Shadow[from] = 0;
        Shadow[to] = i;
        ShadowCell[size_t(i)] = now;
    }
    return "";
}

std::string CheckAfterStep() {
    if (CellGrid.Cells.size() != Shadow.size() ||
        std::memcmp(CellGrid.Cells.data(), Shadow.data(), Shadow.size() * sizeof(int32_t)) != 0)
        return "a cell changed that no update moved into or out of";
    for (int32_t i = 1; i <= BiduleCount; ++i) {
        const std::string fault = CheckRecord(i);
        if (!fault.empty())
            return fault;
    }
    return CheckCentre();
}

std::string CheckedStep(int64_t step) {
    FirstFault.clear();
    void (*previous)(int32_t) = AfterUpdate;
    AfterUpdate = HookAfterUpdate;
    UpdateFlock();
    AfterUpdate = previous;
    FormCentre();
    std::string fault = FirstFault.empty() ? CheckAfterStep() : FirstFault;
    if (!fault.empty())
        return "step " + std::to_string(step) + ", " + fault;
    return "";
}

int64_t FlockCheckBytes(int64_t n, int64_t gridCells) {
    return gridCells * int64_t(sizeof(int32_t)) + (n + 1) * int64_t(sizeof(TCell));
}
