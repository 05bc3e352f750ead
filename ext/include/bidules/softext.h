// The x87 80-bit extended format worked out with integers alone: a 64-bit
// significand with its leading bit explicit, a 15-bit exponent biased by 16383,
// every result rounded to the nearest (halves to the even significand) as the
// x87 does in its default control word (precision 64 bits, nearest). Where the
// hardware's long double is another format (arm64, WebAssembly), this gives the
// x87's bits all the same, so that a run of a seed is the same run everywhere.
//
// Nothing here is decided by a floating-point instruction: the operands are
// taken apart into integers, combined with 64-bit and 128-bit integer
// operations, and put back together by one rounding routine.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

// A fault put into the rounding on purpose, for the test that shows the
// comparisons with the hardware would notice it: 1 drops the sticky bit (what
// lies below the half of the last place), 2 rounds exact halves up.
#ifndef BIDULES_EXT_FAULT
#define BIDULES_EXT_FAULT 0
#endif

namespace softext {

constexpr int32_t Bias = 16383;
constexpr uint16_t MaxExponent = 0x7FFF;
constexpr uint64_t Top = uint64_t(1) << 63;
constexpr uint64_t Quiet = uint64_t(1) << 62;
using u128 = unsigned __int128;

constexpr int LeadingZeros(uint64_t v) { return v == 0 ? 64 : __builtin_clzll(v); }

// A finite non-zero operand taken apart: value = Sig * 2^(Exp - Bias - 63),
// with Sig's leading bit set (a denormal gets an exponent of 0 or below).
struct Parts {
    bool Negative;
    int32_t Exp;
    uint64_t Sig;
};

} // namespace softext

struct SoftExt {
    uint64_t Mantissa = 0; // the significand, its integer bit included
    uint16_t SignExp = 0;  // the sign (bit 15) and the biased exponent

    constexpr SoftExt() = default;

    static constexpr SoftExt FromBits(uint16_t signExp, uint64_t mantissa) {
        SoftExt r;
        r.Mantissa = mantissa;
        r.SignExp = signExp;
        return r;
    }

    // Exact, as every float is an extended number.
    constexpr SoftExt(float f) {
        const uint32_t b = __builtin_bit_cast(uint32_t, f);
        const uint16_t sign = uint16_t((b >> 31) << 15);
        const uint32_t e = (b >> 23) & 0xFF, m = b & 0x7FFFFF;
        if (e == 0xFF) {
            // Loading a NaN quiets it and keeps its payload at the top.
            Mantissa = m == 0 ? softext::Top : softext::Top | softext::Quiet | uint64_t(m) << 40;
            SignExp = sign | softext::MaxExponent;
        } else if (e == 0) {
            if (m == 0) {
                SignExp = sign;
            } else {
                const int z = softext::LeadingZeros(m);
                Mantissa = uint64_t(m) << z;
                SignExp = uint16_t(sign | (softext::Bias + 63 - 149 - z));
            }
        } else {
            Mantissa = uint64_t(0x800000 | m) << 40;
            SignExp = uint16_t(sign | (int32_t(e) - 127 + softext::Bias));
        }
    }

    // A double or a long double may not be the number meant (a decimal constant
    // is another number in every format): no silent way in for them.
    SoftExt(double) = delete;
    SoftExt(long double) = delete;

    // Exact, as every integer of up to 64 bits is an extended number.
    template <std::integral T> constexpr SoftExt(T v) {
        const bool negative = v < 0;
        const uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        if (u != 0) {
            const int z = softext::LeadingZeros(u);
            Mantissa = u << z;
            SignExp = uint16_t((negative ? 0x8000 : 0) | (softext::Bias + 63 - z));
        }
    }

    // Rounded once to the nearest float (halves to even), with float
    // subnormals and overflow to infinity as the x87 stores them.
    explicit constexpr operator float() const;

    // Toward zero, as a C++ conversion of a floating-point number; what does not
    // fit gives the least integer, as x86's conversions do.
    template <std::integral T>
    requires(!std::same_as<T, bool>) explicit constexpr operator T() const;

    constexpr bool Negative() const { return SignExp >> 15; }
    constexpr uint16_t Exponent() const { return SignExp & softext::MaxExponent; }
    constexpr bool IsZero() const { return Mantissa == 0 && Exponent() == 0; }
    constexpr bool IsNaN() const {
        return Exponent() == softext::MaxExponent && (Mantissa << 1) != 0;
    }
    constexpr bool IsInf() const {
        return Exponent() == softext::MaxExponent && (Mantissa << 1) == 0;
    }
    constexpr bool IsFinite() const { return Exponent() != softext::MaxExponent; }

