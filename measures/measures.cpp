#include "measures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Kept between calls, so that a run measures every step without allocating.
std::vector<int32_t> Parent, Size, Tree, Far;
std::vector<double> Near; // square distances
std::vector<uint8_t> Axis;

double Coord(int32_t i, int axis) {
    const TBidule& b = Bidules[i];
    return axis == 0 ? b.X : axis == 1 ? b.Y : b.Z;
}

inline double Square(double x, double y, double z) { return x * x + y * y + z * z; }

double SquareBetween(int32_t i, int32_t j) {
    const TBidule &a = Bidules[i], &b = Bidules[j];
    return Square(double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z);
}

// A k-d tree over Tree[lo, hi): the median of the range on its widest axis at
// the middle, each half a tree of its own.
void Build(size_t lo, size_t hi) {
    if (hi - lo < 2)
        return;
    double low[3], high[3];
    for (int a = 0; a < 3; ++a)
        low[a] = high[a] = Coord(Tree[lo], a);
    for (size_t k = lo + 1; k < hi; ++k)
        for (int a = 0; a < 3; ++a) {
            const double c = Coord(Tree[k], a);
            low[a] = std::min(low[a], c);
            high[a] = std::max(high[a], c);
        }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis])
            axis = a;
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(Tree.begin() + lo, Tree.begin() + mid, Tree.begin() + hi,
                     [axis](int32_t p, int32_t q) { return Coord(p, axis) < Coord(q, axis); });
    Axis[mid] = uint8_t(axis);
    Build(lo, mid);
    Build(mid + 1, hi);
}

void Nearest(size_t lo, size_t hi, int32_t i, double& best) {
    if (lo >= hi)
        return;
    const size_t mid = lo + (hi - lo) / 2;
    const int32_t j = Tree[mid];
    if (j != i)
        best = std::min(best, SquareBetween(i, j));
    if (hi - lo == 1)
        return;
    const double gap = Coord(i, Axis[mid]) - Coord(j, Axis[mid]);
    // The side the bidule lies on first; the other only if the plane is nearer than the best.
    if (gap < 0) {
        Nearest(lo, mid, i, best);
        if (gap * gap < best)
            Nearest(mid + 1, hi, i, best);
    } else {
        Nearest(mid + 1, hi, i, best);
        if (gap * gap < best)
            Nearest(lo, mid, i, best);
    }
}

int32_t Root(int32_t i) {
    while (Parent[size_t(i)] != i) {
        Parent[size_t(i)] = Parent[size_t(Parent[size_t(i)])];
        i = Parent[size_t(i)];
    }
    return i;
}

void Join(int32_t i, int32_t j) {
    i = Root(i);
    j = Root(j);
    if (i == j)
        return;
    if (Size[size_t(i)] < Size[size_t(j)])
        std::swap(i, j);
    Parent[size_t(j)] = i;
    Size[size_t(i)] += Size[size_t(j)];
}


// Which cells are taken, a bit a cell, in words of 4 x 4 x 4 cells: the cube
// of cells around a bidule lies in at most eight words (27 cells) or
// twenty-seven (up to 9 cells a side), read a word at a time rather than a
// cell at a time. Bit 16 x + 4 y + z of a word is its cell (x, y, z).
std::vector<uint64_t> Taken;
int64_t BlocksY = 0, BlocksZ = 0;
int64_t BitOffset[64]; // from a word's first cell to the cell of each bit, in the grid

// The cells of each bidule, found once a measure.
std::vector<TCell> Cells;

// For a 4-bit mask along Y and one along Z, the 16 bits of their cells in a
// plane of a word; spread along X by shifts of 16.
struct TPlanes {
    uint16_t Bits[16][16];
    TPlanes() {
        for (int y = 0; y < 16; ++y)
            for (int z = 0; z < 16; ++z) {
                uint16_t b = 0;
                for (int k = 0; k < 4; ++k)
                    if (y >> k & 1)
                        b |= uint16_t(z << (4 * k));
                Bits[y][z] = b;
            }
    }
};
const TPlanes Planes;

void MarkTaken(int32_t n) {
    BlocksY = (int64_t(CellGrid.CellsY) + 3) / 4;
    BlocksZ = (int64_t(CellGrid.CellsZ) + 3) / 4;
    const int64_t blocksX = (int64_t(CellGrid.CellsX) + 3) / 4;
    Taken.assign(size_t(blocksX * BlocksY * BlocksZ), 0);
    for (int k = 0; k < 64; ++k)
        BitOffset[k] = (k >> 4) * CellGrid.StrideX + (k >> 2 & 3) * CellGrid.StrideY + (k & 3);
    Cells.resize(size_t(n) + 1);
    for (int32_t i = 1; i <= n; ++i) {
        const TBidule& b = Bidules[i];
        const TCell c = CellOf(b.X, b.Y, b.Z);
        Cells[size_t(i)] = c;
        Taken[size_t((c.X / 4 * BlocksY + c.Y / 4) * BlocksZ + c.Z / 4)] |=
            uint64_t(1) << (c.X % 4 * 16 + c.Y % 4 * 4 + c.Z % 4);
    }
}

