// Figures of a run's measures against the step: a grid of charts written as an
// SVG or PNG file. Plain data in, a file out; the drawing is Qt Charts', behind
// this header, so that a caller need not include Qt.
#pragma once

#include <limits>
#include <string>
#include <vector>

// One measure in a panel. Mean holds a value per step of the figure; for a
// sweep, Low and High hold the lowest and the highest value over the runs at
// each step, drawn as a shaded band behind the mean. Low and High empty: a
// single run, no band. NaN at a step: no value there (a gap in the line, or in
// the band).
struct TPlotCurve {
    std::string Name;
    std::vector<double> Mean, Low, High;
};

// One chart of the grid. Unit names the vertical axis ("bidules", "pixels").
// The vertical range comes from the values, widened to round ticks; Min or
// Max, when not NaN, pins that end instead (0 to 1 for an order parameter).
struct TPlotPanel {
    std::string Title, Unit;
    std::vector<TPlotCurve> Curves;
    double Min = std::numeric_limits<double>::quiet_NaN();
    double Max = std::numeric_limits<double>::quiet_NaN();
};

// The whole picture: a title over the panels, laid out in as many columns as
// make each chart about 10:7 (two by two at the usual size), each with the
// horizontal axis "step" over the values of Steps. Subtitle, when not empty,
// is a line under the title (the seeds, the number of runs); a figure with
// bands says there what the lines and the bands are. Width and Height are the
// picture's size in pixels: the PNG's, and the SVG's width and height.
struct TPlotFigure {
    std::string Title, Subtitle;
    std::vector<double> Steps;
    std::vector<TPlotPanel> Panels;
    int Width = 1200, Height = 900;
};

// The sizes WritePlot draws: below 640 by 480, the charts have no room left
// for their labels.
constexpr int PlotMinWidth = 640, PlotMinHeight = 480;
constexpr int PlotMaxSide = 10000;

// Writes the figure to path as SVG or PNG, as its extension says (".svg" or
// ".png", in any case; anything else is refused). The file appears whole or
// not at all: it is written beside the target under a temporary name and
// renamed over it (bidules/whole_file.h: a device or a FIFO takes the bytes
// as a stream, a link to a file is written through). Empty on success, else a message for the
// person who asked, in the tool's form "PATH: reason" (e.g. "plot.png: Permission denied").
//
// Qt draws the charts, and Qt wants one application object for the whole
// program: WritePlot uses the existing one, or creates one on the offscreen
// platform on first use, so that no display is needed. Call it from the
// program's main thread only, as Qt requires of anything that draws widgets.
std::string WritePlot(const TPlotFigure& figure, const std::string& path);
