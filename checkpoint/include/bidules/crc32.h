// The CRC-32 that seals a checkpoint: the polynomial, bit order and start and
// end inversions of zlib's crc32 (and of PNG and gzip), so that a checkpoint
// written by any of the programs, the page included, is read by every other.
// It is our own so that the page needs no zlib in WebAssembly.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `n` bytes carried on from `crc`, the CRC of the bytes before
// them (0 for none): Crc32(Crc32(0, a, n), b, m) is the CRC of a then b.
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t n);
