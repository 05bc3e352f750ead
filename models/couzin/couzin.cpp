#include "bidules/couzin.h"

#include <cmath>
#include <utility>

#include "bidules/counter_random.h"
#include "bidules/gaussian.h"
#include "bidules/exact_math.h"

namespace models {

namespace {

constexpr double Pi = 0x1.921fb54442d18p+1;
constexpr double TwoPi = 0x1.921fb54442d18p+2;
constexpr double DegreesToRadians = Pi / 180; // folded once, correctly rounded

double Dot(const TVec3& a, const TVec3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

TVec3 Scaled(const TVec3& a, double k) { return {a.X * k, a.Y * k, a.Z * k}; }

TVec3 Sum(const TVec3& a, const TVec3& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }

bool IsZero(const TVec3& a) { return a.X == 0 && a.Y == 0 && a.Z == 0; }

// Draws 0 and 1 of a block: the first two words and the last two.
void Uniforms(const TPhiloxCounter& b, double& u1, double& u2) {
    u1 = UnitFromWords(b[0], b[1]);
    u2 = UnitFromWords(b[2], b[3]);
}

} // namespace

TCouzinRules MakeCouzinRules(const TCouzinSettings& s) {
    TCouzinRules r;
    const double ro = s.RepulsionRadius + s.OrientationWidth;
    const double ra = ro + s.AttractionWidth;
    r.Repulsion2 = s.RepulsionRadius * s.RepulsionRadius;
    r.Orientation2 = ro * ro;
    r.Attraction2 = ra * ra;
    r.Reach = ra;
    r.FullView = s.FieldOfView >= 360;
    r.CosHalfView = Cos(s.FieldOfView * 0.5 * DegreesToRadians);
    r.CosHalfView2 = r.CosHalfView * r.CosHalfView;
    const double turn = s.TurningRate * s.TimeStep;
    r.FreeTurn = turn >= 180;
    SinCos(turn * DegreesToRadians, r.SinTurn, r.CosTurn);
    r.Noise = s.Noise;
    r.StepLength = s.Speed * s.TimeStep;
    return r;
}

TVec3 UnitOf(const TVec3& v) {
    const double len2 = Dot(v, v);
    if (len2 == 0)
        return v;
    return Scaled(v, 1 / std::sqrt(len2));
}

TVec3 DesiredHeading(const TUnitSum& repulsion, const TUnitSum& orientation,
                     const TUnitSum& attraction, const TVec3& v) {
    TVec3 d;
    if (repulsion.Count > 0) {
        const TVec3 r = repulsion.Value();
        d = {-r.X, -r.Y, -r.Z};
    } else {
        if (orientation.Count > 0)
            d = UnitOf(orientation.Value());
        if (attraction.Count > 0)
            d = Sum(d, UnitOf(attraction.Value()));
    }
    if (IsZero(d))
        return v;
    return UnitOf(d);
}

void BasisAround(const TVec3& n, TVec3& e1, TVec3& e2) {
    const double sign = n.Z >= 0 ? 1.0 : -1.0;
    const double a = -1 / (sign + n.Z);
    const double b = n.X * n.Y * a;
    e1 = {1 + sign * n.X * n.X * a, sign * b, -sign * n.X};
    e2 = {b, sign + n.Y * n.Y * a, -n.Y};
}

TVec3 AddNoise(double sigma, uint64_t seed, int64_t step, uint32_t individual, const TVec3& d) {
    if (sigma == 0)
        return d;
    const TGaussianPair g = GaussianPair(AgentBlock(seed, step, individual, EDraw::Noise));
    const double w = sigma * g.Radius;
    double sinW, cosW;
    SinCos(w, sinW, cosW);
    TVec3 e1, e2;
    BasisAround(d, e1, e2);
    const TVec3 t = Sum(Scaled(e1, g.Cos), Scaled(e2, g.Sin));
    return UnitOf(Sum(Scaled(d, cosW), Scaled(t, sinW)));
}

TVec3 Turn(const TCouzinRules& rules, const TVec3& v, const TVec3& d) {
    const double c = Dot(v, d);
    if (rules.FreeTurn || c >= rules.CosTurn)
        return d;
    // The part of d across v, toward which v turns.
    TVec3 across = Sum(d, Scaled(v, -c));
    if (IsZero(across)) {
        TVec3 e2;
        BasisAround(v, across, e2);
    }
    const TVec3 a = UnitOf(across);
    return UnitOf(Sum(Scaled(v, rules.CosTurn), Scaled(a, rules.SinTurn)));
}

TVec3 NewHeading(const TCouzinRules& rules, uint64_t seed, int64_t step, uint32_t individual,
                 const TUnitSum& repulsion, const TUnitSum& orientation,
                 const TUnitSum& attraction, const TVec3& v) {
    const TVec3 desired = DesiredHeading(repulsion, orientation, attraction, v);
    return Turn(rules, v, AddNoise(rules.Noise, seed, step, individual, desired));
}

TCouzinState SeedCouzin(const TCouzinSettings& s, uint64_t seed) {
    TCouzinState st;
    const size_t n = size_t(s.Individuals);
    for (std::vector<double>* a : {&st.X, &st.Y, &st.Z, &st.VX, &st.VY, &st.VZ})
        a->resize(n);
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        // The heading from the block at counter 0: z uniform in [-1, 1), the
        // angle about z uniform.
        double u1, u2;
        Uniforms(AgentBlock(seed, 0, i, EDraw::Seeding), u1, u2);
        const double z = 2 * u1 - 1;
        const double rho = std::sqrt((1 - z) * (1 + z));
        double sinPhi, cosPhi;
        SinCos(TwoPi * u2, sinPhi, cosPhi);
        const TVec3 v = UnitOf({rho * cosPhi, rho * sinPhi, z});
        st.VX[i] = v.X, st.VY[i] = v.Y, st.VZ[i] = v.Z;
        // The position from blocks 1, 2, then 3, 4 and so on: a point of the
        // cube [-1, 1)^3 until one falls in the unit ball (about 2 tries in 1.9).
        for (int64_t k = 1;; k += 2) {
            double a, b, c, unused;
            Uniforms(AgentBlock(seed, k, i, EDraw::Seeding), a, b);
            Uniforms(AgentBlock(seed, k + 1, i, EDraw::Seeding), c, unused);
            const TVec3 p = {2 * a - 1, 2 * b - 1, 2 * c - 1};
            if (Dot(p, p) <= 1) {
                st.X[i] = p.X * s.StartRadius;
                st.Y[i] = p.Y * s.StartRadius;
                st.Z[i] = p.Z * s.StartRadius;
                break;
            }
        }
    }
    return st;
}

TCouzin::TCouzin(const TCouzinSettings& settings, uint64_t seed)
    : TCouzin(settings, seed, SeedCouzin(settings, seed)) {}

TCouzin::TCouzin(const TCouzinSettings& settings, uint64_t seed, TCouzinState start)
    : Set(settings), Rule(MakeCouzinRules(settings)), SeedValue(seed), Now(std::move(start)) {
    Next = Now;
    const size_t n = size_t(Now.Size());
    for (std::vector<double>* a : {&SX, &SY, &SZ, &SVX, &SVY, &SVZ})
        a->resize(n);
    for (std::vector<int64_t>* a : {&FVX, &FVY, &FVZ})
        a->resize(n);
    for (std::vector<double>* a : {&RX, &RY, &RZ})
        a->resize(n);
    FineKey.resize(n);
}

bool TCouzin::Repelled(int32_t individual, const TVec3& v, TUnitSum& repulsion) const {
    const TCouzinRules& rules = Rule;
    const size_t i = size_t(individual);
    const double xi = Now.X[i], yi = Now.Y[i], zi = Now.Z[i];
    TFreeRun runs[TFreeGrid::MaxRuns];
    const int32_t count = Fine.Runs(FineKey[i], runs);
    for (int32_t k = 0; k < count; ++k)
        for (int32_t j = runs[k].Begin; j < runs[k].End; ++j) {
            const TVec3 r = {RX[size_t(j)] - xi, RY[size_t(j)] - yi, RZ[size_t(j)] - zi};
            const double d2 = r.X * r.X + r.Y * r.Y + r.Z * r.Z;
            if (d2 < rules.Repulsion2 && d2 > 0 && Sees(rules, v, r, d2))
                repulsion.Add(Toward(r, std::sqrt(d2)));
        }
    return repulsion.Count > 0;
}

void TCouzin::UpdateSlot(int32_t slot, const TFreeRun* runs, int32_t count) {
    const TCouzinRules& rules = Rule;
    const double xi = SX[size_t(slot)], yi = SY[size_t(slot)], zi = SZ[size_t(slot)];
    const TVec3 v = {SVX[size_t(slot)], SVY[size_t(slot)], SVZ[size_t(slot)]};
    const int32_t i = Grid.Order[size_t(slot)];
    TUnitSum repulsion, orientation, attraction;
    // Repulsion first: with anyone seen in its zone the other zones do not
    // count.
    if (!Repelled(i, v, repulsion))
        for (int32_t k = 0; k < count; ++k)
            for (int32_t j = runs[k].Begin; j < runs[k].End; ++j) {
                const TVec3 r = {SX[size_t(j)] - xi, SY[size_t(j)] - yi, SZ[size_t(j)] - zi};
                const double d2 = r.X * r.X + r.Y * r.Y + r.Z * r.Z;
                // Those nearer than r_r are all hidden, or at i's own place.
                if (d2 >= rules.Attraction2 || d2 < rules.Repulsion2 || !Sees(rules, v, r, d2))
                    continue;
                if (d2 < rules.Orientation2)
                    orientation.AddFixed(FVX[size_t(j)], FVY[size_t(j)], FVZ[size_t(j)]);
                else
                    attraction.Add(Toward(r, std::sqrt(d2)));
            }
    const TVec3 h =
        NewHeading(rules, SeedValue, Now.Step, uint32_t(i), repulsion, orientation, attraction, v);
    Next.VX[size_t(i)] = h.X;
    Next.VY[size_t(i)] = h.Y;
    Next.VZ[size_t(i)] = h.Z;
    Next.X[size_t(i)] = xi + rules.StepLength * h.X;
    Next.Y[size_t(i)] = yi + rules.StepLength * h.Y;
    Next.Z[size_t(i)] = zi + rules.StepLength * h.Z;
}

void TCouzin::Step(TWorkers* workers) {
    const int32_t n = Now.Size();
    if (n == 0) {
        ++Now.Step;
        return;
    }
    BuildFreeGrid(Grid, Now.X.data(), Now.Y.data(), Now.Z.data(), n, Rule.Reach, 2);
    BuildFreeGrid(Fine, Now.X.data(), Now.Y.data(), Now.Z.data(), n, Set.RepulsionRadius, 1);
    ForRuns(workers, n, 1024, [this](int64_t begin, int64_t end) {
        for (int64_t s = begin; s < end; ++s) {
            const size_t i = size_t(Fine.Order[size_t(s)]);
            RX[size_t(s)] = Now.X[i], RY[size_t(s)] = Now.Y[i], RZ[size_t(s)] = Now.Z[i];
            FineKey[i] = Fine.Keys[size_t(s)];
        }
    });
    ForRuns(workers, n, 1024, [this](int64_t begin, int64_t end) {
        for (int64_t s = begin; s < end; ++s) {
            const size_t i = size_t(Grid.Order[size_t(s)]);
            SX[size_t(s)] = Now.X[i], SY[size_t(s)] = Now.Y[i], SZ[size_t(s)] = Now.Z[i];
            SVX[size_t(s)] = Now.VX[i], SVY[size_t(s)] = Now.VY[i], SVZ[size_t(s)] = Now.VZ[i];
            FVX[size_t(s)] = FixedOf(Now.VX[i]);
            FVY[size_t(s)] = FixedOf(Now.VY[i]);
            FVZ[size_t(s)] = FixedOf(Now.VZ[i]);
        }
    });
    // The individuals of a cell lie together in sorted order: a run of slots finds
    // its cell's neighbouring runs once.
    ForRuns(workers, n, 32, [this](int64_t begin, int64_t end) {
        TFreeRun runs[TFreeGrid::MaxRuns];
        int32_t count = 0;
        uint64_t key = 0;
        for (int64_t s = begin; s < end; ++s) {
            if (s == begin || Grid.Keys[size_t(s)] != key) {
                key = Grid.Keys[size_t(s)];
                count = Grid.Runs(key, runs);
            }
            UpdateSlot(int32_t(s), runs, count);
        }
    });
    Next.Step = Now.Step + 1;
    std::swap(Now, Next);
}

TCouzinMeasures MeasureCouzin(const TCouzinState& st) {
    TCouzinMeasures m;
    const int32_t n = st.Size();
    if (n == 0)
        return m;
    TVec3 c, v;
    for (int32_t i = 0; i < n; ++i) {
        c = Sum(c, {st.X[size_t(i)], st.Y[size_t(i)], st.Z[size_t(i)]});
        v = Sum(v, {st.VX[size_t(i)], st.VY[size_t(i)], st.VZ[size_t(i)]});
    }
    c = Scaled(c, 1 / double(n));
    TVec3 l;
    double spread = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TVec3 r = {st.X[size_t(i)] - c.X, st.Y[size_t(i)] - c.Y, st.Z[size_t(i)] - c.Z};
        spread += Dot(r, r);
        const TVec3 u = UnitOf(r);
        const TVec3 h = {st.VX[size_t(i)], st.VY[size_t(i)], st.VZ[size_t(i)]};
        l = Sum(l, {u.Y * h.Z - u.Z * h.Y, u.Z * h.X - u.X * h.Z, u.X * h.Y - u.Y * h.X});
    }
    m.Centre = c;
    m.Polarization = std::sqrt(Dot(v, v)) / n;
    m.AngularMomentum = std::sqrt(Dot(l, l)) / n;
    m.Gyration = std::sqrt(spread / n);
    return m;
}

double MeanNearestDistance(const TCouzinState& st) {
    const int32_t n = st.Size();
    if (n < 2)
        return 0;
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        double best = __builtin_inf();
        for (int32_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const double dx = st.X[size_t(j)] - st.X[size_t(i)];
            const double dy = st.Y[size_t(j)] - st.Y[size_t(i)];
            const double dz = st.Z[size_t(j)] - st.Z[size_t(i)];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < best)
                best = d2;
        }
        total += std::sqrt(best);
    }
    return total / n;
}

} // namespace models
