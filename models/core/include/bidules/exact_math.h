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

namespace models {

namespace exact_detail {

// The nearest whole number to v (ties to even), for |v| < 2^51: adding and
// taking away 1.5 * 2^52 leaves no bit below the units.
inline double Nearest(double v) {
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
inline double SinKernel(double y, double t) {
    const double z = y * y;
    const double p =
        -1.0 / 6 +
        z * (1.0 / 120 + z * (-1.0 / 5040 +
                              z * (1.0 / 362880 + z * (-1.0 / 39916800 +
                                                       z * (1.0 / 6227020800 +
                                                            z * (-1.0 / 1307674368000 +
                                                                 z * (1.0 / 355687428096000)))))));
    // sin(y + t) = sin y + t cos y, cos y taken as 1 - z/2.
    return y + (y * z * p + (t - t * (0.5 * z)));
}

// cos(y + t), same conditions: the series to y^18.
inline double CosKernel(double y, double t) {
    const double z = y * y;
    const double q =
        1.0 / 24 +
        z * (-1.0 / 720 +
             z * (1.0 / 40320 +
                  z * (-1.0 / 3628800 +
                       z * (1.0 / 479001600 +
                            z * (-1.0 / 87178291200 +
                                 z * (1.0 / 20922789888000 + z * (-1.0 / 6402373705728000)))))));
    const double h = 0.5 * z; // exact
    const double w = 1 - h;
    // The rounding error of 1 - h, recovered exactly (1 >= h), joins the small terms.
    return w + (((1 - w) - h) + (z * z * q - y * t));
}

struct TReduced {
    double Hi, Lo;   // x - n pi/2 = Hi + Lo, |Hi| <= pi/4 or about
    int32_t Quarter; // n mod 4
};

inline TReduced Reduce(double x) {
    if (Abs(x) <= QuarterPi)
        return {x, 0, 0};
    const double n = Nearest(x * TwoOverPi);
    const double r1 = x - n * HalfPi1; // exact: n HalfPi1 is exact and close to x
    const double p2 = n * HalfPi2;     // exact
    // r1 - p2 with its rounding error (a two-sum: either may be the larger).
    const double s = r1 - p2;
    const double v = s - r1;
    const double e = (r1 - (s - v)) - (p2 + v);
    const double t = e - n * HalfPi3;
    const double hi = s + t;
    const double lo = (s - hi) + t;
    const int32_t quarter = int32_t(int64_t(n) & 3);
    return {hi, lo, quarter};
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

// The angle of (x, y) from the positive x axis, in [-pi, pi], with IEEE's
// conventions for zeros and infinities.
double Atan2(double y, double x);

// e^x.
double Exp(double x);

} // namespace models
