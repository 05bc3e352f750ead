// The software extended type against the x87 itself, operation by operation:
// random operands, and above all the operands where a rounding can go wrong
// (short significands, runs of ones, halves and a little more or less, exact
// ties, the roundings twice on the way to float, float subnormals and
// overflow, the limits the rules compare against). The number of cases per
// generator is BIDULES_EXT_CASES (a quick default, tens of millions in CI).
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bidules/ext.h"
#include "bidules/softext.h"

namespace {

[[maybe_unused]] int64_t CasesPerGenerator() {
    const char* text = std::getenv("BIDULES_EXT_CASES");
    return text ? std::atoll(text) : 200000;
}

std::string Hex(SoftExt a) {
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%016llx", unsigned(a.SignExp),
                  static_cast<unsigned long long>(a.Mantissa));
    return text;
}
[[maybe_unused]] std::string Hex(float f) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(__builtin_bit_cast(uint32_t, f)));
    return text;
}

[[maybe_unused]] bool Same(SoftExt a, SoftExt b) {
    return a.SignExp == b.SignExp && a.Mantissa == b.Mantissa;
}
[[maybe_unused]] bool Same(float a, float b) {
    return __builtin_bit_cast(uint32_t, a) == __builtin_bit_cast(uint32_t, b);
}

// Operands that bring out the roundings' corners.
class Operands {
  public:
    explicit Operands(uint64_t seed) : Random(seed) {}

    uint64_t Bits() { return Random(); }
    int32_t Between(int32_t lo, int32_t hi) {
        return lo + int32_t(Random() % uint64_t(int64_t(hi) - lo + 1));
    }

    // A significand, its leading bit set: random, short, or made of runs.
    uint64_t Significand() {
        const uint64_t r = Random();
        switch (Random() % 8) {
        case 0:
        case 1:
            return r | softext::Top;
        case 2: // a short significand: a few leading bits, then zeros
            return (r | softext::Top) & ~(~uint64_t(0) >> Between(1, 40));
        case 3: // the low bits all ones, or all zeros, under random high bits
        {
            const int n = Between(1, 63);
            const uint64_t low = (uint64_t(1) << n) - 1;
            return ((r | softext::Top) & ~low) | (Random() & 1 ? low : 0);
        }
        case 4: // one bit set below the leading one
            return softext::Top | uint64_t(1) << Between(0, 62);
        case 5: // all ones, or a float's 24 bits
            return Random() & 1 ? ~uint64_t(0) : (r | softext::Top) & ~uint64_t(0) << 40;
        case 6: // a run of ones somewhere
        {
            const int a = Between(0, 62), b = Between(0, 62);
            const int lo = a < b ? a : b, hi = a < b ? b : a;
            return softext::Top | ((~uint64_t(0) >> (63 - hi)) & (~uint64_t(0) << lo));
        }
        default: // a short significand ending in a lone last bit
            return ((r | softext::Top) & ~(~uint64_t(0) >> Between(1, 30))) | 1;
        }
    }

    // A finite number with its exponent within `spread` of 2^`centre`.
    SoftExt Number(int32_t centre, int32_t spread) {
        // (An exponent field of 0 with the leading bit set would be a pseudo-denormal,
        // which no operation gives.)
        int32_t e = softext::Bias + centre + Between(-spread, spread);
        e = e < 1 ? 1 : e > 0x7FFE ? 0x7FFE : e;
        return SoftExt::FromBits(uint16_t((Random() & 1 ? 0x8000 : 0) | e), Significand());
    }
    SoftExt Number() { return Number(0, 40); }

    // Now and then a zero, an infinity, a NaN, a denormal or a number at the
    // ends of the range; otherwise a number near 1.
    SoftExt Any() {
        if (Random() % 16 != 0)
            return Number();
        const uint16_t sign = Random() & 1 ? 0x8000 : 0;
        switch (Random() % 6) {
        case 0:
            return SoftExt::FromBits(sign, 0);
        case 1:
            return SoftExt::FromBits(sign | 0x7FFF, softext::Top);
        case 2: // a NaN, quiet or not
            return SoftExt::FromBits(sign | 0x7FFF, softext::Top | (Random() >> 1 | 1));
        case 3: // a denormal
            return SoftExt::FromBits(sign, Significand() >> Between(1, 63));
        case 4:
            return Number(-16380, 3);
        default:
            return Number(16380, 3);
        }
    }

