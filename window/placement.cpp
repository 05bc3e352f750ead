#include "placement.h"

#include <algorithm>
#include <numeric>

namespace {

// The start of a run of `size` pixels on the screen's `from`..`from + length`,
// as near `at` as it allows: its start when the run is longer than it.
int Fit(int at, int size, int from, int length) {
    return size >= length ? from : std::clamp(at, from, from + length - size);
}

// Heights for the views of a column `room` high: their own where they fit,
// else shared in proportion, no lower than their minimum. Empty: they cannot.
std::vector<int> ColumnHeights(const std::vector<TWanted>& views, int room) {
    std::vector<int> h;
    int wanted = 0, least = 0;
    for (const TWanted& v : views) {
        wanted += v.Height;
        least += v.MinHeight;
    }
    if (least > room)
        return {};
    for (const TWanted& v : views)
        h.push_back(wanted <= room ? v.Height
                                   : std::max(v.MinHeight, int(int64_t(v.Height) * room / wanted)));
    // The minimums may have taken more than the shares left: the tallest give it back.
    for (int over = std::accumulate(h.begin(), h.end(), 0) - room; over > 0;) {
        size_t k = 0;
        for (size_t j = 1; j < h.size(); ++j)
            if (h[j] - views[j].MinHeight > h[k] - views[k].MinHeight)
                k = j;
        const int give = std::min(over, h[k] - views[k].MinHeight);
        h[k] -= give;
        over -= give;
    }
    return h;
}

// The views one above the other from (x, top), each as wide as `width` allows.
std::vector<TArea> Column(const std::vector<TWanted>& views, const std::vector<int>& heights, int x,
                          int top, int width) {
    std::vector<TArea> out;
    for (size_t k = 0; k < views.size(); ++k) {
        out.push_back({x, top, std::min(views[k].Width, width), heights[k]});
        top += heights[k];
    }
    return out;
}

} // namespace

TLayout LayOut(const TArea& form, const std::vector<TWanted>& views, const TArea& screen,
               const TArea& keepClear) {
    TLayout out;
    out.Form = form;
    out.Form.X = Fit(form.X, form.Width, screen.X, screen.Width);
    out.Form.Y = Fit(form.Y, form.Height, screen.Y, screen.Height);
    if (views.empty())
        return out;
    TArea& f = out.Form;
    const int right = screen.X + screen.Width; // the first column past the screen
    const int shiftX = f.X - form.X, shiftY = f.Y - form.Y;
    const TArea clear = {keepClear.X + shiftX, keepClear.Y + shiftY, keepClear.Width,
                         keepClear.Height};

    // Side by side at their sizes.
    int row = 0;
    for (const TWanted& v : views)
        row += v.Width;
    int x = -1;
    if (f.X + f.Width + row <= right)
        x = f.X + f.Width;
    else if (f.X - row >= screen.X)
        x = f.X - row;
    else if (f.Width + row <= screen.Width) {
        f.X = right - row - f.Width;
        x = f.X + f.Width;
    }
    if (x >= 0 && std::all_of(views.begin(), views.end(),
                              [&](const TWanted& v) { return v.Height <= screen.Height; })) {
        for (const TWanted& v : views) {
            out.Views.push_back(
                {x, Fit(f.Y, v.Height, screen.Y, screen.Height), v.Width, v.Height});
            x += v.Width;
        }
        return out;
    }

    // One above the other beside it.
    int widest = 0, least = 0;
    for (const TWanted& v : views) {
        widest = std::max(widest, v.Width);
        least = std::max(least, v.MinWidth);
    }
    const std::vector<int> heights = ColumnHeights(views, screen.Height);
    const int room = screen.Width - f.Width;
    if (!heights.empty() && room >= least) {
        const int width = std::min(widest, room);
        const int tall = std::accumulate(heights.begin(), heights.end(), 0);
        if (f.X + f.Width + width <= right)
            x = f.X + f.Width;
        else if (f.X - width >= screen.X)
            x = f.X - width;
        else {
            f.X = right - width - f.Width;
            x = f.X + f.Width;
        }
        out.Views = Column(views, heights, x, Fit(f.Y, tall, screen.Y, screen.Height), width);
        return out;
    }

    // Over the main window, its button left in view where the height allows.
    const int width = std::min(widest, screen.Width);
    x = right - (f.X + f.Width) >= f.X - screen.X ? right - width : screen.X;
    const int below = std::clamp(clear.Y + clear.Height, screen.Y, screen.Y + screen.Height);
    std::vector<int> under = ColumnHeights(views, screen.Y + screen.Height - below);
    int top = below;
    if (under.empty()) {
        top = screen.Y;
        under = ColumnHeights(views, screen.Height);
    }
    if (under.empty()) // not even their minimums: each at the screen's top, as tall as it
        for (const TWanted& v : views)
            under.push_back(std::min(v.Height, screen.Height));
    out.Views = Column(views, under, x, top, width);
    // What the screen cannot hold runs past its bottom: taken back to it.
    for (TArea& v : out.Views)
        v.Y = Fit(v.Y, v.Height, screen.Y, screen.Height);
    return out;
}
