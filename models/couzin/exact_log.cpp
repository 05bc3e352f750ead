#include "bidules/exact_log.h"

#include <bit>
#include <cstdint>

namespace models {

namespace {

// ln 2 in two parts: the first has 32 significant bits, so that its product
// with an exponent (at most 1100 in size) is exact.
constexpr double Ln2Hi = 0x1.62e42fee00000p-1;
constexpr double Ln2Lo = 0x1.a39ef35793c76p-33;
constexpr double Sqrt2 = 0x1.6a09e667f3bcdp+0;

} // namespace

double Log(double x) {
    if (x != x || x < 0)
        return __builtin_nan("");
    if (x == 0)
        return -__builtin_inf();
    if (x == __builtin_inf())
        return x;
    int32_t e = 0;
    uint64_t bits = std::bit_cast<uint64_t>(x);
    if ((bits >> 52) == 0) { // subnormal: scaled into the normal numbers, exactly
        x *= 0x1p54;
        e = -54;
        bits = std::bit_cast<uint64_t>(x);
    }
    e += int32_t(bits >> 52) - 1023;
    // x = 2^e m with m in [1, 2), then m in (sqrt(1/2), sqrt(2)] so that
    // f = m - 1 is small on both sides (and exact, m being within a factor 2 of 1).
    double m = std::bit_cast<double>((bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52));
    if (m > Sqrt2) {
        m *= 0.5;
        e += 1;
    }
    const double f = m - 1;
    // ln(1 + f) = 2 atanh(s), s = f / (2 + f): 2s + s R(s^2), R the odd series
    // of atanh past its first term; |s| <= 0.1716, so the terms to s^22 leave
    // less than 2^-60 of the result out.
    const double s = f / (2 + f);
    const double z = s * s;
    const double r =
        z * (2.0 / 3 +
             z * (2.0 / 5 +
                  z * (2.0 / 7 +
                       z * (2.0 / 9 +
                            z * (2.0 / 11 +
                                 z * (2.0 / 13 +
                                      z * (2.0 / 15 +
                                           z * (2.0 / 17 + z * (2.0 / 19 + z * (2.0 / 21))))))))));
    // 2s = f - f^2/2 + s f^2/2: the rounding of the large term f is then left
    // to the last addition alone.
    const double hfsq = 0.5 * f * f;
    const double de = double(e);
    return de * Ln2Hi + ((de * Ln2Lo + s * (hfsq + r)) - hfsq + f);
}

} // namespace models