    float Float() {
        uint32_t b = uint32_t(Random());
        if (Random() % 4 == 0)
            b &= 0x807FFFFFu; // a subnormal or zero
        return __builtin_bit_cast(float, b);
    }

    std::mt19937_64 Random;
};

// Decimals and the x87's nearest to them (as strtold gives them there), in
// every build: the rules' defaults among them.
struct DecimalCase {
    const char* Text;
    uint16_t SignExp;
    uint64_t Mantissa;
};
const DecimalCase Decimals[] = {
    {"0.1", 0x3FFB, 0xCCCCCCCCCCCCCCCD},
    {"1.2", 0x3FFF, 0x999999999999999A},
    {"0.125", 0x3FFC, 0x8000000000000000},
    {".25", 0x3FFD, 0x8000000000000000},
    {"+0.5", 0x3FFE, 0x8000000000000000},
    {"12", 0x4002, 0xC000000000000000},
    {"30.", 0x4003, 0xF000000000000000},
    {"25", 0x4003, 0xC800000000000000},
    {"1e3", 0x4008, 0xFA00000000000000},
    {"35", 0x4004, 0x8C00000000000000},
    {"-0.1", 0xBFFB, 0xCCCCCCCCCCCCCCCD},
    {"-0", 0x8000, 0},
    {"0.000e+12", 0x0000, 0},
    {"3.3333333333333333333333", 0x4000, 0xD555555555555555},
    {"0.30000000000000000001", 0x3FFD, 0x999999999999999A},
    {"123456789012345678901234567890", 0x405F, 0xC77487FB61B9F077},
    {"1e4000", 0x73E6, 0xD1BA8323FE558C61},
    {"1.18973149535723176502e+4932", 0x7FFE, 0xFFFFFFFFFFFFFFFF}, // the largest
    {"3.36210314311209350626e-4932", 0x0001, 0x8000000000000000}, // the least normal
    // More digits than the quotient needs bits, over a power of ten: a half a
    // unit above an x87 number, and a tiny bit more.
    {"24516100096000000002793967723846435546875000000000000000000000000001e-30", 0x407B,
     0x938D08750524F6F6},
    {"-152600076967195323683321475982666015625000000000000000000000000001e-27", 0xC07D,
     0xE59B695B4CE79854},
    {"4658784070215589471923828125000000000000000000000000001e-12", 0x408C, 0xD5EBBE5A1ADFFBA6},
};

TEST(Decimal, ParsesToTheX87sNearest) {
    for (const DecimalCase& c : Decimals) {
        SoftExt soft;
        ASSERT_TRUE(softext::FromDecimal(c.Text, soft)) << c.Text;
        EXPECT_EQ(Hex(soft), Hex(SoftExt::FromBits(c.SignExp, c.Mantissa))) << c.Text;
        ext value;
        ASSERT_TRUE(ParseExt(c.Text, value)) << c.Text;
        EXPECT_TRUE(value == ExtFromBits(c.SignExp, c.Mantissa)) << c.Text;
    }
}

TEST(Decimal, RejectsWhatIsNotAFiniteNormalNumber) {
    for (const char* text : {"", " 1", "1 ", ".", "-", "+-1", "1e", "1e+", "e5", "1.2.3", "0x10",
                             "inf", "nan", "1e5000", "-1e4933", "1e-4940", "1e-5000", "12a"}) {
        ext value = 7;
        EXPECT_FALSE(ParseExt(text, value)) << text;
        EXPECT_TRUE(value == 7) << text;
        SoftExt soft;
        EXPECT_FALSE(softext::FromDecimal(text, soft)) << text;
    }
}

