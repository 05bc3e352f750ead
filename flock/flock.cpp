#include "flock.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "rtl.h"

using ext = long double; // every formula is worked out in extended precision

void (*AfterUpdate)(int32_t i) = nullptr;

namespace {

// The position of the bidule being steered, saved when its steering starts.
float OwnX, OwnY, OwnZ;

template <typename T> float F(T v) { return static_cast<float>(v); }

float Length(float x, float y, float z) {
    return F(std::sqrt((ext(x) * x + ext(y) * y) + ext(z) * z));
}

// The component of D at right angles to V, and its length. False when it has no
// direction (V zero, D zero or along V, or a quotient out of range): the caller
// then leaves the push out.
bool SidePush(float dx, float dy, float dz, const TBidule& v, float& px, float& py, float& pz,
              float& l) {
    const ext vv = (ext(v.VX) * v.VX + ext(v.VY) * v.VY) + ext(v.VZ) * v.VZ;
    if (vv == 0)
        return false;
    const float k = F(((ext(dx) * v.VX + ext(dy) * v.VY) + ext(dz) * v.VZ) / vv);
    if (!std::isfinite(k))
        return false;
    px = F(dx - ext(k) * v.VX);
    py = F(dy - ext(k) * v.VY);
    pz = F(dz - ext(k) * v.VZ);
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz))
        return false;
    l = Length(px, py, pz);
    if (!(l > 0) || !std::isfinite(l))
        return false;
    return true;
}

// One push: (P / L) * speed * scale for each axis, or 0 when the push is left out.
struct TPush {
    ext X = 0, Y = 0, Z = 0;
};

TPush Push(float dx, float dy, float dz, const TBidule& v, float speed, ext times, ext over) {
    float px, py, pz, l;
    TPush p;
    if (!SidePush(dx, dy, dz, v, px, py, pz, l)) {
        ++FlockCounters.PushesLeftOut;
        return p;
    }
    p.X = (((ext(px) / l) * times) * speed) / over;
    p.Y = (((ext(py) / l) * times) * speed) / over;
    p.Z = (((ext(pz) / l) * times) * speed) / over;
    return p;
}

std::string Count(int64_t v) { return std::to_string(v); }

} // namespace

TCell CellOf(float x, float y, float z) {
    return {rtl::Floor(ext(x) / CellSize), rtl::Floor(ext(y) / CellSize),
            rtl::Floor(ext(z) / CellSize)};
}

void SeedFlock(int32_t n, int32_t width, int32_t height) {
    const std::string box =
        "the box " + Count(width) + "x" + Count(height) + "x" + Count(FieldDepth);
    if (width < 1 || height < 1 || FieldDepth < 1)
        throw std::invalid_argument(box + " is empty");
    if (width > MaxFieldSide || height > MaxFieldSide || FieldDepth > MaxFieldSide)
        throw std::invalid_argument(box + " has a side longer than " + Count(MaxFieldSide) +
                                    " pixels");
    const int64_t cx = CellsAlong(width), cy = CellsAlong(height), cz = CellsAlong(FieldDepth);
    if ((cx + 2) * (cy + 2) * (cz + 2) > MaxGridCells)
        throw std::invalid_argument(box + " needs more than " + Count(MaxGridCells) +
                                    " grid cells");
    if (n < 1)
        throw std::invalid_argument("the count " + Count(n) + " is below 1");
    if (n > MaxBidules)
        throw std::invalid_argument("the count " + Count(n) + " is above the table's room of " +
                                    Count(MaxBidules));
    if (n > cx * cy * cz)
        throw std::invalid_argument("the count " + Count(n) + " is above the " +
                                    Count(cx * cy * cz) + " cells of the box");

    SizeCellGrid(width, height, FieldDepth);
    BiduleCount = n;
    FieldWidth = width;
    FieldHeight = height;
    rtl::Randomize();
    for (int32_t i = 1; i <= n; ++i) {
        TBidule& b = Bidules[i];
        for (;;) {
            b.X = F(rtl::Random(FieldWidth));
            b.Y = F(rtl::Random(FieldHeight));
            b.Z = F(rtl::Random(FieldDepth));
            const TCell c = CellOf(b.X, b.Y, b.Z);
            int32_t& cell = CellGrid(c.X, c.Y, c.Z);
            if (cell < 1) {
                cell = i;
                break;
            }
        }
        b.VX = F(rtl::Random() * 20 - 10);
        b.VY = F(rtl::Random() * 20 - 10);
        b.VZ = F(rtl::Random() * 20 - 10);
        SumX = F(ext(SumX) + b.X);
        SumY = F(ext(SumY) + b.Y);
        SumZ = F(ext(SumZ) + b.Z);
    }
    FormCentre();
}

