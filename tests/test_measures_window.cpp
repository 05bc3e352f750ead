// "Mesures" under the offscreen platform: its curves against the tool's file
// for the same seed and settings, its spin boxes reaching the next step, and
// its defaults bringing back the very same run.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "bidules/checkpoint.h"
#include "bidules/sim.h"
#include "form1.h"
#include "measures_window.h"

namespace fs = std::filesystem;

using TRows = std::vector<std::vector<double>>;

namespace {

// The rows of `bidules-cli --seed 7 --steps 200 --measures FILE` with `sets`.
TRows ToolRows(const std::string& sets) {
    const fs::path file =
        fs::temp_directory_path() / ("bidules-measures-" + std::to_string(getpid()) + ".csv");
    const std::string command = std::string(BIDULES_CLI) + " --seed 7 --steps 200 --quiet " + sets +
                                " --measures " + file.string();
    if (std::system(command.c_str()) != 0)
        return {};
    TRows rows;
    std::ifstream in(file);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (!header) {
            header = true; // the names, checked by the tool's own tests
            continue;
        }
        std::vector<double> row;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ','))
            row.push_back(cell.empty() ? NAN : std::strtod(cell.c_str(), nullptr));
        if (line.back() == ',')
            row.push_back(NAN);
        rows.push_back(row);
    }
    fs::remove(file);
    return rows;
}

TRows HistoryRows(const TMeasuresWindow* w) {
    TRows rows;
    for (const TMeasures& m : w->History())
        rows.push_back(MeasureValues(m));
    return rows;
}

// "" when both hold the same values bit for bit (NaN matching NaN), else the first difference.
QString RowsDiffer(const TRows& got, const TRows& want) {
    if (got.size() != want.size())
        return QString("%1 rows against %2").arg(got.size()).arg(want.size());
    for (size_t r = 0; r < got.size(); ++r) {
        if (got[r].size() != want[r].size())
            return QString("row %1: %2 values against %3")
                .arg(r)
                .arg(got[r].size())
                .arg(want[r].size());
        for (size_t c = 0; c < got[r].size(); ++c) {
            const double a = got[r][c], b = want[r][c];
            if (!(std::isnan(a) && std::isnan(b)) && std::memcmp(&a, &b, sizeof a) != 0)
                return QString("step %1, %2: %3 against %4")
                    .arg(r)
                    .arg(QString::fromStdString(MeasureNames()[c]))
                    .arg(a, 0, 'g', 17)
                    .arg(b, 0, 'g', 17);
        }
    }
    return "";
}

// "" when the curve of `column` shows the rows thinned to its plot's width:
// of each run of G steps from the first (G the least power of two that makes
// no more runs than the plot has columns of pixels), the first value, the
// least, the greatest and the last, at their steps, and nothing else; so at
// most four points a column, and every row when the plot has room for all.
QString CurveDiffers(const TMeasuresWindow* w, const std::string& column, const TRows& want) {
    const QLineSeries* s = w->Curve(column);
    if (!s)
        return QString::fromStdString("no curve of " + column);
    const QString name = QString::fromStdString(column);
    const size_t c = size_t(std::find(MeasureNames().begin(), MeasureNames().end(), column) -
                            MeasureNames().begin());
    const int columns = w->Columns(s->chart());
    const QList<QPointF> points = w->Points(column);
    if (want.empty())
        return points.empty() ? "" : name + ": points of no row";
    const double first = want.front()[0];
    int64_t g = 1;
    while (int64_t(want.back()[0] - first) / g >= columns)
        g *= 2;
    std::vector<QPointF> shown;
    for (size_t r = 0; r < want.size();) {
        // The rows of one run, NaN left out.
        const int64_t run = int64_t(want[r][0] - first) / g;
        std::vector<QPointF> in;
        for (; r < want.size() && int64_t(want[r][0] - first) / g == run; ++r)
            if (!std::isnan(want[r][c]))
                in.push_back(QPointF(want[r][0], want[r][c]));
        if (in.empty())
            continue;
        std::vector<QPointF> kept = {in.front(), in.back()};
        kept.push_back(
            *std::min_element(in.begin(), in.end(), [](auto a, auto b) { return a.y() < b.y(); }));
        kept.push_back(
            *std::max_element(in.begin(), in.end(), [](auto a, auto b) { return a.y() < b.y(); }));
        std::sort(kept.begin(), kept.end(), [](auto a, auto b) { return a.x() < b.x(); });
        for (const QPointF& p : kept)
            if (shown.empty() || shown.back().x() < p.x())
                shown.push_back(p);
    }
    if (size_t(points.size()) != shown.size())
        return QString("%1: %2 points against %3 for %4 rows on %5 columns")
            .arg(name)
            .arg(points.size())
            .arg(shown.size())
            .arg(want.size())
            .arg(columns);
    for (size_t k = 0; k < shown.size(); ++k)
        if (points[qsizetype(k)] != shown[k])
            return QString("%1, point %2: (%3, %4) against (%5, %6)")
                .arg(name)
                .arg(k)
                .arg(points[qsizetype(k)].x())
                .arg(points[qsizetype(k)].y(), 0, 'g', 17)
                .arg(shown[k].x())
                .arg(shown[k].y(), 0, 'g', 17);
    if (points.size() > 4 * columns)
        return QString("%1: %2 points on %3 columns").arg(name).arg(points.size()).arg(columns);
    return "";
}

