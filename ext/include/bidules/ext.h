// The extended type every formula of the flock and the glyph is worked out in:
// the x87 80-bit format (64-bit significand, 15-bit exponent, round to nearest
// even), whose results the stored trajectories are made of. Where long double
// is that format (x86), it is the hardware's, the faster one; elsewhere, or
// when the build asks for it (BIDULES_SOFT_EXT), it is SoftExt, which gives the
// same bits with integer arithmetic.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

#if defined(BIDULES_SOFT_EXT) || __LDBL_MANT_DIG__ != 64
#include "bidules/softext.h"
#define BIDULES_EXT_IS_SOFT 1
using ext = SoftExt;

// The number whose x87 encoding is the sign and exponent word signExp and the
// 64-bit significand mantissa (its integer bit included).
constexpr ext ExtFromBits(uint16_t signExp, uint64_t mantissa) {
    return SoftExt::FromBits(signExp, mantissa);
}

// The x87 encoding of v, as ExtFromBits takes it.
struct ExtBits {
    uint16_t SignExp;
    uint64_t Mantissa;
};
constexpr ExtBits ExtToBits(ext v) { return {v.SignExp, v.Mantissa}; }

inline ext Sqrt(ext x) { return softext::Sqrt(x); }
inline int32_t Round32(ext x) { return softext::Round32(x); }
inline int32_t Floor32(ext x) { return softext::Floor32(x); }

#else
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

using ext = long double;

// strtold and printf read and write numbers as the C locale does within its
// scope, on this thread, whatever locale the program set: a window's toolkit
// sets the user's, whose decimal point may be a comma.
class TCNumbers {
  public:
    TCNumbers() : Before(uselocale(C())) {}
    ~TCNumbers() { uselocale(Before); }
    TCNumbers(const TCNumbers&) = delete;
    TCNumbers& operator=(const TCNumbers&) = delete;

  private:
    static locale_t C() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }
    locale_t Before;
};

struct ExtEncoding {
    uint64_t Mantissa;
    uint16_t SignExp;
    uint16_t Padding[3];
};
constexpr ext ExtFromBits(uint16_t signExp, uint64_t mantissa) {
    return __builtin_bit_cast(long double, ExtEncoding{mantissa, signExp, {0, 0, 0}});
}

// The x87 encoding of v, as ExtFromBits takes it. The bytes past the ten of
// the number are padding, of no fixed value: they land in a field of bytes
// that nothing reads.
struct ExtBits {
    uint16_t SignExp;
    uint64_t Mantissa;
};
struct ExtImage {
    uint64_t Mantissa;
    uint16_t SignExp;
    unsigned char Padding[sizeof(long double) - 10];
};
constexpr ExtBits ExtToBits(ext v) {
    const ExtImage image = __builtin_bit_cast(ExtImage, v);
    return {image.SignExp, image.Mantissa};
}

inline ext Sqrt(ext x) { return __builtin_sqrtl(x); }

// The nearest integer, halves to even: lrint of a long double is one FISTP into
// a long, which rounds in the mode of the x87 control word and stores the
// integer indefinite for what does not fit; cut to 32 bits. Done here, the
// value goes from the register stack to the integer without a call, and
// without first being stored as 80 bits to pass it.
inline int32_t Round32(ext x) {
#if defined(__x86_64__) || defined(__i386__)
    long r;
#if __SIZEOF_LONG__ == 8
    __asm__("fistpll %0" : "=m"(r) : "t"(x) : "st");
#else
    __asm__("fistpl %0" : "=m"(r) : "t"(x) : "st");
#endif
    return static_cast<int32_t>(r);
#else
    return static_cast<int32_t>(__builtin_lrintl(x));
#endif
}

// The integer below x.
inline int32_t Floor32(ext x) { return static_cast<int32_t>(__builtin_floorl(x)); }
#endif

// The constants the formulas use, with the x87's bits (a decimal constant in a
// program would mean another number where long double is another format).
constexpr ext ExtHalf = ExtFromBits(0x3FFE, 0x8000000000000000);    // 0.5
constexpr ext ExtTwoTo32 = ExtFromBits(0x401F, 0x8000000000000000); // 2^32
constexpr ext ExtInfinity = ExtFromBits(0x7FFF, 0x8000000000000000);

// The value of a decimal number written in full (digits, an optional sign,
// point and exponent: what strtold reads, with nothing before or after),
// rounded to the nearest ext. False for anything else, and for what is not
// finite or falls below the least normal ext.
inline bool ParseExt(const std::string& text, ext& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false; // no hexadecimal, no inf or nan spelled out
#ifdef BIDULES_EXT_IS_SOFT
    return softext::FromDecimal(text, value);
#else
    const TCNumbers c;
    char* end = nullptr;
    errno = 0;
    const ext v = std::strtold(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !__builtin_isfinite(v) || errno == ERANGE)
        return false;
    value = v;
    return true;
#endif
}

// The text printf's "%.*Lg" gives for v with `digits` significant digits.
inline std::string ExtDigits(ext v, int digits) {
#ifdef BIDULES_EXT_IS_SOFT
    return softext::ToDecimal(v, digits);
#else
    const TCNumbers c;
    char text[64];
    std::snprintf(text, sizeof text, "%.*Lg", digits, v);
    return text;
#endif
}

// The shortest decimal text that ParseExt reads back to the same bits; whole
// numbers below 10^15 as such, not as 1e+01.
inline std::string ExtText(ext v) {
#ifdef BIDULES_EXT_IS_SOFT
    int64_t whole = 0;
    if (softext::ToInteger(v, softext::ToWhole::Truncate, whole) && ext(whole) == v &&
        whole < 1000000000000000 && whole > -1000000000000000)
        return (whole == 0 && v.Negative() ? "-" : "") + std::to_string(whole);
#else
    if (v == __builtin_truncl(v) && __builtin_fabsl(v) < 1e15L) {
        const TCNumbers c;
        char text[64];
        std::snprintf(text, sizeof text, "%.0Lf", v);
        return text;
    }
#endif
    std::string text;
    for (int digits = 1; digits <= 21; ++digits) {
        text = ExtDigits(v, digits);
        ext back;
        if (ParseExt(text, back) && back == v)
            break;
    }
    return text;
}
