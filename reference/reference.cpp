#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bidules/ext.h"

namespace reference {
namespace {

template <typename T> float F(T v) { return static_cast<float>(v); }

constexpr int32_t CellSize = 10;
constexpr int32_t MaxMovePasses = 10000;
constexpr uint32_t Background = 0xFFFAF0;

ext Real(Flock& f) {
    return ext(static_cast<uint32_t>(f.Generator())) / ExtTwoTo32;
}
int32_t Whole(Flock& f, int32_t n) {
    const uint64_t u = static_cast<uint32_t>(f.Generator());
    return static_cast<int32_t>((u * static_cast<uint64_t>(n)) >> 32);
}
int32_t Floor(ext x) { return Floor32(x); }
int32_t Round(ext x) { return Round32(x); }

struct Cell {
    int32_t X, Y, Z;
};
Cell CellOf(float x, float y, float z) {
    return {Floor(ext(x) / CellSize), Floor(ext(y) / CellSize), Floor(ext(z) / CellSize)};
}

float Length(float x, float y, float z) {
    return F(Sqrt((ext(x) * x + ext(y) * y) + ext(z) * z));
}

struct Push {
    ext X = 0, Y = 0, Z = 0;
};

// The push is the rule's (P / L) * speed * pull; with the pulls the rules were
// made with (powers of two) the product gives the bits of their divisions.
Push SidePush(Flock& f, float dx, float dy, float dz, const Bidule& v, float speed, ext pull) {
    Push p;
    const ext vv = (ext(v.VX) * v.VX + ext(v.VY) * v.VY) + ext(v.VZ) * v.VZ;
    bool ok = vv != 0;
    float k = 0, px = 0, py = 0, pz = 0, l = 0;
    if (ok) {
        k = F(((ext(dx) * v.VX + ext(dy) * v.VY) + ext(dz) * v.VZ) / vv);
        ok = std::isfinite(k);
    }
    if (ok) {
        px = F(dx - ext(k) * v.VX);
        py = F(dy - ext(k) * v.VY);
        pz = F(dz - ext(k) * v.VZ);
        ok = std::isfinite(px) && std::isfinite(py) && std::isfinite(pz);
    }
    if (ok) {
        l = Length(px, py, pz);
        ok = l > 0 && std::isfinite(l);
    }
    if (!ok) {
        ++f.Safeguards.PushesLeftOut;
        return p;
    }
    p.X = ((ext(px) / l) * speed) * pull;
    p.Y = ((ext(py) / l) * speed) * pull;
    p.Z = ((ext(pz) / l) * speed) * pull;
    return p;
}

Cell Steer(Flock& f, int32_t i) {
    Bidule& v = f.Bidules[size_t(i)];
    const float ox = v.X, oy = v.Y, oz = v.Z;
    const Cell cell = CellOf(ox, oy, oz);
    const Rules& r = f.Settings;
    int32_t list[27];
    int32_t count = 0, nearest = 0;
    float nearestDistance = 1000;
    for (int32_t a = cell.X - 1; a <= cell.X + 1; ++a)
        for (int32_t b = cell.Y - 1; b <= cell.Y + 1; ++b)
            for (int32_t c = cell.Z - 1; c <= cell.Z + 1; ++c) {
                const int32_t j = f.Cell(a, b, c);
                if (j > 0 && j != i) {
                    ++count;
                    if (count <= r.NeighbourRoom)
                        list[count] = j;
                    else
                        ++f.Safeguards.NeighbourListFull;
                    const Bidule& n = f.Bidules[size_t(j)];
                    const float d = Length(F(ext(ox) - n.X), F(ext(oy) - n.Y), F(ext(oz) - n.Z));
                    if (d < nearestDistance) {
                        nearestDistance = d;
                        nearest = j;
                    }
                }
            }
    if (nearestDistance < r.CloseDistance) {
        const Bidule& n = f.Bidules[size_t(nearest)];
        const float dx = F(ext(ox) - n.X), dy = F(ext(oy) - n.Y), dz = F(ext(oz) - n.Z);
        const float speed = Length(v.VX, v.VY, v.VZ);
        const Push p = SidePush(f, dx, dy, dz, v, speed, r.ClosePull);
        v.VX = F(v.VX - p.X);
        v.VY = F(v.VY - p.Y);
        v.VZ = F(v.VZ - p.Z);
    } else if (count > 0) {
        const int32_t listed = count < r.NeighbourRoom ? count : r.NeighbourRoom;
        float sx = 0, sy = 0, sz = 0;
        for (int32_t e = 1; e <= listed; ++e) {
            const Bidule& n = f.Bidules[size_t(list[e])];
            sx = F(ext(sx) + n.VX);
            sy = F(ext(sy) + n.VY);
            sz = F(ext(sz) + n.VZ);
        }
        v.VX = F((ext(sx) / listed + v.VX) / 2);
        v.VY = F((ext(sy) / listed + v.VY) / 2);
        v.VZ = F((ext(sz) / listed + v.VZ) / 2);
        const Bidule& n = f.Bidules[size_t(nearest)];
        const float dx = F(ext(ox) - n.X), dy = F(ext(oy) - n.Y), dz = F(ext(oz) - n.Z);
        const float speed = Length(v.VX, v.VY, v.VZ);
        const Push p = SidePush(f, dx, dy, dz, v, speed, r.AlignPull);
        v.VX = F(p.X + v.VX);
        v.VY = F(p.Y + v.VY);
        v.VZ = F(p.Z + v.VZ);
    }
    if (count == 0) {
        const float speed = Length(v.VX, v.VY, v.VZ);
        const float dx = F(ext(f.CentreX) - v.X), dy = F(ext(f.CentreY) - v.Y),
                    dz = F(ext(f.CentreZ) - v.Z);
        const Push p = SidePush(f, dx, dy, dz, v, speed, r.CentrePull);
        v.VX = F(p.X + v.VX);
        v.VY = F(p.Y + v.VY);
        v.VZ = F(p.Z + v.VZ);
    }
    if (Real(f) < r.KickChance) {
        const float speed = Length(v.VX, v.VY, v.VZ);
        const float tx = F(Whole(f, f.Width));
        const float ty = F(Whole(f, f.Height));
        const float tz = F(Whole(f, f.Depth));
        const float dx = F(ext(tx) - v.X), dy = F(ext(ty) - v.Y), dz = F(ext(tz) - v.Z);
        const Push p = SidePush(f, dx, dy, dz, v, speed, r.KickTurn);
        v.VX = F(r.KickStretch * v.VX + p.X);
        v.VY = F(r.KickStretch * v.VY + p.Y);
        v.VZ = F(r.KickStretch * v.VZ + p.Z);
    }
    const float speed = Length(v.VX, v.VY, v.VZ);
    if (speed > r.SpeedLimit) {
        v.VX = F((ext(v.VX) / speed) * r.LimitedSpeed);
        v.VY = F((ext(v.VY) / speed) * r.LimitedSpeed);
        v.VZ = F((ext(v.VZ) / speed) * r.LimitedSpeed);
    }
    return cell;
}

void Bounce(Flock& f, Bidule& b) {
    if (ext(b.X) >= f.Width) {
        b.X = F(f.Width - 1);
        b.VX = -b.VX;
    } else if (b.X < 0) {
        b.X = 0;
        b.VX = -b.VX;
    }
    if (ext(b.Y) >= f.Height) {
        b.Y = F(f.Height - 1);
        b.VY = -b.VY;
    } else if (b.Y < 0) {
        b.Y = 0;
        b.VY = -b.VY;
    }
    if (ext(b.Z) >= f.Depth) {
        b.Z = F(f.Depth - 1);
        b.VZ = -b.VZ;
    } else if (b.Z < 0) {
        b.Z = 0;
        b.VZ = -b.VZ;
    }
}

void Update(Flock& f, int32_t i) {
    Bidule& b = f.Bidules[size_t(i)];
    const Cell old = Steer(f, i);
    f.Cell(old.X, old.Y, old.Z) = 0;
    const Bidule before = b;
    for (int32_t pass = 0;; ++pass) {
        if (pass == MaxMovePasses) {
            b = before;
            f.Cell(old.X, old.Y, old.Z) = i;
            ++f.Safeguards.MoveBoundReached;
            break;
        }
        if (pass > 0)
            ++f.Safeguards.ExtraMovePasses;
        b.X = F(ext(b.X) + b.VX);
        b.Y = F(ext(b.Y) + b.VY);
        b.Z = F(ext(b.Z) + b.VZ);
        Bounce(f, b);
        const Cell c = CellOf(b.X, b.Y, b.Z);
        int32_t& cell = f.Cell(c.X, c.Y, c.Z);
        if (cell <= 0) {
            cell = i;
            break;
        }
    }
    f.SumX = F(ext(f.SumX) + b.X);
    f.SumY = F(ext(f.SumY) + b.Y);
    f.SumZ = F(ext(f.SumZ) + b.Z);
}

void FormCentre(Flock& f) {
    f.CentreX = F(ext(f.SumX) / f.Count);
    f.CentreY = F(ext(f.SumY) / f.Count);
    f.CentreZ = F(ext(f.SumZ) / f.Count);
}

// A Bresenham line that paints its start pixel and not its end pixel, clipped to the surface.
void Line(Flock& f, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour) {
    const int64_t dx = std::llabs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int64_t dy = -std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        if (x0 >= 0 && y0 >= 0 && x0 < f.Width && y0 < f.Height)
            f.Pixels[size_t(y0) * size_t(f.Width) + size_t(x0)] = colour;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Draw(Flock& f, int32_t i) {
    const Bidule& b = f.Bidules[size_t(i)];
    const uint32_t colour = uint32_t(Round(b.Z) * 257 + 0xFF0000);
    const float speed = Length(b.VX, b.VY, b.VZ);
    float hx = 0, hy = 0;
    if (speed > 0) {
        hx = F(ext(b.VX) / speed);
        hy = F(ext(b.VY) / speed);
    }
    const ext x = b.X, y = b.Y;
    Line(f, Round((x - 2 * ext(hx)) - hy), Round((y - 2 * ext(hy)) + hx), Round((x + hx) - hy),
         Round((y + hy) + hx), colour);
    Line(f, Round(x - 7 * ext(hx)), Round(y - 7 * ext(hy)), Round(x + 3 * ext(hx)),
         Round(y + 3 * ext(hy)), colour);
    Line(f, Round((x - 2 * ext(hx)) + hy), Round((y - 2 * ext(hy)) - hx), Round((x + hx) + hy),
         Round((y + hy) - hx), colour);
}

void Updates(Flock& f) {
    f.SumX = f.SumY = f.SumZ = 0;
    for (int32_t i = 1; i <= f.Count; ++i)
        Update(f, i);
}

} // namespace

void Seed(Flock& f, uint32_t seed, int32_t count, int32_t width, int32_t height, int32_t depth) {
    const Rules rules = f.Settings; // a seeding keeps the rules it is given
    f = Flock{};
    f.Settings = rules;
    f.Count = count;
    f.Width = width;
    f.Height = height;
    f.Depth = depth;
    f.CellsX = (width + CellSize - 1) / CellSize;
    f.CellsY = (height + CellSize - 1) / CellSize;
    f.CellsZ = (depth + CellSize - 1) / CellSize;
    f.Cells.assign(size_t(f.CellsX + 2) * size_t(f.CellsY + 2) * size_t(f.CellsZ + 2), 0);
    f.Bidules.assign(size_t(count) + 1, Bidule{});
    f.Pixels.assign(size_t(width) * size_t(height), 0xFF000000u);
    f.Generator.seed(seed);
    for (int32_t i = 1; i <= count; ++i) {
        Bidule& b = f.Bidules[size_t(i)];
        for (;;) {
            b.X = F(Whole(f, width));
            b.Y = F(Whole(f, height));
            b.Z = F(Whole(f, depth));
            const Cell c = CellOf(b.X, b.Y, b.Z);
            int32_t& cell = f.Cell(c.X, c.Y, c.Z);
            if (cell < 1) {
                cell = i;
                break;
            }
        }
        const ext s = f.Settings.StartSpeed;
        b.VX = F(Real(f) * (2 * s) - s);
        b.VY = F(Real(f) * (2 * s) - s);
        b.VZ = F(Real(f) * (2 * s) - s);
        f.SumX = F(ext(f.SumX) + b.X);
        f.SumY = F(ext(f.SumY) + b.Y);
        f.SumZ = F(ext(f.SumZ) + b.Z);
    }
    FormCentre(f);
    for (int32_t i = 1; i <= count; ++i)
        Draw(f, i);
}

void Step(Flock& f) {
    Updates(f);
    for (int32_t y = 0; y < f.Height; ++y)
        std::fill(f.Pixels.begin() + std::ptrdiff_t(y) * f.Width,
                  f.Pixels.begin() + std::ptrdiff_t(y + 1) * f.Width, Background);
    for (int32_t i = 1; i <= f.Count; ++i)
        Draw(f, i);
    FormCentre(f);
}

void StepWithoutDrawing(Flock& f) {
    Updates(f);
    FormCentre(f);
}

} // namespace reference
