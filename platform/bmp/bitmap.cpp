#include "bidules/bitmap.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const BitmapNotABitmap = "Image bitmap incorrecte";
const char* const BitmapCutShort = "Fichier bitmap tronqué";
const char* const BitmapBadHeader = "En-tête bitmap incorrect";
const char* const BitmapBadSize = "Dimensions de l'image bitmap incorrectes";
const char* const BitmapTooLarge = "Image bitmap trop grande";
const char* const BitmapBadDepth = "Nombre de bits par pixel non pris en charge";
const char* const BitmapBadCompression = "Compression bitmap non prise en charge";
const char* const BitmapBadPalette = "Palette bitmap incorrecte";
const char* const BitmapBadIndex = "Indice de palette hors limites dans l'image bitmap";
const char* const BitmapBadMasks = "Masques de couleur bitmap incorrects";
const char* const BitmapBadRle = "Données compressées bitmap incorrectes";
const char* const BitmapIncomplete = "Image bitmap incomplète";

namespace {

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// Reads little-endian fields from the file, never past its end.
struct TReader {
    const uint8_t* Data;
    size_t Size;
    bool Has(uint64_t offset, uint64_t count) const {
        return offset <= Size && count <= Size - offset;
    }
    uint32_t U8(size_t o) const { return Data[o]; }
    uint32_t U16(size_t o) const { return Data[o] | (uint32_t(Data[o + 1]) << 8); }
    uint32_t U32(size_t o) const { return U16(o) | (U16(o + 2) << 16); }
    int32_t I32(size_t o) const { return static_cast<int32_t>(U32(o)); }
};

// One colour channel of a bit field: where it sits and how to widen it to 8 bits.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    uint32_t Max = 0;
    uint32_t Scale = 0;
    bool Set(uint32_t mask) {
        Mask = mask;
        if (mask == 0)
            return true;
        Shift = std::countr_zero(mask);
        Max = mask >> Shift;
        if ((Max & (Max + 1)) != 0) // not one contiguous run of bits
            return false;
        Scale = Max >= 255 ? 1 : 256 / (Max + 1);
        return true;
    }
    uint32_t Value(uint32_t px) const {
        if (Mask == 0)
            return 0;
        const uint32_t v = (px & Mask) >> Shift;
        // Wider than 8 bits: keep the top 8.
        if (Max > 255)
            return v >> (std::bit_width(Max) - 8);
        return v * Scale;
    }
};

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
}

} // namespace

