#include "bidules/measures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <version>

namespace {

inline double Square(double x, double y, double z) { return x * x + y * y + z * z; }

constexpr size_t LeafPoints = 8;

// For a 4-bit mask along Y and one along Z, the 16 bits of their cells in a
// plane of a word; spread along X by shifts of 16.
struct TPlanes {
    uint16_t Bits[16][16];
    uint64_t Spread[16]; // for a 4-bit mask along X, a 1 in the slot of each of its cells
    constexpr TPlanes() : Bits(), Spread() {
        for (int x = 0; x < 16; ++x) {
            Spread[x] = 0;
            for (int k = 0; k < 4; ++k)
                if (x >> k & 1)
                    Spread[x] |= uint64_t(1) << (16 * k);
        }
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
constexpr TPlanes Planes;

// The measure of one flock with one measurer's space: the routines below read
// the flock's items and the space's by the names they have there.
struct TMeasuring {
    const TFlock& F;
    const TStore<TBidule>& Bidules;
    const TCellGrid& CellGrid;
    const int32_t FieldWidth, FieldHeight, FieldDepth;
    std::vector<int32_t>& Parent;
    std::vector<int32_t>& Size;
    std::vector<int32_t>& Far;
    std::vector<double>& Near; // square distances
    std::vector<uint8_t>& Axis;
    using TPoint = TMeasurer::TTreePoint;
    std::vector<TPoint>& Points;
    std::vector<uint64_t>& Taken;
    int64_t& BlocksY;
    int64_t& BlocksZ;
    int64_t (&BitOffset)[64];
    std::vector<TCell>& Cells;

    TMeasuring(TMeasurer& m, const TFlock& f)
        : F(f), Bidules(f.Bidules), CellGrid(f.CellGrid), FieldWidth(f.FieldWidth),
          FieldHeight(f.FieldHeight), FieldDepth(f.FieldDepth), Parent(m.Parent), Size(m.Size),
          Far(m.Far), Near(m.Near), Axis(m.Axis), Points(m.Points), Taken(m.Taken),
          BlocksY(m.BlocksY), BlocksZ(m.BlocksZ), BitOffset(m.BitOffset), Cells(m.Cells) {}

double SquareBetween(int32_t i, int32_t j) {
    const TBidule &a = Bidules[i], &b = Bidules[j];
    return Square(double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z);
}

// A k-d tree of the flock's positions, the points kept in its order: the
// range [lo, hi) is split at its middle point on axis Axis[mid], each half a
// tree of its own, down to leaves of a few points looked at one by one.

void Build(size_t lo, size_t hi) {
    if (hi - lo <= LeafPoints)
        return;
    float low[3], high[3];
    for (int a = 0; a < 3; ++a)
        low[a] = high[a] = Points[lo].P[a];
    for (size_t k = lo + 1; k < hi; ++k)
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], Points[k].P[a]);
            high[a] = std::max(high[a], Points[k].P[a]);
        }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis])
            axis = a;
    const size_t mid = lo + (hi - lo) / 2;
    std::nth_element(Points.begin() + lo, Points.begin() + mid, Points.begin() + hi,
                     [axis](const TPoint& p, const TPoint& q) { return p.P[axis] < q.P[axis]; });
    Axis[mid] = uint8_t(axis);
    Build(lo, mid);
    Build(mid + 1, hi);
}

inline double SquareTo(const double* o, const TPoint& p) {
    return Square(o[0] - p.P[0], o[1] - p.P[1], o[2] - p.P[2]);
}

