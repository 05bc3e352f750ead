#include "bidules/view3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bidules/draw.h"

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// The body's longest reach from the position: the tail, 7 pixels behind.
constexpr float BodyReach = 7;

} // namespace

TBox3 FlockBox(const TFlock& f) {
    return {float(f.FieldWidth), float(f.FieldHeight), float(f.FieldDepth)};
}

TCamera FrontView() { return {}; }

TCamera Turned(const TCamera& c, float yaw, float pitch) {
    TCamera t = c;
    // Wrapped from the sum in double, so that many small turns do not drift
    // away from the angles they add up to more than a float must.
    double y = std::fmod(double(c.Yaw) + yaw + Pi, 2 * double(Pi));
    if (y < 0)
        y += 2 * double(Pi);
    t.Yaw = float(y - Pi);
    if (t.Yaw >= Pi) // a sum just below pi rounded up to it
        t.Yaw = -Pi;
    t.Pitch = std::clamp(c.Pitch + pitch, -Pi / 2, Pi / 2);
    return t;
}

TCamera Zoomed(const TCamera& c, float factor) {
    TCamera t = c;
    t.Distance = std::clamp(c.Distance * factor, MinDistance, MaxDistance);
    return t;
}

TCamera OrbitCamera(float fraction, const TBox3& box, int width, int height) {
    TCamera c = Zoomed(Turned(FrontView(), 2 * Pi * fraction, Pi / 9), 1.5f);
    const float perPixel = std::max(box.Width / float(width), box.Height / float(height));
    if (!(perPixel > 0) || width <= 0 || height <= 0)
        return c; // no box, or no view: nothing to keep in it
    // The box is symmetric about the centre ViewProjection turns it around,
    // and so is its picture about the view's centre: it fits when its span
    // fits the view less a margin on either side.
    const double w = double(box.Width) - 1, h = double(box.Height) - 1, d = box.Depth;
    const double cp = std::cos(double(c.Pitch)), sp = std::sin(double(c.Pitch));
    // Turned by a yaw t, the box spans |cos t| w + |sin t| d across the view
    // and cp h + sp (|sin t| w + |cos t| d) up it, in the box's pixels; over
    // a whole turn these reach hypot(w, d) and cp h + sp hypot(w, d).
    const double across = std::hypot(w, d), up = cp * h + sp * across;
    const double roomX = std::max(double(width) - 2 * OrbitMargin, 1.0);
    const double roomY = std::max(double(height) - 2 * OrbitMargin, 1.0);
    // At a distance D a box pixel is FrontDistance / (D perPixel) pixels of the view.
    const double needed =
        double(FrontDistance) / double(perPixel) * std::max(across / roomX, up / roomY);
    c.Distance = std::max(c.Distance, float(needed));
    return c;
}

TMat4 ViewProjection(const TCamera& c, const TBox3& box, int width, int height) {
    // The centre turned around lies between the surface's middle pixels, half
    // a pixel left of and above Width / 2, Height / 2: at the front view the
    // position X then falls on the centre of the view's pixel X, as Round(X)
    // puts it on the surface.
    const float cx = box.Width / 2 - 0.5f, cy = box.Height / 2 - 0.5f, cz = box.Depth / 2;
    // From the flock's frame (y down, z into the screen) to GL's eye frame (y
    // up, z towards the viewer): half a turn about the x axis, no mirroring.
    // Then the box turned, yaw about the vertical axis first, then pitch.
    const float cyaw = std::cos(c.Yaw), syaw = std::sin(c.Yaw);
    const float cp = std::cos(c.Pitch), sp = std::sin(c.Pitch);
    // Rows of Rx(pitch) * Ry(yaw) * diag(1, -1, -1).
    const float r[3][3] = {
        {cyaw, 0, -syaw},
        {sp * syaw, -cp, sp * cyaw},
        {-cp * syaw, -sp, -cp * cyaw},
    };
    // Pixels of the box per pixel of the view at the front distance: the
    // Width x Height face fits whole.
    const float perPixel = std::max(box.Width / float(width), box.Height / float(height));
    const float zoom = FrontDistance / c.Distance;
    const float sx = 2 * zoom / (perPixel * float(width));
    const float sy = 2 * zoom / (perPixel * float(height));
    // Near and far planes just outside the box and the bodies that reach out
    // of it, wherever it is turned.
    const float reach = std::sqrt(cx * cx + cy * cy + cz * cz) + BodyReach + 1; // from the centre
    const float n = c.Distance - reach, f = c.Distance + reach;
    const float sz = -2 / (f - n), tz = -(f + n) / (f - n);
    // Clip = P * T(0, 0, -Distance) * R * T(-centre).
    TMat4 m{};
    const float scale[3] = {sx, sy, sz};
    for (int row = 0; row < 3; ++row) {
        const float s = scale[row];
        for (int col = 0; col < 3; ++col)
            m[size_t(col * 4 + row)] = s * r[row][col];
        const float t = -(r[row][0] * cx + r[row][1] * cy + r[row][2] * cz);
        m[size_t(12 + row)] = row == 2 ? s * (t - c.Distance) + tz : s * t;
    }
    m[15] = 1;
    return m;
}

