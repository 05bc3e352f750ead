// The program's icon as a drawing: the three bidules of the window's 32-pixel
// icon over the sky and the sea, in the units of its pixels, so that the desktop
// can show it at any size.
#pragma once

#include <QImage>
#include <string>

// The icon as an SVG document, 32 units square.
std::string IconSvg();
// The icon drawn at size x size pixels.
QImage RenderIcon(int size);
