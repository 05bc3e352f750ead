// Where a window opens beside its owner: a rule of rectangles alone, so that
// it can be checked on any screen without one.
#pragma once

// A rectangle in pixels of the desktop: its top left corner and its size.
struct TArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TArea&) const = default;
};

// Where a window of width x height (its frame) goes for an owner whose frame
// is `owner`, on the part of the owner's screen that windows may take,
// `screen`: to the right of the owner when there is room, else to its left,
// else over it. Whatever the owner's place, the window lies wholly on the
// screen, at the owner's height as far as the screen allows, made smaller
// where the screen is smaller than it.
TArea PlaceBeside(const TArea& owner, int width, int height, const TArea& screen);
