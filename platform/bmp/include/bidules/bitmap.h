// A reader of Windows bitmap files of our own: it checks every offset and
// count against the file's real length, refuses a picture too large before
// allocating it, and accepts a file only when every pixel came from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TBitmapImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels; // 0xAARRGGBB, rows top to bottom
};

// Largest decoded picture accepted, in bytes of 32-bit pixels.
constexpr uint64_t MaxBitmapBytes = 128u * 1024 * 1024;
// Largest file read, in bytes.
constexpr uint64_t MaxBitmapFileBytes = 256u * 1024 * 1024;

// The messages, one line each.
extern const char* const BitmapNotABitmap; // the first two bytes are not "BM"
extern const char* const BitmapCutShort;
extern const char* const BitmapBadHeader;
extern const char* const BitmapBadSize;
extern const char* const BitmapTooLarge;
extern const char* const BitmapBadDepth;
extern const char* const BitmapBadCompression;
extern const char* const BitmapBadPalette;
extern const char* const BitmapBadIndex;
extern const char* const BitmapBadMasks;
extern const char* const BitmapBadRle;
extern const char* const BitmapIncomplete;

// Decodes a whole file held in memory. False with one of the messages above.
bool DecodeBitmap(const uint8_t* data, size_t size, TBitmapImage& image, std::string& error);

// Reads and decodes a file. False with "Impossible d'ouvrir le fichier NAME"
// when it cannot be opened or read, or with one of the messages above.
bool ReadBitmapFile(const std::string& path, TBitmapImage& image, std::string& error);
