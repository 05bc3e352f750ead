#include "measures_window.h"

#include <QColor>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "arrange.h"
#include "bidules/axis.h"
#include "bidules/flock.h"
#include "form1.h"

namespace {

size_t ColumnOf(const std::string& name) {
    const auto& names = MeasureNames();
    return size_t(std::find(names.begin(), names.end(), name) - names.begin());
}

// The settings the window offers, in French, with their units and what each
// does to a bidule, shown over its box. The start speed is left out: the
// window seeds its flock once, before any setting can change.
struct TLabel {
    const char* Name;
    const char* Label;
    const char* Unit;
    const char* Meaning;
};
constexpr TLabel Labels[] = {
    {"close-distance", "Distance trop proche", "pixels",
     "Plus près que cette distance, le plus proche voisin est trop proche et le bidule "
     "tourne vers lui"},
    {"neighbour-room", "Voisins pour l'alignement", "bidules",
     "Les voisins, les premiers trouvés, dont l'alignement fait la moyenne des vitesses"},
    {"close-pull", "Virage vers un voisin trop proche", "de la vitesse",
     "Poussée vers le plus proche voisin quand il est trop proche"},
    {"align-pull", "Écart du plus proche après alignement", "de la vitesse",
     "Après la moyenne de sa vitesse et de celle des voisins, poussée à l'écart du plus "
     "proche voisin"},
    {"centre-pull", "Attraction vers le centre", "de la vitesse",
     "Poussée vers le centre du groupe quand aucun voisin n'est dans les 27 cases autour"},
    {"kick-chance", "Probabilité d'une accélération", "par étape",
     "Probabilité d'une accélération au hasard, par bidule et par étape"},
    {"kick-stretch", "Facteur d'accélération", "fois la vitesse",
     "Facteur dont une accélération multiplie la vitesse"},
    {"kick-turn", "Virage vers un point au hasard", "de la vitesse",
     "Poussée d'une accélération vers un point de la boîte tiré au hasard"},
    {"speed-limit", "Limite de vitesse", "pixels par étape",
     "Au-delà de cette vitesse, la vitesse est ramenée à la valeur de « Vitesse ramenée à »"},
    {"limited-speed", "Vitesse ramenée à", "pixels par étape",
     "La vitesse à laquelle est ramené un bidule au-delà de la limite de vitesse"},
};

// A setting's text as a number, with a decimal point whatever the locale
// (strtod's would be the user's once the application has set it).
double Number(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

const TSettingInfo& InfoOf(const std::string& name) {
    for (const TSettingInfo& i : SettingInfos())
        if (name == i.Name)
            return i;
    std::abort(); // every label names a setting of the rules
}

constexpr int Decimals = 3;

// At most about five intervals along an axis of steps, four up the others:
// labels of four digits side by side in the narrowest chart.
constexpr int StepTicks = 5, ValueTicks = 4;

// Ticks on the multiples of the range's round interval, ends included when
// they are multiples of it; labels with the decimals the interval needs. An
// axis told what it shows already is left alone: a change of range lays out
// every curve of its chart again.
void ShowRange(QValueAxis* axis, const TAxisRange& r) {
    const QString format = QString("%.%1f").arg(DecimalsFor(r.Interval));
    if (axis->min() == r.Lo && axis->max() == r.Hi && axis->tickInterval() == r.Interval &&
        axis->tickType() == QValueAxis::TicksDynamic && axis->labelFormat() == format)
        return;
    // The interval before the range when it grows, after it when it shrinks:
    // in between, no more ticks than either way's, not a label for each of
    // the history's steps when it is first shown.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    if (r.Interval > axis->tickInterval())
        axis->setTickInterval(r.Interval);
    axis->setRange(r.Lo, r.Hi);
    axis->setTickInterval(r.Interval);
    axis->setLabelFormat(format);
}

// The steps from the history's first to the next round number past its last:
// the axis moves on a tick at a time, rather than at every step.
void ShowSteps(QValueAxis* axis, double first, double last) {
    ShowRange(axis, RoundRange(first, std::max(last, first + 1), StepTicks, true, false, 1));
}

// The axis of a measure from 0 to 1, and of any before its first value: a
// tick every fifth.
TAxisRange UnitRange() { return RoundRange(0, 1, 5, true, true); }

// A setting's value written as short as it is, in the box's own way of
// writing decimals ("0,125 de la vitesse" in French, "12 pixels").
class TSettingBox : public QDoubleSpinBox {
  public:
    using QDoubleSpinBox::QDoubleSpinBox;

  protected:
    QString textFromValue(double value) const override {
        return locale().toString(value, 'f', QLocale::FloatingPointShortest);
    }
};

} // namespace

std::string SettingValueText(double value, int decimals) {
    std::string s = QString::number(value, 'f', decimals).toStdString();
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

TMeasuresWindow::TMeasuresWindow(QWidget* owner, TFlock& flock)
    : QWidget(owner, Qt::Window), Flock(flock) {
    setWindowTitle("Mesures");
    // Laid out at its size where the screen has room for it; narrower or
    // shorter beside the main window on a small screen, scrolled.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    Grid = new QGridLayout;
    layout->addLayout(Grid, 1);

    AddChart(0, 0, 1, "Polarisation", {{"polarization", "polarisation"}}, TScale::Unit);
    AddChart(0, 1, 1, "Distance au plus proche voisin (pixels)", {{"nearest", "distance moyenne"}},
             TScale::Real);
    AddChart(1, 0, 1, "Nombre de groupes", {{"groups", "groupes"}}, TScale::Whole);
    AddChart(1, 1, 1, "Plus grand groupe (bidules)", {{"largest", "bidules"}}, TScale::Whole);
    AddChart(2, 0, 2, "Règles appliquées par étape",
             {{"close", "trop près"},
              {"align", "alignement"},
              {"centre", "vers le centre"},
              {"kicks", "accélérations"},
              {"limited", "vitesses limitées"},
              {"bounces", "rebonds"}},
             TScale::Whole);

    auto* side = new QVBoxLayout;
    layout->addLayout(side);
    auto* group = new QGroupBox("Réglages des règles", this);
    auto* form = new QFormLayout(group);
    for (const TLabel& l : Labels) {
        const TSettingInfo& info = InfoOf(l.Name);
        const double low = Number(info.Low), high = Number(info.High);
        const double now = Number(SettingText(Flock.Settings, l.Name));
        const std::string name = l.Name;
        QAbstractSpinBox* box = nullptr;
        if (name == "neighbour-room") {
            auto* b = new QSpinBox(group);
            b->setRange(int(low), int(high));
            b->setValue(int(now));
            b->setSuffix(QString(" ") + l.Unit);
            connect(b, &QSpinBox::valueChanged, this,
                    [this, name](int v) { Apply(name, std::to_string(v)); });
            box = b;
        } else {
            auto* b = new TSettingBox(group);
            QLocale locale = b->locale();
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            b->setLocale(locale);
            b->setDecimals(Decimals);
            b->setRange(low, high);
            // About a hundred steps across the range, a power of ten.
            b->setSingleStep(std::max(std::pow(10.0, std::floor(std::log10(high - low)) - 2),
                                      std::pow(10.0, -Decimals)));
            b->setValue(now);
            b->setSuffix(QString(" ") + l.Unit);
            connect(b, &QDoubleSpinBox::valueChanged, this,
                    [this, name](double v) { Apply(name, SettingValueText(v, Decimals)); });
            box = b;
        }
        box->setObjectName(QString::fromStdString(name));
        box->setToolTip(QString("%1 (de %2 à %3).").arg(l.Meaning, info.Low, info.High));
        form->addRow(l.Label, box);
        Boxes.push_back({name, box});
    }
    side->addWidget(group);
    Defaults = new QPushButton("Valeurs par défaut", this);
    connect(Defaults, &QPushButton::clicked, this, &TMeasuresWindow::RestoreDefaults);
    side->addWidget(Defaults);
    side->addStretch(1);
    MarkView(this, 0, QSize(1100, 720), QSize(480, 360));
}

void TMeasuresWindow::AddChart(int row, int column, int span, const QString& title,
                               const std::vector<std::pair<std::string, QString>>& curves,
                               TScale scale) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->legend()->setVisible(curves.size() > 1);
    chart->legend()->setAlignment(Qt::AlignRight);
    auto* x = new QValueAxis;
    x->setTitleText("étape");
    ShowSteps(x, 0, 1);
    auto* y = new QValueAxis;
    ShowRange(y, UnitRange());
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    const size_t panel = Panels.size();
    Panels.push_back({chart, x, y, scale, HUGE_VAL, -HUGE_VAL, 0});
    // Six colours apart from each other: the theme's own repeat past five.
    static const QColor colours[] = {QColor(31, 119, 180), QColor(44, 160, 44),
                                     QColor(255, 127, 14), QColor(148, 103, 189),
                                     QColor(214, 39, 40),  QColor(127, 127, 127)};
    size_t k = 0;
    for (const auto& [column, name] : curves) {
        auto* series = new QLineSeries;
        series->setName(name);
        if (curves.size() > 1)
            series->setColor(colours[k++ % 6]);
        chart->addSeries(series);
        auto* tail = new QLineSeries;
        chart->addSeries(tail);
        tail->setPen(series->pen()); // the theme's, once the series is in the chart
        for (QLegendMarker* marker : chart->legend()->markers(tail))
            marker->setVisible(false);
        for (QLineSeries* s : {series, tail}) {
            s->attachAxis(x);
            s->attachAxis(y);
        }
        Curves.push_back({ColumnOf(column), series, tail, panel, {}, 1, 0, 1});
    }
    // The view owns the chart, the chart its axes and series.
    auto* view = new QChartView(chart, this);
    view->setMinimumSize(320, 180);
    Grid->addWidget(view, row, column, 1, span);
    ChartList.push_back(chart);
}

void TMeasuresWindow::Record() {
    Add(MeasureFlock(Measurer, Flock, Flock.Steps, LastStepCounts(Flock)));
}

void TMeasuresWindow::Restart() {
    Steps.clear();
    for (TCurve& c : Curves) {
        c.Series->clear();
        c.Tail->clear();
        c.Buckets.clear();
        c.Span = 1;
        c.Settled = 0;
        c.ShownSpan = 1;
    }
    Undrawn = 0;
    for (TPanel& p : Panels) {
        p.Low = HUGE_VAL;
        p.High = -HUGE_VAL;
        ShowRange(p.Y, UnitRange());
    }
    ShowSettings();
    Record();
    Redraw(); // the new flock's first step, shown at once
}

void TMeasuresWindow::Add(const TMeasures& m) {
    Steps.push_back(m);
    const std::vector<double> values = MeasureValues(m);
    for (const TCurve& c : Curves) {
        const double v = values[c.Column];
        if (std::isnan(v))
            continue; // the nearest distance of a lone bidule
        TPanel& p = Panels[c.Panel];
        p.Low = std::min(p.Low, v);
        p.High = std::max(p.High, v);
    }
    if (Built)
        Follow(values);
}

int TMeasuresWindow::Columns(const QChart* chart) const {
    // Before the chart is first laid out its plot has no width yet: its view's
    // stands in, wider, so that no detail is lost meanwhile.
    const int plot = int(std::ceil(chart->plotArea().width()));
    if (plot > 0)
        return plot;
    const auto* view = qobject_cast<const QWidget*>(chart->scene()->views().value(0));
    return std::max(view ? view->width() : 0, 1);
}

void TMeasuresWindow::Take(TCurve& c, int64_t step, double value, int columns) {
    const QPointF point(double(step), value);
    const int64_t first = Steps.front().Step;
    // Past the last column the buckets take twice the steps each, two by two
    // into one: the first of the earlier, the last of the later, the extremes
    // of both (the earlier's on a tie).
    while ((step - first) / c.Span >= columns) {
        c.Span *= 2;
        std::vector<TBucket> merged;
        for (TBucket b : c.Buckets) {
            b.Index /= 2;
            if (merged.empty() || merged.back().Index != b.Index) {
                merged.push_back(b);
                continue;
            }
            TBucket& m = merged.back();
            if (b.Low.y() < m.Low.y())
                m.Low = b.Low;
            if (b.High.y() > m.High.y())
                m.High = b.High;
            m.Last = b.Last;
        }
        c.Buckets = std::move(merged);
    }
    const int64_t index = (step - first) / c.Span;
    if (c.Buckets.empty() || c.Buckets.back().Index != index) {
        c.Buckets.push_back({index, point, point, point, point});
        return;
    }
    TBucket& b = c.Buckets.back();
    if (value < b.Low.y())
        b.Low = point;
    if (value > b.High.y())
        b.High = point;
    b.Last = point;
}

namespace {

// The points of buckets [from, to) once each, in the order of their steps,
// after `points`.
template <typename TBuckets>
void PutPoints(QList<QPointF>& points, const TBuckets& buckets, size_t from, size_t to) {
    const auto put = [&points](const QPointF& p) {
        if (points.empty() || points.back().x() < p.x())
            points.push_back(p);
    };
    for (size_t k = from; k < to; ++k) {
        const auto& b = buckets[k];
        const bool lowFirst = b.Low.x() <= b.High.x();
        put(b.First);
        put(lowFirst ? b.Low : b.High);
        put(lowFirst ? b.High : b.Low);
        put(b.Last);
    }
}

// Buckets the tail holds before they are settled: a few, so that the tail
// stays short and the settled line changes seldom.
constexpr size_t TailBuckets = 8;

} // namespace

void TMeasuresWindow::ShowPoints(TCurve& c, bool settle) {
    // Every bucket but the last is complete: those settle, as a line laid out
    // once for all of them.
    if (settle || c.Buckets.size() - c.Settled > TailBuckets) {
        c.Settled = c.Buckets.empty() ? 0 : c.Buckets.size() - 1;
        QList<QPointF> settled;
        settled.reserve(qsizetype(c.Settled * 4));
        PutPoints(settled, c.Buckets, 0, c.Settled);
        c.Series->replace(settled);
    }
    c.ShownSpan = c.Span;
    QList<QPointF> tail;
    if (c.Series->count() > 0)
        tail.push_back(c.Series->at(c.Series->count() - 1)); // joined to the settled line
    PutPoints(tail, c.Buckets, c.Settled, c.Buckets.size());
    c.Tail->replace(tail);
    // A line through one point draws nothing: the point alone is drawn as a dot.
    const bool lone = c.Series->count() == 0 && tail.size() == 1;
    if (c.Tail->pointsVisible() != lone)
        c.Tail->setPointsVisible(lone);
}

void TMeasuresWindow::ShowAxes() {
    const double first = double(Steps.front().Step), last = double(Steps.back().Step);
    for (TPanel& p : Panels) {
        ShowSteps(p.X, first, std::max(last, first + 1));
        if (p.Scale != TScale::Unit && p.Low <= p.High) {
            // Round numbers at the ends, a little room above and below, and
            // none below 0, which no measure shown goes under.
            const double room = std::max((p.High - p.Low) * 0.05, 0.5);
            ShowRange(p.Y, RoundRange(std::max(0.0, p.Low - room), p.High + room, ValueTicks, false,
                                      false, p.Scale == TScale::Whole ? 1 : 0));
        }
    }
}

void TMeasuresWindow::Rebuild() {
    Built = true;
    Undrawn = 0;
    for (TPanel& p : Panels)
        p.Columns = Columns(p.Chart);
    if (Steps.empty())
        return;
    const int64_t first = Steps.front().Step, last = Steps.back().Step;
    for (TCurve& c : Curves) {
        c.Buckets.clear();
        // Wide enough from the start for the whole history: no merging on the way.
        c.Span = 1;
        while ((last - first) / c.Span >= Panels[c.Panel].Columns)
            c.Span *= 2;
    }
    for (const TMeasures& m : Steps) {
        const std::vector<double> values = MeasureValues(m);
        for (TCurve& c : Curves)
            if (!std::isnan(values[c.Column]))
                Take(c, m.Step, values[c.Column], Panels[c.Panel].Columns);
    }
    ShowAxes();
    for (TCurve& c : Curves)
        ShowPoints(c, true);
}

bool TMeasuresWindow::Refit() {
    for (const TPanel& p : Panels)
        if (Columns(p.Chart) != p.Columns) {
            Rebuild(); // resized: thinned again for the new widths
            return true;
        }
    return false;
}

void TMeasuresWindow::Follow(const std::vector<double>& values) {
    if (Refit())
        return; // the step with the rest
    const int64_t step = Steps.back().Step;
    for (TCurve& c : Curves)
        if (!std::isnan(values[c.Column]))
            Take(c, step, values[c.Column], Panels[c.Panel].Columns);
    if (++Undrawn >= StepsPerRedraw)
        Redraw();
}

void TMeasuresWindow::Redraw() {
    if (!Built || Undrawn == 0)
        return;
    Undrawn = 0;
    ShowAxes();
    for (TCurve& c : Curves)
        ShowPoints(c, c.Span != c.ShownSpan); // the buckets merged: settled anew
}

void TMeasuresWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    Rebuild();
    // The charts are laid out for their size once the window is: thinned again
    // then, should their plots' widths have changed.
    QTimer::singleShot(0, this, [this] {
        if (Built)
            Refit();
    });
}

void TMeasuresWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Hidden (or minimised), the window draws nothing: the history is kept,
    // the curves let go.
    Built = false;
    for (TCurve& c : Curves) {
        c.Series->clear();
        c.Tail->clear();
        c.Buckets.clear();
        c.Span = 1;
        c.Settled = 0;
        c.ShownSpan = 1;
    }
    Undrawn = 0;
}

void TMeasuresWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (Built)
        QTimer::singleShot(0, this, [this] {
            if (Built)
                Refit();
        });
}

void TMeasuresWindow::Open(QWidget* form) { OpenView(form, this); }

QLineSeries* TMeasuresWindow::Curve(const std::string& column) const {
    RedrawPending();
    const size_t k = ColumnOf(column);
    for (const TCurve& c : Curves)
        if (c.Column == k)
            return c.Series;
    return nullptr;
}

QList<QPointF> TMeasuresWindow::Points(const std::string& column) const {
    RedrawPending();
    const size_t k = ColumnOf(column);
    QList<QPointF> points;
    for (const TCurve& c : Curves)
        if (c.Column == k) {
            points = c.Series->points();
            for (const QPointF& p : c.Tail->points())
                if (points.empty() || points.back().x() < p.x())
                    points.push_back(p);
        }
    return points;
}

QAbstractSpinBox* TMeasuresWindow::SettingBox(const std::string& name) const {
    for (const TBox& b : Boxes)
        if (b.Name == name)
            return b.Box;
    return nullptr;
}

