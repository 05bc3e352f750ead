#include "measures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Kept between calls, so that a run measures every step without allocating.
std::vector<int32_t> Parent, Size, Tree, Far;
std::vector<uint8_t> Axis;

double Coord(int32_t i, int axis) {
    const TBidule& b = Bidules[i];
    return axis == 0 ? b.X : axis == 1 ? b.Y : b.Z;
}

double Square(double x, double y, double z) { return x * x + y * y + z * z; }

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

TCell CellOfBidule(int32_t i) {
    const TBidule& b = Bidules[i];
    return CellOf(b.X, b.Y, b.Z);
}

// The mean nearest distance. A neighbour found within the 27 cells around a
// bidule at 10 pixels or less is its nearest: anything outside those cells is
// more than a cell's side away. The others ask a k-d tree of the whole flock.
double MeanNearest(int32_t n) {
    if (n < 2)
        return std::numeric_limits<double>::quiet_NaN();
    Far.clear();
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const TCell c = CellOfBidule(i);
        double best = std::numeric_limits<double>::infinity();
        for (int32_t a = -1; a <= 1; ++a)
            for (int32_t b = -1; b <= 1; ++b)
                for (int32_t d = -1; d <= 1; ++d) {
                    const int32_t j = CellGrid(c.X + a, c.Y + b, c.Z + d);
                    if (j > 0 && j != i)
                        best = std::min(best, SquareBetween(i, j));
                }
        if (best <= double(CellSize) * CellSize)
            sum += std::sqrt(best);
        else
            Far.push_back(i);
    }
    if (!Far.empty()) {
        Tree.resize(size_t(n));
        Axis.assign(size_t(n), 0);
        for (int32_t i = 1; i <= n; ++i)
            Tree[size_t(i - 1)] = i;
        Build(0, size_t(n));
        for (int32_t i : Far) {
            double best = std::numeric_limits<double>::infinity();
            Nearest(0, size_t(n), i, best);
            sum += std::sqrt(best);
        }
    }
    return sum / n;
}

// Groups of bidules linked through neighbouring cells: each cell is joined to
// the 13 of its 26 neighbours that come after it.
void FormGroups(int32_t n, int64_t& groups, int64_t& largest) {
    Parent.resize(size_t(n) + 1);
    Size.assign(size_t(n) + 1, 1);
    for (int32_t i = 0; i <= n; ++i)
        Parent[size_t(i)] = i;
    for (int32_t i = 1; i <= n; ++i) {
        const TCell c = CellOfBidule(i);
        for (int32_t a = 0; a <= 1; ++a)
            for (int32_t b = a == 0 ? 0 : -1; b <= 1; ++b)
                for (int32_t d = a == 0 && b == 0 ? 1 : -1; d <= 1; ++d) {
                    const int32_t j = CellGrid(c.X + a, c.Y + b, c.Z + d);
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
    m.Nearest = MeanNearest(n);
    FormGroups(n, m.Groups, m.Largest);
    return m;
}

int64_t MeasureBytes(int64_t n) {
    // The groups' parents and sizes, the tree, its axes and the far list.
    return (n + 1) * int64_t(3 * sizeof(int32_t) + sizeof(int32_t) + 1);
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
