// Decimal text to and from the software extended type, exactly: the decimal and
// the binary numbers are both made whole numbers (big ones, in 32-bit limbs)
// and compared or divided as such, so that the rounding is decided on the exact
// values, as strtold and printf decide it.
#include "bidules/softext.h"

#include <string>
#include <vector>

namespace softext {
namespace {

// A whole number, least significant limb first, without leading zero limbs.
using Big = std::vector<uint32_t>;

void Trim(Big& a) {
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}

void MultiplyAdd(Big& a, uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : a) {
        const uint64_t t = uint64_t(limb) * factor + carry;
        limb = uint32_t(t);
        carry = t >> 32;
    }
    if (carry)
        a.push_back(uint32_t(carry));
}

// a / divisor, leaving the remainder.
uint32_t DivideSmall(Big& a, uint32_t divisor) {
    uint64_t rest = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const uint64_t t = rest << 32 | a[i];
        a[i] = uint32_t(t / divisor);
        rest = t % divisor;
    }
    Trim(a);
    return uint32_t(rest);
}

int64_t BitLength(const Big& a) {
    if (a.empty())
        return 0;
    return int64_t(a.size() - 1) * 32 + (32 - __builtin_clz(a.back()));
}

bool Bit(const Big& a, int64_t i) {
    const size_t limb = size_t(i / 32);
    return limb < a.size() && ((a[limb] >> (i % 32)) & 1);
}

// Bits [from, from + 64) of a, as a word.
uint64_t Bits64(const Big& a, int64_t from) {
    uint64_t r = 0;
    for (int i = 63; i >= 0; --i)
        r = r << 1 | (from + i >= 0 && Bit(a, from + i));
    return r;
}

bool AnyBitBelow(const Big& a, int64_t end) {
    int64_t i = 0;
    for (; i + 32 <= end; i += 32)
        if (size_t(i / 32) < a.size() && a[size_t(i / 32)] != 0)
            return true;
    for (; i < end; ++i)
        if (Bit(a, i))
            return true;
    return false;
}

Big ShiftLeft(const Big& a, int64_t bits) {
    if (a.empty())
        return a;
    Big r(size_t(bits / 32), 0);
    const int s = int(bits % 32);
    uint32_t carry = 0;
    for (uint32_t limb : a) {
        r.push_back(s ? (limb << s) | carry : limb);
        carry = s ? limb >> (32 - s) : 0;
    }
    if (carry)
        r.push_back(carry);
    return r;
}

int Compare(const Big& a, const Big& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// a -= b, with a >= b.
void Subtract(Big& a, const Big& b) {
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int64_t t = int64_t(a[i]) - borrow - (i < b.size() ? int64_t(b[i]) : 0);
        borrow = t < 0;
        a[i] = uint32_t(t + (borrow << 32));
    }
    Trim(a);
}

// a * base^exponent, base at most 10, by as many factors as a limb holds at once.
void MultiplyByPower(Big& a, uint32_t base, int64_t exponent) {
    uint32_t chunk = 1;
    int per = 0;
    while (uint64_t(chunk) * base <= 0xFFFFFFFFu)
        chunk *= base, ++per;
    for (; exponent >= per; exponent -= per)
        MultiplyAdd(a, chunk, 0);
    for (; exponent > 0; --exponent)
        MultiplyAdd(a, base, 0);
}

Big Power(uint32_t base, int64_t exponent) {
    Big r = {1};
    MultiplyByPower(r, base, exponent);
    return r;
}

Big FromWord(u128 v) {
    Big r;
    for (; v != 0; v >>= 32)
        r.push_back(uint32_t(v));
    return r;
}

// The decimal digits of a, most significant first ("0" for zero).
std::string Digits(Big a) {
    std::string text;
    while (!a.empty()) {
        uint32_t chunk = DivideSmall(a, 1000000000);
        for (int i = 0; i < 9; ++i, chunk /= 10)
            text.push_back(char('0' + chunk % 10));
    }
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    if (text.empty())
        text = "0";
    return std::string(text.rbegin(), text.rend());
}

// The nearest ext to the positive number whose bits are n * 2^-scale, with
// `sticky` when a little more than that: n's leading 64 bits, the rest folded.
SoftExt Nearest(bool negative, const Big& n, int64_t scale, bool sticky) {
    const int64_t length = BitLength(n);
    const uint64_t hi = Bits64(n, length - 64);
    const uint64_t lo = Bits64(n, length - 128) | (sticky || AnyBitBelow(n, length - 128));
    const int64_t exp = Bias + length - 1 - scale;
    if (exp >= MaxExponent)
        return Infinity(negative);
    return Round(negative, int32_t(exp < -200 ? -200 : exp), hi, lo);
}

} // namespace

