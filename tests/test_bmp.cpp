#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bidules/bitmap.h"

namespace fs = std::filesystem;

// The largest single allocation since the last reset: hostile files must be
// refused before the reader makes room for what they claim.
namespace {
size_t LargestAllocation = 0;
}
void* operator new(size_t size) {
    if (size > LargestAllocation)
        LargestAllocation = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// The public BMP suite, beside the project (or where BIDULES_BMPSUITE says).
fs::path Corpus() {
    if (const char* env = std::getenv("BIDULES_BMPSUITE"))
        return env;
    return fs::path(BIDULES_SOURCE_DIR) / ".." / "shared" / "bmpsuite";
}

std::vector<fs::path> CorpusFiles(const char* folder) {
    std::vector<fs::path> files;
    const fs::path dir = Corpus() / folder;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".bmp")
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

#define NEED_CORPUS(folder)                                                                       \
    const auto files = CorpusFiles(folder);                                                        \
    if (files.empty())                                                                             \
    GTEST_SKIP() << "the BMP suite is not at " << (Corpus() / folder)                              \
                 << " (set BIDULES_BMPSUITE to its folder to run these cases)"

TEST(BitmapCorpus, EveryGoodFileLoadsWithQtsPixels) {
    NEED_CORPUS("g");
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        TBitmapImage image;
        std::string error;
        ASSERT_TRUE(ReadBitmapFile(path.string(), image, error)) << error;
        QImage qt(QString::fromStdString(path.string()), "bmp");
        ASSERT_FALSE(qt.isNull());
        qt = qt.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.Width, qt.width());
        ASSERT_EQ(image.Height, qt.height());
        int mismatches = 0;
        for (int y = 0; y < qt.height(); ++y)
            for (int x = 0; x < qt.width(); ++x)
                mismatches += image.Pixels[size_t(y) * size_t(image.Width) + size_t(x)] !=
                              qt.pixel(x, y);
        EXPECT_EQ(mismatches, 0);
    }
}

const std::set<std::string>& Messages() {
    static const std::set<std::string> all = {
        BitmapNotABitmap, BitmapCutShort,      BitmapBadHeader,      BitmapBadSize,
        BitmapTooLarge,   BitmapBadDepth,      BitmapBadCompression, BitmapBadPalette,
        BitmapBadIndex,   BitmapBadMasks,      BitmapBadRle,         BitmapIncomplete};
    return all;
}

TEST(BitmapCorpus, EveryBadFileIsRefusedWithAMessage) {
    NEED_CORPUS("b");
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        TBitmapImage image;
        std::string error;
        EXPECT_FALSE(ReadBitmapFile(path.string(), image, error));
        EXPECT_EQ(Messages().count(error), 1u) << error;
    }
}

// A file the reader may take or leave: quickly, whole or with one of its messages.
void ExpectWholeOrRefused(const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    TBitmapImage image;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ReadBitmapFile(path.string(), image, error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (ok) {
        EXPECT_EQ(image.Pixels.size(), size_t(image.Width) * size_t(image.Height));
    } else {
        EXPECT_EQ(Messages().count(error), 1u) << error;
    }
}

TEST(BitmapCorpus, QuestionableFilesLoadWholeOrAreRefused) {
    NEED_CORPUS("q");
    for (const auto& path : files)
        ExpectWholeOrRefused(path);
}

TEST(BitmapRegressions, KeptFuzzerFindsStayHandled) {
    const fs::path dir = fs::path(BIDULES_SOURCE_DIR) / "tests" / "bitmap-regressions";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".bmp")
            continue;
        ++seen;
        ExpectWholeOrRefused(e.path());
    }
    if (seen == 0)
        GTEST_SKIP() << "no fuzzer find is kept yet";
}

// --- Hand-made files -------------------------------------------------------------

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A valid file: 40-byte header, the given depth and compression, a palette of
// `colours` entries, then `pixels` bytes of data.
std::vector<uint8_t> Bitmap(int32_t width, int32_t height, uint16_t depth, uint32_t compression,
                            uint32_t colours, const std::vector<uint8_t>& pixels,
                            const std::vector<uint32_t>& masks = {}) {
    const size_t header = 14 + 40 + masks.size() * 4 + colours * 4;
    std::vector<uint8_t> b(header, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(header + pixels.size()));
    Put32(b, 10, uint32_t(header));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, depth);
    Put32(b, 30, compression);
    Put32(b, 46, colours);
    for (size_t k = 0; k < masks.size(); ++k)
        Put32(b, 54 + 4 * k, masks[k]);
    for (uint32_t k = 0; k < colours; ++k)
        Put32(b, 54 + masks.size() * 4 + 4 * k, 0x010203u * k);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

