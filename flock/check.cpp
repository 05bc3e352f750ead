/*
 * Checks that a flock stays consistent: each record is finite and inside the box, the cell grid
 * holds exactly the live bidules in their own cells with a free margin, records above the count
 * are zero, and the centre equals the sums over the count. StartFlockCheck checks the whole flock
 * once, then fills a shadow copy of the grid and each bidule's cell. CheckedStep swaps in a hook
 * so that after each update CheckAfterUpdate mirrors the bidule's move in the shadow, keeping the
 * first fault. After the step the shadow must match the real grid byte for byte. StartFlockCheck
 * must run before any checked step, since it sizes and fills the shadow.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "bidules/flock.h"
#include "bidules/flock_internal.h"

namespace {

std::string Bidule(int32_t i, const std::string& what) {
    return "bidule " + std::to_string(i) + ": " + what;
}

std::string CheckRecord(const TFlock& f, int32_t i) {
    const TBidule& b = f.Bidules[size_t(i)];
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.Z) || !std::isfinite(b.VX) ||
        !std::isfinite(b.VY) || !std::isfinite(b.VZ))
        return Bidule(i, "a position or velocity is not a finite number");
    // Lower bounds are inclusive and upper bounds exclusive, so a coordinate equal to FieldWidth
    // counts as outside.
    if (!(b.X >= 0 && ext(b.X) < f.FieldWidth && b.Y >= 0 && ext(b.Y) < f.FieldHeight && b.Z >= 0 &&
          ext(b.Z) < f.FieldDepth))
        return Bidule(i, "outside the box");
    const TCell c = CellOf(b.X, b.Y, b.Z);
    // Grid entries are bidule numbers from 1, with 0 for a free cell.
    if (f.CellGrid(c.X, c.Y, c.Z) != i)
        return Bidule(i, "its cell does not hold its number");
    return "";
}

size_t Index(const TCellGrid& g, const TCell& c) { return g.Index(c.X, c.Y, c.Z); }

bool InBox(const TCellGrid& g, const TCell& c) {
    return c.X >= 0 && c.Y >= 0 && c.Z >= 0 && c.X < g.CellsX && c.Y < g.CellsY && c.Z < g.CellsZ;
}

std::string CheckCentre(const TFlock& f) {
    if (f.BiduleCount < 1)
        return "";
    // The centre is recomputed in ext and rounded to float, and equality is exact, so a centre
    // rounded any other way fails.
    if (f.CentreX != float(ext(f.SumX) / f.BiduleCount) ||
        f.CentreY != float(ext(f.SumY) / f.BiduleCount) ||
        f.CentreZ != float(ext(f.SumZ) / f.BiduleCount))
        return "the centre is not the sums divided by the count";
    return "";
}

void HookAfterUpdate(void* context, const TFlock& f, int32_t i) {
    TFlockCheck& c = *static_cast<TFlockCheck*>(context);
    // Only the first fault is kept, because a faulty update returns before the shadow is moved and
    // later checks would compare against it.
    if (c.FirstFault.empty()) {
        std::string fault = CheckAfterUpdate(c, f, i);
        if (!fault.empty())
            c.FirstFault = std::move(fault);
    }
}

} // namespace

std::string StartFlockCheck(TFlockCheck& k, const TFlock& f) {
    // Slot 0 is unused because bidules are numbered 1 to BiduleCount.
    k.ShadowCell.assign(size_t(f.BiduleCount) + 1, TCell{});
    for (int32_t i = 1; i <= f.BiduleCount; ++i) {
        const std::string fault = CheckRecord(f, i);
        if (!fault.empty())
            return fault;
        const TBidule& r = f.Bidules[size_t(i)];
        k.ShadowCell[size_t(i)] = CellOf(r.X, r.Y, r.Z);
    }
    int64_t occupied = 0;
    // The loops run from -1 to CellsX inclusive, one margin cell on each side, and all margin
    // cells must be free.
    for (int32_t a = -1; a <= f.CellGrid.CellsX; ++a)
        for (int32_t b = -1; b <= f.CellGrid.CellsY; ++b)
            for (int32_t c = -1; c <= f.CellGrid.CellsZ; ++c) {
                const int32_t j = f.CellGrid(a, b, c);
                if (j == 0)
                    continue;
                const TCell cell{a, b, c};
                if (!InBox(f.CellGrid, cell))
                    return "a cell of the margin is not free";
                if (j < 0 || j > f.BiduleCount)
                    return "a cell holds " + std::to_string(j) + ", not a live bidule";
                const TBidule& r = f.Bidules[size_t(j)];
                const TCell at = CellOf(r.X, r.Y, r.Z);
                if (at.X != a || at.Y != b || at.Z != c)
                    return Bidule(j, "a cell holds its number but it lies elsewhere");
                ++occupied;
            }
    // Each occupied cell's bidule lies in that very cell, so no number appears twice, and a
    // matching count means every live bidule has one cell.
    if (occupied != f.BiduleCount)
        return std::to_string(occupied) + " cells are occupied, not " +
               std::to_string(f.BiduleCount);
    for (int32_t i = f.BiduleCount + 1; i <= f.TableRoom; ++i) {
        const TBidule& r = f.Bidules[size_t(i)];
        if (r.X != 0 || r.Y != 0 || r.Z != 0 || r.VX != 0 || r.VY != 0 || r.VZ != 0)
            return Bidule(i, "a record above the count is not zero");
    }
    k.Shadow.assign(f.CellGrid.Cells.begin(), f.CellGrid.Cells.end());
    return CheckCentre(f);
}

std::string CheckAfterUpdate(TFlockCheck& k, const TFlock& f, int32_t i) {
    std::string fault = CheckRecord(f, i);
    if (!fault.empty())
        return fault;
    const TBidule& r = f.Bidules[size_t(i)];
    const TCell now = CellOf(r.X, r.Y, r.Z);
    const TCell was = k.ShadowCell[size_t(i)];
    const size_t to = Index(f.CellGrid, now), from = Index(f.CellGrid, was);
    // A move within the same cell leaves the shadow as it is.
    if (to != from) {
        // The shadow already holds the earlier updates of this step, so a number there is a
        // collision; the real grid already holds i at that index.
        if (k.Shadow[to] != 0)
            return Bidule(i, "moved into the cell of bidule " + std::to_string(k.Shadow[to]));
        if (f.CellGrid.Cells[from] != 0)
            return Bidule(i, "its old cell was not freed");
        k.Shadow[from] = 0;
        k.Shadow[to] = i;
        k.ShadowCell[size_t(i)] = now;
    }
    return "";
}

std::string CheckAfterStep(TFlockCheck& k, const TFlock& f) {
    // Any difference from the shadow is a grid change that no update accounted for.
    if (f.CellGrid.Cells.size() != k.Shadow.size() ||
        std::memcmp(f.CellGrid.Cells.data(), k.Shadow.data(), k.Shadow.size() * sizeof(int32_t)) !=
            0)
        return "a cell changed that no update moved into or out of";
    for (int32_t i = 1; i <= f.BiduleCount; ++i) {
        const std::string fault = CheckRecord(f, i);
        if (!fault.empty())
            return fault;
    }
    return CheckCentre(f);
}

std::string CheckedStep(TFlockCheck& k, TFlock& f, int64_t step, bool counting) {
    k.FirstFault.clear();
    // The caller's hook is not called during the step and is restored afterwards.
    const TUpdateHook previous = f.AfterUpdate;
    f.AfterUpdate = {HookAfterUpdate, &k};
    UpdateFlock(f, counting);
    f.AfterUpdate = previous;
    // The centre is formed before CheckAfterStep, which compares it with the sums.
    FormCentre(f);
    std::string fault = k.FirstFault.empty() ? CheckAfterStep(k, f) : k.FirstFault;
    if (!fault.empty())
        return "step " + std::to_string(step) + ", " + fault;
    return "";
}

// The shadow needs one int32 per grid cell and one TCell per bidule, plus the unused slot 0.
int64_t FlockCheckBytes(int64_t n, int64_t gridCells) {
    return gridCells * int64_t(sizeof(int32_t)) + (n + 1) * int64_t(sizeof(TCell));
}
