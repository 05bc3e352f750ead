// Where "Mesures" opens: beside the main window when the screen has room,
// else over it, and never partly off the screen.
#include <gtest/gtest.h>

#include <string>

#include "placement.h"

namespace {

std::string Text(const TArea& a) {
    return std::to_string(a.Width) + "x" + std::to_string(a.Height) + "+" + std::to_string(a.X) +
           "+" + std::to_string(a.Y);
}

TEST(PlaceBeside, BesideWhenThereIsRoomElseOverTheOwnerAndAlwaysOnTheScreen) {
    // The main window's frame where it opens, 772 x 606 at (483, 176), and
    // "Mesures" at its size, 1100 x 720.
    const TArea form = {483, 176, 772, 606};
    const struct {
        const char* what;
        TArea owner;
        int width, height;
        TArea screen, want;
    } cases[] = {
        {"room to the right", form, 1100, 720, {0, 0, 2400, 1200}, {1255, 176, 1100, 720}},
        {"room to the right, just", form, 1100, 720, {0, 0, 2355, 1200}, {1255, 176, 1100, 720}},
        {"room to the left alone",
         {1300, 100, 772, 606},
         1100,
         720,
         {0, 0, 2400, 1200},
         {200, 100, 1100, 720}},
        // 1920 x 1080: 665 pixels right of the main window, 483 left of it.
        {"no room, more to the right", form, 1100, 720, {0, 0, 1920, 1080}, {820, 176, 1100, 720}},
        // 1280 x 1024: 25 pixels right, 483 left.
        {"no room, more to the left", form, 1100, 720, {0, 0, 1280, 1024}, {0, 176, 1100, 720}},
        {"at the owner's height, lifted to fit",
         {483, 500, 772, 606},
         1100,
         720,
         {0, 0, 1920, 1080},
         {820, 360, 1100, 720}},
        {"owner above the screen's top",
         {483, -50, 772, 606},
         1100,
         720,
         {0, 0, 2400, 1200},
         {1255, 0, 1100, 720}},
        {"a screen smaller than the window", form, 1100, 720, {0, 0, 800, 600}, {0, 0, 800, 600}},
        // A second screen right of the first, a panel along its top.
        {"on a second screen",
         {2400, 130, 772, 606},
         1100,
         720,
         {1920, 30, 1920, 1050},
         {2740, 130, 1100, 720}},
        {"owner partly past the screen's right edge",
         {1500, 176, 772, 606},
         1100,
         720,
         {0, 0, 1920, 1080},
         {400, 176, 1100, 720}},
        {"owner partly past the screen's left edge",
         {-300, 176, 772, 606},
         1100,
         720,
         {0, 0, 1920, 1080},
         {472, 176, 1100, 720}},
    };
    for (const auto& c : cases) {
        const TArea got = PlaceBeside(c.owner, c.width, c.height, c.screen);
        EXPECT_EQ(Text(got), Text(c.want)) << c.what;
        // On the screen, whatever the case.
        EXPECT_GE(got.X, c.screen.X) << c.what;
        EXPECT_GE(got.Y, c.screen.Y) << c.what;
        EXPECT_LE(got.X + got.Width, c.screen.X + c.screen.Width) << c.what;
        EXPECT_LE(got.Y + got.Height, c.screen.Y + c.screen.Height) << c.what;
    }
}

} // namespace
