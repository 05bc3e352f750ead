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
    // with no rule counted) and adds the measures to the curves.
    void Record();
    // The flock was replaced by another: the curves start again from it as it
    // stands, and the spin boxes show its settings.
    void Restart();
    // Adds the measures of a step to the curves.
    void Add(const TMeasures& m);
    const std::vector<TMeasures>& History() const { return Steps; }

    // Shows the window beside `form`'s where its screen has room, else over
    // it, wholly on that screen; or brings it forward when shown.
    void Open(QWidget* form);

    // The curve of a measure, by its column name in the tool's file ("groups"),
    // or null when the window does not show it.
    QLineSeries* Curve(const std::string& column) const;
    const std::vector<QChart*>& Charts() const { return ChartList; }
    // The spin box of a setting, by the tool's name of it ("kick-chance"), or null.
    QAbstractSpinBox* SettingBox(const std::string& name) const;
    QPushButton* DefaultsButton() const { return Defaults; }

  private:
    // What a chart's values are: 0..1 whatever they are, any real number, or
    // counts, whose axis has no tick between two whole numbers.
    enum class TScale { Unit, Real, Whole };
    struct TPanel {
        QChart* Chart;
        QValueAxis *X, *Y;
        TScale Scale;
        double Low, High;
    };
    struct TCurve {
        size_t Column; // in MeasureValues
        QLineSeries* Series;
        size_t Panel;
    };
    struct TBox {
        std::string Name;
        QAbstractSpinBox* Box;
    };
    void AddChart(int row, int column, int span, const QString& title,
                  const std::vector<std::pair<std::string, QString>>& curves, TScale scale);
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
};

// Makes `form` measure its flock from now on (from the flock as it stands),
// every step of its runs and every flock it opens, and open "Mesures" on
// Ctrl+M. Gives the window, hidden until opened.
TMeasuresWindow* AttachMeasures(TForm1* form);

// The text of a spin box's value as a setting reads it: a decimal point, no
// trailing zeros ("0.125", "12").
std::string SettingValueText(double value, int decimals);
