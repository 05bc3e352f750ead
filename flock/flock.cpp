#include <cmath>
#include <stdexcept>
#include <string>

#include "internal.h"

// Every formula is worked out in extended precision and rounded once, when it
// is stored as a float. Where a formula is a single operation on two floats
// (a difference of positions, a move, a running sum), the float operation gives
// the same bits: rounding an exact result first to 64 bits and then to 24 is
// innocuous, since 64 >= 2 * 24 + 2. Those are written in float.

namespace {

template <typename T> float F(T v) { return static_cast<float>(v); }

#define BIDULES_INLINE inline __attribute__((always_inline))

// V.V, the square of a vector's length, in extended precision.
BIDULES_INLINE ext Square(float x, float y, float z) {
    return (ext(x) * x + ext(y) * y) + ext(z) * z;
}

BIDULES_INLINE float Length(float x, float y, float z) { return F(Sqrt(Square(x, y, z))); }

// The cell index of a coordinate in the box: Floor(x / CellSize) for every float
// x from 0 (or -0) to 2^24. The quotient never rounds across a whole number (a
// float within 2^24 is never within a 64-bit ulp of a multiple of 10 without
// being one), so its floor is the floor of x over 10, and for x >= 0 the floor
// of x is the float's truncation: the cell comes from integers alone.
BIDULES_INLINE int32_t CellIndex(float x) { return static_cast<int32_t>(x) / CellSize; }

// How a rule puts its push P' = (P / L) * speed * Scale onto the velocity.
enum class TApply { Subtract, Add, StretchAndAdd };

// The push of a rule or the kick, put onto (vx, vy, vz), with P the component of
// D at right angles to V and L its length; vv is V.V and speed its rounded
// root. False, with the velocity left alone, when the push has no direction (V
// zero, D zero or along V, or a quotient out of range): it is then left out.
// Scale is the rule's pull, a fraction of the speed: the defaults are powers of
// two, so multiplying by them gives the bits of dividing by 8, 4 and 2.
template <TApply How>
BIDULES_INLINE bool SidePush(const TSettings& settings, float dx, float dy, float dz, float& vx, float& vy, float& vz, ext vv,
                             float speed, ext scale) {
    if (vv == 0)
        return false;
    const float k = F(((ext(dx) * vx + ext(dy) * vy) + ext(dz) * vz) / vv);
    if (!std::isfinite(k))
        return false;
    const float px = F(dx - ext(k) * vx);
    const float py = F(dy - ext(k) * vy);
    const float pz = F(dz - ext(k) * vz);
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz))
        return false;
    const float l = Length(px, py, pz);
    if (!(l > 0) || !std::isfinite(l))
        return false;
    if constexpr (How == TApply::Subtract) {
        vx = F(vx - ((ext(px) / l) * speed) * scale);
        vy = F(vy - ((ext(py) / l) * speed) * scale);
        vz = F(vz - ((ext(pz) / l) * speed) * scale);
    } else if constexpr (How == TApply::Add) {
        vx = F(((ext(px) / l) * speed) * scale + vx);
        vy = F(((ext(py) / l) * speed) * scale + vy);
        vz = F(((ext(pz) / l) * speed) * scale + vz);
    } else {
        const ext stretch = settings.KickStretch;
        vx = F(stretch * vx + ((ext(px) / l) * speed) * scale);
        vy = F(stretch * vy + ((ext(py) / l) * speed) * scale);
        vz = F(stretch * vz + ((ext(pz) / l) * speed) * scale);
    }
    return true;
}

// A push left out adds zero: the sum still turns a -0 component into +0.
BIDULES_INLINE float PlusZero(float v) { return F(ext(0) + v); }

std::string Count(int64_t v) { return std::to_string(v); }

template <bool Counting> BIDULES_INLINE void Counted(int64_t& count) {
    if constexpr (Counting)
        ++count;
}

} // namespace

TCell CellOf(float x, float y, float z) { return {CellIndex(x), CellIndex(y), CellIndex(z)}; }

