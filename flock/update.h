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

// How an update reads the grid's cells and the records of other bidules.
// In order, as they are. Speculated on another thread, one word at a time as
// an atomic load (relaxed: on x86-64 and arm64 the same plain load), since a
// commit on the caller's thread may write that word meanwhile: such a
// speculation is then thrown away (see docs/parallel.md), but the read must
// be one of a value written, not undefined.
struct TReadPlain {
    static BIDULES_INLINE int32_t Cell(const int32_t& c) { return c; }
    static BIDULES_INLINE float Value(const float& v) { return v; }
};
struct TReadShared {
    static BIDULES_INLINE int32_t Cell(const int32_t& c) {
        return __atomic_load_n(&c, __ATOMIC_RELAXED);
    }
    static BIDULES_INLINE float Value(const float& v) {
        float r;
        __atomic_load(&v, &r, __ATOMIC_RELAXED);
        return r;
    }
};

// The matching writes of a commit: one word at a time, each an atomic store.
BIDULES_INLINE void StoreShared(int32_t& c, int32_t v) { __atomic_store_n(&c, v, __ATOMIC_RELAXED); }
BIDULES_INLINE void StoreShared(float& c, float v) { __atomic_store(&c, &v, __ATOMIC_RELAXED); }
BIDULES_INLINE void StoreShared(TBidule& b, const TBidule& v) {
    StoreShared(b.X, v.X);
    StoreShared(b.Y, v.Y);
    StoreShared(b.Z, v.Z);
    StoreShared(b.VX, v.VX);
    StoreShared(b.VY, v.VY);
    StoreShared(b.VZ, v.VZ);
}
template <typename TRead> BIDULES_INLINE TBidule Record(const TBidule& b) {
    return {TRead::Value(b.X),  TRead::Value(b.Y),  TRead::Value(b.Z),
            TRead::Value(b.VX), TRead::Value(b.VY), TRead::Value(b.VZ)};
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

// The bidule being steered: where it starts from, which the steering leaves
// alone, in pixels; its velocity as each phase leaves it, pixels per step.
struct TSteered {
    float X, Y, Z;
    float VX, VY, VZ;
};

// The push of a rule or the kick from the velocity's own speed. False, with
// the velocity left alone, when the push is left out.
template <TApply How>
BIDULES_INLINE bool Push(const TSettings& settings, float dx, float dy, float dz, TSteered& s,
                         ext scale) {
    const ext vv = Square(s.VX, s.VY, s.VZ);
    const float speed = F(Sqrt(vv));
    return SidePush<How>(settings, dx, dy, dz, s.VX, s.VY, s.VZ, vv, speed, scale);
}

// A push left out: the velocity plus zero.
BIDULES_INLINE void PlusZero(TSteered& s) {
    s.VX = PlusZero(s.VX);
    s.VY = PlusZero(s.VY);
    s.VZ = PlusZero(s.VZ);
}

// What the scan of the 27 cells around a bidule found: every neighbour counts,
// and the nearest is kept. The list of the first Room, from list[1] on, is
// apart: an array indexed at run time would keep the whole struct in memory.
struct TScan {
    int32_t Room; // the list's room, as the scan read it: at most the 26 cells around
    int32_t Count = 0;
    int32_t Nearest = 0;
    float NearestDistance = 1000;
};

// Scan: the root of a distance is taken only when its square is below the
// nearest's: the rounded root never decreases with the square, so any other
// neighbour could not be strictly nearer, and the first met of equal roots
// stays.
template <typename TRead>
BIDULES_INLINE TScan Scan(const TFlock& f, int32_t i, TCell cell, float ox, float oy, float oz,
                          int32_t* list, TFlockCounters& counters) {
    TScan scan{f.Settings.NeighbourRoom};
    ext nearestSquare = ExtInfinity;
    const int32_t* centre = &f.CellGrid.Cells[f.CellGrid.Index(cell.X, cell.Y, cell.Z)];
    const int64_t sx = f.CellGrid.StrideX, sy = f.CellGrid.StrideY;
    for (int32_t a = -1; a <= 1; ++a)
        for (int32_t b = -1; b <= 1; ++b) {
            const int32_t* row = centre + a * sx + b * sy - 1;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t j = TRead::Cell(row[c]);
                if (j > 0 && j != i) {
                    ++scan.Count;
                    if (scan.Count <= scan.Room)
                        list[scan.Count] = j;
                    else
                        ++counters.NeighbourListFull;
                    const TBidule& n = f.Bidules[size_t(j)];
                    const ext s = Square(ox - TRead::Value(n.X), oy - TRead::Value(n.Y),
                                         oz - TRead::Value(n.Z));
                    if (s < nearestSquare) {
                        const float d = F(Sqrt(s));
                        if (d < scan.NearestDistance) {
                            scan.NearestDistance = d;
                            scan.Nearest = j;
                            nearestSquare = s;
                        }
                    }
                }
            }
        }
    return scan;
}

