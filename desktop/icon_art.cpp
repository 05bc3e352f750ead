#include "icon_art.h"

#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {
// One shape of the drawing; coordinates in the 32 units of the window's icon,
// where a pixel (x, y) covers the square from (x, y) to (x + 1, y + 1).
struct TShape {
    enum { Rect, Ellipse } Kind;
    double X, Y, W, H; // the box: a rectangle, or the box around an ellipse
    unsigned Rgb;
};

// The window's icon, pixel for pixel where it has edges: the frame, the sky
// over the sea, and three bidules, each a body on the line of its heading, the
// near one dark, the far one pale.
constexpr TShape Shapes[] = {
    {TShape::Rect, 0, 0, 32, 32, 0x000080},    // frame
    {TShape::Rect, 1, 1, 30, 15, 0xD0E8F8},    // sky
    {TShape::Rect, 1, 16, 30, 15, 0xB0D0F0},   // sea
    {TShape::Rect, 7, 10, 20, 1, 0x6060FF},    // middle bidule
    {TShape::Ellipse, 17, 8, 7, 5, 0x6060FF},  //
    {TShape::Rect, 1, 22, 17, 1, 0x0000FF},    // near bidule
    {TShape::Ellipse, 8, 20, 7, 5, 0x0000FF},  //
    {TShape::Rect, 17, 26, 10, 1, 0xA0A0FF},   // far bidule
    {TShape::Ellipse, 22, 25, 4, 3, 0xA0A0FF}, //
};

std::string Colour(unsigned rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb);
    return text;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}
} // namespace

std::string IconSvg() {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                      "viewBox=\"0 0 32 32\">\n"
                      "  <title>bidules</title>\n";
    for (const TShape& s : Shapes) {
        if (s.Kind == TShape::Rect)
            svg += "  <rect x=\"" + Number(s.X) + "\" y=\"" + Number(s.Y) + "\" width=\"" +
                   Number(s.W) + "\" height=\"" + Number(s.H) + "\"";
        else
            svg += "  <ellipse cx=\"" + Number(s.X + s.W / 2) + "\" cy=\"" + Number(s.Y + s.H / 2) +
                   "\" rx=\"" + Number(s.W / 2) + "\" ry=\"" + Number(s.H / 2) + "\"";
        svg += " fill=\"" + Colour(s.Rgb) + "\"/>\n";
    }
    return svg + "</svg>\n";
}

QImage RenderIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.scale(size / 32.0, size / 32.0);
    for (const TShape& s : Shapes) {
        p.setBrush(QColor::fromRgb(s.Rgb));
        const QRectF box(s.X, s.Y, s.W, s.H);
        if (s.Kind == TShape::Rect)
            p.drawRect(box);
        else
            p.drawEllipse(box);
    }
    return image;
}