void CheckSeeding(int32_t n, int32_t width, int32_t height, int32_t depth) {
    const std::string box =
        "the box " + Count(width) + "x" + Count(height) + "x" + Count(depth);
    if (width < 1 || height < 1 || depth < 1)
        throw std::invalid_argument(box + " is empty");
    if (width > MaxFieldSide || height > MaxFieldSide || depth > MaxFieldSide)
        throw std::invalid_argument(box + " has a side longer than " + Count(MaxFieldSide) +
                                    " pixels");
    const int64_t cx = CellsAlong(width), cy = CellsAlong(height), cz = CellsAlong(depth);
    if ((cx + 2) * (cy + 2) * (cz + 2) > MaxGridCells)
        throw std::invalid_argument(box + " needs more than " + Count(MaxGridCells) +
                                    " grid cells");
    if (n < 1)
        throw std::invalid_argument("the count " + Count(n) + " is below 1");
    if (n > cx * cy * cz)
        throw std::invalid_argument("the count " + Count(n) + " is above the " +
                                    Count(cx * cy * cz) + " cells of the box");
}

void SizeFlock(TFlock& f, int32_t n, int32_t width, int32_t height) {
    CheckSeeding(n, width, height, f.FieldDepth);
    // Both made before either is taken, so that a refusal of the memory leaves
    // the flock as it was.
    TCellGrid grid;
    SizeCellGrid(grid, width, height, f.FieldDepth);
    SizeTable(f, n);
    f.CellGrid = std::move(grid);
    f.BiduleCount = n;
    f.FieldWidth = width;
    f.FieldHeight = height;
}

void SeedFlock(TFlock& f, int32_t n, int32_t width, int32_t height) {
    SizeFlock(f, n, width, height);
    rtl::Randomize(f.Generator);
    for (int32_t i = 1; i <= n; ++i) {
        TBidule& b = f.Bidules[size_t(i)];
        for (;;) {
            b.X = F(rtl::Random(f.Generator, f.FieldWidth));
            b.Y = F(rtl::Random(f.Generator, f.FieldHeight));
            b.Z = F(rtl::Random(f.Generator, f.FieldDepth));
            const TCell c = CellOf(b.X, b.Y, b.Z);
            int32_t& cell = f.CellGrid(c.X, c.Y, c.Z);
            if (cell < 1) {
                cell = i;
                break;
            }
        }
        // Twice the start speed is exact, so the default gives Random * 20 - 10.
        const ext s = f.Settings.StartSpeed, range = s * 2;
        b.VX = F(rtl::Random(f.Generator) * range - s);
        b.VY = F(rtl::Random(f.Generator) * range - s);
        b.VZ = F(rtl::Random(f.Generator) * range - s);
        f.SumX = F(ext(f.SumX) + b.X);
        f.SumY = F(ext(f.SumY) + b.Y);
        f.SumZ = F(ext(f.SumZ) + b.Z);
    }
    FormCentre(f);
}

// The bidule being steered has not moved yet: its record holds the position
// its steering started from.
float BiduleDistance(const TFlock& f, int32_t i, int32_t j) {
    const TBidule& o = f.Bidules[size_t(i)];
    const TBidule& b = f.Bidules[size_t(j)];
    return Length(o.X - b.X, o.Y - b.Y, o.Z - b.Z);
}

