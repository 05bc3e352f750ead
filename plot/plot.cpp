#include "plot.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bidules/axis.h"
#include "bidules/whole_file.h"

namespace {

enum class TFormat { Svg, Png };

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// What is wrong with the figure, or empty.
std::string Check(const TPlotFigure& figure) {
    if (figure.Width < PlotMinWidth || figure.Width > PlotMaxSide ||
        figure.Height < PlotMinHeight || figure.Height > PlotMaxSide)
        return "a plot is " + std::to_string(PlotMinWidth) + "x" + std::to_string(PlotMinHeight) +
               " to " + std::to_string(PlotMaxSide) + "x" + std::to_string(PlotMaxSide) +
               " pixels, not " + std::to_string(figure.Width) + "x" + std::to_string(figure.Height);
    if (figure.Steps.empty())
        return "nothing to plot: no step";
    if (figure.Panels.empty())
        return "nothing to plot: no panel";
    const size_t n = figure.Steps.size();
    for (const double s : figure.Steps)
        if (!std::isfinite(s))
            return "a step is not a number";
    for (const TPlotPanel& panel : figure.Panels)
        for (const TPlotCurve& c : panel.Curves) {
            if (c.Mean.size() != n)
                return "curve \"" + c.Name + "\" has " + std::to_string(c.Mean.size()) +
                       " values for " + std::to_string(n) + " steps";
            if (c.Low.size() != c.High.size() || (!c.Low.empty() && c.Low.size() != n))
                return "curve \"" + c.Name + "\" has a band of " + std::to_string(c.Low.size()) +
                       " lows and " + std::to_string(c.High.size()) + " highs for " +
                       std::to_string(n) + " steps";
        }
    return {};
}

QtMessageHandler PreviousHandler = nullptr;

void QuietStartup(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith("QStandardPaths: "))
        return;
    if (PreviousHandler != nullptr) {
        PreviousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtFatalMsg)
        std::abort();
}

// The application object charts need. An existing QApplication serves; with
// none, one is made on the offscreen platform, whatever QT_QPA_PLATFORM says,
// since a file needs no screen. It lives as long as the program: Qt does not
// take kindly to one destroyed after main returns.
bool EnsureApplication(std::string& error) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        return true;
    if (QCoreApplication::instance() != nullptr) {
        error = "charts need a QApplication, and the program made another kind";
        return false;
    }
    static int argc = 3;
    static char name[] = "bidules", platformFlag[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, platformFlag, platform, nullptr};
    // QCoreApplication switches the C library to the environment's locale;
    // the rest of the program prints its numbers in the one it had.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    // Where there is no session, Qt warns that it has no runtime folder (or
    // not a private one), which nothing here uses: not for a console to show.
    const QtMessageHandler previous = qInstallMessageHandler(QuietStartup);
    PreviousHandler = previous;
    new QApplication(argc, argv);
    qInstallMessageHandler(previous);
    std::setlocale(LC_ALL, locale.c_str());
    return true;
}

const QColor Palette[] = {
    QColor(0x1f, 0x77, 0xb4), // blue
    QColor(0xe0, 0x6c, 0x00), // orange
    QColor(0x2c, 0xa0, 0x2c), // green
    QColor(0xc6, 0x28, 0x28), // red
    QColor(0x8e, 0x5c, 0xbd), // purple
    QColor(0x6d, 0x4c, 0x41), // brown
};

QFont Font(int pixels, bool bold = false) {
    QFont f;
    f.setFamily("DejaVu Sans");
    f.setPixelSize(std::max(pixels, 8));
    f.setBold(bold);
    return f;
}