// Close rule: turn toward the nearest neighbour.
template <bool Counting, typename TRead>
BIDULES_INLINE void CloseRule(const TFlock& f, const TScan& scan, TSteered& s,
                              TFlockCounters& counters, TStepCounts& counts) {
    Counted<Counting>(counts.Close);
    const TBidule& n = f.Bidules[size_t(scan.Nearest)];
    if (!Push<TApply::Subtract>(f.Settings, s.X - TRead::Value(n.X), s.Y - TRead::Value(n.Y),
                                s.Z - TRead::Value(n.Z), s,
                                f.Settings.ClosePull))
        ++counters.PushesLeftOut;
}

// Alignment rule: average with the listed neighbours, then turn away from the nearest.
template <bool Counting, typename TRead>
BIDULES_INLINE void AlignmentRule(const TFlock& f, const TScan& scan, const int32_t* list,
                                  TSteered& s, TFlockCounters& counters, TStepCounts& counts) {
    Counted<Counting>(counts.Align);
    const int32_t listed = scan.Count < scan.Room ? scan.Count : scan.Room;
    float tx = 0, ty = 0, tz = 0;
    for (int32_t e = 1; e <= listed; ++e) {
        const TBidule& n = f.Bidules[size_t(list[e])];
        tx += TRead::Value(n.VX);
        ty += TRead::Value(n.VY);
        tz += TRead::Value(n.VZ);
    }
    s.VX = F((ext(tx) / listed + s.VX) * ExtHalf);
    s.VY = F((ext(ty) / listed + s.VY) * ExtHalf);
    s.VZ = F((ext(tz) / listed + s.VZ) * ExtHalf);
    const TBidule& n = f.Bidules[size_t(scan.Nearest)];
    if (!Push<TApply::Add>(f.Settings, s.X - TRead::Value(n.X), s.Y - TRead::Value(n.Y),
                           s.Z - TRead::Value(n.Z), s, f.Settings.AlignPull)) {
        ++counters.PushesLeftOut;
        PlusZero(s);
    }
}

// Centre rule: turn toward the centre of the group, with twice the push.
template <bool Counting>
BIDULES_INLINE void CentreRule(const TFlock& f, TSteered& s, TFlockCounters& counters,
                               TStepCounts& counts) {
    Counted<Counting>(counts.Centre);
    if (!Push<TApply::Add>(f.Settings, f.CentreX - s.X, f.CentreY - s.Y, f.CentreZ - s.Z, s,
                           f.Settings.CentrePull)) {
        ++counters.PushesLeftOut;
        PlusZero(s);
    }
}