TEST(Decimal, TextReadsBackToTheSameBits) {
    EXPECT_EQ(ExtText(ExtFromBits(0x3FFB, 0xCCCCCCCCCCCCCCCD)), "0.1");
    EXPECT_EQ(ExtText(ExtFromBits(0x3FFF, 0x999999999999999A)), "1.2");
    EXPECT_EQ(ExtText(ext(1000)), "1000");
    EXPECT_EQ(ExtText(ext(-7)), "-7");
    EXPECT_EQ(ExtText(ext(int64_t(1000000000000000))), "1e+15");
    EXPECT_EQ(ExtText(ext(12) + ExtFromBits(0x3FFF - 60, 0x8000000000000000)),
              "12.000000000000000001");
    EXPECT_EQ(ExtText(ext(1) / 3), "0.33333333333333333334");
    EXPECT_EQ(ExtText(ExtFromBits(0x3FFF, 0x9999999999999999)), "1.1999999999999999999");
    EXPECT_EQ(softext::ToDecimal(SoftExt(1) / SoftExt(8), 2), "0.12"); // a half, to even
    EXPECT_EQ(softext::ToDecimal(SoftExt(3) / SoftExt(8), 2), "0.38");
    EXPECT_EQ(softext::ToDecimal(SoftExt(123456789), 3), "1.23e+08");
    EXPECT_EQ(softext::ToDecimal(SoftExt(1) / SoftExt(100000), 3), "1e-05");
    EXPECT_EQ(softext::ToDecimal(SoftExt(-5) / SoftExt(10000), 3), "-0.0005");
}

#ifndef BIDULES_NO_X87

long double Hard(SoftExt a) {
    long double x = 0;
    std::memcpy(&x, &a.Mantissa, 8);
    std::memcpy(reinterpret_cast<char*>(&x) + 8, &a.SignExp, 2);
    return x;
}
SoftExt Soft(long double x) {
    SoftExt a;
    std::memcpy(&a.Mantissa, &x, 8);
    std::memcpy(&a.SignExp, reinterpret_cast<const char*>(&x) + 8, 2);
    return a;
}

// Counts the cases where the software and the hardware disagree, printing the
// first few.
struct Tally {
    const char* What;
    int64_t Cases = 0, Wrong = 0;
    template <typename Detail> void Check(bool same, Detail detail) {
        ++Cases;
        if (!same && Wrong++ < 5)
            ADD_FAILURE() << What << ": " << detail();
    }
};