// Stretches of consecutive steps where ok(i) holds: [first, last).
template <typename F> std::vector<std::pair<size_t, size_t>> Runs(size_t n, F ok) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < n;) {
        if (!ok(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && ok(j))
            ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

// A long run has far more steps than the chart has pixels across, and every
// point would be drawn, and written in an SVG, for nothing. Beyond two points
// a column, the steps [from, to) are cut into `columns` stretches, and each
// keeps only its first, lowest, highest and last point, in their order: the
// line then covers the same pixels as the whole of it would.
QList<QPointF> ThinLine(const std::vector<double>& steps, const std::vector<double>& v, size_t from,
                        size_t to, size_t columns) {
    QList<QPointF> points;
    const size_t n = to - from;
    if (n <= 2 * columns) {
        for (size_t i = from; i < to; ++i)
            points.append(QPointF(steps[i], v[i]));
        return points;
    }
    const size_t per = (n + columns - 1) / columns;
    for (size_t b = from; b < to; b += per) {
        const size_t e = std::min(to, b + per);
        size_t lo = b, hi = b;
        for (size_t i = b; i < e; ++i) {
            if (v[i] < v[lo])
                lo = i;
            if (v[i] > v[hi])
                hi = i;
        }
        size_t keep[] = {b, lo, hi, e - 1};
        std::sort(std::begin(keep), std::end(keep));
        for (size_t j = 0; j < 4; ++j)
            if (j == 0 || keep[j] != keep[j - 1])
                points.append(QPointF(steps[keep[j]], v[keep[j]]));
    }
    return points;
}

// The same for an edge of a band, which must not cut into it: each stretch
// keeps its highest value for the upper edge, its lowest for the lower one,
// across the whole stretch.
QList<QPointF> ThinBand(const std::vector<double>& steps, const std::vector<double>& v, size_t from,
                        size_t to, size_t columns, bool upper) {
    const size_t n = to - from;
    if (n <= 2 * columns)
        return ThinLine(steps, v, from, to, columns);
    QList<QPointF> points;
    const size_t per = (n + columns - 1) / columns;
    for (size_t b = from; b < to; b += per) {
        const size_t e = std::min(to, b + per);
        double edge = v[b];
        for (size_t i = b; i < e; ++i)
            edge = upper ? std::max(edge, v[i]) : std::min(edge, v[i]);
        points.append(QPointF(steps[b], edge));
        if (e - 1 > b)
            points.append(QPointF(steps[e - 1], edge));
    }
    return points;
}

struct TScale {
    double Unit;     // one pixel at the reference size, in pixels of this figure
    int Text, Title; // font sizes in pixels
};

QT_USE_NAMESPACE

QChart* BuildChart(const TPlotFigure& figure, const TPlotPanel& panel, const QSizeF& size,
                   const TScale& scale) {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(Qt::white);
    chart->setBackgroundPen(Qt::NoPen);
    chart->setDropShadowEnabled(false);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    const int m = static_cast<int>(std::lround(6 * scale.Unit));
    // On the right, room for half the last step's label.
    chart->setMargins(QMargins(m, m, 4 * m, m));
    chart->setTitle(QString::fromStdString(panel.Title));
    chart->setTitleFont(Font(scale.Title, true));
    chart->setTitleBrush(QColor(0x22, 0x22, 0x22));

    QLegend* legend = chart->legend();
    legend->setAlignment(Qt::AlignBottom);
    legend->setFont(Font(scale.Text));
    legend->setLabelColor(QColor(0x33, 0x33, 0x33));
    legend->setMarkerShape(QLegend::MarkerShapeFromSeries);
    legend->setBackgroundVisible(false);

    const std::vector<double>& steps = figure.Steps;
    const size_t n = steps.size();
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);

    double lo = INFINITY, hi = -INFINITY;
    auto take = [&](const std::vector<double>& v) {
        for (const double d : v)
            if (std::isfinite(d)) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
    };
    for (const TPlotCurve& c : panel.Curves) {
        take(c.Mean);
        take(c.Low);
        take(c.High);
    }
    const bool pinLo = std::isfinite(panel.Min), pinHi = std::isfinite(panel.Max);
    if (!(lo <= hi)) { // nothing to show: an axis all the same
        lo = 0;
        hi = 1;
    }
    const bool nonNegative = lo >= 0;
    if (pinLo)
        lo = panel.Min;
    if (pinHi)
        hi = panel.Max;
    if (pinLo && pinHi && !(hi > lo))
        hi = lo + 1;

    // About one tick every 90 pixels across, every 45 up.
    const int xTicks = std::max(2, static_cast<int>(size.width() / (90 * scale.Unit)));
    const int yTicks = std::max(2, static_cast<int>(size.height() / (45 * scale.Unit)));
    TAxisRange yr = RoundRange(lo, hi, yTicks, pinLo, pinHi);
    if (nonNegative && !pinLo && yr.Lo < 0)
        yr = RoundRange(0, yr.Hi, yTicks, true, pinHi);
    double first = *std::min_element(steps.begin(), steps.end());
    double last = *std::max_element(steps.begin(), steps.end());
    if (!(last > first)) {
        first -= 1;
        last += 1;
    }
    // The steps' own ends bound the axis; only the ticks are rounded.
    double xInterval = NiceStep((last - first) / xTicks);
    // Steps are counted: no tick between two of them.
    if (std::all_of(steps.begin(), steps.end(), [](double s) { return s == std::floor(s); }))
        xInterval = std::max(xInterval, 1.0);

    auto style = [&](QValueAxis* axis, const QString& title, double interval) {
        axis->setTitleText(title);
        axis->setTitleFont(Font(scale.Text));
        axis->setTitleBrush(QColor(0x33, 0x33, 0x33));
        axis->setLabelsFont(Font(scale.Text - 1));
        axis->setLabelsColor(QColor(0x44, 0x44, 0x44));
        axis->setLinePenColor(QColor(0x88, 0x88, 0x88));
        axis->setGridLineColor(QColor(0xe2, 0xe2, 0xe2));
        axis->setMinorGridLineVisible(false);
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
        axis->setTickInterval(interval);
        axis->setLabelFormat(QString("%.%1f").arg(DecimalsFor(interval)));
    };
    style(x, "step", xInterval);
    x->setRange(first, last);
    style(y, QString::fromStdString(panel.Unit), yr.Interval);
    y->setRange(yr.Lo, yr.Hi);

    auto attach = [&](QAbstractSeries* s, bool inLegend) {
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        if (!inLegend)
            for (QLegendMarker* marker : legend->markers(s))
                marker->setVisible(false);
    };

    // Never more columns of points than the chart has pixels across.
    const size_t columns = std::max<size_t>(1, static_cast<size_t>(size.width()));

    // The bands first, so that every mean line is drawn over them.
    for (size_t k = 0; k < panel.Curves.size(); ++k) {
        const TPlotCurve& c = panel.Curves[k];
        if (c.Low.empty())
            continue;
        QColor fill = Palette[k % std::size(Palette)];
        fill.setAlpha(56);
        const auto both = [&](size_t i) {
            return std::isfinite(c.Low[i]) && std::isfinite(c.High[i]);
        };
        for (const auto& [from, to] : Runs(n, both)) {
            auto* upper = new QLineSeries;
            auto* lower = new QLineSeries;
            upper->replace(ThinBand(steps, c.High, from, to, columns, true));
            lower->replace(ThinBand(steps, c.Low, from, to, columns, false));
            auto* band = new QAreaSeries(upper, lower);
            // The band does not own its edges.
            upper->setParent(band);
            lower->setParent(band);
            band->setPen(Qt::NoPen);
            band->setBrush(fill);
            attach(band, false);
        }
    }
    for (size_t k = 0; k < panel.Curves.size(); ++k) {
        const TPlotCurve& c = panel.Curves[k];
        QPen pen(Palette[k % std::size(Palette)]);
        pen.setWidthF(std::max(1.0, 2 * scale.Unit));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        bool named = false;
        const auto finite = [&](size_t i) { return std::isfinite(c.Mean[i]); };
        for (const auto& [from, to] : Runs(n, finite)) {
            auto* line = new QLineSeries;
            line->setName(QString::fromStdString(c.Name));
            line->setPen(pen);
            line->replace(ThinLine(steps, c.Mean, from, to, columns));
            // A value alone between gaps would be a line of no length.
            if (to - from == 1) {
                line->setPointsVisible(true);
                line->setMarkerSize(std::max(3.0, 3.5 * scale.Unit));
            }
            attach(line, !named);
            named = true;
        }
        if (!named) { // no value at any step: still named in the legend
            auto* line = new QLineSeries;
            line->setName(QString::fromStdString(c.Name) + " (no value)");
            line->setPen(pen);
            attach(line, true);
        }
    }
    chart->resize(size);
    return chart;
}

bool HasBands(const TPlotFigure& figure) {
    for (const TPlotPanel& p : figure.Panels)
        for (const TPlotCurve& c : p.Curves)
            if (!c.Low.empty())
                return true;
    return false;
}

// Columns for count panels in a w by h picture: the layout whose charts come
// nearest to the 10:7 of a chart that reads well.
size_t Columns(size_t count, double w, double h) {
    size_t best = 1;
    double bestMiss = INFINITY;
    for (size_t columns = 1; columns <= count; ++columns) {
        const size_t rows = (count + columns - 1) / columns;
        const double miss = std::abs(std::log((w / columns) / (h / rows) / (10.0 / 7)));
        if (miss < bestMiss - 1e-9) {
            best = columns;
            bestMiss = miss;
        }
    }
    return best;
}

// Paints the figure on a painter whose device is figure.Width by figure.Height.
void Paint(const TPlotFigure& figure, QPainter& painter) {
    const double w = figure.Width, h = figure.Height;
    const size_t count = figure.Panels.size();
    const size_t columns = Columns(count, w, h);
    const size_t rows = (count + columns - 1) / columns;
    // Texts and lines grow with the charts, from a chart of 600 by 420 pixels.
    const double unit = std::clamp(std::min(w / columns / 600, h / rows / 420), 0.6, 4.0);
    const TScale scale{unit, static_cast<int>(std::lround(13 * unit)),
                       static_cast<int>(std::lround(15 * unit))};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRectF(0, 0, w, h), Qt::white);

    // The title and the line under it.
    std::string note = figure.Subtitle;
    if (HasBands(figure))
        note += std::string(note.empty() ? "" : "  \u00b7  ") +
                "lines: mean over the runs; shaded: lowest to highest value";
    const double pad = 8 * unit;
    double top = pad;
    painter.setPen(QColor(0x11, 0x11, 0x11));
    if (!figure.Title.empty()) {
        const QFont f = Font(static_cast<int>(std::lround(20 * unit)), true);
        painter.setFont(f);
        const double lh = QFontMetricsF(f).height();
        painter.drawText(QRectF(pad, top, w - 2 * pad, lh), Qt::AlignHCenter | Qt::AlignVCenter,
                         QString::fromStdString(figure.Title));
        top += lh + 2 * unit;
    }
    if (!note.empty()) {
        const QFont f = Font(scale.Text);
        painter.setFont(f);
        painter.setPen(QColor(0x55, 0x55, 0x55));
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const QString text = QString::fromStdString(note);
        // On as many lines as a narrow picture needs.
        const QRectF box =
            QFontMetricsF(f).boundingRect(QRectF(pad, top, w - 2 * pad, h), flags, text);
        painter.drawText(QRectF(pad, top, w - 2 * pad, box.height()), flags, text);
        top += box.height();
    }
    top += 4 * unit;

    const double cellW = (w - pad) / columns, cellH = (h - top - pad) / rows;
    QGraphicsScene scene(0, 0, w, h);
    for (size_t i = 0; i < count; ++i) {
        const QSizeF size(cellW, cellH);
        QChart* chart = BuildChart(figure, figure.Panels[i], size, scale);
        scene.addItem(chart); // the scene owns it from here
        chart->setPos(pad / 2 + (i % columns) * cellW, top + (i / columns) * cellH);
    }
    // Laid out now rather than when an event loop would get round to it: the
    // tool has none running, and the window's must not be entered from here.
    for (QGraphicsItem* item : scene.items())
        if (auto* chart = dynamic_cast<QChart*>(item))
            chart->layout()->activate();
    scene.render(&painter, QRectF(0, 0, w, h), QRectF(0, 0, w, h));
}