namespace {

// SteerBidule, given bidule i's record: sets its velocity, gives back its cell.
// Counting, it also counts the rule taken, the kick and the limit in the step's counts.
template <bool Counting> BIDULES_INLINE TCell Steer(TFlock& f, int32_t i, TBidule& v) {
    const TSettings& settings = f.Settings;
    const float ox = v.X, oy = v.Y, oz = v.Z;
    const TCell cell = {CellIndex(ox), CellIndex(oy), CellIndex(oz)};

    // Scan: every neighbour counts; the list keeps the first `room`. The
    // root of a distance is taken only when its square is below the nearest's:
    // the rounded root never decreases with the square, so any other neighbour
    // could not be strictly nearer, and the first met of equal roots stays.
    const int32_t room = settings.NeighbourRoom; // at most the 26 cells around
    int32_t NeighbourList[27];
    int32_t NeighbourCount = 0;
    int32_t NearestNeighbour = 0;
    float NearestDistance = 1000;
    ext nearestSquare = ExtInfinity;
    const int32_t* centre = &f.CellGrid.Cells[f.CellGrid.Index(cell.X, cell.Y, cell.Z)];
    const int64_t sx = f.CellGrid.StrideX, sy = f.CellGrid.StrideY;
    for (int32_t a = -1; a <= 1; ++a)
        for (int32_t b = -1; b <= 1; ++b) {
            const int32_t* row = centre + a * sx + b * sy - 1;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t j = row[c];
                if (j > 0 && j != i) {
                    ++NeighbourCount;
                    if (NeighbourCount <= room)
                        NeighbourList[NeighbourCount] = j;
                    else
                        ++f.Counters.NeighbourListFull;
                    const TBidule& n = f.Bidules[size_t(j)];
                    const ext s = Square(ox - n.X, oy - n.Y, oz - n.Z);
                    if (s < nearestSquare) {
                        const float d = F(Sqrt(s));
                        if (d < NearestDistance) {
                            NearestDistance = d;
                            NearestNeighbour = j;
                            nearestSquare = s;
                        }
                    }
                }
            }
        }

    float vx = v.VX, vy = v.VY, vz = v.VZ;
    if (NearestDistance < settings.CloseDistance) {
        if constexpr (Counting)
            ++f.StepCounts.Close;
        // Close rule: turn toward the nearest neighbour.
        const TBidule& n = f.Bidules[size_t(NearestNeighbour)];
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::Subtract>(settings, ox - n.X, oy - n.Y, oz - n.Z, vx, vy, vz, vv, speed,
                                        settings.ClosePull))
            ++f.Counters.PushesLeftOut;
    } else if (NeighbourCount > 0) {
        // Alignment rule: average with the listed neighbours, then turn away from the nearest.
        if constexpr (Counting)
            ++f.StepCounts.Align;
        const int32_t listed = NeighbourCount < room ? NeighbourCount : room;
        float tx = 0, ty = 0, tz = 0;
        for (int32_t e = 1; e <= listed; ++e) {
            const TBidule& n = f.Bidules[size_t(NeighbourList[e])];
            tx += n.VX;
            ty += n.VY;
            tz += n.VZ;
        }
        vx = F((ext(tx) / listed + vx) * ExtHalf);
        vy = F((ext(ty) / listed + vy) * ExtHalf);
        vz = F((ext(tz) / listed + vz) * ExtHalf);
        const TBidule& n = f.Bidules[size_t(NearestNeighbour)];
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::Add>(settings, ox - n.X, oy - n.Y, oz - n.Z, vx, vy, vz, vv, speed,
                                   settings.AlignPull)) {
            ++f.Counters.PushesLeftOut;
            vx = PlusZero(vx);
            vy = PlusZero(vy);
            vz = PlusZero(vz);
        }
    }
    if (NeighbourCount == 0) {
        // Centre rule: turn toward the centre of the group, with twice the push.
        if constexpr (Counting)
            ++f.StepCounts.Centre;
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::Add>(settings, f.CentreX - ox, f.CentreY - oy, f.CentreZ - oz, vx, vy, vz, vv, speed,
                                   settings.CentrePull)) {
            ++f.Counters.PushesLeftOut;
            vx = PlusZero(vx);
            vy = PlusZero(vy);
            vz = PlusZero(vz);
        }
    }

    // Random kick: one time in ten, stretch and turn toward a random point of the box.
    if (rtl::Random(f.Generator) < settings.KickChance) {
        if constexpr (Counting)
            ++f.StepCounts.Kicks;
        const float tx = F(rtl::Random(f.Generator, f.FieldWidth));
        const float ty = F(rtl::Random(f.Generator, f.FieldHeight));
        const float tz = F(rtl::Random(f.Generator, f.FieldDepth));
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::StretchAndAdd>(settings, tx - ox, ty - oy, tz - oz, vx, vy, vz, vv, speed,
                                             settings.KickTurn)) {
            ++f.Counters.PushesLeftOut;
            const ext stretch = settings.KickStretch;
            vx = PlusZero(F(stretch * vx));
            vy = PlusZero(F(stretch * vy));
            vz = PlusZero(F(stretch * vz));
        }
    }

    // Speed limit: above 30, back to 25 in the same direction.
    const float speed = Length(vx, vy, vz);
    const bool limited = speed > settings.SpeedLimit;
    if (limited) {
        if constexpr (Counting)
            ++f.StepCounts.Limited;
        const ext back = settings.LimitedSpeed;
        vx = F((ext(vx) / speed) * back);
        vy = F((ext(vy) / speed) * back);
        vz = F((ext(vz) / speed) * back);
    }
    v.VX = vx;
    v.VY = vy;
    v.VZ = vz;
    if (i <= MaxBidules) {
        // The limit's speed is the new velocity's unless the limit changed it.
        TSpeedNote& note = f.SpeedNotes[size_t(i)];
        note.AX = MagnitudeBits(vx);
        note.AY = MagnitudeBits(vy);
        note.AZ = limited ? ~uint32_t(0) : MagnitudeBits(vz); // no magnitude has the sign bit
        note.Speed = speed;
    }
    return cell;
}

