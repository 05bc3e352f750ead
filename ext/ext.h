// The extended type every formula of the flock and the glyph is worked out in:
// the x87 80-bit format (64-bit significand, 15-bit exponent, round to nearest
// even), whose results the stored trajectories are made of.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using ext = long double;

// The value of a decimal number written in full (digits, an optional sign,
// point and exponent: what strtold reads, with nothing before or after),
// rounded to the nearest ext. False for anything else, and for what is not
// finite.
inline bool ParseExt(const std::string& text, ext& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false; // no hexadecimal, no inf or nan spelled out
    char* end = nullptr;
    errno = 0;
    const ext v = std::strtold(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || errno == ERANGE)
        return false;
    value = v;
    return true;
}

// The shortest decimal text that ParseExt reads back to the same bits.
inline std::string ExtText(ext v) {
    char text[64];
    if (v == std::trunc(v) && std::fabs(v) < 1e15L) { // whole numbers as such, not as 1e+01
        std::snprintf(text, sizeof text, "%.0Lf", v);
        return text;
    }
    for (int digits = 1; digits <= 21; ++digits) {
        std::snprintf(text, sizeof text, "%.*Lg", digits, v);
        ext back;
        if (ParseExt(text, back) && back == v)
            break;
    }
    return text;
}