void Nearest(size_t lo, size_t hi, const double* o, int32_t i, double& best) {
    if (hi - lo <= LeafPoints) {
        for (size_t k = lo; k < hi; ++k)
            if (Points[k].Id != i)
                best = std::min(best, SquareTo(o, Points[k]));
        return;
    }
    const size_t mid = lo + (hi - lo) / 2;
    const TPoint& m = Points[mid];
    if (m.Id != i)
        best = std::min(best, SquareTo(o, m));
    const double gap = o[Axis[mid]] - m.P[Axis[mid]];
    // The side the bidule lies on first; the other only if the plane is nearer than the best.
    if (gap < 0) {
        Nearest(lo, mid, o, i, best);
        if (gap * gap < best)
            Nearest(mid + 1, hi, o, i, best);
    } else {
        Nearest(mid + 1, hi, o, i, best);
        if (gap * gap < best)
            Nearest(lo, mid, o, i, best);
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

// A box of cells: lo..hi on each axis, within the box's cells.
struct TCells {
    int32_t Lo[3], Hi[3];
};

// The cells within `reach` cells of c on every axis.
TCells Around(const TCell& c, int32_t reach) {
    const int32_t at[3] = {c.X, c.Y, c.Z};
    const int32_t top[3] = {CellGrid.CellsX - 1, CellGrid.CellsY - 1, CellGrid.CellsZ - 1};
    TCells r;
    for (int a = 0; a < 3; ++a) {
        r.Lo[a] = std::max(at[a] - reach, 0);
        r.Hi[a] = std::min(at[a] + reach, top[a]);
    }
    return r;
}

// The cells that hold every point within `radius` of (x, y, z).
TCells Within(const TBidule& b, double radius) {
    const double at[3] = {b.X, b.Y, b.Z};
    const int32_t top[3] = {CellGrid.CellsX - 1, CellGrid.CellsY - 1, CellGrid.CellsZ - 1};
    const double r = radius * (1 + 1e-12) + 1e-9; // a rounding short never loses a cell
    TCells w;
    for (int a = 0; a < 3; ++a) {
        w.Lo[a] = int32_t(std::clamp(std::floor((at[a] - r) / CellSize), 0.0, double(top[a])));
        w.Hi[a] = int32_t(std::clamp(std::floor((at[a] + r) / CellSize), 0.0, double(top[a])));
    }
    return w;
}

// The least square distance, below `best`, from bidule i to the others in
// the cells of `box` but not of `done`, searched already (null: none).
inline double ScanCells(int32_t i, const TCells& box, const TCells* done, double best) {
    const TBidule& o = Bidules[i];
    const double ox = o.X, oy = o.Y, oz = o.Z;
    const int32_t* cells = CellGrid.Cells.data();
    // Each axis's masks, word by word along it, of the box and of what is done.
    constexpr int32_t MaxWords = (2 * 2 * 8 + 1 + 3) / 4 + 2;
    for (int a = 0; a < 3; ++a)
        if (box.Hi[a] / 4 - box.Lo[a] / 4 >= MaxWords) { // too wide: in two halves
            TCells low = box, high = box;
            low.Hi[a] = (box.Lo[a] + box.Hi[a]) / 2;
            high.Lo[a] = low.Hi[a] + 1;
            return ScanCells(i, high, done, ScanCells(i, low, done, best));
        }
    uint32_t take[3][MaxWords], skip[3][MaxWords];
    int32_t w0[3], w1[3];
    for (int a = 0; a < 3; ++a) {
        w0[a] = box.Lo[a] / 4;
        w1[a] = box.Hi[a] / 4;
        for (int32_t w = w0[a]; w <= w1[a]; ++w) {
            take[a][w - w0[a]] = AxisBits(w, box.Lo[a], box.Hi[a]);
            skip[a][w - w0[a]] = done ? AxisBits(w, done->Lo[a], done->Hi[a]) : 0;
        }
    }
    for (int32_t bx = w0[0]; bx <= w1[0]; ++bx) {
        const uint64_t tx = Planes.Spread[take[0][bx - w0[0]]],
                       sx = Planes.Spread[skip[0][bx - w0[0]]];
        for (int32_t by = w0[1]; by <= w1[1]; ++by) {
            const uint32_t ty = take[1][by - w0[1]], sy = skip[1][by - w0[1]];
            const uint64_t* words = &Taken[size_t((bx * BlocksY + by) * BlocksZ)];
            for (int32_t bz = w0[2]; bz <= w1[2]; ++bz) {
                uint64_t bits = words[bz];
                if (bits == 0)
                    continue;
                // The slots of the X cells do not overlap, so the products carry nothing.
                bits &= uint64_t(Planes.Bits[ty][take[2][bz - w0[2]]]) * tx &
                        ~(uint64_t(Planes.Bits[sy][skip[2][bz - w0[2]]]) * sx);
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
static constexpr int32_t MaxReach = 8;

// The mean nearest distance: from the cells around each bidule, widening the
// search by a shell of cells while something nearer could lie beyond, and from
// a k-d tree of the whole flock for the few still alone. The distances are
// summed in the bidules' order, whichever way each was found.
double MeanNearest(int32_t n) {
    if (n < 2)
        return std::numeric_limits<double>::quiet_NaN();
    Far.clear();
    Near.resize(size_t(n) + 1);
    // The cubes searched in turn until one holds another bidule: the cells
    // around, then cubes wide enough to hold the nearest of a flock spread
    // evenly over the box (0.55 times the side of the room each bidule has),
    // then twice that. The nearest is then within the cells that hold the
    // sphere through the best found, searched too unless the cube holds that
    // sphere already. Bidules alone in every cube ask the tree.
    const double room = std::cbrt(double(FieldWidth) * FieldHeight * FieldDepth / n);
    const int32_t even = std::clamp(int32_t(std::ceil(0.55 * room / CellSize)), 2, MaxReach / 2);
    const int32_t reaches[3] = {1, even, 2 * even};
    // The 26 cells around a cell, as steps in the grid: its margin keeps them all in it.
    // In that order the last 13 come after the cell itself.
    int64_t around[26];
    int k = 0;
    for (int32_t a = -1; a <= 1; ++a)
        for (int32_t b = -1; b <= 1; ++b)
            for (int32_t d = -1; d <= 1; ++d)
                if (a || b || d)
                    around[k++] = a * CellGrid.StrideX + b * CellGrid.StrideY + d;
    const int32_t* grid = CellGrid.Cells.data();
    for (int32_t i = 1; i <= n; ++i) {
        const TBidule& b = Bidules[i];
        const TCell c = Cells[size_t(i)];
        const double ox = b.X, oy = b.Y, oz = b.Z;
        // The cells around, read straight from the grid: too few to pay for words.
        double best = std::numeric_limits<double>::infinity();
        const int32_t* own = grid + CellGrid.Index(c.X, c.Y, c.Z);
        for (int k = 0; k < 26; ++k)
            if (const int32_t j = own[around[k]]; j > 0) {
                const TBidule& m = Bidules[j];
                best = std::min(best, Square(ox - m.X, oy - m.Y, oz - m.Z));
                if (k >= 13) // the cells after this one: each link of the groups once
                    Join(i, j);
            }
        bool sure = false;
        TCells done = Around(c, 1);
        for (int32_t r = 0; r < 3 && !sure; ++r) {
            const int32_t reach = reaches[r];
            if (r > 0) {
                const TCells cube = Around(c, reach);
                best = ScanCells(i, cube, &done, best);
                done = cube;
            }
            if (best == std::numeric_limits<double>::infinity())
                continue;
            const double gap =
                std::min({Gap(b.X, c.X, reach), Gap(b.Y, c.Y, reach), Gap(b.Z, c.Z, reach)});
            if (best > gap * gap)
                best = ScanCells(i, Within(b, std::sqrt(best)), &done, best);
            sure = true;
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
        Points.resize(size_t(n));
        Axis.assign(size_t(n), 0);
        for (int32_t i = 1; i <= n; ++i) {
            const TBidule& b = Bidules[i];
            Points[size_t(i - 1)] = {{b.X, b.Y, b.Z}, i};
        }
        Build(0, size_t(n));
        for (int32_t i : Far) {
            const TBidule& b = Bidules[i];
            const double o[3] = {b.X, b.Y, b.Z};
            Nearest(0, size_t(n), o, i, Near[size_t(i)]);
        }
    }
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i)
        sum += std::sqrt(Near[size_t(i)]);
    return sum / n;
}

// Groups of bidules linked through neighbouring cells: every bidule alone,
// then joined with each of its neighbours by the nearest's search.
void StartGroups(int32_t n) {
    Parent.resize(size_t(n) + 1);
    Size.assign(size_t(n) + 1, 1);
    for (int32_t i = 0; i <= n; ++i)
        Parent[size_t(i)] = i;
}

void CountGroups(int32_t n, int64_t& groups, int64_t& largest) {
    groups = largest = 0;
    for (int32_t i = 1; i <= n; ++i)
        if (Parent[size_t(i)] == i) {
            ++groups;
            largest = std::max<int64_t>(largest, Size[size_t(i)]);
        }
}

};

} // namespace

TMeasures MeasureFlock(TMeasurer& space, const TFlock& f, int64_t step,
                       const TStepCounts& counts) {
    TMeasuring w(space, f);
    const TStore<TBidule>& Bidules = f.Bidules;
    TMeasures m;
    m.Step = step;
    m.Counts = counts;
    const int32_t n = f.BiduleCount;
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
    w.MarkTaken(n);
    w.StartGroups(n);
    m.Nearest = w.MeanNearest(n);
    w.CountGroups(n, m.Groups, m.Largest);
    return m;
}

int64_t MeasureBytes(int64_t n, int64_t width, int64_t height, int64_t depth) {
    // The groups' parents and sizes, the far list, the tree's points and axes,
    // the distances and the cells; the taken cells' bits are the grid's 32nd part.
    return (n + 1) *
               int64_t(3 * sizeof(int32_t) + sizeof(TMeasurer::TTreePoint) + 1 + sizeof(double) + sizeof(TCell)) +
           GridCells(width, height, depth) / 8;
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

bool WholeMeasure(size_t k) { return k == 0 || (k >= 6 && k < MeasureNames().size()); }

int64_t WholeMeasureValue(const TMeasures& m, size_t k) {
    const TStepCounts& c = m.Counts;
    const int64_t wholes[] = {m.Groups, m.Largest, c.Close,   c.Align,      c.Centre,
                              c.Kicks,  c.Limited, c.Bounces, c.ExtraPasses};
    if (k == 0)
        return m.Step;
    return WholeMeasure(k) ? wholes[k - 6] : 0;
}

std::string ShortestText(double v) {
#if defined(__cpp_lib_to_chars)
    if (std::isnan(v))
        return "";
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
#else
    return ShortestTextByPrintf(v);
#endif
}

namespace {

// `digits` as a decimal of one digit before the point, times 10^exp10: the
// digits of "%.*e" without its point, and its exponent.
bool ReadsBack(const std::string& digits, int exp10, double v) {
    std::string text = digits.substr(0, 1);
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    text += "e" + std::to_string(exp10);
    return std::strtod(text.c_str(), nullptr) == v;
}

} // namespace

std::string ShortestTextByPrintf(double v) {
    if (std::isnan(v))
        return "";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    const std::string sign = std::signbit(v) ? "-" : "";
    const double a = std::fabs(v);
    if (a == 0)
        return sign + "0";
    // The fewest significant digits that read back: at a length n, the
    // nearest decimal of n digits ("%.*e" rounds exactly), or, beside a power
    // of two where the gap below is half the gap above, the next one up. A
    // length that has one has one at every greater length, so the fewest is
    // searched for by halves (printf and strtod are slow in the page).
    auto candidate = [a](int n, std::string& digits, int& exp10) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", n - 1, a);
        const char* e = std::strchr(text, 'e');
        digits.assign(text, size_t(e - text));
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
        exp10 = std::atoi(e + 1);
        if (ReadsBack(digits, exp10, a))
            return true;
        std::string up = digits;
        size_t k = up.size();
        while (k > 0 && up[k - 1] == '9')
            up[--k] = '0';
        int upExp = exp10;
        if (k == 0) {
            up = "1" + up.substr(0, up.size() - 1);
            ++upExp;
        } else {
            ++up[k - 1];
        }
        if (!ReadsBack(up, upExp, a))
            return false;
        digits = up;
        exp10 = upExp;
        return true;
    };
    std::string digits;
    int exp10 = 0;
    int low = 1, high = 17; // 17 digits always read back
    while (low < high) {
        const int mid = (low + high) / 2;
        if (candidate(mid, digits, exp10))
            high = mid;
        else
            low = mid + 1;
    }
    candidate(low, digits, exp10);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int n = int(digits.size());
    // Both notations, the shorter kept, the fixed one when they tie: what
    // std::to_chars writes without a format.
    std::string scientific = digits.substr(0, 1);
    if (n > 1)
        scientific += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    scientific += e;
    std::string fixed;
    if (exp10 >= n - 1) { // a whole number: written whole, every digit its own
        char whole[320];
        std::snprintf(whole, sizeof whole, "%.0f", a);
        fixed = whole;
    } else if (exp10 >= 0)
        fixed = digits.substr(0, size_t(exp10 + 1)) + "." + digits.substr(size_t(exp10 + 1));
    else
        fixed = "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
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
