// Where the views open around the main window: beside it at their sizes where
// the screen has room, narrower or shorter beside it where it has less, over
// it (its button left in view) only where there is no room beside it; always
// wholly on the screen, and never over each other where there is room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "placement.h"

namespace {

std::string Text(const TArea& a) {
    return std::to_string(a.Width) + "x" + std::to_string(a.Height) + "+" + std::to_string(a.X) +
           "+" + std::to_string(a.Y);
}

bool Over(const TArea& a, const TArea& b) {
    return a.X < b.X + b.Width && b.X < a.X + a.Width && a.Y < b.Y + b.Height &&
           b.Y < a.Y + a.Height;
}

bool On(const TArea& a, const TArea& s) {
    return a.X >= s.X && a.Y >= s.Y && a.X + a.Width <= s.X + s.Width &&
           a.Y + a.Height <= s.Y + s.Height;
}

// The main window as it opens, 772 x 606 at (483, 176), its button at
// (280, 8), 89 x 33; "Mesures" and "Vue 3D" at their sizes and minimums.
const TArea Form = {483, 176, 772, 606};
const TArea Button = {483 + 280, 176 + 8, 89, 33};
const TWanted Measures = {1100, 720, 480, 360};
const TWanted View3d = {750, 500, 320, 240};

struct TCase {
    const char* what;
    TArea screen;
    std::vector<TWanted> views;
    std::string goes;              // where the main window goes
    std::vector<std::string> want; // and the views
    bool room;                     // whether the screen has room for them all beside it
    bool buttonSeen = true;        // whether the screen has room to leave the button in view
    TArea form = Form;             // where the main window was
};

TEST(LayOut, ViewsBesideTheMainWindowOnEveryScreen) {
    const TCase cases[] = {
        {"2560x1440, Mesures: on its right",
         {0, 0, 2560, 1440},
         {Measures},
         "772x606+483+176",
         {"1100x720+1255+176"},
         true},
        {"2560x1440, Vue 3D: on its right",
         {0, 0, 2560, 1440},
         {View3d},
         "772x606+483+176",
         {"750x500+1255+176"},
         true},
        {"2560x1440, both: one above the other on its right",
         {0, 0, 2560, 1440},
         {Measures, View3d},
         "772x606+483+176",
         {"1100x720+1255+176", "750x500+1255+896"},
         true},
        {"1920x1080, Mesures: the main window moved left to make room",
         {0, 0, 1920, 1080},
         {Measures},
         "772x606+48+176",
         {"1100x720+820+176"},
         true},
        {"1920x1080, Vue 3D: the main window moved left as far as needed",
         {0, 0, 1920, 1080},
         {View3d},
         "772x606+398+176",
         {"750x500+1170+176"},
         true},
        {"1920x1080, both: a column, shorter, from the screen's top",
         {0, 0, 1920, 1080},
         {Measures, View3d},
         "772x606+48+176",
         {"1100x637+820+1", "750x442+820+638"},
         true},
        {"1366x768, none: the main window lifted onto the screen",
         {0, 0, 1366, 768},
         {},
         "772x606+483+162",
         {},
         true},
        {"1366x768, Mesures: narrower, the main window at the left edge",
         {0, 0, 1366, 768},
         {Measures},
         "772x606+0+162",
         {"594x720+772+48"},
         true},
        {"1366x768, both: narrower and shorter",
         {0, 0, 1366, 768},
         {Measures, View3d},
         "772x606+0+162",
         {"594x453+772+1", "594x314+772+454"},
         true},
        {"1280x1024, Mesures: narrower",
         {0, 0, 1280, 1024},
         {Measures},
         "772x606+0+176",
         {"508x720+772+176"},
         true},
        {"1280x1024, both",
         {0, 0, 1280, 1024},
         {Measures, View3d},
         "772x606+0+176",
         {"508x604+772+1", "508x419+772+605"},
         true},
        {"room on its left alone: the main window stays",
         {0, 0, 2400, 1200},
         {Measures},
         "772x606+1300+100",
         {"1100x720+200+100"},
         true,
         true,
         {1300, 100, 772, 606}},
        {"a second screen right of the first, a panel along its top",
         {1920, 30, 1920, 1050},
         {Measures},
         "772x606+1968+130",
         {"1100x720+2740+130"},
         true,
         true,
         {2400, 130, 772, 606}},
        // 252 pixels beside it: the views over it, below its button.
        {"1024x768, Mesures: over it, its button in view",
         {0, 0, 1024, 768},
         {Measures},
         "772x606+252+162",
         {"1024x565+0+203"},
         false},
        {"a screen smaller than every window",
         {0, 0, 400, 300},
         {Measures},
         "772x606+0+0",
         {"400x300+0+0"},
         false,
         false},
    };
    for (const TCase& c : cases) {
        const TArea form = c.form;
        const TArea button = {form.X + Button.X - Form.X, form.Y + Button.Y - Form.Y, Button.Width,
                              Button.Height};
        const TLayout got = LayOut(form, c.views, c.screen, button);
        EXPECT_EQ(Text(got.Form), c.goes) << c.what;
        ASSERT_EQ(got.Views.size(), c.views.size()) << c.what;
        for (size_t k = 0; k < c.views.size(); ++k) {
            EXPECT_EQ(Text(got.Views[k]), c.want[k]) << c.what << ", view " << k;
            EXPECT_TRUE(On(got.Views[k], c.screen)) << c.what << ", view " << k;
            const TArea shown = {got.Form.X + (button.X - form.X), got.Form.Y + (button.Y - form.Y),
                                 button.Width, button.Height};
            if (c.buttonSeen) {
                EXPECT_FALSE(Over(got.Views[k], shown)) << c.what << ": the button covered";
            }
            if (c.room) {
                EXPECT_FALSE(Over(got.Views[k], got.Form)) << c.what << ", view " << k;
                EXPECT_GE(got.Views[k].Width, c.views[k].MinWidth) << c.what;
                EXPECT_GE(got.Views[k].Height, c.views[k].MinHeight) << c.what;
                for (size_t j = 0; j < k; ++j)
                    EXPECT_FALSE(Over(got.Views[k], got.Views[j]))
                        << c.what << ", views " << j << " and " << k;
            }
        }
        if (c.screen.Width >= form.Width && c.screen.Height >= form.Height) {
            EXPECT_TRUE(On(got.Form, c.screen)) << c.what;
        }
    }
}

TEST(LayOut, TheMainWindowStaysWhereItIsWhenItFitsAndNoViewIsOpen) {
    const TArea screen = {0, 0, 1920, 1080};
    EXPECT_EQ(Text(LayOut(Form, {}, screen, Button).Form), Text(Form));
    EXPECT_EQ(Text(LayOut({-300, 900, 772, 606}, {}, screen, Button).Form), "772x606+0+474");
}

} // namespace