// "" when the axis ticks on round numbers: its ticks drawn from 0 on, an
// interval 1, 2 or 5 times a power of ten apart (a whole one for steps and
// counts), two to seven of them within its range; else what is wrong. The
// ticks' values go to `ticks`.
QString RoundTicks(const QValueAxis* a, bool whole, std::vector<double>& ticks) {
    ticks.clear();
    const QString range = QString("%1..%2: ").arg(a->min()).arg(a->max());
    if (a->tickType() != QValueAxis::TicksDynamic)
        return range + "the ticks are spread evenly between the ends, not on round numbers";
    if (a->tickAnchor() != 0)
        return range + QString("ticks anchored at %1").arg(a->tickAnchor());
    const double i = a->tickInterval();
    const double m = i / std::pow(10.0, std::floor(std::log10(i) + 1e-12));
    if (!(std::abs(m - 1) < 1e-9 || std::abs(m - 2) < 1e-9 || std::abs(m - 5) < 1e-9))
        return range + QString("an interval of %1").arg(i);
    if (whole && i < 1)
        return range + QString("ticks %1 apart on an axis of whole numbers").arg(i);
    for (double k = std::ceil(a->min() / i - 1e-9); k * i <= a->max() + 1e-9 * i; ++k)
        ticks.push_back(k * i);
    if (ticks.size() < 2 || ticks.size() > 7)
        return range + QString("%1 ticks of %2").arg(ticks.size()).arg(i);
    return "";
}

// The labels the ticks should have: each written with as many decimals as
// the interval has.
QStringList TickLabels(const std::vector<double>& ticks, double interval) {
    QString text = QString::number(interval, 'f', 6);
    while (text.endsWith('0'))
        text.chop(1);
    const int decimals = text.endsWith('.') ? 0 : int(text.size() - text.indexOf('.') - 1);
    QStringList labels;
    for (const double t : ticks)
        labels << QString::number(t, 'f', decimals);
    return labels;
}

// The numbers the chart writes below its plot area, left to right, and left
// of it, bottom to top: what is drawn, read from the chart's scene.
void DrawnLabels(const QChart* chart, QStringList& x, QStringList& y) {
    const QRectF plot = chart->plotArea();
    std::vector<std::pair<double, QString>> across, up;
    for (const QGraphicsItem* item : chart->scene()->items()) {
        const auto* label = dynamic_cast<const QGraphicsTextItem*>(item);
        if (!label || !label->isVisible())
            continue;
        bool number = false;
        label->toPlainText().toDouble(&number);
        if (!number)
            continue;
        const QPointF at = label->sceneBoundingRect().center();
        if (at.y() > plot.bottom())
            across.push_back({at.x(), label->toPlainText()});
        else if (at.x() < plot.left())
            up.push_back({-at.y(), label->toPlainText()});
    }
    std::sort(across.begin(), across.end());
    std::sort(up.begin(), up.end());
    x.clear();
    y.clear();
    for (const auto& [at, text] : across)
        x << text;
    for (const auto& [at, text] : up)
        y << text;
}

QValueAxis* AxisOf(const QChart* chart, Qt::Orientation o) {
    return qobject_cast<QValueAxis*>(chart->axes(o).value(0));
}

// "" when every chart of the window ticks on round numbers on both axes,
// else the first that does not; with `drawn`, the labels drawn must be the
// ticks' too.
QString ChartsTickRound(const TMeasuresWindow* w, bool drawn) {
    for (const QChart* chart : w->Charts()) {
        QStringList x, y;
        if (drawn)
            DrawnLabels(chart, x, y);
        // Counts of bidules, of groups and of rules taken are whole numbers.
        const bool counts = chart->title() != "Polarisation" &&
                            !chart->title().startsWith("Distance au plus proche voisin");
        for (const auto& [axis, labels, steps] :
             {std::tuple{AxisOf(chart, Qt::Horizontal), x, true},
              std::tuple{AxisOf(chart, Qt::Vertical), y, false}}) {
            std::vector<double> ticks;
            QString why = RoundTicks(axis, steps || counts, ticks);
            if (why.isEmpty() && drawn && labels != TickLabels(ticks, axis->tickInterval()))
                why = "drawn " + labels.join(' ') + " against the ticks " +
                      TickLabels(ticks, axis->tickInterval()).join(' ');
            if (!why.isEmpty())
                return chart->title() + (steps ? ", steps " : ", values ") + why;
        }
    }
    return "";
}