void TMeasuresWindow::Apply(const std::string& name, const std::string& text) {
    // The spin box keeps to the range, so the setting takes the text as the
    // tool's --set would; should it refuse, the box goes back to the setting.
    if (SetSetting(Flock.Settings, name, text).empty())
        return;
    ShowSettings();
}

void TMeasuresWindow::RestoreDefaults() {
    // Every setting, shown or not, to the bits of its default.
    Flock.Settings = DefaultSettings();
    ShowSettings();
}

void TMeasuresWindow::ShowSettings() {
    for (const TBox& b : Boxes) {
        const QSignalBlocker block(b.Box);
        const double v = Number(SettingText(Flock.Settings, b.Name));
        if (auto* whole = qobject_cast<QSpinBox*>(b.Box))
            whole->setValue(int(v));
        else
            static_cast<QDoubleSpinBox*>(b.Box)->setValue(v);
    }
}

TMeasuresWindow* AttachMeasures(TForm1* form) {
    form->Sim.Step.Counting = true;
    auto* window = new TMeasuresWindow(form->Window(), form->Sim.Flock);
    window->Record();
    form->AfterStep = [window, before = std::move(form->AfterStep)] {
        if (before)
            before();
        window->Record();
    };
    // The run's last steps drawn once it ends, however many since the last redraw.
    form->Run.Ended = [window, before = std::move(form->Run.Ended)] {
        if (before)
            before();
        window->Redraw();
    };
    form->AfterOpen = [window, before = std::move(form->AfterOpen)] {
        if (before)
            before();
        window->Restart();
    };
    form->AddAction("Mesures", QKeySequence(Qt::CTRL | Qt::Key_M),
                    [window, form] { window->Open(form->Window()); });
    return window;
}
