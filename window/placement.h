// Where the windows go on the screen: a rule of rectangles alone, so that it
// can be checked on any screen without one.
#pragma once

#include <vector>

// A rectangle in pixels of the desktop: its top left corner and its size.
struct TArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TArea&) const = default;
};

// A view's frame as it would like to be, and the smallest it can be laid out in.
struct TWanted {
    int Width = 0, Height = 0;
    int MinWidth = 0, MinHeight = 0;
};

// The main window's frame and the views' frames, in the order they were given.
struct TLayout {
    TArea Form;
    std::vector<TArea> Views;
};

// Where the main window (its frame `form`, which is not resized) and its open
// views go on the part of the main window's screen that windows may take,
// `screen`. The main window is brought wholly onto the screen, and left where
// it is when it is on it already. The views then lie wholly on the screen and
// cover neither the main window nor each other wherever the screen has room:
// - side by side at their sizes, right of the main window, else left of it,
//   else beside it with the main window moved along the screen;
// - else one above the other in a column beside it, as wide as the room there
//   and shorter, no smaller than their minimum (the main window moved if it
//   must be);
// - else, no room beside it, the column over the main window against the
//   screen's side with more room, below `keepClear` (its button) when the
//   screen's height allows.
TLayout LayOut(const TArea& form, const std::vector<TWanted>& views, const TArea& screen,
               const TArea& keepClear);