template <typename Make> void Binary(const char* what, char op, Make make) {
    Tally t{what};
    Operands o(std::hash<std::string>{}(what));
    const int64_t n = CasesPerGenerator();
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a, b;
        make(o, a, b);
        const long double x = Hard(a), y = Hard(b);
        SoftExt soft;
        long double hard;
        switch (op) {
        case '+':
            soft = a + b, hard = x + y;
            break;
        case '-':
            soft = a - b, hard = x - y;
            break;
        case '*':
            soft = a * b, hard = x * y;
            break;
        default:
            soft = a / b, hard = x / y;
            break;
        }
        t.Check(Same(soft, Soft(hard)), [&] {
            return Hex(a) + " " + op + " " + Hex(b) + ": " + Hex(soft) + " instead of " +
                   Hex(Soft(hard));
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

// Generators of operand pairs, per operation.
void Near(Operands& o, SoftExt& a, SoftExt& b) {
    a = o.Number();
    b = o.Number();
}
// Exponents 0 to 130 apart: every alignment, with bits falling off or not.
void Aligned(Operands& o, SoftExt& a, SoftExt& b) {
    a = o.Number(0, 2);
    b = o.Number(-o.Between(0, 130), 0);
    if (o.Bits() & 1)
        std::swap(a, b);
}
// Close magnitudes of opposite or equal signs: cancellations, exact zeros.
void Cancelling(Operands& o, SoftExt& a, SoftExt& b) {
    a = o.Number(0, 0);
    b = SoftExt::FromBits(uint16_t(a.SignExp ^ (o.Bits() & 0x8000) ^ (o.Bits() & 1)),
                          a.Mantissa + (o.Between(-3, 3)));
    if (!(b.Mantissa & softext::Top))
        b.Mantissa = a.Mantissa;
}
void WithSpecials(Operands& o, SoftExt& a, SoftExt& b) {
    a = o.Any();
    b = o.Any();
}
// Products and quotients near the ends of the range: overflow, denormals.
void AtTheEnds(Operands& o, SoftExt& a, SoftExt& b) {
    const int32_t side = o.Bits() & 1 ? 8191 : -8191;
    a = o.Number(side, 30);
    b = o.Number(o.Bits() & 1 ? side : -side, 30);
}
// Floats as the engine gives them: sums of products of 24-bit significands.
void Floats(Operands& o, SoftExt& a, SoftExt& b) {
    const float f = o.Float(), g = o.Float(), h = o.Float();
    a = SoftExt(f) * SoftExt(g);
    b = o.Bits() & 1 ? SoftExt(h) : SoftExt(h) * SoftExt(f);
}

struct Generator {
    const char* Name;
    void (*Make)(Operands&, SoftExt&, SoftExt&);
};
const Generator Generators[] = {{"near", Near},
                                {"aligned", Aligned},
                                {"cancelling", Cancelling},
                                {"specials", WithSpecials},
                                {"ends", AtTheEnds},
                                {"floats", Floats}};

class Arithmetic : public testing::TestWithParam<Generator> {};

TEST_P(Arithmetic, AddMatchesTheX87) { Binary(GetParam().Name, '+', GetParam().Make); }
TEST_P(Arithmetic, SubtractMatchesTheX87) { Binary(GetParam().Name, '-', GetParam().Make); }
TEST_P(Arithmetic, MultiplyMatchesTheX87) { Binary(GetParam().Name, '*', GetParam().Make); }
TEST_P(Arithmetic, DivideMatchesTheX87) { Binary(GetParam().Name, '/', GetParam().Make); }

INSTANTIATE_TEST_SUITE_P(Operands, Arithmetic, testing::ValuesIn(Generators),
                         [](const testing::TestParamInfo<Generator>& info) {
                             return std::string(info.param.Name);
                         });

TEST(Root, MatchesTheX87) {
    Tally t{"sqrt"};
    Operands o(7);
    const int64_t n = CasesPerGenerator() * 4;
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a;
        switch (i % 4) {
        case 0:
            a = o.Any();
            break;
        case 1: // the exponent's two parities, over a wide range
            a = o.Number(0, 200);
            break;
        case 2: { // a square of 32 bits, or one of its neighbours
            const uint64_t r = o.Bits() >> 32 | 1;
            a = SoftExt(r * r + uint64_t(o.Between(-1, 1)));
            break;
        }
        default: // sums of squares of floats, as the rules take roots of
            a = SoftExt(o.Float()) * SoftExt(o.Float()) + SoftExt(o.Float()) * SoftExt(o.Float());
            break;
        }
        const SoftExt soft = softext::Sqrt(a);
        const SoftExt hard = Soft(std::sqrt(Hard(a)));
        t.Check(Same(soft, hard), [&] {
            return std::string("sqrt ") + Hex(a) + ": " + Hex(soft) + " instead of " + Hex(hard);
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

// The x87 stores to float by rounding the 64-bit significand once to 24 bits:
// the results of operations are rounded twice on the way, which the cases of
// sums of floats bring out.
TEST(ToFloat, MatchesTheX87Store) {
    Tally t{"to float"};
    Operands o(11);
    const int64_t n = CasesPerGenerator() * 4;
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a;
        switch (i % 4) {
        case 0: { // the bits below the float's 24: half, a little more, a little less
            uint64_t m = o.Bits() | softext::Top;
            const int cut = o.Between(0, 63);
            const uint64_t half = uint64_t(1) << cut;
            m = (m & ~(half | (half - 1))) | (o.Bits() & 1 ? half : 0);
            switch (o.Between(0, 3)) {
            case 0:
                m |= 1;
                break;
            case 1:
                m -= m > softext::Top;
                break;
            default:
                break;
            }
            a = SoftExt::FromBits(
                uint16_t((o.Bits() & 0x8000) | (softext::Bias + o.Between(-160, 130))),
                m | softext::Top);
            break;
        }
        case 1: // float subnormals, and the limits of the float range
            a = o.Number(o.Bits() & 1 ? -140 : 127, 12);
            break;
        case 2: // a sum of a float and a small product, the rules' pattern
        {
            const float x = o.Float(), y = o.Float(), z = o.Float();
            a = SoftExt(x) + SoftExt(y) * SoftExt(z);
            break;
        }
        default:
            a = o.Any();
            break;
        }
        const float soft = static_cast<float>(a);
        const float hard = static_cast<float>(Hard(a));
        t.Check(Same(soft, hard), [&] {
            return std::string("float ") + Hex(a) + ": " + Hex(soft) + " instead of " + Hex(hard);
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

TEST(FromFloatAndIntegers, MatchTheX87) {
    Tally t{"from float or integer"};
    Operands o(13);
    const int64_t n = CasesPerGenerator() * 2;
    for (int64_t i = 0; i < n; ++i) {
        const float f = o.Float();
        const SoftExt a = SoftExt(f);
        t.Check(Same(a, Soft(static_cast<long double>(f))),
                [&] { return std::string("float ") + Hex(f) + ": " + Hex(a); });
        int32_t k = int32_t(o.Bits());
        if (i % 3 == 0)
            k >>= o.Between(0, 31);
        if (i < 4)
            k = i == 0 ? INT32_MIN : i == 1 ? INT32_MAX : i == 2 ? 0 : -1;
        const SoftExt b = SoftExt(k);
        t.Check(Same(b, Soft(static_cast<long double>(k))),
                [&] { return "int " + std::to_string(k) + ": " + Hex(b); });
        const uint32_t u = uint32_t(o.Bits());
        t.Check(Same(SoftExt(u), Soft(static_cast<long double>(u))),
                [&] { return "uint " + std::to_string(u); });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

// Numbers by the ones the rules compare against, and by each other.
TEST(Comparisons, MatchTheX87) {
    Tally t{"compare"};
    Operands o(17);
    const int64_t n = CasesPerGenerator() * 2;
    const float limits[] = {12, 30, 1000, 0};
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a = o.Any(), b;
        switch (i % 3) {
        case 0: // a limit, and a number within a few units of its last place
        {
            b = SoftExt(limits[o.Between(0, 3)]);
            a = b.IsZero()
                    ? SoftExt::FromBits(uint16_t(o.Bits() & 0x8000), o.Bits() >> o.Between(1, 63))
                    : SoftExt::FromBits(b.SignExp, b.Mantissa + uint64_t(o.Between(-2, 2)));
            if (!(a.Mantissa & softext::Top) && !b.IsZero())
                a = b - SoftExt::FromBits(uint16_t(b.SignExp - 64), softext::Top);
            break;
        }
        case 1:
            b = SoftExt::FromBits(a.SignExp ^ uint16_t(o.Bits() & 0x8000),
                                  a.Mantissa ^ (o.Bits() & 3));
            break;
        default:
            b = o.Any();
            break;
        }
        if (o.Bits() & 1)
            std::swap(a, b);
        const long double x = Hard(a), y = Hard(b);
        const bool same = (a < b) == (x < y) && (a <= b) == (x <= y) && (a > b) == (x > y) &&
                          (a >= b) == (x >= y) && (a == b) == (x == y) && (a != b) == (x != y);
        t.Check(same, [&] { return Hex(a) + " against " + Hex(b); });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

// Round: the nearest integer, halves to even (a FISTP in the default mode);
// Floor: the integer below. Near integers and halves, and at the range's ends.
TEST(Integers, RoundAndFloorMatchTheX87) {
    Tally t{"round and floor"};
    Operands o(19);
    const int64_t n = CasesPerGenerator() * 2;
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a;
        switch (i % 3) {
        case 0: { // k, k + 1/2, a unit of the last place either side
            const int64_t k = int64_t(o.Bits()) >> o.Between(1, 63);
            SoftExt base = SoftExt(k);
            if (o.Bits() & 1)
                base = base + SoftExt(0.5f);
            const SoftExt ulp =
                base.IsZero() ? SoftExt::FromBits(uint16_t(0x3FFF - 64), softext::Top)
                              : SoftExt::FromBits(uint16_t(base.Exponent() - 63), softext::Top);
            const int step = o.Between(-1, 1);
            a = step == 0 ? base : step > 0 ? base + ulp : base - ulp;
            break;
        }
        case 1:
            a = o.Number(o.Between(-3, 64), 0);
            break;
        default:
            a = o.Any();
            break;
        }
        int64_t r = 0, f = 0;
        const bool roundFits = softext::ToInteger(a, softext::ToWhole::Nearest, r);
        const bool floorFits = softext::ToInteger(a, softext::ToWhole::Floor, f);
        const long double x = Hard(a);
        const long hardRound = std::lrint(x);
        const long double hardFloor = std::floor(x);
        // lrint stores the integer indefinite (the least long) for what does not fit.
        const bool same =
            (roundFits ? r == hardRound : hardRound == LONG_MIN) &&
            (floorFits ? SoftExt(f) == Soft(hardFloor) : !(std::fabs(hardFloor) < 0x1p63L));
        // The program's conversions: Round as lrint's FISTP cut to 32 bits, Floor
        // within the 32 bits it is used in.
        const bool floorInRange = std::fabs(hardFloor) < 0x1p31L;
        const bool same32 =
            softext::Round32(a) == static_cast<int32_t>(hardRound) &&
            (!floorInRange || softext::Floor32(a) == static_cast<int32_t>(hardFloor));
        t.Check(same32, [&] { return Hex(a) + ": 32 bits"; });
        t.Check(same, [&] {
            return Hex(a) + ": " + std::to_string(r) + " " + std::to_string(f) + " instead of " +
                   std::to_string(hardRound);
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

// Random decimals, and the exact halfway points between neighbouring x87
// numbers (and a little above them), against strtold; the text of random
// numbers with every count of digits against printf's.
TEST(Decimal, ParsingMatchesStrtold) {
    Tally t{"parse"};
    Operands o(23);
    const int64_t n = CasesPerGenerator() / 400;
    for (int64_t i = 0; i < n; ++i) {
        std::string text;
        if (i % 2 == 0) {
            const int digits = o.Between(1, 30);
            for (int d = 0; d < digits; ++d)
                text.push_back(char('0' + o.Between(0, 9)));
            if (o.Bits() & 1)
                text.insert(size_t(o.Between(0, digits)), ".");
            text += "e" + std::to_string(o.Between(-4960, 4940));
        } else {
            const SoftExt a = o.Number(o.Between(-16300, 16300), 0);
            const softext::Parts x = softext::Unpack(a);
            text = softext::ExactDecimal((softext::u128(x.Sig) << 1) + 1,
                                         int64_t(x.Exp) - softext::Bias - 64);
            if (o.Bits() & 1)
                text.insert(text.find('e'), "000000000000000000000000001");
        }
        if (o.Bits() & 1)
            text = "-" + text;
        SoftExt soft;
        const bool softOk = softext::FromDecimal(text, soft);
        char* end = nullptr;
        errno = 0;
        const long double hard = std::strtold(text.c_str(), &end);
        const bool hardOk = std::isfinite(hard) && errno != ERANGE;
        t.Check(softOk == hardOk && (!softOk || Same(soft, Soft(hard))), [&] {
            return text + ": " + (softOk ? Hex(soft) : "rejected") + " instead of " +
                   (hardOk ? Hex(Soft(hard)) : "rejected");
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

TEST(Decimal, TextMatchesPrintf) {
    Tally t{"text"};
    Operands o(29);
    const int64_t n = CasesPerGenerator() / 100;
    for (int64_t i = 0; i < n; ++i) {
        SoftExt a;
        switch (i % 3) {
        case 0:
            a = o.Number(o.Between(-16380, 16380), 0);
            break;
        case 1: // a whole number and a half: ties at the last digit kept
            a = SoftExt(int64_t(o.Bits() >> o.Between(1, 63))) + SoftExt(0.5f);
            break;
        default:
            a = o.Number(0, 70);
            break;
        }
        const int digits = o.Between(1, 21);
        char hard[128];
        std::snprintf(hard, sizeof hard, "%.*Lg", digits, Hard(a));
        const std::string soft = softext::ToDecimal(a, digits);
        t.Check(soft == hard, [&] {
            return Hex(a) + " to " + std::to_string(digits) + ": " + soft + " instead of " + hard;
        });
    }
    EXPECT_EQ(t.Wrong, 0) << " of " << t.Cases << " cases";
}

#endif

} // namespace