TViewPoint Project(const TMat4& m, float x, float y, float z, int width, int height) {
    const float p[4] = {x, y, z, 1};
    float clip[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            clip[row] += m[size_t(col * 4 + row)] * p[col];
    const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
    return {(nx + 1) / 2 * float(width), (1 - ny) / 2 * float(height), (nz + 1) / 2};
}

std::array<TEdge, 12> BoxEdges(const TBox3& box) {
    const float lo[3] = {0, 0, 0}, hi[3] = {box.Width - 1, box.Height - 1, box.Depth};
    std::array<TEdge, 12> edges{};
    size_t k = 0;
    // Four edges along each axis: the other two coordinates at each end.
    for (int axis = 0; axis < 3; ++axis)
        for (int corner = 0; corner < 4; ++corner) {
            TEdge& e = edges[k++];
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            e.From[a] = e.To[a] = corner & 1 ? hi[a] : lo[a];
            e.From[b] = e.To[b] = corner & 2 ? hi[b] : lo[b];
            e.From[axis] = lo[axis];
            e.To[axis] = hi[axis];
        }
    return edges;
}

void FillInstances(const TFlock& f, std::vector<TInstance>& out) {
    out.resize(size_t(std::max(f.BiduleCount, 0)));
    for (int32_t i = 1; i <= f.BiduleCount; ++i) {
        const TBidule& b = f.Bidules[size_t(i)];
        TInstance& t = out[size_t(i - 1)];
        t.X = b.X;
        t.Y = b.Y;
        t.Z = b.Z;
        const float speed = std::sqrt(b.VX * b.VX + b.VY * b.VY + b.VZ * b.VZ);
        if (speed > 0) {
            t.DX = b.VX / speed;
            t.DY = b.VY / speed;
            t.DZ = b.VZ / speed;
        } else {
            t.DX = t.DY = t.DZ = 0;
        }
        const TColor c = DepthColour(b.Z);
        t.Rgba[0] = uint8_t(c & 0xFF);
        t.Rgba[1] = uint8_t(c >> 8 & 0xFF);
        t.Rgba[2] = uint8_t(c >> 16 & 0xFF);
        t.Rgba[3] = 255;
    }
}

const TBodyMesh& BodyMesh() {
    static const TBodyMesh mesh = [] {
        // Three triangular sections along the axis: narrow at the nose and
        // the tail, wide at the ring, a corner of each to the side so that a
        // body seen from above or below is as wide on either side of its
        // axis. A section at least a pixel across, whichever way it is
        // turned (a triangle is 1.5 times its radius across at its narrowest)
        // covers a pixel's centre wherever it lies: a body with pointed ends
        // would lose its thin parts between the pixels' centres, and leave
        // gaps where the glyph has its spine. Few corners: the vertices are
        // most of a software renderer's work for bodies this small.
        struct TSection {
            float Along, Radius;
        };
        constexpr TSection Sections[3] = {{3, 0.75f}, {-2, 1.5f}, {-BodyReach, 0.75f}};
        constexpr int Around = 3;
        TBodyMesh m;
        for (const TSection& s : Sections)
            for (int k = 0; k < Around; ++k) {
                const float a = 2 * Pi * float(k) / Around;
                m.Corners.push_back({s.Along, s.Radius * std::cos(a), s.Radius * std::sin(a)});
            }
        const auto corner = [](int section, int k) {
            return uint16_t(section * Around + k % Around);
        };
        const auto triangle = [&m](uint16_t a, uint16_t b, uint16_t c) {
            m.Triangles.insert(m.Triangles.end(), {a, b, c});
        };
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < Around; ++k) {
                triangle(corner(s, k), corner(s + 1, k), corner(s + 1, k + 1));
                triangle(corner(s, k), corner(s + 1, k + 1), corner(s, k + 1));
            }
        // The ends, wound as the sides are: every face the same way round
        // the body.
        triangle(corner(0, 0), corner(0, 1), corner(0, 2));
        triangle(corner(2, 0), corner(2, 2), corner(2, 1));
        return m;
    }();
    return mesh;
}
