// The icon the desktop shows: the same picture as the window's own.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <set>

#include "icon.h"
#include "icon_art.h"

namespace {
// The colour of `palette` nearest to `c`.
QRgb Nearest(QRgb c, const std::set<QRgb>& palette) {
    QRgb best = 0;
    int least = INT32_MAX;
    for (QRgb p : palette) {
        const int dr = qRed(c) - qRed(p), dg = qGreen(c) - qGreen(p), db = qBlue(c) - qBlue(p);
        const int d = dr * dr + dg * dg + db * db;
        if (d < least)
            least = d, best = p;
    }
    return best;
}
} // namespace

TEST(Icon, DrawnAtThirtyTwoPixelsItIsTheWindowsIcon) {
    const QImage window = QImage(MainIconXpm()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(window.size(), QSize(32, 32));
    std::set<QRgb> palette;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            palette.insert(window.pixel(x, y) | 0xFF000000u);
    const QImage drawn = RenderIcon(32);
    // Only the rims of the bodies, where the drawing blends two colours, may differ.
    int differ = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (Nearest(drawn.pixel(x, y), palette) != (window.pixel(x, y) | 0xFF000000u))
                ++differ;
    EXPECT_LE(differ, 24) << differ << " of 1024 pixels differ";
}

TEST(Icon, EverySizeIsOpaqueAndShowsTheNearBidule) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon = RenderIcon(size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ(qAlpha(icon.pixel(x, y)), 255) << size << " px, at " << x << "," << y;
        // The near bidule's body, pure blue, at (11.5, 22.5) of 32.
        const QRgb body = icon.pixel(int(size * 11.5 / 32), int(size * 22.5 / 32));
        EXPECT_EQ(body & 0xFFFFFF, 0x0000FFu) << size << " px";
    }
}
