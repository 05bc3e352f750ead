#include "bidules/crc32.h"

#include <array>

namespace {

constexpr uint32_t Polynomial = 0xEDB88320u; // reflected 0x04C11DB7

// Eight tables of 256 words, for eight bytes a round ("slicing by 8"): table
// 0 is the byte-at-a-time table, table k the CRC of a byte followed by k zeros.
using TTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TTables MakeTables() {
    TTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b)
        for (size_t k = 1; k < 8; ++k)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr TTables Tables = MakeTables();

} // namespace

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t n) {
    uint32_t c = ~crc;
    // Eight bytes at a time, read one by one so that the order of the bytes in
    // a word never matters.
    for (; n >= 8; n -= 8, data += 8) {
        const uint32_t lo = c ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                 uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
        c = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^
            Tables[4][lo >> 24] ^ Tables[3][data[4]] ^ Tables[2][data[5]] ^ Tables[1][data[6]] ^
            Tables[0][data[7]];
    }
    for (; n > 0; --n, ++data)
        c = (c >> 8) ^ Tables[0][(c ^ *data) & 0xFF];
    return ~c;
}
