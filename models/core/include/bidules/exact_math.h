// The functions beyond + - * / and sqrt that the models use, built from those
// operations alone (argument reduction, then a polynomial), so that a result
// never depends on a platform's maths library: the same bits on every machine
// and compiler that keeps to IEEE double arithmetic without contraction.
//
// Accuracy, against a correctly rounded result: within 2 units in the last
// place for Sin and Cos with |x| < 2^20 (beyond, the reduction loses bits and
// above 2^50 the result is NaN), for Atan2 everywhere, and for Exp wherever
// the result is a normal number.
#pragma once

#include <bit>
#include <cstdint>

// The lanes' templates are always inlined: a vector passed in a call
// between code built for different processors (a function's clones for
// several, say) would not be passed the same way.
#define BIDULES_LANES_INLINE __attribute__((always_inline)) inline
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace models {

namespace exact_detail {

// The kernels and the reduction are written once for a double and for lanes
// of doubles (GCC's vector types, where every operation is the same IEEE
// operation on each lane), so that SinCosLanes gives each lane the bits
// SinCos gives.

// The nearest whole number to v (ties to even), for |v| < 2^51: adding and
// taking away 1.5 * 2^52 leaves no bit below the units.
template <class T> BIDULES_LANES_INLINE T Nearest(T v) {
    constexpr double Shifter = 0x1.8p52;
    return (v + Shifter) - Shifter;
}

inline double Abs(double v) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & ~(uint64_t(1) << 63));
}

// pi/2 in three parts: the first two have 33 significant bits, so that their
// products with a whole number below 2^20 are exact.
constexpr double HalfPi1 = 0x1.921fb54400000p+0;
constexpr double HalfPi2 = 0x1.0b4611a600000p-34;
constexpr double HalfPi3 = 0x1.3198a2e037073p-69;
constexpr double TwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double QuarterPi = 0x1.921fb54442d18p-1;

// sin(y + t) for |y| <= pi/4 and t a tail below half an ulp of y: the Taylor
// series to y^17, whose first neglected term is below 2^-60 of y there.
template <class T> BIDULES_LANES_INLINE T SinKernel(T y, T t) {
    const T z = y * y;
    const T p = -1.0 / 6 +
                z * (1.0 / 120 +
                     z * (-1.0 / 5040 +
                          z * (1.0 / 362880 +
                               z * (-1.0 / 39916800 +
                                    z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 +
                                                                 z * (1.0 / 355687428096000)))))));
    // sin(y + t) = sin y + t cos y, cos y taken as 1 - z/2.
    return y + (y * z * p + (t - t * (0.5 * z)));
}

// cos(y + t), same conditions: the series to y^18.
template <class T> BIDULES_LANES_INLINE T CosKernel(T y, T t) {
    const T z = y * y;
    const T q =
        1.0 / 24 +
        z * (-1.0 / 720 +
             z * (1.0 / 40320 +
                  z * (-1.0 / 3628800 +
                       z * (1.0 / 479001600 +
                            z * (-1.0 / 87178291200 +
                                 z * (1.0 / 20922789888000 + z * (-1.0 / 6402373705728000)))))));
    const T h = 0.5 * z; // exact
    const T w = 1.0 - h;
    // The rounding error of 1 - h, recovered exactly (1 >= h), joins the small terms.
    return w + (((1.0 - w) - h) + (z * z * q - y * t));
}

struct TReduced {
    double Hi, Lo;   // x - n pi/2 = Hi + Lo, |Hi| <= pi/4 or about
    int32_t Quarter; // n mod 4
};

// x - n pi/2 as hi + lo, n a whole number below 2^20 with x close to n pi/2.
template <class T> BIDULES_LANES_INLINE void ReduceBy(T x, T n, T& hi, T& lo) {
    const T r1 = x - n * HalfPi1; // exact: n HalfPi1 is exact and close to x
    const T p2 = n * HalfPi2;     // exact
    // r1 - p2 with its rounding error (a two-sum: either may be the larger).
    const T s = r1 - p2;
    const T v = s - r1;
    const T e = (r1 - (s - v)) - (p2 + v);
    const T t = e - n * HalfPi3;
    hi = s + t;
    lo = (s - hi) + t;
}

inline TReduced Reduce(double x) {
    if (Abs(x) <= QuarterPi)
        return {x, 0, 0};
    const double n = Nearest(x * TwoOverPi);
    TReduced r;
    ReduceBy(x, n, r.Hi, r.Lo);
    r.Quarter = int32_t(int64_t(n) & 3);
    return r;
}

} // namespace exact_detail

// sin x and cos x at once, from one reduction.
inline void SinCos(double x, double& sine, double& cosine) {
    using namespace exact_detail;
    if (Abs(x) < 0x1p-26) { // x^3/6 and x^2/2 lie below half an ulp: sin x = x, cos x = 1
        sine = x;
        cosine = 1;
        return;
    }
    if (!(Abs(x) < 0x1p50)) { // NaN, the infinities, and arguments no reduction here can hold
        sine = cosine = __builtin_nan("");
        return;
    }
    const TReduced r = Reduce(x);
    const double s = SinKernel(r.Hi, r.Lo);
    const double c = CosKernel(r.Hi, r.Lo);
    switch (r.Quarter) {
    case 0:
        sine = s, cosine = c;
        break;
    case 1:
        sine = c, cosine = -s;
        break;
    case 2:
        sine = -s, cosine = -c;
        break;
    default:
        sine = -c, cosine = s;
        break;
    }
}

inline double Sin(double x) {
    double s, c;
    SinCos(x, s, c);
    return s;
}

inline double Cos(double x) {
    double s, c;
    SinCos(x, s, c);
    return c;
}

// SinCos on each lane of x, a GCC vector of doubles: each lane the bits
// SinCos gives it. (With n = 0 the reduction gives hi = x, lo = 0, as
// SinCos's shortcut for |x| <= pi/4 does; zeros take the small-x path.)
template <class V> BIDULES_LANES_INLINE void SinCosLanes(V x, V& sine, V& cosine) {
    using namespace exact_detail;
    using M = decltype(x < x);
    const V ax = (V)((M)x & 0x7fffffffffffffffll);
    const V zero = V{} + 0.0;
    const V n = ax <= QuarterPi ? zero : Nearest(x * TwoOverPi);
    V hi, lo;
    ReduceBy(x, n, hi, lo);
    const M quarter = (M)(n + 0x1.8p52) & 3;
    const V s = SinKernel(hi, lo), c = CosKernel(hi, lo);
    V si = quarter == 0 ? s : quarter == 1 ? c : quarter == 2 ? -s : -c;
    V co = quarter == 0 ? c : quarter == 1 ? -s : quarter == 2 ? -c : s;
    const V nan = zero + __builtin_nan("");
    si = ax < 0x1p50 ? si : nan;
    co = ax < 0x1p50 ? co : nan;
    sine = ax < 0x1p-26 ? x : si;
    cosine = ax < 0x1p-26 ? zero + 1.0 : co;
}

// The angle of (x, y) from the positive x axis, in [-pi, pi], with IEEE's
// conventions for zeros and infinities.
double Atan2(double y, double x);

// e^x.
double Exp(double x);

} // namespace models

#pragma GCC diagnostic pop