// Random kick: one time in ten, stretch and turn toward a random point of the box.
template <bool Counting, typename TDraws>
BIDULES_INLINE void Kick(const TSettings& settings, TDraws& draws, TSteered& s,
                         TFlockCounters& counters, TStepCounts& counts) {
    float tx, ty, tz;
    if (!draws.Kick(settings.KickChance, tx, ty, tz))
        return;
    Counted<Counting>(counts.Kicks);
    if (!Push<TApply::StretchAndAdd>(settings, tx - s.X, ty - s.Y, tz - s.Z, s,
                                     settings.KickTurn)) {
        ++counters.PushesLeftOut;
        const ext stretch = settings.KickStretch;
        s.VX = PlusZero(F(stretch * s.VX));
        s.VY = PlusZero(F(stretch * s.VY));
        s.VZ = PlusZero(F(stretch * s.VZ));
    }
}

// The speed the limit measured, pixels per step, and whether it brought the velocity back.
struct TLimit {
    float Speed;
    bool Limited;
};

// Speed limit: above 30, back to 25 in the same direction.
template <bool Counting>
BIDULES_INLINE TLimit Limit(const TSettings& settings, TSteered& s, TStepCounts& counts) {
    const float speed = Length(s.VX, s.VY, s.VZ);
    const bool limited = speed > settings.SpeedLimit;
    if (limited) {
        Counted<Counting>(counts.Limited);
        const ext back = settings.LimitedSpeed;
        s.VX = F((ext(s.VX) / speed) * back);
        s.VY = F((ext(s.VY) / speed) * back);
        s.VZ = F((ext(s.VZ) / speed) * back);
    }
    return {speed, limited};
}

// Speed note: the limit's speed is the new velocity's unless the limit changed it.
BIDULES_INLINE void NoteSpeed(TSpeedNote& note, const TSteered& s, TLimit limit) {
    note.AX = MagnitudeBits(s.VX);
    note.AY = MagnitudeBits(s.VY);
    note.AZ = limit.Limited ? ~uint32_t(0) : MagnitudeBits(s.VZ); // no magnitude has the sign bit
    note.Speed = limit.Speed;
}

// SteerBidule, given bidule i's record: sets its velocity, gives back its cell.
// It reads the grid and the other records of f, and writes only v, the
// counters given and the note (when there is one). Counting, it also counts
// the rule taken, the kick and the limit in the step's counts. TRead reads
// the grid and the others' records.
template <bool Counting, typename TDraws, typename TRead = TReadPlain>
BIDULES_INLINE TCell Steer(const TFlock& f, int32_t i, TBidule& v, TFlockCounters& counters,
                           TStepCounts& counts, TDraws& draws, TSpeedNote* note) {
    const TSettings& settings = f.Settings;
    const float ox = v.X, oy = v.Y, oz = v.Z;
    const TCell cell = {CellIndex(ox), CellIndex(oy), CellIndex(oz)};
    int32_t list[27];
    const TScan scan = Scan<TRead>(f, i, cell, ox, oy, oz, list, counters);
    TSteered s{ox, oy, oz, v.VX, v.VY, v.VZ};
    if (scan.NearestDistance < settings.CloseDistance)
        CloseRule<Counting, TRead>(f, scan, s, counters, counts);
    else if (scan.Count > 0)
        AlignmentRule<Counting, TRead>(f, scan, list, s, counters, counts);
    if (scan.Count == 0)
        CentreRule<Counting>(f, s, counters, counts);
    Kick<Counting>(settings, draws, s, counters, counts);
    const TLimit limit = Limit<Counting>(settings, s, counts);
    v.VX = s.VX;
    v.VY = s.VY;
    v.VZ = s.VZ;
    if (note != nullptr)
        NoteSpeed(*note, s, limit);
    return cell;
}

// One axis of the bounce: a coordinate at or past the far side comes back to
// the side's last pixel, one below 0 to 0, and either way its velocity turns.
template <bool Counting>
BIDULES_INLINE void BounceAxis(TStepCounts& counts, float& x, float& vx, float side) {
    if (x >= side) {
        x = side - 1;
        vx = -vx;
        Counted<Counting>(counts.Bounces);
    } else if (x < 0) {
        x = 0;
        vx = -vx;
        Counted<Counting>(counts.Bounces);
    }
}

