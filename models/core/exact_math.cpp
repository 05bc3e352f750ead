#include "bidules/exact_math.h"

namespace models {

using namespace exact_detail;

namespace {

constexpr double PiHi = 0x1.921fb54442d18p+1, PiLo = 0x1.1a62633145c07p-53;
constexpr double HalfPiHi = 0x1.921fb54442d18p+0, HalfPiLo = 0x1.1a62633145c07p-54;

// atan(k/16) for k = 0..16, each as a value and the rest of it.
constexpr double AtanTable[17][2] = {
    {0, 0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// hi + lo = a - b exactly, whichever is the larger.
inline void TwoDiff(double a, double b, double& hi, double& lo) {
    hi = a - b;
    const double v = hi - a;
    lo = (a - (hi - v)) - (b + v);
}

} // namespace

double Atan2(double y, double x) {
    if (x != x || y != y)
        return x + y;
    const bool negativeY = std::bit_cast<uint64_t>(y) >> 63;
    const bool negativeX = std::bit_cast<uint64_t>(x) >> 63;
    const double ax = Abs(x), ay = Abs(y);
    constexpr double Inf = __builtin_inf();
    double r;
    if (ay == 0) {
        r = negativeX ? PiHi : 0;
    } else if (ax == 0) {
        r = HalfPiHi;
    } else if (ax == Inf && ay == Inf) {
        r = negativeX ? 3 * QuarterPi : QuarterPi;
    } else if (ay == Inf) {
        r = HalfPiHi;
    } else if (ax == Inf) {
        r = negativeX ? PiHi : 0;
    } else {
        const bool swap = ay > ax;
        const double u = swap ? ax / ay : ay / ax; // in [0, 1]
        // atan u = atan c + atan t, c = k/16 at or below u, t = (u - c) / (1 + u c) in [0, 1/16).
        const int32_t k = int32_t(u * 16);
        const double c = k * 0.0625;
        const double t = k == 0 ? u : (u - c) / (1 + u * c); // u - c is exact
        const double z = t * t;
        // The series to t^15, whose first neglected term is below 2^-60 of t.
        const double p =
            -1.0 / 3 +
            z * (1.0 / 5 + z * (-1.0 / 7 + z * (1.0 / 9 + z * (-1.0 / 11 +
                                                               z * (1.0 / 13 + z * (-1.0 / 15))))));
        const double small = t + t * z * p;
        // The angle as hi + lo, kept in two parts through the quadrant's turns.
        double hi = AtanTable[k][0];
        double lo = AtanTable[k][1] + small;
        if (swap) {
            double h, l;
            TwoDiff(HalfPiHi, hi, h, l);
            hi = h;
            lo = (l + HalfPiLo) - lo;
        }
        if (negativeX) {
            double h, l;
            TwoDiff(PiHi, hi, h, l);
            hi = h;
            lo = (l + PiLo) - lo;
        }
        r = hi + lo;
    }
    return negativeY ? -r : r;
}

double Exp(double x) {
    if (x != x)
        return x;
    if (x > 0x1.62e42fefa39efp+9) // above ln(largest double)
        return __builtin_inf();
    if (x < -0x1.74910d52d3051p+9) // below ln(least subnormal / 2)
        return 0;
    if (Abs(x) < 0x1p-54)
        return 1 + x;
    constexpr double InvLn2 = 0x1.71547652b82fep+0;
    constexpr double Ln2Hi = 0x1.62e42fee00000p-1; // 32 significant bits: n Ln2Hi is exact
    constexpr double Ln2Lo = 0x1.a39ef35793c76p-33;
    const double n = Nearest(x * InvLn2);
    const double hi = x - n * Ln2Hi; // exact
    const double lo = n * Ln2Lo;
    const double r = hi - lo; // |r| <= ln(2)/2 or about
    const double tail = (hi - r) - lo;
    // e^r - 1 - r by the series to r^13, whose first neglected term is below
    // 2^-57; e^(r + tail) = e^r (1 + tail).
    const double q =
        1.0 / 2 +
        r * (1.0 / 6 +
             r * (1.0 / 24 +
                  r * (1.0 / 120 +
                       r * (1.0 / 720 +
                            r * (1.0 / 5040 +
                                 r * (1.0 / 40320 +
                                      r * (1.0 / 362880 +
                                           r * (1.0 / 3628800 +
                                                r * (1.0 / 39916800 +
                                                     r * (1.0 / 479001600 +
                                                          r * (1.0 / 6227020800)))))))))));
    const double e = 1 + (r + (r * r * q + tail * (1 + r)));
    // Times 2^n, in two exact steps where 2^n alone would leave the normal range.
    int32_t k = int32_t(n);
    double scale = 1;
    if (k > 1000) {
        scale = 0x1p1000;
        k -= 1000;
    } else if (k < -1000) {
        scale = 0x1p-1000;
        k += 1000;
    }
    const double power = std::bit_cast<double>(uint64_t(k + 1023) << 52);
    return e * power * scale;
}

} // namespace models