QByteArray RenderSvg(const TPlotFigure& figure) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(figure.Width, figure.Height));
    svg.setViewBox(QRect(0, 0, figure.Width, figure.Height));
    svg.setTitle(QString::fromStdString(figure.Title));
    svg.setDescription(QString::fromStdString(figure.Subtitle));
    {
        QPainter painter(&svg);
        Paint(figure, painter);
    }
    buffer.close();
    // The generator gives the size in millimetres; a picture of pixels says pixels.
    QString text = QString::fromUtf8(buffer.data());
    const qsizetype open = text.indexOf("<svg");
    const qsizetype close = open < 0 ? -1 : text.indexOf('>', open);
    if (close > open) {
        QString head = text.mid(open, close - open);
        head.replace(QRegularExpression(R"(\bwidth="[^"]*")"),
                     QString("width=\"%1\"").arg(figure.Width));
        head.replace(QRegularExpression(R"(\bheight="[^"]*")"),
                     QString("height=\"%1\"").arg(figure.Height));
        text.replace(open, close - open, head);
    }
    return text.toUtf8();
}

QByteArray RenderPng(const TPlotFigure& figure) {
    QImage image(figure.Width, figure.Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        Paint(figure, painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

std::string WritePlot(const TPlotFigure& figure, const std::string& path) {
    TFormat format;
    if (EndsWith(path, ".svg"))
        format = TFormat::Svg;
    else if (EndsWith(path, ".png"))
        format = TFormat::Png;
    else
        return path + ": a plot is written as .svg or .png";
    std::string error = Check(figure);
    if (error.empty())
        EnsureApplication(error);
    if (!error.empty())
        return path + ": " + error;
    const QByteArray bytes = format == TFormat::Svg ? RenderSvg(figure) : RenderPng(figure);
    if (bytes.isEmpty())
        return path + ": the picture could not be encoded";
    return WriteWholeFile(path, bytes.constData(), size_t(bytes.size()));
}
