// "Mesures": the flock's measures as curves that follow the run step by step,
// beside the main window, and the settings of the rules, applied from the
// next step.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "bidules/measures.h"

class QAbstractSpinBox;
class QChart;
class QLineSeries;
class QPushButton;
class QValueAxis;
class TForm1;

class TMeasuresWindow : public QWidget {
  public:
    // A window of its own, owned by `owner` (and gone with it), that measures
    // `flock` and writes its settings; the flock outlives the window.
    TMeasuresWindow(QWidget* owner, TFlock& flock);

    // Measures the flock as it stands after its last step (step 0: as seeded,
    // with no rule counted) and adds the measures to the history.
    void Record();
    // The flock was replaced by another: the history starts again from it as
    // it stands, and the spin boxes show its settings.
    void Restart();
    // Adds the measures of a step to the history, and to the curves when the
    // window is shown. A hidden window keeps the numbers only; its curves are
    // built from them when it is shown. A shown one takes every step into its
    // curves' buckets but lays its lines and axes out again only every
    // StepsPerRedraw steps, and at the end of a run (Redraw).
    void Add(const TMeasures& m);
    // Lays the curves and axes out with every step added so far, when some
    // are not drawn yet.
    void Redraw();
    const std::vector<TMeasures>& History() const { return Steps; }

    // Shows the window beside `form`'s where its screen has room, else over
    // it, wholly on that screen; or brings it forward when shown.
    void Open(QWidget* form);

    // The curve of a measure, by its column name in the tool's file ("groups"),
    // or null when the window does not show it. Empty while the window is
    // hidden; shown, the whole history thinned to the plot's width: of the
    // steps that fall on one column of pixels, the first, the least, the
    // greatest and the last, in their order. Curve, Points and Charts redraw
    // first: what they give is what the window shows next.
    QLineSeries* Curve(const std::string& column) const;
    // The points the curve of a measure is drawn through, its tail's with
    // them: each step's measure once, in their order.
    QList<QPointF> Points(const std::string& column) const;
    // The columns of pixels a chart's curves are thinned to: its plot's width.
    int Columns(const QChart* chart) const;
    const std::vector<QChart*>& Charts() const {
        RedrawPending();
        return ChartList;
    }
    // The spin box of a setting, by the tool's name of it ("kick-chance"), or null.
    QAbstractSpinBox* SettingBox(const std::string& name) const;
    QPushButton* DefaultsButton() const { return Defaults; }

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // What a chart's values are: 0..1 whatever they are, any real number, or
    // counts, whose axis has no tick between two whole numbers.
    enum class TScale { Unit, Real, Whole };
    struct TPanel {
        QChart* Chart;
        QValueAxis *X, *Y;
        TScale Scale;
        double Low, High;
        int Columns; // that its curves are thinned to, 0 before they are built
    };
    // The points of the history that fall in a run of steps: the first, the
    // least, the greatest and the last (the same point, maybe, more than once).
    struct TBucket {
        int64_t Index; // the bucket's run of steps, from the history's first
        QPointF First, Low, High, Last;
    };
    // Laying a line out takes time in its length, at every change: a curve
    // is drawn as two lines, its settled part, which changes once every few
    // columns, and the short tail that changes at every step.
    struct TCurve {
        size_t Column; // in MeasureValues
        QLineSeries *Series, *Tail;
        size_t Panel;
        // The history in buckets of Span steps each from its first step, no
        // more of them than the panel has columns: a bucket is a column of
        // pixels or two, however long the run. Series draws the first
        // Settled of them, Tail the others on from Series' last point.
        std::vector<TBucket> Buckets;
        int64_t Span = 1;
        size_t Settled = 0;
        int64_t ShownSpan = 1; // Span when the curve was last laid out
    };
    struct TBox {
        std::string Name;
        QAbstractSpinBox* Box;
    };
    void AddChart(int row, int column, int span, const QString& title,
                  const std::vector<std::pair<std::string, QString>>& curves, TScale scale);
    // The curves and axes made again from the whole history, for the plots'
    // widths as they are.
    void Rebuild();
    // The last step of the history, whose MeasureValues are `values`, taken
    // into the curves.
    void Follow(const std::vector<double>& values);
    // Rebuilds the curves when a plot's width changed since; true when it did.
    bool Refit();
    void Take(TCurve& c, int64_t step, double value, int columns);
    void ShowAxes();
    void ShowPoints(TCurve& c, bool settle);
    // For the accessors: the window's curves as they are about to be drawn.
    void RedrawPending() const { const_cast<TMeasuresWindow*>(this)->Redraw(); }
    void Apply(const std::string& name, const std::string& text);
    void RestoreDefaults();
    void ShowSettings();

    TFlock& Flock;
    TMeasurer Measurer;
    std::vector<TMeasures> Steps;
    std::vector<TPanel> Panels;
    std::vector<TCurve> Curves;
    std::vector<QChart*> ChartList;
    std::vector<TBox> Boxes;
    QPushButton* Defaults = nullptr;
    class QGridLayout* Grid = nullptr;
    bool Built = false; // the curves show the history
    int Undrawn = 0;    // steps in the buckets that the lines do not show yet
};

// How often a shown "Mesures" lays its lines out during a run: each redraw
// strokes every line of its five charts again, whatever changed, and about
// three a second follow the run as well as ten would.
constexpr int StepsPerRedraw = 4;

// Makes `form` measure its flock from now on (from the flock as it stands),
// every step of its runs and every flock it opens, and open "Mesures" on
// Ctrl+M. Gives the window, hidden until opened. What the form called after a
// step or an opened flock before is still called, first.
TMeasuresWindow* AttachMeasures(TForm1* form);

// The text of a spin box's value as a setting reads it: a decimal point, no
// trailing zeros ("0.125", "12").
std::string SettingValueText(double value, int decimals);