// The 4 bits of the cells lo..hi that block k of an axis holds.
inline uint32_t AxisBits(int32_t k, int32_t lo, int32_t hi) {
    const int32_t from = std::max(lo - 4 * k, 0), to = std::min(hi - 4 * k, 3);
    return from > to ? 0 : ((2u << to) - 1) & ~((1u << from) - 1);
}

// The least square distance, below `best`, from bidule i in cell c to the
// others within `reach` cells of c on every axis. Cells past the box are empty.
inline double ScanAround(int32_t i, const TCell& c, int32_t reach, double best) {
    const TBidule& o = Bidules[i];
    const double ox = o.X, oy = o.Y, oz = o.Z;
    const int32_t x0 = std::max(c.X - reach, 0), x1 = std::min(c.X + reach, CellGrid.CellsX - 1);
    const int32_t y0 = std::max(c.Y - reach, 0), y1 = std::min(c.Y + reach, CellGrid.CellsY - 1);
    const int32_t z0 = std::max(c.Z - reach, 0), z1 = std::min(c.Z + reach, CellGrid.CellsZ - 1);
    const int32_t* cells = CellGrid.Cells.data();
    for (int32_t bx = x0 / 4; bx <= x1 / 4; ++bx) {
        const uint32_t mx = AxisBits(bx, x0, x1);
        for (int32_t by = y0 / 4; by <= y1 / 4; ++by) {
            const uint32_t my = AxisBits(by, y0, y1);
            const uint64_t* words = &Taken[size_t((bx * BlocksY + by) * BlocksZ)];
            for (int32_t bz = z0 / 4; bz <= z1 / 4; ++bz) {
                uint64_t bits = words[bz];
                if (bits == 0)
                    continue;
                const uint64_t plane = Planes.Bits[my][AxisBits(bz, z0, z1)];
                uint64_t mask = 0;
                for (uint32_t k = 0; k < 4; ++k)
                    if (mx >> k & 1)
                        mask |= plane << (16 * k);
                bits &= mask;
                if (bits == 0)
                    continue;
                const int32_t* first = cells + CellGrid.Index(4 * bx, 4 * by, 4 * bz);
                for (; bits; bits &= bits - 1) {
                    const int32_t j = first[BitOffset[__builtin_ctzll(bits)]];
                    if (j != i) {
                        const TBidule& n = Bidules[j];
                        best = std::min(best, Square(ox - n.X, oy - n.Y, oz - n.Z));
                    }
                }
            }
        }
    }
    return best;
}

// How near a bidule at x, in cell k of its axis, comes to the cells more than
// `reach` cells away on that axis.
inline double Gap(float x, int32_t k, int32_t reach) {
    return std::min(double(x) - double(k - reach) * CellSize,
                    double(k + reach + 1) * CellSize - double(x));
}

// Reach past which the k-d tree is asked rather than the cells.
constexpr int32_t MaxReach = 4;

// The mean nearest distance: from the cells around each bidule, widening the
// search by a shell of cells while something nearer could lie beyond, and from
// a k-d tree of the whole flock for the few still alone. The distances are
// summed in the bidules' order, whichever way each was found.
double MeanNearest(int32_t n) {
    if (n < 2)
        return std::numeric_limits<double>::quiet_NaN();
    Far.clear();
    Near.resize(size_t(n) + 1);
    for (int32_t i = 1; i <= n; ++i) {
        const TBidule& b = Bidules[i];
        const TCell c = Cells[size_t(i)];
        double best = std::numeric_limits<double>::infinity();
        bool sure = false;
        for (int32_t reach = 1; reach <= MaxReach && !sure; ++reach) {
            best = ScanAround(i, c, reach, best);
            const double gap = std::min({Gap(b.X, c.X, reach), Gap(b.Y, c.Y, reach),
                                         Gap(b.Z, c.Z, reach)});
            sure = best <= gap * gap;
        }
        Near[size_t(i)] = best;
        if (!sure)
            Far.push_back(i);
    }
    if (!Far.empty() && Far.size() <= 8) {
        // So few that looking at every other bidule costs less than a tree.
        for (int32_t i : Far)
            for (int32_t j = 1; j <= n; ++j)
                if (j != i)
                    Near[size_t(i)] = std::min(Near[size_t(i)], SquareBetween(i, j));
    } else if (!Far.empty()) {
        Tree.resize(size_t(n));
        Axis.assign(size_t(n), 0);
        for (int32_t i = 1; i <= n; ++i)
            Tree[size_t(i - 1)] = i;
        Build(0, size_t(n));
        for (int32_t i : Far)
            Nearest(0, size_t(n), i, Near[size_t(i)]);
    }
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i)
        sum += std::sqrt(Near[size_t(i)]);
    return sum / n;
}