float BiduleDistance(int32_t /*i*/, int32_t j) {
    const TBidule& b = Bidules[j];
    const float dx = F(ext(OwnX) - b.X), dy = F(ext(OwnY) - b.Y), dz = F(ext(OwnZ) - b.Z);
    return Length(dx, dy, dz);
}

TCell SteerBidule(int32_t i) {
    TBidule& v = Bidules[i];
    OwnX = v.X;
    OwnY = v.Y;
    OwnZ = v.Z;
    const TCell cell = CellOf(OwnX, OwnY, OwnZ);

    // Scan: every neighbour counts and is measured; the list keeps the first MaxNeighbours.
    int32_t NeighbourList[MaxNeighbours + 1];
    int32_t NeighbourCount = 0;
    int32_t NearestNeighbour = 0;
    float NearestDistance = 1000;
    for (int32_t a = cell.X - 1; a <= cell.X + 1; ++a)
        for (int32_t b = cell.Y - 1; b <= cell.Y + 1; ++b)
            for (int32_t c = cell.Z - 1; c <= cell.Z + 1; ++c) {
                const int32_t j = CellGrid(a, b, c);
                if (j > 0 && j != i) {
                    ++NeighbourCount;
                    if (NeighbourCount <= MaxNeighbours)
                        NeighbourList[NeighbourCount] = j;
                    else
                        ++FlockCounters.NeighbourListFull;
                    const float d = BiduleDistance(i, j);
                    if (d < NearestDistance) {
                        NearestDistance = d;
                        NearestNeighbour = j;
                    }
                }
            }

    constexpr float CloseDistance = 12;
    if (NearestDistance < CloseDistance) {
        // Close rule: turn toward the nearest neighbour.
        const TBidule& n = Bidules[NearestNeighbour];
        const float dx = F(ext(OwnX) - n.X), dy = F(ext(OwnY) - n.Y), dz = F(ext(OwnZ) - n.Z);
        const float speed = Length(v.VX, v.VY, v.VZ);
        const TPush p = Push(dx, dy, dz, v, speed, 1, 8);
        v.VX = F(v.VX - p.X);
        v.VY = F(v.VY - p.Y);
        v.VZ = F(v.VZ - p.Z);
    } else if (NeighbourCount > 0) {
        // Alignment rule: average with the listed neighbours, then turn away from the nearest.
        const int32_t listed = NeighbourCount < MaxNeighbours ? NeighbourCount : MaxNeighbours;
        float sx = 0, sy = 0, sz = 0;
        for (int32_t e = 1; e <= listed; ++e) {
            const TBidule& n = Bidules[NeighbourList[e]];
            sx = F(ext(sx) + n.VX);
            sy = F(ext(sy) + n.VY);
            sz = F(ext(sz) + n.VZ);
        }
        v.VX = F((ext(sx) / listed + v.VX) / 2);
        v.VY = F((ext(sy) / listed + v.VY) / 2);
        v.VZ = F((ext(sz) / listed + v.VZ) / 2);
        const TBidule& n = Bidules[NearestNeighbour];
        const float dx = F(ext(OwnX) - n.X), dy = F(ext(OwnY) - n.Y), dz = F(ext(OwnZ) - n.Z);
        const float speed = Length(v.VX, v.VY, v.VZ);
        const TPush p = Push(dx, dy, dz, v, speed, 1, 8);
        v.VX = F(p.X + v.VX);
        v.VY = F(p.Y + v.VY);
        v.VZ = F(p.Z + v.VZ);
    }
    if (NeighbourCount == 0) {
        // Centre rule: turn toward the centre of the group.
        const float speed = Length(v.VX, v.VY, v.VZ);
        const float dx = F(ext(CentreX) - v.X), dy = F(ext(CentreY) - v.Y),
                    dz = F(ext(CentreZ) - v.Z);
        const TPush p = Push(dx, dy, dz, v, speed, 2, 8);
        v.VX = F(p.X + v.VX);
        v.VY = F(p.Y + v.VY);
        v.VZ = F(p.Z + v.VZ);
    }

    // Random kick: one time in ten, stretch and turn toward a random point of the box.
    if (rtl::Random() < 0.1L) {
        const float speed = Length(v.VX, v.VY, v.VZ);
        const float tx = F(rtl::Random(FieldWidth));
        const float ty = F(rtl::Random(FieldHeight));
        const float tz = F(rtl::Random(FieldDepth));
        const float dx = F(ext(tx) - v.X), dy = F(ext(ty) - v.Y), dz = F(ext(tz) - v.Z);
        const TPush p = Push(dx, dy, dz, v, speed, 1, 2);
        v.VX = F(1.2L * v.VX + p.X);
        v.VY = F(1.2L * v.VY + p.Y);
        v.VZ = F(1.2L * v.VZ + p.Z);
    }

    // Speed limit: above 30, back to 25 in the same direction.
    const float speed = Length(v.VX, v.VY, v.VZ);
    if (speed > 30) {
        v.VX = F((ext(v.VX) / speed) * 25);
        v.VY = F((ext(v.VY) / speed) * 25);
        v.VZ = F((ext(v.VZ) / speed) * 25);
    }
    return cell;
}