std::string Decode(const std::vector<uint8_t>& file, TBitmapImage* out = nullptr) {
    TBitmapImage image;
    std::string error;
    if (DecodeBitmap(file.data(), file.size(), image, error)) {
        if (out)
            *out = image;
        return "";
    }
    return error;
}

TEST(BitmapHostile, TinyAndForeignFiles) {
    const std::vector<uint8_t> bm14 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Decode({}), BitmapNotABitmap);
    EXPECT_EQ(Decode({'B'}), BitmapNotABitmap);
    EXPECT_EQ(Decode({'B', 'M'}), BitmapCutShort);
    EXPECT_EQ(Decode(bm14), BitmapCutShort);
    EXPECT_EQ(Decode({'G', 'I', 'F', '8', '9', 'a'}), BitmapNotABitmap);
}

TEST(BitmapHostile, RefusedWithTheirMessage) {
    const std::vector<uint8_t> row4 = {1, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<Case> cases = {
        {"zero width", Bitmap(0, 1, 8, 0, 2, row4), BitmapBadSize},
        {"negative width", Bitmap(-4, 1, 8, 0, 2, row4), BitmapBadSize},
        {"zero height", Bitmap(4, 0, 8, 0, 2, row4), BitmapBadSize},
        {"height of INT32_MIN", Bitmap(4, INT32_MIN, 8, 0, 2, row4), BitmapBadSize},
        {"32-bit overflowing product", Bitmap(65536, 65536, 24, 0, 0, row4), BitmapTooLarge},
        {"64-bit overflowing product", Bitmap(INT32_MAX, INT32_MAX, 32, 0, 0, row4),
         BitmapTooLarge},
        {"just over 128 MB", Bitmap(8192, 4097, 32, 0, 0, row4), BitmapTooLarge},
        {"128 MB claimed by 4 bytes", Bitmap(8192, 4096, 32, 0, 0, row4), BitmapCutShort},
        {"128 MB of RLE claimed by 4 bytes", Bitmap(8192, 4096, 8, 1, 2, {255, 1, 0, 1}),
         BitmapCutShort},
        {"pixels cut short", Bitmap(4, 2, 8, 0, 2, row4), BitmapCutShort},
        {"depth 7", Bitmap(4, 1, 7, 0, 0, row4), BitmapBadDepth},
        {"unknown compression", Bitmap(4, 1, 8, 9, 2, row4), BitmapBadCompression},
        {"RLE8 on 24 bits", Bitmap(4, 1, 24, 1, 0, row4), BitmapBadCompression},
        {"top-down RLE", Bitmap(4, -1, 8, 1, 2, {4, 1, 0, 1}), BitmapBadCompression},
        {"palette larger than the depth", Bitmap(4, 1, 1, 0, 3, row4), BitmapBadPalette},
        {"palette index out of range", Bitmap(4, 1, 8, 0, 2, {5, 0, 0, 0}), BitmapBadIndex},
        {"RLE run leaving the row", Bitmap(4, 1, 8, 1, 2, {5, 1, 0, 1}), BitmapBadRle},
        {"RLE literal leaving the row", Bitmap(4, 1, 8, 1, 2, {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}),
         BitmapBadRle},
        {"RLE delta leaving the picture", Bitmap(4, 1, 8, 1, 2, {0, 2, 9, 0, 0, 1}),
         BitmapBadRle},
        // An end of line or a delta may bring the reader to the row just past the
        // last, which holds no pixel: a literal written there would land outside
        // the picture.
        {"RLE literal past the last row, after an end of line",
         Bitmap(4, 1, 8, 1, 2, {4, 1, 0, 0, 0, 3, 1, 1, 1, 0, 0, 1}), BitmapBadRle},
        {"RLE literal past the last row, after a delta",
         Bitmap(4, 1, 8, 1, 2, {0, 2, 0, 1, 0, 3, 1, 1, 1, 0, 0, 1}), BitmapBadRle},
        {"RLE run past the last row, after an end of line",
         Bitmap(4, 1, 8, 1, 2, {4, 1, 0, 0, 3, 1, 0, 1}), BitmapBadRle},
        {"RLE delta skipping pixels", Bitmap(4, 1, 8, 1, 2, {0, 2, 2, 0, 2, 1, 0, 1}),
         BitmapIncomplete},
        {"RLE cut short", Bitmap(4, 2, 8, 1, 2, {4, 1}), BitmapCutShort},
        {"RLE index out of range", Bitmap(4, 1, 8, 1, 2, {4, 7, 0, 1}), BitmapBadIndex},
        {"mask of zero", Bitmap(2, 1, 16, 3, 0, row4, {0, 0x03E0, 0x001F}), BitmapBadMasks},
        {"overlapping masks", Bitmap(2, 1, 16, 3, 0, row4, {0x7C00, 0x7FE0, 0x001F}),
         BitmapBadMasks},
        {"mask wider than the pixel", Bitmap(2, 1, 16, 3, 0, row4, {0x7C0000, 0x03E0, 0x1F}),
         BitmapBadMasks},
        {"mask with a gap", Bitmap(2, 1, 16, 3, 0, row4, {0x5C00, 0x03E0, 0x001F}),
         BitmapBadMasks},
        {"masks past the file", Bitmap(2, 1, 16, 3, 0, {}, {}), BitmapCutShort},
    };
    // Offsets that point outside the data.
    std::vector<uint8_t> past = Bitmap(4, 1, 8, 0, 2, row4);
    Put32(past, 10, 100000);
    cases.push_back({"pixel offset past the end", past, BitmapCutShort});
    std::vector<uint8_t> inside = Bitmap(4, 1, 8, 0, 2, row4);
    Put32(inside, 10, 20);
    cases.push_back({"pixel offset inside the header", inside, BitmapBadPalette});
    std::vector<uint8_t> colours = Bitmap(4, 1, 8, 0, 2, row4);
    Put32(colours, 46, 200); // a palette that runs past the file
    cases.push_back({"palette past the file", colours, BitmapCutShort});
    std::vector<uint8_t> header = Bitmap(4, 1, 8, 0, 2, row4);
    Put32(header, 14, 0x7FFFFFF0);
    cases.push_back({"header size past the file", header, BitmapBadHeader});
    std::vector<uint8_t> planes = Bitmap(4, 1, 8, 0, 2, row4);
    Put16(planes, 26, 3);
    cases.push_back({"three planes", planes, BitmapBadHeader});

    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        LargestAllocation = 0;
        EXPECT_EQ(Decode(c.file), c.message) << c.name;
        EXPECT_LT(LargestAllocation, size_t(1) << 20) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << c.name;
    }
}