// Groups of bidules linked through neighbouring cells: each cell is joined to
// the 13 of its 26 neighbours that come after it (the grid's margin keeps
// every one of them in the grid).
void FormGroups(int32_t n, int64_t& groups, int64_t& largest) {
    Parent.resize(size_t(n) + 1);
    Size.assign(size_t(n) + 1, 1);
    for (int32_t i = 0; i <= n; ++i)
        Parent[size_t(i)] = i;
    int64_t after[13];
    int k = 0;
    for (int32_t a = 0; a <= 1; ++a)
        for (int32_t b = a == 0 ? 0 : -1; b <= 1; ++b)
            for (int32_t d = a == 0 && b == 0 ? 1 : -1; d <= 1; ++d)
                after[k++] = a * CellGrid.StrideX + b * CellGrid.StrideY + d;
    const int32_t* cells = CellGrid.Cells.data();
    for (int32_t i = 1; i <= n; ++i) {
        const TCell c = Cells[size_t(i)];
        const int32_t* own = cells + CellGrid.Index(c.X, c.Y, c.Z);
        for (int64_t step : after) {
            const int32_t j = own[step];
            if (j > 0)
                Join(i, j);
        }
    }
    groups = largest = 0;
    for (int32_t i = 1; i <= n; ++i)
        if (Parent[size_t(i)] == i) {
            ++groups;
            largest = std::max<int64_t>(largest, Size[size_t(i)]);
        }
}

} // namespace

TMeasures MeasureFlock(int64_t step, const TStepCounts& counts) {
    TMeasures m;
    m.Step = step;
    m.Counts = counts;
    const int32_t n = BiduleCount;
    if (n < 1)
        return m;
    double hx = 0, hy = 0, hz = 0, speeds = 0, cx = 0, cy = 0, cz = 0;
    int64_t moving = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const TBidule& b = Bidules[i];
        const double s = std::sqrt(Square(b.VX, b.VY, b.VZ));
        speeds += s;
        if (s > 0) {
            hx += b.VX / s;
            hy += b.VY / s;
            hz += b.VZ / s;
            ++moving;
        }
        cx += b.X;
        cy += b.Y;
        cz += b.Z;
    }
    m.Polarization = moving > 0 ? std::sqrt(Square(hx, hy, hz)) / double(moving) : 0;
    m.Speed = speeds / n;
    cx /= n;
    cy /= n;
    cz /= n;
    double mx = 0, my = 0, mz = 0, spread = 0;
    int64_t turning = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const TBidule& b = Bidules[i];
        const double rx = b.X - cx, ry = b.Y - cy, rz = b.Z - cz;
        const double rr = Square(rx, ry, rz);
        spread += rr;
        const double s = std::sqrt(Square(b.VX, b.VY, b.VZ));
        const double r = std::sqrt(rr);
        if (r > 0 && s > 0) {
            const double k = r * s;
            mx += (ry * b.VZ - rz * b.VY) / k;
            my += (rz * b.VX - rx * b.VZ) / k;
            mz += (rx * b.VY - ry * b.VX) / k;
            ++turning;
        }
    }
    m.Milling = turning > 0 ? std::sqrt(Square(mx, my, mz)) / double(turning) : 0;
    m.Gyration = std::sqrt(spread / n);
    MarkTaken(n);
    m.Nearest = MeanNearest(n);
    FormGroups(n, m.Groups, m.Largest);
    return m;
}

int64_t MeasureBytes(int64_t n) {
    // The groups' parents and sizes, the tree, its axes, the far list and the distances.
    return (n + 1) * int64_t(4 * sizeof(int32_t) + 1 + sizeof(double));
}

const std::vector<std::string>& MeasureNames() {
    static const std::vector<std::string> names = {
        "step",    "polarization", "speed",   "milling", "gyration",
        "nearest", "groups",       "largest", "close",   "align",
        "centre",  "kicks",        "limited", "bounces", "extra_passes"};
    return names;
}

std::string MeasuresHeader() {
    std::string s;
    for (const std::string& n : MeasureNames())
        s += (s.empty() ? "" : ",") + n;
    return s;
}

std::vector<double> MeasureValues(const TMeasures& m) {
    const TStepCounts& c = m.Counts;
    return {double(m.Step),    m.Polarization,    m.Speed,
            m.Milling,         m.Gyration,        m.Nearest,
            double(m.Groups),  double(m.Largest), double(c.Close),
            double(c.Align),   double(c.Centre),  double(c.Kicks),
            double(c.Limited), double(c.Bounces), double(c.ExtraPasses)};
}

std::string ShortestText(double v) {
    if (std::isnan(v))
        return "";
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string FormatMeasures(const TMeasures& m) {
    const TStepCounts& c = m.Counts;
    std::string s = std::to_string(m.Step);
    for (double v : {m.Polarization, m.Speed, m.Milling, m.Gyration, m.Nearest})
        s += "," + ShortestText(v);
    for (int64_t v : {m.Groups, m.Largest, c.Close, c.Align, c.Centre, c.Kicks, c.Limited,
                      c.Bounces, c.ExtraPasses})
        s += "," + std::to_string(v);
    return s;
}