    friend constexpr SoftExt operator+(SoftExt a, SoftExt b);
    friend constexpr SoftExt operator-(SoftExt a, SoftExt b);
    friend constexpr SoftExt operator*(SoftExt a, SoftExt b);
    friend constexpr SoftExt operator/(SoftExt a, SoftExt b);
    friend constexpr SoftExt operator-(SoftExt a) {
        return FromBits(uint16_t(a.SignExp ^ 0x8000), a.Mantissa);
    }
    friend constexpr bool operator==(SoftExt a, SoftExt b);
    friend constexpr bool operator<(SoftExt a, SoftExt b);
    friend constexpr bool operator!=(SoftExt a, SoftExt b) { return !(a == b); }
    friend constexpr bool operator>(SoftExt a, SoftExt b) { return b < a; }
    friend constexpr bool operator<=(SoftExt a, SoftExt b) { return a < b || a == b; }
    friend constexpr bool operator>=(SoftExt a, SoftExt b) { return b < a || a == b; }
};

namespace softext {

constexpr SoftExt Infinity(bool negative) {
    return SoftExt::FromBits(uint16_t((negative ? 0x8000 : 0) | MaxExponent), Top);
}
constexpr SoftExt Zero(bool negative) {
    return SoftExt::FromBits(uint16_t(negative ? 0x8000 : 0), 0);
}
// The x87's default NaN, the "real indefinite", which invalid operations give.
constexpr SoftExt Indefinite = SoftExt::FromBits(0xFFFF, Top | Quiet);

constexpr Parts Unpack(SoftExt a) {
    const int32_t e = a.Exponent();
    if (e == 0) {
        const int z = LeadingZeros(a.Mantissa);
        return {a.Negative(), 1 - z, a.Mantissa << z};
    }
    return {a.Negative(), e, a.Mantissa};
}

// The NaN an operation on a NaN gives: the operand quieted, or of two NaNs the
// one with the larger significand.
constexpr SoftExt PropagateNaN(SoftExt a, SoftExt b) {
    const SoftExt qa = SoftExt::FromBits(a.SignExp, a.Mantissa | Quiet);
    const SoftExt qb = SoftExt::FromBits(b.SignExp, b.Mantissa | Quiet);
    if (!a.IsNaN())
        return qb;
    if (!b.IsNaN())
        return qa;
    if ((a.Mantissa << 1) != (b.Mantissa << 1))
        return (a.Mantissa << 1) > (b.Mantissa << 1) ? qa : qb;
    return qa.Negative() ? qb : qa;
}

// The one rounding of every operation. The exact result is
// (hi + lo / 2^64) * 2^(exp - Bias - 63), hi's leading bit set, with everything
// below lo's bits folded into lo's last bit (nothing that decides the rounding
// lies at that bit: it only tells "a little more than this").
constexpr SoftExt Round(bool negative, int32_t exp, uint64_t hi, uint64_t lo) {
    const uint16_t sign = negative ? 0x8000 : 0;
    if (exp >= MaxExponent)
        return Infinity(negative);
    if (exp <= 0) {
        // Below the least normal: the significand is shifted to the denormals'
        // exponent first, and rounded there, once.
        const int shift = 1 - exp;
        u128 v = u128(hi) << 64 | lo;
        bool lost;
        if (shift >= 128) {
            lost = v != 0;
            v = 0;
        } else {
            lost = (v << (128 - shift)) != 0;
            v >>= shift;
        }
        hi = uint64_t(v >> 64);
        lo = uint64_t(v) | lost;
        exp = 0;
    }
#if BIDULES_EXT_FAULT == 1
    const bool up = (lo & Top) && (hi & 1);
#elif BIDULES_EXT_FAULT == 2
    const bool up = lo >= Top;
#else
    const bool up = lo > Top || (lo == Top && (hi & 1));
#endif
    if (up) {
        ++hi;
        if (hi == 0) {
            hi = Top;
            if (++exp >= MaxExponent)
                return Infinity(negative);
        } else if (exp == 0 && (hi & Top)) {
            exp = 1; // a denormal rounded up to the least normal
        }
    }
    return SoftExt::FromBits(uint16_t(sign | exp), hi);
}

// The rounded sum of a and b, b's sign flipped first when subtracting.
constexpr SoftExt Add(SoftExt a, SoftExt b, bool subtract) {
    const bool nb = b.Negative() != subtract;
    if (!a.IsFinite() || !b.IsFinite()) {
        if (a.IsNaN() || b.IsNaN())
            return PropagateNaN(a, b);
        if (a.IsInf() && b.IsInf())
            return a.Negative() == nb ? a : Indefinite;
        return a.IsInf() ? a : Infinity(nb);
    }
    if (b.IsZero()) {
        if (a.IsZero())
            return Zero(a.Negative() && nb);
        return a;
    }
    if (a.IsZero())
        return SoftExt::FromBits(uint16_t((nb ? 0x8000 : 0) | b.Exponent()), b.Mantissa);
    Parts x = Unpack(a), y = Unpack(b);
    y.Negative = nb;
    if (x.Exp < y.Exp || (x.Exp == y.Exp && x.Sig < y.Sig)) {
        const Parts t = x;
        x = y;
        y = t;
    }
    const int32_t d = x.Exp - y.Exp;
    // y's significand at x's scale, in 128 bits, and whether bits fell off below.
    u128 ys;
    bool sticky = false;
    if (d >= 128) {
        ys = 0;
        sticky = true;
    } else {
        ys = (u128(y.Sig) << 64) >> d;
        sticky = d > 64 && (y.Sig << (128 - d)) != 0;
    }
    const u128 xs = u128(x.Sig) << 64;
    int32_t exp = x.Exp;
    u128 r;
    if (x.Negative == y.Negative) {
        r = xs + ys;
        if (r < xs) { // carried out of the 128 bits
            sticky = sticky || (r & 1);
            r = (r >> 1) | (u128(1) << 127);
            ++exp;
        }
        r |= sticky;
    } else {
        // What fell off makes the difference a little less than xs - ys: one
        // less, with the last bit telling that it is a little more than that.
        r = (xs - ys - sticky) | sticky;
        if (r == 0)
            return Zero(false);
        const uint64_t high = uint64_t(r >> 64);
        const int z = high != 0 ? LeadingZeros(high) : 64 + LeadingZeros(uint64_t(r));
        r <<= z;
        exp -= z;
    }
    return Round(x.Negative, exp, uint64_t(r >> 64), uint64_t(r));
}

constexpr SoftExt Multiply(SoftExt a, SoftExt b) {
    const bool negative = a.Negative() != b.Negative();
    if (!a.IsFinite() || !b.IsFinite()) {
        if (a.IsNaN() || b.IsNaN())
            return PropagateNaN(a, b);
        if (a.IsZero() || b.IsZero())
            return Indefinite;
        return Infinity(negative);
    }
    if (a.IsZero() || b.IsZero())
        return Zero(negative);
    const Parts x = Unpack(a), y = Unpack(b);
    u128 p = u128(x.Sig) * y.Sig;
    int32_t exp = x.Exp + y.Exp - Bias + 1;
    if (!(uint64_t(p >> 64) & Top)) {
        p <<= 1;
        --exp;
    }
    return Round(negative, exp, uint64_t(p >> 64), uint64_t(p));
}

constexpr SoftExt Divide(SoftExt a, SoftExt b) {
    const bool negative = a.Negative() != b.Negative();
    if (!a.IsFinite() || !b.IsFinite()) {
        if (a.IsNaN() || b.IsNaN())
            return PropagateNaN(a, b);
        if (a.IsInf())
            return b.IsInf() ? Indefinite : Infinity(negative);
        return Zero(negative);
    }
    if (b.IsZero())
        return a.IsZero() ? Indefinite : Infinity(negative);
    if (a.IsZero())
        return Zero(negative);
    const Parts x = Unpack(a), y = Unpack(b);
    int32_t exp = x.Exp - y.Exp + Bias;
    u128 n;
    if (x.Sig >= y.Sig) {
        n = u128(x.Sig) << 63;
    } else {
        n = u128(x.Sig) << 64;
        --exp;
    }
    // The quotient has 64 bits; the remainder tells the rest: above, at or below
    // the half (never exactly at it, but the rounding is told the truth).
    const uint64_t q = uint64_t(n / y.Sig);
    const uint64_t rem = uint64_t(n % y.Sig);
    const u128 twice = u128(rem) << 1;
    const uint64_t lo = (twice >= y.Sig ? Top : 0) | (twice != y.Sig && rem != 0 ? 1 : 0);
    return Round(negative, exp, q, lo);
}

// The integer root of n, for n from 2^126 to 2^128 (so the root has 64 bits),
// and the rest n - root^2.
constexpr uint64_t RootOf(u128 n, u128& rest) {
    // Above the root of the top 64 bits to about 8 bits, from their top 8 bits:
    // Newton's method from above then comes down to the integer root in two or
    // three steps.
    constexpr auto seeds = [] {
        struct {
            uint32_t Of[256];
        } t{};
        for (uint64_t i = 64; i < 256; ++i) {
            const uint64_t top = (i + 1) << 56; // above every number with these top bits
            uint64_t r = 0;
            for (uint64_t bit = uint64_t(1) << 31; bit != 0; bit >>= 1)
                if ((r + bit) * (r + bit) <= top - 1)
                    r += bit;
            t.Of[i] = uint32_t(r + 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : r + 1);
        }
        return t;
    }();
    const uint64_t hi = uint64_t(n >> 64);
    uint64_t x = seeds.Of[hi >> 56];
    for (;;) {
        const uint64_t y = (x + hi / x) / 2;
        if (y >= x)
            break;
        x = y;
    }
    // x is the root of hi: one step of Newton's method in 128 bits from just
    // above the root of n lands within one of it, from above.
    const u128 start = u128(x + 1) << 32;
    u128 r = (start + n / start) / 2;
    if (r >> 64)
        r = ~uint64_t(0);
    while (r * r > n)
        --r;
    rest = n - r * r;
    return uint64_t(r);
}

constexpr SoftExt Sqrt(SoftExt a) {
    if (a.IsNaN())
        return PropagateNaN(a, a);
    if (a.IsZero())
        return a;
    if (a.Negative())
        return Indefinite;
    if (a.IsInf())
        return a;
    const Parts x = Unpack(a);
    const int32_t u = x.Exp - Bias;
    const int32_t odd = u & 1;
    // The radicand scaled so that its root has exactly 64 bits.
    const u128 n = u128(x.Sig) << (63 + odd);
    u128 rest = 0;
    const uint64_t r = RootOf(n, rest);
    // The root lies above r + 1/2 when n > r^2 + r + 1/4, that is rest > r; it
    // is never exactly there.
    const uint64_t lo = (rest > r ? Top : 0) | (rest != 0 ? 1 : 0);
    return Round(false, (u - odd) / 2 + Bias, r, lo);
}

// How a number becomes an integer.
enum class ToWhole { Nearest, Floor, Truncate };

// The integer nearest to a (halves to even), below it, or toward zero; false
// when it does not fit 64 bits (or a is not finite).
constexpr bool ToInteger(SoftExt a, ToWhole how, int64_t& result) {
    if (!a.IsFinite())
        return false;
    if (a.IsZero()) {
        result = 0;
        return true;
    }
    const Parts x = Unpack(a);
    const int32_t u = x.Exp - Bias;
    if (u >= 63) {
        // Only -2^63 fits.
        if (u == 63 && x.Negative && x.Sig == Top) {
            result = INT64_MIN;
            return true;
        }
        return false;
    }
    const int shift = 63 - u < 128 ? 63 - u : 128; // from 1 up
    // The whole part, the fraction's bits at the top of a word, and whether
    // more lie below them.
    const u128 v = shift == 128 ? 0 : (u128(x.Sig) << 64) >> shift;
    uint64_t whole = uint64_t(v >> 64);
    const uint64_t fraction = uint64_t(v);
    const bool below = shift == 128 || (shift > 64 && (x.Sig << (128 - shift)) != 0);
    bool up = false;
    if (how == ToWhole::Floor)
        up = x.Negative && (fraction != 0 || below);
    else if (how == ToWhole::Nearest)
        up = fraction > Top || (fraction == Top && (below || (whole & 1)));
    whole += up;
    if (x.Negative) {
        if (whole > Top)
            return false;
        result = int64_t(uint64_t(0) - whole);
    } else {
        if (whole >= Top)
            return false;
        result = int64_t(whole);
    }
    return true;
}

// The nearest integer, halves to even, as a FISTP into 64 bits then cut to 32;
// what does not fit 64 bits gives the integer indefinite, which cuts to 0.
constexpr int32_t Round32(SoftExt x) {
    int64_t r = 0;
    return ToInteger(x, ToWhole::Nearest, r) ? static_cast<int32_t>(r) : 0;
}

// The integer below x; what does not fit 32 bits gives the integer indefinite.
constexpr int32_t Floor32(SoftExt x) {
    int64_t r = 0;
    return ToInteger(x, ToWhole::Floor, r) && r >= INT32_MIN && r <= INT32_MAX
               ? static_cast<int32_t>(r)
               : INT32_MIN;
}

// The nearest SoftExt to a decimal number ([+-]digits[.digits][e[+-]digits]),
// halves to even, decided on the exact values. False for other text, and for a
// number that is out of range or below the least normal number.
bool FromDecimal(const std::string& text, SoftExt& value);

// The exact value of significand * 2^exponent in decimal: its digits, "e",
// then the power of ten they are multiplied by ("15e-1" for 3 * 2^-1).
std::string ExactDecimal(u128 significand, int64_t exponent);

// v with `precision` significant digits, as printf's "%.*Lg" writes it.
std::string ToDecimal(SoftExt v, int precision);

} // namespace softext