const char* const Shown[] = {"polarization", "nearest", "groups", "largest", "close",
                             "align",        "centre",  "kicks",  "limited", "bounces"};

} // namespace

class TestMeasuresWindow : public QObject {
    Q_OBJECT

    fs::path Dir;
    std::vector<std::string> Messages;
    TMeasuresWindow* Measures = nullptr;

    // A new main window on seed 7 in a folder of its own that holds the sample
    // picture, measuring.
    void Open(bool picture = true) {
        Messages.clear();
        Dir = fs::temp_directory_path() / ("bidules-mesures-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        if (picture)
            fs::copy_file(fs::path(BIDULES_SOURCE_DIR) / "exemple.bmp", Dir / "exemple.bmp");
        fs::current_path(Dir);
        Application->OnShowMessage = [this](const std::string& m) { Messages.push_back(m); };
        Application->CreateForm(Form1, 7u);
        // The pace is the main window's test's: here only what each step measures.
        Form1->Pause = 20;
        Measures = AttachMeasures(Form1);
        Form1->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Window()));
    }
    void Close() {
        Application->Release(Form1);
        Form1 = nullptr;
        Measures = nullptr;
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(Dir);
    }
    // Clicks the button and waits out the run; `during(step)` after each step.
    void Click(std::function<void(int64_t)> during = nullptr) {
        const auto measure = Form1->AfterStep;
        Form1->AfterStep = [measure, during, this] {
            measure();
            if (during)
                during(Measures->History().back().Step);
        };
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        for (int k = 0; k < 1200 && Form1->Run.Active(); ++k)
            QTest::qWait(50);
        Form1->AfterStep = measure;
    }
    QDoubleSpinBox* Real(const char* name) {
        return qobject_cast<QDoubleSpinBox*>(Measures->SettingBox(name));
    }
    QSpinBox* Whole(const char* name) {
        return qobject_cast<QSpinBox*>(Measures->SettingBox(name));
    }

  private slots:
    void curvesAfterAClickAreTheTools() {
        const TRows tool = ToolRows("");
        QCOMPARE(int(tool.size()), 201);
        Open();
        QWidget* form = Form1->Window();
        QVERIFY(!Measures->isVisible());
        // Step 0 is there before the window is first opened: the flock as seeded.
        QCOMPARE(int(Measures->History().size()), 1);

        QTest::keyClick(form, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(QTest::qWaitForWindowExposed(Measures));
        QCOMPARE(Measures->windowTitle(), QString("Mesures"));
        QVERIFY(Measures->isWindow());
        // No room beside the main window where it stands: it moves left as
        // far as needed, and "Mesures" opens beside it at its size, wholly on
        // the screen.
        const QRect screen = form->screen()->availableGeometry();
        QCOMPARE(screen, QRect(0, 0, 1920, 1080));
        QCOMPARE(form->frameGeometry(), QRect(1920 - 1104 - 776, 176, 776, 610));
        QCOMPARE(Measures->frameGeometry(), QRect(1920 - 1104, 176, 1104, 724));
        QVERIFY(screen.contains(Measures->frameGeometry()));
        // The main window is as it was, but for its place.
        QCOMPARE(form->pos(), QPoint(40, 176));
        QCOMPARE(form->size(), QSize(772, 606));
        QCOMPARE(Form1->Paintbox1->Widget()->geometry(), QRect(10, 50, 750, 500));
        QCOMPARE(Form1->Button1->Widget()->geometry(), QRect(280, 8, 89, 33));
        QStringList titles;
        for (const QChart* c : Measures->Charts())
            titles << c->title();
        QCOMPARE(titles, QStringList({"Polarisation", "Distance au plus proche voisin (pixels)",
                                      "Nombre de groupes", "Plus grand groupe (bidules)",
                                      "Règles appliquées par étape"}));
        QCOMPARE(Measures->Curve("kicks")->name(), QString("accélérations"));
        QVERIFY(Measures->Curve("speed") == nullptr);

        // Half way, "Mesures" is closed: the run goes on and is still measured.
        bool visibleAtStep1 = false;
        Click([this, &visibleAtStep1](int64_t step) {
            if (step == 1)
                visibleAtStep1 = Measures->isVisible();
            if (step == 100)
                Measures->close();
        });
        QVERIFY(visibleAtStep1);
        QVERIFY(!Measures->isVisible());
        QVERIFY(form->isVisible());
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        // Closed, it kept the numbers and let its curves go.
        const QString history = RowsDiffer(HistoryRows(Measures), tool);
        QVERIFY2(history.isEmpty(), qPrintable(history));
        for (const char* column : Shown)
            QVERIFY2(Measures->Points(column).empty(), column);
        // Opened again, it shows the whole run, from where it was.
        const QPoint at = Measures->pos();
        QApplication::setActiveWindow(form);
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTest::keyClick(form, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(QTest::qWaitForWindowExposed(Measures));
        QTest::qWait(50); // the charts laid out for their widths
        QCOMPARE(Measures->pos(), at);
        for (const char* column : Shown) {
            const QString curve = CurveDiffers(Measures, column, tool);
            QVERIFY2(curve.isEmpty(), qPrintable(curve));
        }
        QVERIFY(Messages.empty());
        Close();
    }

    void axesTickOnRoundNumbersAtEveryStep() {
        Open();
        QTest::keyClick(Form1->Window(), Qt::Key_M, Qt::ControlModifier);
        QVERIFY(QTest::qWaitForWindowExposed(Measures));
        QTest::qWait(100);
        QString drawn = ChartsTickRound(Measures, true);
        QVERIFY2(drawn.isEmpty(), qPrintable("before the run: " + drawn));
        // After every step of a run, as the window shows it.
        QString first;
        Click([this, &first](int64_t step) {
            const QString why = ChartsTickRound(Measures, false);
            if (first.isEmpty() && !why.isEmpty())
                first = QString("step %1: %2").arg(step).arg(why);
        });
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        QVERIFY2(first.isEmpty(), qPrintable(first));
        QTest::qWait(100);
        drawn = ChartsTickRound(Measures, true);
        QVERIFY2(drawn.isEmpty(), qPrintable("after the run: " + drawn));
        // On past the steps a plot's width has room for, and with values of
        // other sizes.
        const TMeasures last = Measures->History().back();
        for (int64_t s = last.Step + 1; s <= 2600; ++s) {
            TMeasures m = last;
            m.Step = s;
            m.Groups = 1 + (s * 37) % 900;
            m.Nearest = 0.01 * double(s % 13);
            m.Counts.Close = s % 400;
            Measures->Add(m);
            const QString why = ChartsTickRound(Measures, false);
            QVERIFY2(why.isEmpty(), qPrintable(QString("step %1: %2").arg(s).arg(why)));
            if (s % 450 == 0) {
                QTest::qWait(50);
                drawn = ChartsTickRound(Measures, true);
                QVERIFY2(drawn.isEmpty(), qPrintable(QString("step %1: %2").arg(s).arg(drawn)));
            }
        }
        Close();
    }

    void spinBoxesShowTheSettingsInFrench() {
        Open();
        struct Case {
            const char* name;
            const char* label;
            const char* suffix;
            double low, high, value;
            const char* meaning;
        } cases[] = {
            {"close-distance", "Distance trop proche", " pixels", 0, 35, 12,
             "Plus près que cette distance, le plus proche voisin est trop proche et le bidule "
             "tourne vers lui (de 0 à 35)."},
            {"neighbour-room", "Voisins pour l'alignement", " bidules", 1, 26, 20,
             "Les voisins, les premiers trouvés, dont l'alignement fait la moyenne des vitesses "
             "(de 1 à 26)."},
            {"close-pull", "Virage vers un voisin trop proche", " de la vitesse", 0, 4, 0.125,
             "Poussée vers le plus proche voisin quand il est trop proche (de 0 à 4)."},
            {"align-pull", "Écart du plus proche après alignement", " de la vitesse", 0, 4, 0.125,
             "Après la moyenne de sa vitesse et de celle des voisins, poussée à l'écart du plus "
             "proche voisin (de 0 à 4)."},
            {"centre-pull", "Attraction vers le centre", " de la vitesse", 0, 4, 0.25,
             "Poussée vers le centre du groupe quand aucun voisin n'est dans les 27 cases autour "
             "(de 0 à 4)."},
            {"kick-chance", "Probabilité d'une accélération", " par étape", 0, 1, 0.1,
             "Probabilité d'une accélération au hasard, par bidule et par étape (de 0 à 1)."},
            {"kick-stretch", "Facteur d'accélération", " fois la vitesse", 0, 4, 1.2,
             "Facteur dont une accélération multiplie la vitesse (de 0 à 4)."},
            {"kick-turn", "Virage vers un point au hasard", " de la vitesse", 0, 4, 0.5,
             "Poussée d'une accélération vers un point de la boîte tiré au hasard (de 0 à 4)."},
            {"speed-limit", "Limite de vitesse", " pixels par étape", 1, 1000, 30,
             "Au-delà de cette vitesse, la vitesse est ramenée à la valeur de « Vitesse ramenée "
             "à » (de 1 à 1000)."},
            {"limited-speed", "Vitesse ramenée à", " pixels par étape", 0, 1000, 25,
             "La vitesse à laquelle est ramené un bidule au-delà de la limite de vitesse (de 0 à "
             "1000)."},
        };
        auto* form = Measures->findChild<QFormLayout*>();
        QVERIFY(form);
        QCOMPARE(form->rowCount(), int(std::size(cases)));
        for (int k = 0; k < int(std::size(cases)); ++k) {
            const Case& c = cases[k];
            QAbstractSpinBox* box = Measures->SettingBox(c.name);
            QVERIFY2(box, c.name);
            QCOMPARE(form->itemAt(k, QFormLayout::FieldRole)->widget(), box);
            auto* label = qobject_cast<QLabel*>(form->itemAt(k, QFormLayout::LabelRole)->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), QString(c.label));
            QCOMPARE(box->toolTip(), QString(c.meaning));
            if (auto* w = qobject_cast<QSpinBox*>(box)) {
                QCOMPARE(w->suffix(), QString(c.suffix));
                QCOMPARE(w->minimum(), int(c.low));
                QCOMPARE(w->maximum(), int(c.high));
                QCOMPARE(w->value(), int(c.value));
            } else {
                auto* r = qobject_cast<QDoubleSpinBox*>(box);
                QVERIFY(r);
                QCOMPARE(r->suffix(), QString(c.suffix));
                QCOMPARE(r->minimum(), c.low);
                QCOMPARE(r->maximum(), c.high);
                QCOMPARE(r->value(), c.value);
            }
        }
        QVERIFY(Measures->SettingBox("start-speed") == nullptr);
        QCOMPARE(Measures->DefaultsButton()->text(), QString("Valeurs par défaut"));

        // Past its range a spin box stops at the end, and the setting with it.
        QDoubleSpinBox* chance = Real("kick-chance");
        chance->setValue(3);
        QCOMPARE(chance->value(), 1.0);
        TSettings want = DefaultSettings();
        QCOMPARE(SetSetting(want, "kick-chance", "1"), std::string());
        QVERIFY(SameSetting(Form1->Sim.Flock.Settings, want, "kick-chance"));
        Close();
    }

    void settingsReachTheNextStep() {
        // Beforehand, the flock the same way with the settings changed after
        // step 50, as the tool's --set reads them.
        TSurface reference(750, 500);
        TSimulation sim;
        sim.Surface = &reference;
        sim.Step.Counting = true;
        rtl::FixRandomSeed(sim.Flock.Generator, 7);
        InitBidules(sim, 400);
        TMeasurer measurer;
        TRows want = {MeasureValues(MeasureFlock(measurer, sim.Flock, 0, {}))};
        for (int64_t s = 1; s <= 200; ++s) {
            if (s == 51) {
                TSettings& set = sim.Flock.Settings;
                QCOMPARE(SetSetting(set, "kick-chance", "0.35"), std::string());
                QCOMPARE(SetSetting(set, "neighbour-room", "12"), std::string());
                QCOMPARE(SetSetting(set, "close-distance", "15.5"), std::string());
            }
            SimulationStep(sim);
            want.push_back(
                MeasureValues(MeasureFlock(measurer, sim.Flock, s, sim.Flock.StepCounts)));
        }
        const std::vector<TBidule> after(sim.Flock.Bidules.begin() + 1,
                                         sim.Flock.Bidules.begin() + 401);

        Open();
        Measures->Open(Form1->Window());
        Click([this](int64_t step) {
            if (step != 50)
                return;
            // Typed, as a person would, in the box's own way of writing decimals.
            QDoubleSpinBox* chance = Real("kick-chance");
            chance->selectAll();
            QTest::keyClicks(chance, QString("0") + chance->locale().decimalPoint() + "35");
            Whole("neighbour-room")->setValue(12);
            Real("close-distance")->setValue(15.5);
        });
        QCOMPARE(Real("kick-chance")->value(), 0.35);
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        const QString differs = RowsDiffer(HistoryRows(Measures), want);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QVERIFY(std::memcmp(&Form1->Sim.Flock.Bidules[1], after.data(), 400 * sizeof(TBidule)) ==
                0);
        // The tool agrees up to the change, and not after it.
        const TRows tool = ToolRows("");
        const TRows before(want.begin(), want.begin() + 51),
            toolBefore(tool.begin(), tool.begin() + 51);
        QVERIFY(RowsDiffer(before, toolBefore).isEmpty());
        QVERIFY(!RowsDiffer(want, tool).isEmpty());
        Close();
    }

    void spinBoxesBeforeAClickAreTheToolsSets() {
        const TRows tool = ToolRows("--set kick-chance=0.35 --set neighbour-room=12 "
                                    "--set speed-limit=18.75");
        QCOMPARE(int(tool.size()), 201);
        Open();
        Real("kick-chance")->setValue(0.35);
        Whole("neighbour-room")->setValue(12);
        Real("speed-limit")->setValue(18.75);
        Click();
        const QString differs = RowsDiffer(HistoryRows(Measures), tool);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        Close();
    }

    void defaultsBringBackTheSameRun() {
        const TRows tool = ToolRows("");
        Open();
        for (const char* name :
             {"close-distance", "close-pull", "align-pull", "centre-pull", "kick-chance",
              "kick-stretch", "kick-turn", "speed-limit", "limited-speed"})
            Real(name)->setValue(Real(name)->value() * 0.7 + 0.3);
        Whole("neighbour-room")->setValue(5);
        for (const TSettingInfo& i : SettingInfos())
            if (std::strcmp(i.Name, "start-speed") != 0)
                QVERIFY2(!SameSetting(Form1->Sim.Flock.Settings, DefaultSettings(), i.Name),
                         i.Name);

        QTest::mouseClick(Measures->DefaultsButton(), Qt::LeftButton);
        for (const TSettingInfo& i : SettingInfos())
            QVERIFY2(SameSetting(Form1->Sim.Flock.Settings, DefaultSettings(), i.Name), i.Name);
        QCOMPARE(Real("kick-chance")->value(), 0.1);
        QCOMPARE(Real("close-pull")->value(), 0.125);
        QCOMPARE(Whole("neighbour-room")->value(), 20);
        Click();
        const QString differs = RowsDiffer(HistoryRows(Measures), tool);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        Close();
    }

    void anOpenedFlockIsMeasuredFromWhereItStands() {
        // Another flock, of another seed and kick chance, saved 30 steps on
        // without counting its rules.
        TSurface surface(750, 500);
        TSimulation sim;
        sim.Surface = &surface;
        rtl::FixRandomSeed(sim.Flock.Generator, 11);
        QCOMPARE(SetSetting(sim.Flock.Settings, "kick-chance", "0.35"), std::string());
        InitBidules(sim, 400);
        for (int s = 0; s < 30; ++s)
            SimulationStep(sim);
        Open();
        const fs::path file = Dir / "other.bidules";
        QCOMPARE(WriteCheckpoint(sim.Flock, file.string()), std::string());
        // The window measures it from there, and counts its next steps.
        sim.Step.Counting = true;
        TMeasurer measurer;
        TRows want = {MeasureValues(MeasureFlock(measurer, sim.Flock, 30, {}))};
        for (int64_t s = 31; s <= 230; ++s) {
            SimulationStep(sim);
            want.push_back(
                MeasureValues(MeasureFlock(measurer, sim.Flock, s, sim.Flock.StepCounts)));
        }

        Measures->Open(Form1->Window());
        Form1->AskOpenPath = [&] { return file.string(); };
        QApplication::setActiveWindow(Form1->Window());
        QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
        QTest::keyClick(Form1->Window(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(Messages.empty());
        QVERIFY(Form1->Sim.Step.Counting);
        // The curves of the flock it replaced are gone.
        QCOMPARE(int(Measures->History().size()), 1);
        QCOMPARE(Measures->History()[0].Step, int64_t(30));
        QCOMPARE(Measures->Points("groups"),
                 QList<QPointF>({QPointF(30, double(Measures->History()[0].Groups))}));
        QCOMPARE(Real("kick-chance")->value(), 0.35);
        QCOMPARE(Whole("neighbour-room")->value(), 20);
        Click();
        const QString differs = RowsDiffer(HistoryRows(Measures), want);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        for (const char* column : Shown) {
            const QString curve = CurveDiffers(Measures, column, want);
            QVERIFY2(curve.isEmpty(), qPrintable(curve));
        }
        Close();
    }

    void anEmptyFlockIsMeasuredToo() {
        Open(false); // no picture: the flock is left empty
        QCOMPARE(Messages,
                 std::vector<std::string>({"Impossible d'ouvrir le fichier exemple.bmp"}));
        QCOMPARE(Form1->Sim.Flock.BiduleCount, 0);
        Measures->Open(Form1->Window());
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTRY_VERIFY(Measures->History().size() >= 3);
        for (const TMeasures& m : Measures->History()) {
            QCOMPARE(m.Groups, int64_t(0));
            QCOMPARE(m.Largest, int64_t(0));
            QCOMPARE(m.Counts.Close + m.Counts.Align + m.Counts.Centre, int64_t(0));
        }
        QCOMPARE(Measures->Points("groups").size(), qsizetype(Measures->History().size()));
        Close(); // mid-run, "Mesures" with it
        QTest::qWait(200);
    }

    void aLonePointIsDrawn() {
        // The history of a flock opened at step 100, before any step: one
        // point a curve, which a line through it alone would not show.
        TFlock flock;
        TMeasuresWindow w(nullptr, flock);
        TMeasures m;
        m.Step = 100;
        m.Polarization = 0.5;
        w.Add(m);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(50);
        QChart* chart = w.Charts().front();
        QCOMPARE(chart->title(), QString("Polarisation"));
        const QImage shown = chart->scene()->views().front()->grab().toImage();
        const QRectF plot = chart->plotArea();
        const QColor colour = w.Curve("polarization")->color();
        int dot = 0;
        for (int y = int(plot.top()) + 1; y < int(plot.bottom()); ++y)
            for (int x = int(plot.left()) + 1; x < int(plot.right()); ++x) {
                const QColor p = shown.pixelColor(x, y);
                dot += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                           std::abs(p.blue() - colour.blue()) <
                       60;
            }
        QVERIFY2(dot >= 4, qPrintable(QString("%1 pixels of the curve's colour").arg(dot)));
    }

    void aShownWindowRedrawsEveryFewStepsAndAtTheRunsEnd() {
        // The lines as Qt Charts holds them, read without the accessors, which
        // would redraw first: the settled line and its tail, whose last point
        // is the last step drawn.
        const auto lastDrawn = [](const QLineSeries* series) {
            const auto* tail = qobject_cast<const QLineSeries*>(
                series->chart()->series().value(series->chart()->series().indexOf(series) + 1));
            return tail && tail->count() > 0 ? int64_t(tail->at(tail->count() - 1).x()) : -1;
        };
        // A thousand steps before it is shown, so that the few after it move
        // neither axis, whose labels would lay the plot out again.
        TFlock flock;
        TMeasuresWindow w(nullptr, flock);
        const auto made = [](int64_t s) {
            TMeasures m;
            m.Step = s;
            m.Polarization = double(s % 7) / 7;
            return m;
        };
        const int64_t before = 1000;
        for (int64_t s = 0; s < before; ++s)
            w.Add(made(s));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(50);
        const QLineSeries* polarization = w.Curve("polarization");
        QCOMPARE(lastDrawn(polarization), before - 1);
        for (int64_t k = 1; k <= 3 * StepsPerRedraw + 1; ++k) {
            w.Add(made(before - 1 + k));
            QCOMPARE(lastDrawn(polarization), before - 1 + k - k % StepsPerRedraw);
            QApplication::processEvents();
        }
        w.Redraw();
        QCOMPARE(lastDrawn(polarization), before + 3 * StepsPerRedraw);

        // A run of the main window: one step before it, so that the run's last
        // is not on the cadence, and drawn all the same once the run is over.
        Open();
        Measures->Open(Form1->Window());
        QVERIFY(QTest::qWaitForWindowExposed(Measures));
        QTest::qWait(50);
        const QLineSeries* groups = Measures->Curve("groups");
        Form1->Step();
        QCOMPARE(lastDrawn(groups), int64_t(0));
        Click();
        QCOMPARE(Form1->Sim.Flock.Steps, int64_t(StepsPerRun + 1));
        QCOMPARE(lastDrawn(groups), int64_t(StepsPerRun + 1));
        Close();
    }

    void aLongRunIsThinnedToThePlotsWidths() {
        // 5,000 steps of made-up measures, with lone spikes and, for the
        // nearest distance, steps with none.
        const auto made = [](int64_t s) {
            TMeasures m;
            m.Step = s;
            m.Polarization = double(s % 97) / 97;
            m.Nearest = s % 11 == 3 ? NAN : 1 + double((s * 7919) % 1000) / 100;
            m.Groups = 1 + (s * 37) % 900;
            m.Largest = s == 3333 ? 4000 : 400 - s % 300;
            m.Counts.Close = s == 1234 ? 0 : 100 + (s * 13) % 50;
            m.Counts.Kicks = s % 2 == 0 ? 40 : 0;
            return m;
        };
        TFlock flock;
        TMeasuresWindow w(nullptr, flock);
        for (int64_t s = 0; s < 5000; ++s)
            w.Add(made(s));
        // Never shown: the numbers only.
        QCOMPARE(int(w.History().size()), 5000);
        for (const char* column : Shown) {
            QVERIFY2(w.Points(column).empty(), column);
            QCOMPARE(w.Curve(column)->count(), qsizetype(0));
        }
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(50);
        for (const char* column : Shown) {
            const QString curve = CurveDiffers(&w, column, HistoryRows(&w));
            QVERIFY2(curve.isEmpty(), qPrintable(curve));
        }
        // Shown, it takes each step's points as they come, thinned the same.
        for (int64_t s = 5000; s < 6500; ++s) {
            w.Add(made(s));
            QCOMPARE(w.Points("groups").back(), QPointF(double(s), double(made(s).Groups)));
            QApplication::processEvents(); // drawn, as between the steps of a run
        }
        for (const char* column : Shown) {
            const QString curve = CurveDiffers(&w, column, HistoryRows(&w));
            QVERIFY2(curve.isEmpty(), qPrintable(curve));
        }
        // The spikes are kept, however many steps share their column.
        QVERIFY(w.Points("largest").contains(QPointF(3333, 4000)));
        QVERIFY(w.Points("close").contains(QPointF(1234, 0)));
        // Hidden again, it lets its curves go.
        w.hide();
        for (const char* column : Shown)
            QVERIFY2(w.Points(column).empty(), column);
        QCOMPARE(int(w.History().size()), 6500);
    }

    void underAFrenchLocaleTheBoxesTakeTheDecimalComma() {
        // What the tool's --set makes of a point, in the C locale the tests
        // start in.
        TSettings want = DefaultSettings();
        QCOMPARE(SetSetting(want, "close-pull", "0.5"), std::string());
        TSettings pull = DefaultSettings();
        QCOMPARE(SetSetting(pull, "close-pull", "0.125"), std::string());
        const fs::path locales =
            fs::temp_directory_path() / ("bidules-fr-" + std::to_string(getpid()));
        fs::create_directories(locales);
        const std::string made = "localedef -i fr_FR -f UTF-8 " +
                                 (locales / "fr_FR.UTF-8").string() + " >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) {
            fs::remove_all(locales);
            QSKIP("localedef or its fr_FR sources are missing: no French locale to test under");
        }
        // As the application does at its start under LANG=fr_FR.UTF-8.
        setenv("LOCPATH", locales.c_str(), 1);
        const std::string before = setlocale(LC_ALL, nullptr);
        QVERIFY(setlocale(LC_ALL, "fr_FR.UTF-8"));
        QCOMPARE(std::string(localeconv()->decimal_point), std::string(","));
        const QLocale qtBefore;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

        // The settings' texts keep their point.
        TSettings s = DefaultSettings();
        QCOMPARE(SetSetting(s, "kick-chance", "0.35"), std::string());
        QCOMPARE(SettingText(s, "kick-chance"), std::string("0.35"));
        QCOMPARE(SetSetting(s, "kick-chance", "0,35"),
                 std::string("setting kick-chance: '0,35' is not a finite number from 0 to 1"));

        Open();
        QDoubleSpinBox* box = Real("close-pull");
        QCOMPARE(box->text(), QString("0,125 de la vitesse"));
        for (const auto& [typed, bits, shown] :
             {std::tuple{"0,5", &want, "0,5 de la vitesse"},
              std::tuple{"0,125", &pull, "0,125 de la vitesse"}}) {
            box->selectAll();
            QTest::keyClicks(box, typed);
            QVERIFY2(SameSetting(Form1->Sim.Flock.Settings, *bits, "close-pull"), typed);
            QCOMPARE(
                std::memcmp(&Form1->Sim.Flock.Settings.ClosePull, &bits->ClosePull, sizeof(ext)),
                0);
            QCOMPARE(box->text(), QString(shown));
        }
        Close();

        // The tool's own outputs are the C locale's under a French one.
        const fs::path out = locales / "out";
        const auto run = [&](const std::string& env, const std::string& args) {
            const std::string command = env + " LOCPATH=" + locales.string() + " " + BIDULES_CLI +
                                        " " + args + " > " + out.string() + " 2>&1";
            std::system(command.c_str());
            std::ifstream in(out);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const fs::path csv = locales / "measures.csv";
        for (const std::string& args :
             {std::string("--list-settings"),
              "--seed 7 --steps 30 --quiet --set kick-chance=0.35 --measures " + csv.string() +
                  " && cat " + csv.string()}) {
            const std::string c = run("LANG=C LC_ALL=C", args);
            QVERIFY2(c.find('.') != std::string::npos, c.c_str());
            QCOMPARE(run("LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8", args), c);
        }

        QLocale::setDefault(qtBefore);
        setlocale(LC_ALL, before.c_str());
        unsetenv("LOCPATH");
        fs::remove_all(locales);
    }

    void settingTextsAreTheDecimalsShown() {
        struct Case {
            double value;
            const char* text;
        } cases[] = {{0.125, "0.125"}, {12, "12"},    {0.1, "0.1"}, {1000, "1000"},
                     {0, "0"},         {-0.0, "0"},   {1.2, "1.2"}, {0.35, "0.35"},
                     {18.75, "18.75"}, {0.0004, "0"}, {2.5, "2.5"}};
        for (const Case& c : cases)
            QCOMPARE(SettingValueText(c.value, 3), std::string(c.text));
    }
};

int main(int argc, char** argv) {
    // A screen of a common desktop's size, 1920 x 1080, rather than the
    // platform's 800 x 800: too narrow for "Mesures" beside the main window,
    // wide enough for it.
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" BIDULES_SOURCE_DIR "/tests/offscreen-screen.json");
    TApplication app(argc, argv);
    TestMeasuresWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_measures_window.moc"