bool DecodeBitmap(const uint8_t* data, size_t size, TBitmapImage& image, std::string& error) {
    const TReader f{data, size};
    if (!f.Has(0, 2) || data[0] != 'B' || data[1] != 'M')
        return Fail(error, BitmapNotABitmap);
    if (!f.Has(0, 18))
        return Fail(error, BitmapCutShort);
    // A file that claims to be longer than it is was cut short.
    if (f.U32(2) > size)
        return Fail(error, BitmapCutShort);
    const uint32_t pixel_offset = f.U32(10);
    const uint32_t header_size = f.U32(14);
    // The Windows headers, and the OS/2 2.x ones of 16 to 64 bytes.
    const bool known = header_size == 12 || header_size == 40 || header_size == 52 ||
                       header_size == 56 || header_size == 108 || header_size == 124 ||
                       (header_size >= 16 && header_size <= 64 && header_size % 4 == 0);
    if (!known)
        return Fail(error, BitmapBadHeader);
    if (!f.Has(14, header_size))
        return Fail(error, BitmapCutShort);

    const size_t h = 14;
    int64_t width, height;
    uint32_t planes, depth, compression = BI_RGB, colours_used = 0, image_size = 0;
    size_t palette_entry;
    if (header_size == 12) { // OS/2 1.x
        width = f.U16(h + 4);
        height = int16_t(f.U16(h + 6));
        planes = f.U16(h + 8);
        depth = f.U16(h + 10);
        palette_entry = 3;
    } else {
        if (header_size < 16)
            return Fail(error, BitmapBadHeader);
        width = f.I32(h + 4);
        height = f.I32(h + 8);
        planes = f.U16(h + 12);
        depth = f.U16(h + 14);
        if (header_size >= 20)
            compression = f.U32(h + 16);
        if (header_size >= 24)
            image_size = f.U32(h + 20);
        if (header_size >= 32) {
            // Pixels per metre: negative, or so unequal that the picture would be
            // stretched a thousandfold, is no real picture's.
            const int64_t dx = f.I32(h + 24), dy = f.I32(h + 28);
            if (dx < 0 || dy < 0 || (dx > 0 && dy > 0 && (dx > 1000 * dy || dy > 1000 * dx)))
                return Fail(error, BitmapBadHeader);
        }
        if (header_size >= 36)
            colours_used = f.U32(h + 32);
        palette_entry = 4;
        // OS/2 2.x headers number their own compressions (Huffman, RLE24): not read here.
        if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
            header_size != 124 && compression > BI_RLE4)
            return Fail(error, BitmapBadCompression);
    }
    if (planes != 1)
        return Fail(error, BitmapBadHeader);
    const bool top_down = height < 0;
    if (top_down)
        height = -height; // int64: the negation of INT32_MIN fits
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return Fail(error, BitmapBadSize);
    if (uint64_t(width) * uint64_t(height) * 4 > MaxBitmapBytes)
        return Fail(error, BitmapTooLarge);

    const bool paletted = depth == 1 || depth == 4 || depth == 8;
    if (!paletted && depth != 16 && depth != 24 && depth != 32)
        return Fail(error, BitmapBadDepth);
    switch (compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
        if (depth != 8 || top_down)
            return Fail(error, BitmapBadCompression);
        break;
    case BI_RLE4:
        if (depth != 4 || top_down)
            return Fail(error, BitmapBadCompression);
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (depth != 16 && depth != 32)
            return Fail(error, BitmapBadCompression);
        break;
    default:
        return Fail(error, BitmapBadCompression);
    }

    // Bit fields: in the header from 52 bytes on, else right after a 40-byte header.
    TChannel red, green, blue, alpha;
    size_t after_header = h + header_size;
    bool has_alpha = false;
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
        size_t at = h + 40;
        const size_t masks = compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (header_size == 40) {
            if (!f.Has(at, masks * 4))
                return Fail(error, BitmapCutShort);
            after_header += masks * 4;
        } else if (header_size < 40 + masks * 4) {
            return Fail(error, BitmapBadHeader);
        }
        const uint32_t r = f.U32(at), g = f.U32(at + 4), b = f.U32(at + 8);
        const uint32_t a = (masks == 4 || header_size >= 56) ? f.U32(at + 12) : 0;
        const uint32_t room = depth == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        if (r == 0 || g == 0 || b == 0 || ((r | g | b | a) & ~room) != 0 || (r & g) || (r & b) ||
            (g & b) || (a & (r | g | b)) || !red.Set(r) || !green.Set(g) || !blue.Set(b) ||
            !alpha.Set(a))
            return Fail(error, BitmapBadMasks);
        has_alpha = a != 0;
    } else if (depth == 16) {
        red.Set(0x7C00);
        green.Set(0x03E0);
        blue.Set(0x001F);
    }

    // The palette lies between the header and the pixels.
    std::vector<uint32_t> palette;
    if (paletted) {
        const uint32_t room = 1u << depth;
        const uint32_t count = colours_used == 0 ? room : colours_used;
        if (count > room)
            return Fail(error, BitmapBadPalette);
        if (!f.Has(after_header, uint64_t(count) * palette_entry))
            return Fail(error, BitmapCutShort);
        if (pixel_offset != 0 && after_header + count * palette_entry > pixel_offset)
            return Fail(error, BitmapBadPalette);
        palette.resize(count);
        for (uint32_t k = 0; k < count; ++k) {
            const size_t e = after_header + k * palette_entry;
            palette[k] = Argb(255, f.U8(e + 2), f.U8(e + 1), f.U8(e));
        }
        after_header += count * palette_entry;
    }
    const uint64_t pixels_at = pixel_offset == 0 ? after_header : pixel_offset;
    if (pixels_at < after_header)
        return Fail(error, BitmapBadHeader);
    if (pixels_at >= size || image_size > size - pixels_at)
        return Fail(error, BitmapCutShort);

    const int32_t w = int32_t(width), ht = int32_t(height);
    // The data must be able to hold every pixel before any room is made for them:
    // rows of raw pixels take their full stride, and a run of RLE, two bytes,
    // covers at most 255 pixels.
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    const uint64_t stride = ((uint64_t(w) * depth + 31) / 32) * 4;
    const uint64_t data_bytes = size - pixels_at;
    if (rle ? uint64_t(w) * uint64_t(ht) > (data_bytes / 2) * 255
            : stride * uint64_t(ht) > data_bytes)
        return Fail(error, BitmapCutShort);
    std::vector<uint32_t> out(size_t(w) * size_t(ht));
    auto row_of = [&](int64_t file_row) { return top_down ? file_row : ht - 1 - file_row; };

    if (rle) {
        std::vector<uint8_t> done(out.size(), 0);
        size_t p = size_t(pixels_at);
        int64_t x = 0, y = 0; // y counts file rows, bottom first
        auto put = [&](uint32_t index) {
            if (index >= palette.size())
                return false;
            const size_t at = size_t(row_of(y)) * size_t(w) + size_t(x);
            out[at] = palette[index];
            done[at] = 1;
            ++x;
            return true;
        };
        bool ended = false;
        while (!ended) {
            if (!f.Has(p, 2))
                break; // the data stops: complete only if every pixel was written
            const uint32_t count = f.U8(p), value = f.U8(p + 1);
            p += 2;
            if (count > 0) {
                if (y >= ht || x + int64_t(count) > w)
                    return Fail(error, BitmapBadRle);
                for (uint32_t k = 0; k < count; ++k) {
                    const uint32_t index =
                        compression == BI_RLE8 ? value : (k % 2 == 0 ? value >> 4 : value & 15);
                    if (!put(index))
                        return Fail(error, BitmapBadIndex);
                }
            } else if (value == 0) { // end of line
                x = 0;
                ++y;
            } else if (value == 1) { // end of picture
                ended = true;
            } else if (value == 2) { // delta: leaves pixels unwritten
                if (!f.Has(p, 2))
                    return Fail(error, BitmapCutShort);
                x += f.U8(p);
                y += f.U8(p + 1);
                p += 2;
                if (x > w || y > ht)
                    return Fail(error, BitmapBadRle);
            } else { // a literal run of `value` indices
                const uint32_t n = value;
                const size_t bytes = compression == BI_RLE8 ? n : (n + 1) / 2;
                if (!f.Has(p, bytes))
                    return Fail(error, BitmapCutShort);
                if (y >= ht || x + int64_t(n) > w)
                    return Fail(error, BitmapBadRle);
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t byte = f.U8(p + (compression == BI_RLE8 ? k : k / 2));
                    const uint32_t index =
                        compression == BI_RLE8 ? byte : (k % 2 == 0 ? byte >> 4 : byte & 15);
                    if (!put(index))
                        return Fail(error, BitmapBadIndex);
                }
                p += (bytes + 1) & ~size_t(1); // literal runs are padded to 16 bits
            }
        }
        for (uint8_t d : done)
            if (!d)
                return Fail(error, ended ? BitmapIncomplete : BitmapCutShort);
    } else {
        for (int64_t fr = 0; fr < ht; ++fr) {
            const size_t row = size_t(pixels_at + uint64_t(fr) * stride);
            uint32_t* dst = &out[size_t(row_of(fr)) * size_t(w)];
            for (int32_t x = 0; x < w; ++x) {
                uint32_t px;
                switch (depth) {
                case 1:
                case 4:
                case 8: {
                    const uint64_t bit = uint64_t(x) * depth;
                    const uint32_t byte = f.U8(row + size_t(bit / 8));
                    const uint32_t index = (byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
                    if (index >= palette.size())
                        return Fail(error, BitmapBadIndex);
                    px = palette[index];
                    break;
                }
                case 24: {
                    const size_t o = row + size_t(x) * 3;
                    px = Argb(255, f.U8(o + 2), f.U8(o + 1), f.U8(o));
                    break;
                }
                case 16:
                case 32: {
                    const uint32_t v =
                        depth == 16 ? f.U16(row + size_t(x) * 2) : f.U32(row + size_t(x) * 4);
                    if (depth == 32 && red.Mask == 0) {
                        px = Argb(255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
                    } else {
                        px = Argb(has_alpha ? alpha.Value(v) : 255, red.Value(v), green.Value(v),
                                  blue.Value(v));
                    }
                    break;
                }
                default:
                    return Fail(error, BitmapBadDepth);
                }
                dst[x] = px;
            }
        }
    }
    image.Width = w;
    image.Height = ht;
    image.Pixels = std::move(out);
    return true;
}

bool ReadBitmapFile(const std::string& path, TBitmapImage& image, std::string& error) {
    const std::string cannot_open = "Impossible d'ouvrir le fichier " + path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, cannot_open.c_str());
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(error, cannot_open.c_str());
    }
    if (uint64_t(st.st_size) > MaxBitmapFileBytes) {
        close(fd);
        return Fail(error, BitmapTooLarge);
    }
    std::vector<uint8_t> data(size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    data.resize(got);
    return DecodeBitmap(data.data(), data.size(), image, error);
}