TEST(BitmapDecode, SmallFilesOfEachKind) {
    TBitmapImage image;
    // 8 bits, bottom-up: the file's first row is the picture's last.
    ASSERT_EQ(Decode(Bitmap(2, 2, 8, 0, 2, {0, 1, 0, 0, 1, 0, 0, 0}), &image), "");
    EXPECT_EQ(image.Pixels, (std::vector<uint32_t>{0xFF010203, 0xFF000000, 0xFF000000,
                                                   0xFF010203}));
    // Top-down.
    ASSERT_EQ(Decode(Bitmap(2, -2, 8, 0, 2, {0, 1, 0, 0, 1, 0, 0, 0}), &image), "");
    EXPECT_EQ(image.Pixels[1], 0xFF010203u);
    // RLE8: a run, a literal and the end.
    ASSERT_EQ(Decode(Bitmap(4, 1, 8, 1, 2, {2, 1, 0, 0, 0, 1}), &image), BitmapIncomplete);
    ASSERT_EQ(Decode(Bitmap(4, 1, 8, 1, 2, {2, 1, 0, 3, 0, 1, 0, 0, 0, 1}), &image),
              BitmapBadRle);
    ASSERT_EQ(Decode(Bitmap(4, 1, 8, 1, 2, {1, 1, 0, 3, 0, 1, 0, 0, 0, 1}), &image), "");
    EXPECT_EQ(image.Pixels, (std::vector<uint32_t>{0xFF010203, 0xFF000000, 0xFF010203,
                                                   0xFF000000}));
    // 16 bits, 5-6-5 bit fields: pure red.
    ASSERT_EQ(Decode(Bitmap(1, 1, 16, 3, 0, {0x00, 0xF8, 0, 0}, {0xF800, 0x07E0, 0x001F}), &image),
              "");
    EXPECT_EQ(image.Pixels[0] & 0xFFFF00FFu, 0xFFF80000u);
}

TEST(BitmapFile, CannotBeOpened) {
    TBitmapImage image;
    std::string error;
    EXPECT_FALSE(ReadBitmapFile("no-such-file.bmp", image, error));
    EXPECT_EQ(error, "Impossible d'ouvrir le fichier no-such-file.bmp");
    const fs::path dir = fs::temp_directory_path() / "bidules-bmp-dir.bmp";
    fs::create_directories(dir);
    EXPECT_FALSE(ReadBitmapFile(dir.string(), image, error));
    EXPECT_EQ(error, "Impossible d'ouvrir le fichier " + dir.string());
    fs::remove(dir);
}

} // namespace
