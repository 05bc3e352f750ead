#include "placement.h"

#include <algorithm>

TArea PlaceBeside(const TArea& owner, int width, int height, const TArea& screen) {
    const int w = std::min(width, screen.Width), h = std::min(height, screen.Height);
    const int left = screen.X, right = screen.X + screen.Width; // right: the first column past it
    const int past = owner.X + owner.Width;                     // the first column past the owner
    int x;
    if (past >= left && past + w <= right)
        x = past;
    else if (owner.X - w >= left && owner.X <= right)
        x = owner.X - w;
    else
        // Over the owner, against the edge of the screen on its side with
        // more room: as much of the owner left in view as the screen allows.
        x = right - past >= owner.X - left ? right - w : left;
    const int y = std::clamp(owner.Y, screen.Y, screen.Y + screen.Height - h);
    return {x, y, w, h};
}