// BounceBidule on a record. The box's sides are whole numbers within 2^24, so
// comparing them as floats is exact.
template <bool Counting>
BIDULES_INLINE void Bounce(TStepCounts& counts, TBidule& b, float width, float height, float depth) {
    if (b.X >= width) {
        b.X = width - 1;
        b.VX = -b.VX;
        Counted<Counting>(counts.Bounces);
    } else if (b.X < 0) {
        b.X = 0;
        b.VX = -b.VX;
        Counted<Counting>(counts.Bounces);
    }
    if (b.Y >= height) {
        b.Y = height - 1;
        b.VY = -b.VY;
        Counted<Counting>(counts.Bounces);
    } else if (b.Y < 0) {
        b.Y = 0;
        b.VY = -b.VY;
        Counted<Counting>(counts.Bounces);
    }
    if (b.Z >= depth) {
        b.Z = depth - 1;
        b.VZ = -b.VZ;
        Counted<Counting>(counts.Bounces);
    } else if (b.Z < 0) {
        b.Z = 0;
        b.VZ = -b.VZ;
        Counted<Counting>(counts.Bounces);
    }
}

template <bool Counting> BIDULES_INLINE void Update(TFlock& f, int32_t i) {
    TBidule& b = f.Bidules[size_t(i)];
    const TCell old = Steer<Counting>(f, i, b);
    int32_t* cells = f.CellGrid.Cells.data();
    const size_t from = f.CellGrid.Index(old.X, old.Y, old.Z);
    cells[from] = 0;
    const float width = F(f.FieldWidth), height = F(f.FieldHeight), depth = F(f.FieldDepth);
    const TBidule before = b;
    for (int32_t pass = 0;; ++pass) {
        if (pass == MaxMovePasses) {
            // Boxed in: stay where it was, in its old cell, which it alone can take.
            b = before;
            cells[from] = i;
            ++f.Counters.MoveBoundReached;
            break;
        }
        if (pass > 0) {
            ++f.Counters.ExtraMovePasses;
            Counted<Counting>(f.StepCounts.ExtraPasses);
        }
        b.X += b.VX;
        b.Y += b.VY;
        b.Z += b.VZ;
        Bounce<Counting>(f.StepCounts, b, width, height, depth);
        int32_t& cell = cells[f.CellGrid.Index(CellIndex(b.X), CellIndex(b.Y), CellIndex(b.Z))];
        if (cell <= 0) {
            cell = i;
            break;
        }
    }
    f.SumX += b.X;
    f.SumY += b.Y;
    f.SumZ += b.Z;
}

} // namespace