bool FromDecimal(const std::string& text, SoftExt& value) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::string digits;
    int64_t exponent = 0; // of ten, for the digits as a whole number
    bool point = false, any = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            any = true;
            if (!(digits.empty() && c == '0'))
                digits.push_back(c);
            if (point)
                --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    if (at < text.size()) {
        if (text[at] != 'e' && text[at] != 'E')
            return false;
        ++at;
        bool down = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            down = text[at++] == '-';
        if (at == text.size())
            return false;
        int64_t e = 0;
        for (; at < text.size(); ++at) {
            if (text[at] < '0' || text[at] > '9')
                return false;
            if (e < 1000000)
                e = e * 10 + (text[at] - '0');
        }
        exponent += down ? -e : e;
    }
    if (digits.empty()) {
        value = Zero(negative);
        return true;
    }
    // Far out of range either way: the number is about 10^magnitude.
    const int64_t magnitude = exponent + int64_t(digits.size());
    if (magnitude > 4940 || magnitude < -4940)
        return false;
    Big n;
    for (char c : digits)
        MultiplyAdd(n, 10, uint32_t(c - '0'));
    SoftExt r;
    if (exponent >= 0) {
        const Big p = Power(10, exponent);
        Big product;
        // n * 10^exponent, by the limbs of the smaller one.
        product.assign(n.size() + p.size() + 1, 0);
        for (size_t i = 0; i < n.size(); ++i) {
            uint64_t carry = 0;
            for (size_t j = 0; j < p.size(); ++j) {
                const uint64_t t = uint64_t(n[i]) * p[j] + product[i + j] + carry;
                product[i + j] = uint32_t(t);
                carry = t >> 32;
            }
            product[i + p.size()] += uint32_t(carry);
        }
        Trim(product);
        r = Nearest(negative, product, 0, false);
    } else {
        // n * 2^scale / 10^-exponent, with 66 to 67 bits of quotient and a
        // remainder: n is shifted up when it is the shorter, the divisor when
        // n has more digits than the quotient needs bits.
        const Big p = Power(10, -exponent);
        const int64_t scale = BitLength(p) - BitLength(n) + 66;
        Big rest = scale >= 0 ? ShiftLeft(n, scale) : n;
        const Big divisor = scale >= 0 ? p : ShiftLeft(p, -scale);
        u128 q = 0;
        for (int j = 67; j >= 0; --j) {
            const Big part = ShiftLeft(divisor, j);
            if (Compare(rest, part) >= 0) {
                Subtract(rest, part);
                q |= u128(1) << j;
            }
        }
        r = Nearest(negative, FromWord(q), scale, !rest.empty());
    }
    if (!r.IsFinite() || r.Exponent() == 0)
        return false; // overflow, or below the normal range
    value = r;
    return true;
}

std::string ExactDecimal(u128 significand, int64_t exponent) {
    Big n = FromWord(significand);
    int64_t point = 0; // the value is digits * 10^point
    if (exponent >= 0) {
        n = ShiftLeft(n, exponent);
    } else {
        MultiplyByPower(n, 5, -exponent);
        point = exponent;
    }
    const std::string digits = Digits(n);
    return digits + "e" + std::to_string(point);
}

std::string ToDecimal(SoftExt v, int precision) {
    if (precision < 1)
        precision = 1;
    const std::string sign = v.Negative() ? "-" : "";
    if (v.IsNaN())
        return sign + "nan";
    if (v.IsInf())
        return sign + "inf";
    if (v.IsZero())
        return sign + "0";
    // The exact decimal digits of the value: Sig * 2^e is Sig * 5^-e / 10^-e.
    const Parts x = Unpack(v);
    const std::string exact = ExactDecimal(x.Sig, int64_t(x.Exp) - Bias - 63);
    const size_t e = exact.find('e');
    std::string digits = exact.substr(0, e);
    const int64_t point = std::stoll(exact.substr(e + 1));
    int64_t exp10 = int64_t(digits.size()) - 1 + point; // of the leading digit
    if (int64_t(digits.size()) > precision) {
        // Round to `precision` digits, halves to even, on the exact digits.
        const std::string tail = digits.substr(size_t(precision));
        digits.resize(size_t(precision));
        const bool above = tail[0] > '5' ||
                           (tail[0] == '5' && tail.find_first_not_of('0', 1) != std::string::npos);
        const bool half = tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string::npos;
        if (above || (half && (digits.back() - '0') % 2 == 1)) {
            int i = precision - 1;
            while (i >= 0 && digits[size_t(i)] == '9')
                digits[size_t(i--)] = '0';
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exp10;
            } else {
                ++digits[size_t(i)];
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (exp10 < -4 || exp10 >= precision) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        const int64_t a = exp10 < 0 ? -exp10 : exp10;
        out += exp10 < 0 ? "e-" : "e+";
        if (a < 10)
            out += "0";
        out += std::to_string(a);
    } else if (exp10 < 0) {
        out = "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    } else if (int64_t(digits.size()) <= exp10 + 1) {
        out = digits + std::string(size_t(exp10 + 1 - int64_t(digits.size())), '0');
    } else {
        out = digits.substr(0, size_t(exp10 + 1)) + "." + digits.substr(size_t(exp10 + 1));
    }
    return sign + out;
}

} // namespace softext