constexpr SoftExt operator+(SoftExt a, SoftExt b) { return softext::Add(a, b, false); }
constexpr SoftExt operator-(SoftExt a, SoftExt b) { return softext::Add(a, b, true); }
constexpr SoftExt operator*(SoftExt a, SoftExt b) { return softext::Multiply(a, b); }
constexpr SoftExt operator/(SoftExt a, SoftExt b) { return softext::Divide(a, b); }

constexpr bool operator==(SoftExt a, SoftExt b) {
    if (a.IsNaN() || b.IsNaN())
        return false;
    if (a.IsZero() && b.IsZero())
        return true;
    return a.SignExp == b.SignExp && a.Mantissa == b.Mantissa;
}

constexpr bool operator<(SoftExt a, SoftExt b) {
    if (a.IsNaN() || b.IsNaN() || (a.IsZero() && b.IsZero()))
        return false;
    if (a.Negative() != b.Negative())
        return a.Negative();
    const softext::u128 ma = softext::u128(a.Exponent()) << 64 | a.Mantissa;
    const softext::u128 mb = softext::u128(b.Exponent()) << 64 | b.Mantissa;
    return a.Negative() ? mb < ma : ma < mb;
}

constexpr SoftExt::operator float() const {
    const uint32_t sign = uint32_t(Negative()) << 31;
    if (IsNaN())
        return __builtin_bit_cast(float, sign | 0x7FC00000u | uint32_t(Mantissa >> 40));
    if (IsInf())
        return __builtin_bit_cast(float, sign | 0x7F800000u);
    if (IsZero())
        return __builtin_bit_cast(float, sign);
    const softext::Parts x = softext::Unpack(*this);
    const int32_t fe = x.Exp - softext::Bias + 127; // the float's biased exponent
    if (fe >= 255)
        return __builtin_bit_cast(float, sign | 0x7F800000u);
    // Bits kept: 24 for a normal float; fewer below, down to none.
    const int32_t drop = fe >= 1 ? 40 : 40 + 1 - fe;
    uint64_t kept, rest;
    bool below = false;
    if (drop >= 64) {
        kept = 0;
        rest = drop == 64 ? x.Sig : 0;
        below = drop > 64;
    } else {
        kept = x.Sig >> drop;
        rest = x.Sig << (64 - drop);
    }
    const uint64_t half = softext::Top;
#if BIDULES_EXT_FAULT == 1
    (void)below;
    const bool up = rest >= half && (kept & 1);
#elif BIDULES_EXT_FAULT == 2
    (void)below;
    const bool up = rest >= half;
#else
    const bool up = rest > half || (rest == half && (below || (kept & 1)));
#endif
    kept += up;
    // A carry out of the significand runs into the exponent, up to infinity.
    const uint32_t bits = fe >= 1 ? (uint32_t(fe - 1) << 23) + uint32_t(kept) : uint32_t(kept);
    return __builtin_bit_cast(float, sign | bits);
}

template <std::integral T>
requires(!std::same_as<T, bool>) constexpr SoftExt::operator T() const {
    int64_t r = 0;
    if (!softext::ToInteger(*this, softext::ToWhole::Truncate, r) ||
        (sizeof(T) < 8 && (r < int64_t(std::numeric_limits<T>::min()) ||
                           r > int64_t(std::numeric_limits<T>::max()))))
        return std::numeric_limits<T>::min();
    return static_cast<T>(r);
}