// BounceBidule on a record. The box's sides are whole numbers within 2^24, so
// comparing them as floats is exact.
template <bool Counting>
BIDULES_INLINE void Bounce(TStepCounts& counts, TBidule& b, float width, float height,
                           float depth) {
    BounceAxis<Counting>(counts, b.X, b.VX, width);
    BounceAxis<Counting>(counts, b.Y, b.VY, height);
    BounceAxis<Counting>(counts, b.Z, b.VZ, depth);
}

// The move of a steered record: a pass steps it by its velocity and bounces
// it, and asks `take` whether it takes the cell it came to; passes follow from
// there until one does, `passes` at most. False when none did. Before each
// pass past the first, take.Another() is called.
template <bool Counting, typename TTake>
BIDULES_INLINE bool Move(const TFlock& f, TBidule& b, TStepCounts& counts, int32_t passes,
                         TTake& take) {
    const float width = F(f.FieldWidth), height = F(f.FieldHeight), depth = F(f.FieldDepth);
    for (int32_t pass = 0; pass < passes; ++pass) {
        if (pass > 0)
            take.Another();
        b.X += b.VX;
        b.Y += b.VY;
        b.Z += b.VZ;
        Bounce<Counting>(counts, b, width, height, depth);
        if (take.Takes(pass, f.CellGrid.Index(CellIndex(b.X), CellIndex(b.Y), CellIndex(b.Z))))
            return true;
    }
    return false;
}

// The move in order: a free cell is taken at once, and every pass past the
// first is counted.
template <bool Counting> struct TTakeInOrder {
    TFlock& Flock;
    int32_t* Cells;
    int32_t I;
    BIDULES_INLINE void Another() {
        ++Flock.Counters.ExtraMovePasses;
        Counted<Counting>(Flock.StepCounts.ExtraPasses);
    }
    BIDULES_INLINE bool Takes(int32_t, size_t to) {
        int32_t& cell = Cells[to];
        if (cell <= 0) {
            cell = I;
            return true;
        }
        return false;
    }
};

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
    const TBidule before = b;
    TTakeInOrder<Counting> take{f, cells, i};
    if (!Move<Counting>(f, b, f.StepCounts, MaxMovePasses, take)) {
        // Boxed in: stay where it was, in its old cell, which it alone can take.
        b = before;
        cells[from] = i;
        ++f.Counters.MoveBoundReached;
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
template <typename TRead = TReadPlain>
BIDULES_INLINE const int32_t* BlockOf(const TFlock& f, int32_t k) {
    const TBidule& b = f.Bidules[size_t(k)];
    return &f.CellGrid.Cells[f.CellGrid.Index(CellIndex(TRead::Value(b.X)),
                                              CellIndex(TRead::Value(b.Y)),
                                              CellIndex(TRead::Value(b.Z)))] -
           f.CellGrid.StrideX - f.CellGrid.StrideY - 1;
}

// Asks for the nine rows of bidule k's block.
template <typename TRead = TReadPlain> BIDULES_INLINE void FetchBlock(const TFlock& f, int32_t k) {
    const int32_t* row = BlockOf<TRead>(f, k);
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
template <typename TRead = TReadPlain>
BIDULES_INLINE void FetchNeighbours(const TFlock& f, int32_t k) {
    const int32_t* row = BlockOf<TRead>(f, k);
    const int64_t sx = f.CellGrid.StrideX, sy = f.CellGrid.StrideY;
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) {
            const int32_t* r = row + a * sx + b * sy;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t j = TRead::Cell(r[c]);
                if (j > 0)
                    __builtin_prefetch(&f.Bidules[size_t(j)]);
            }
        }
}

// Above this many bytes of grid and table the flock no longer stays in the
// caches, and fetching the next updates' cells and records ahead pays.
constexpr size_t FetchAheadBytes = size_t(1) << 21;

} // namespace bidules_update