TCell SteerBidule(TFlock& f, int32_t i) { return Steer<false>(f, i, f.Bidules[size_t(i)]); }

void BounceBidule(TFlock& f, int32_t i) {
    Bounce<false>(f.StepCounts, f.Bidules[size_t(i)], F(f.FieldWidth), F(f.FieldHeight), F(f.FieldDepth));
}

void UpdateBidule(TFlock& f, int32_t i) { Update<false>(f, i); }

namespace {

// Where the neighbour block of bidule k starts: the first of its nine rows of three cells.
BIDULES_INLINE const int32_t* BlockOf(const TFlock& f, int32_t k) {
    const TBidule& b = f.Bidules[size_t(k)];
    return &f.CellGrid.Cells[f.CellGrid.Index(CellIndex(b.X), CellIndex(b.Y), CellIndex(b.Z))] -
           f.CellGrid.StrideX - f.CellGrid.StrideY - 1;
}

// Asks for the nine rows of bidule k's block.
BIDULES_INLINE void FetchBlock(const TFlock& f, int32_t k) {
    const int32_t* row = BlockOf(f, k);
    const int64_t sx = f.CellGrid.StrideX, sy = f.CellGrid.StrideY;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) {
            const int32_t* r = row + a * sx + b * sy;
            __builtin_prefetch(r);
            __builtin_prefetch(r + 2);
        }
}

// Asks for the records of the bidules in bidule k's block, as the grid holds
// them now: the update of k will read most of them. A cell that an update in
// between changes only costs a useless fetch.
BIDULES_INLINE void FetchNeighbours(const TFlock& f, int32_t k) {
    const int32_t* row = BlockOf(f, k);
    const int64_t sx = f.CellGrid.StrideX, sy = f.CellGrid.StrideY;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) {
            const int32_t* r = row + a * sx + b * sy;
            for (int32_t c = 0; c < 3; ++c)
                if (r[c] > 0)
                    __builtin_prefetch(&f.Bidules[size_t(r[c])]);
        }
}

// Above this many bytes of grid and table the flock no longer stays in the
// caches, and fetching the next updates' cells and records ahead pays.
constexpr size_t FetchAheadBytes = size_t(1) << 21;

} // namespace

namespace {

template <bool Counting> void UpdateAll(TFlock& f) {
    const int32_t n = f.BiduleCount;
    if (f.AfterUpdate.Call == nullptr) {
        const size_t bytes =
            f.CellGrid.Cells.size() * sizeof(int32_t) + size_t(n) * sizeof(TBidule);
        if (bytes > FetchAheadBytes && n > 2) {
            FetchBlock(f, 1);
            FetchBlock(f, 2);
            FetchNeighbours(f, 1);
            for (int32_t i = 1; i <= n - 2; ++i) {
                FetchBlock(f, i + 2);
                FetchNeighbours(f, i + 1);
                Update<Counting>(f, i);
            }
            Update<Counting>(f, n - 1);
            Update<Counting>(f, n);
            return;
        }
        for (int32_t i = 1; i <= n; ++i)
            Update<Counting>(f, i);
        return;
    }
    const TUpdateHook hook = f.AfterUpdate;
    for (int32_t i = 1; i <= n; ++i) {
        Update<Counting>(f, i);
        hook.Call(hook.Context, f, i);
    }
}

} // namespace

void UpdateFlock(TFlock& f) {
    f.SumX = f.SumY = f.SumZ = 0;
    if (f.CountingSteps) {
        f.StepCounts = TStepCounts{};
        UpdateAll<true>(f);
    } else {
        UpdateAll<false>(f);
    }
    f.StepCounted = f.CountingSteps;
    ++f.Steps;
}

void FormCentre(TFlock& f) {
    if (f.BiduleCount < 1)
        return;
    f.CentreX = F(ext(f.SumX) / f.BiduleCount);
    f.CentreY = F(ext(f.SumY) / f.BiduleCount);
    f.CentreZ = F(ext(f.SumZ) / f.BiduleCount);
}