void BounceBidule(int32_t i) {
    TBidule& b = Bidules[i];
    if (ext(b.X) >= FieldWidth) {
        b.X = F(FieldWidth - 1);
        b.VX = -b.VX;
    } else if (b.X < 0) {
        b.X = 0;
        b.VX = -b.VX;
    }
    if (ext(b.Y) >= FieldHeight) {
        b.Y = F(FieldHeight - 1);
        b.VY = -b.VY;
    } else if (b.Y < 0) {
        b.Y = 0;
        b.VY = -b.VY;
    }
    if (ext(b.Z) >= FieldDepth) {
        b.Z = F(FieldDepth - 1);
        b.VZ = -b.VZ;
    } else if (b.Z < 0) {
        b.Z = 0;
        b.VZ = -b.VZ;
    }
}

void UpdateBidule(int32_t i) {
    TBidule& b = Bidules[i];
    const TCell old = SteerBidule(i);
    CellGrid(old.X, old.Y, old.Z) = 0;
    const TBidule before = b;
    for (int32_t pass = 0;; ++pass) {
        if (pass == MaxMovePasses) {
            // Boxed in: stay where it was, in its old cell, which it alone can take.
            b = before;
            CellGrid(old.X, old.Y, old.Z) = i;
            ++FlockCounters.MoveBoundReached;
            break;
        }
        if (pass > 0)
            ++FlockCounters.ExtraMovePasses;
        b.X = F(ext(b.X) + b.VX);
        b.Y = F(ext(b.Y) + b.VY);
        b.Z = F(ext(b.Z) + b.VZ);
        BounceBidule(i);
        const TCell c = CellOf(b.X, b.Y, b.Z);
        int32_t& cell = CellGrid(c.X, c.Y, c.Z);
        if (cell <= 0) {
            cell = i;
            break;
        }
    }
    SumX = F(ext(SumX) + b.X);
    SumY = F(ext(SumY) + b.Y);
    SumZ = F(ext(SumZ) + b.Z);
}

void UpdateFlock() {
    SumX = SumY = SumZ = 0;
    const int32_t n = BiduleCount;
    for (int32_t i = 1; i <= n; ++i) {
        UpdateBidule(i);
        if (AfterUpdate)
            AfterUpdate(i);
    }
}

void FormCentre() {
    if (BiduleCount < 1)
        return;
    CentreX = F(ext(SumX) / BiduleCount);
    CentreY = F(ext(SumY) / BiduleCount);
    CentreZ = F(ext(SumZ) / BiduleCount);
}
