// The rules of one update, shared by the flock's update in order and its
// parallel update: inline, so that each caller gets them compiled in place.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "internal.h"

// Every formula is worked out in extended precision and rounded once, when it
// is stored as a float. Where a formula is a single operation on two floats
// (a difference of positions, a move, a running sum), the float operation gives
// the same bits: rounding an exact result first to 64 bits and then to 24 is
// innocuous, since 64 >= 2 * 24 + 2. Those are written in float.

namespace bidules_update {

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
BIDULES_INLINE bool SidePush(const TSettings& settings, float dx, float dy, float dz, float& vx,
                             float& vy, float& vz, ext vv, float speed, ext scale) {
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

template <bool Counting> BIDULES_INLINE void Counted(int64_t& count) {
    if constexpr (Counting)
        ++count;
}

// The draws of an update taken from the generator beforehand, in the same
// order: whether it kicks, and the kick's random point.
struct TDrawn {
    bool Kicked = false;
    float X = 0, Y = 0, Z = 0;
};

// The draws of an update, straight from the flock's generator.
struct TLiveDraws {
    rtl::TGenerator& Generator;
    int32_t Width, Height, Depth;
    // Whether the update kicks; if so, the kick's random point.
    BIDULES_INLINE bool Kick(ext chance, float& tx, float& ty, float& tz) {
        if (!(rtl::Random(Generator) < chance))
            return false;
        tx = F(rtl::Random(Generator, Width));
        ty = F(rtl::Random(Generator, Height));
        tz = F(rtl::Random(Generator, Depth));
        return true;
    }
};

// The draws of an update taken from the generator beforehand, in the same order.
struct TDrawnDraws {
    const TDrawn& Drawn;
    BIDULES_INLINE bool Kick(ext, float& tx, float& ty, float& tz) const {
        if (!Drawn.Kicked)
            return false;
        tx = Drawn.X;
        ty = Drawn.Y;
        tz = Drawn.Z;
        return true;
    }
};

// SteerBidule, given bidule i's record: sets its velocity, gives back its cell.
// It reads the grid and the other records of f, and writes only v, the
// counters given and the note (when there is one). Counting, it also counts
// the rule taken, the kick and the limit in the step's counts.
template <bool Counting, typename TDraws>
BIDULES_INLINE TCell Steer(const TFlock& f, int32_t i, TBidule& v, TFlockCounters& counters,
                           TStepCounts& counts, TDraws& draws, TSpeedNote* note) {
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
                        ++counters.NeighbourListFull;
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
            ++counts.Close;
        // Close rule: turn toward the nearest neighbour.
        const TBidule& n = f.Bidules[size_t(NearestNeighbour)];
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::Subtract>(settings, ox - n.X, oy - n.Y, oz - n.Z, vx, vy, vz, vv,
                                        speed, settings.ClosePull))
            ++counters.PushesLeftOut;
    } else if (NeighbourCount > 0) {
        // Alignment rule: average with the listed neighbours, then turn away from the nearest.
        if constexpr (Counting)
            ++counts.Align;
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
            ++counters.PushesLeftOut;
            vx = PlusZero(vx);
            vy = PlusZero(vy);
            vz = PlusZero(vz);
        }
    }
    if (NeighbourCount == 0) {
        // Centre rule: turn toward the centre of the group, with twice the push.
        if constexpr (Counting)
            ++counts.Centre;
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::Add>(settings, f.CentreX - ox, f.CentreY - oy, f.CentreZ - oz, vx, vy,
                                   vz, vv, speed, settings.CentrePull)) {
            ++counters.PushesLeftOut;
            vx = PlusZero(vx);
            vy = PlusZero(vy);
            vz = PlusZero(vz);
        }
    }

    // Random kick: one time in ten, stretch and turn toward a random point of the box.
    float tx, ty, tz;
    if (draws.Kick(settings.KickChance, tx, ty, tz)) {
        if constexpr (Counting)
            ++counts.Kicks;
        const ext vv = Square(vx, vy, vz);
        const float speed = F(Sqrt(vv));
        if (!SidePush<TApply::StretchAndAdd>(settings, tx - ox, ty - oy, tz - oz, vx, vy, vz, vv,
                                             speed, settings.KickTurn)) {
            ++counters.PushesLeftOut;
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
            ++counts.Limited;
        const ext back = settings.LimitedSpeed;
        vx = F((ext(vx) / speed) * back);
        vy = F((ext(vy) / speed) * back);
        vz = F((ext(vz) / speed) * back);
    }
    v.VX = vx;
    v.VY = vy;
    v.VZ = vz;
    if (note != nullptr) {
        // The limit's speed is the new velocity's unless the limit changed it.
        note->AX = MagnitudeBits(vx);
        note->AY = MagnitudeBits(vy);
        note->AZ = limited ? ~uint32_t(0) : MagnitudeBits(vz); // no magnitude has the sign bit
        note->Speed = speed;
    }
    return cell;
}

// BounceBidule on a record. The box's sides are whole numbers within 2^24, so
// comparing them as floats is exact.
template <bool Counting>
BIDULES_INLINE void Bounce(TStepCounts& counts, TBidule& b, float width, float height,
                           float depth) {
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

// The note of bidule i's speed, for the window's bidules alone.
BIDULES_INLINE TSpeedNote* NoteOf(TFlock& f, int32_t i) {
    return i <= MaxBidules ? &f.SpeedNotes[size_t(i)] : nullptr;
}

template <bool Counting, typename TDraws>
BIDULES_INLINE void Update(TFlock& f, int32_t i, TDraws& draws) {
    TBidule& b = f.Bidules[size_t(i)];
    const TCell old = Steer<Counting>(f, i, b, f.Counters, f.StepCounts, draws, NoteOf(f, i));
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

BIDULES_INLINE TLiveDraws LiveDraws(TFlock& f) {
    return {f.Generator, f.FieldWidth, f.FieldHeight, f.FieldDepth};
}

template <bool Counting> BIDULES_INLINE void Update(TFlock& f, int32_t i) {
    TLiveDraws draws = LiveDraws(f);
    Update<Counting>(f, i, draws);
}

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

} // namespace bidules_update
