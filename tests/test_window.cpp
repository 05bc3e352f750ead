// The main window under the offscreen platform: layout, texts and focus at
// start, the runs of the button, the picture's faults, and the checkpoints of
// Ctrl+S and Ctrl+O.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <unistd.h>
#include <vector>

#include "bidules/checkpoint.h"
#include "bidules/draw.h"
#include "bidules/flock_internal.h"
#include "bidules/sim.h"
#include "form1.h"
#include "language.h"

namespace fs = std::filesystem;

namespace {
// Filled by OnUpdate while Click runs, and cleared by Click before each click, so each vector
// Click returns holds that click's steps only.
std::vector<qint64> StepTimes; // ms since the click, one per step
// Restarted by Click just before it clicks the button. OnUpdate reads it for each step's time, and
// Click's wait loop reads it for its 60-second limit.
QElapsedTimer Clock;
// Click installs this as the flock's AfterUpdate hook. Only index 1 records a time, so one entry
// is added per step, whatever the flock's size, and the test counts these against StepsPerRun. A
// flock with no bidule 1 would record nothing.
void OnUpdate(void*, const TFlock&, int32_t i) {
    if (i == 1)
        StepTimes.push_back(Clock.elapsed());
}
} // namespace

// Gathers the regions a widget is asked to paint.
class TPaintRecorder : public QObject {
  public:
    // Grows as the union of every paint region since it was last reset. The repaint test resets it
    // to an empty region before each step, so afterwards it holds that step's paints alone.
    QRegion Painted;

  protected:
    // Installed on the paint box's widget. It returns the base class's answer and does not swallow
    // the event, so recording never stops the widget from painting.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            Painted += static_cast<QPaintEvent*>(e)->region();
        return QObject::eventFilter(watched, e);
    }
};

// The tiles of the canvas that the glyphs of the flock as it stands lie on.
QRegion GlyphTiles(const TFlock& f, const TCanvas& c) {
    // Coordinates are divided by T to give a tile index and multiplied back to give the tile's
    // pixel edge. For example, x = 2T + 5 falls in tile 2, whose left edge is 2T.
    constexpr int T = TCanvas::TileSide;
    QRegion tiles;
    // Bidule records sit at indices 1 to BiduleCount, the same range Table copies.
    for (int32_t i = 1; i <= f.BiduleCount; ++i) {
        const TBidule& b = f.Bidules[size_t(i)];
        TStroke strokes[3];
        // Only the strokes' end points are used: each glyph counts as the box around its three
        // strokes.
        GlyphStrokes(b.X, b.Y, b.VX, b.VY, b.VZ, strokes);
        // A glyph is drawn as one shape: the tiles of the box around its strokes.
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        for (const TStroke& s : strokes) {
            if (s.From.X == s.To.X && s.From.Y == s.To.Y)
                continue; // paints nothing
            x0 = std::min({x0, s.From.X, s.To.X});
            y0 = std::min({y0, s.From.Y, s.To.Y});
            x1 = std::max({x1, s.From.X, s.To.X});
            y1 = std::max({y1, s.From.Y, s.To.Y});
        }
        // Clamping to the canvas before dividing keeps a glyph that sticks out of an edge on the
        // border tiles. For example, on the 750-pixel-wide canvas an x1 of 760 becomes 749, which
        // lands in the last column of tiles.
        const int left = std::max(x0, 0) / T, top = std::max(y0, 0) / T;
        const int right = std::min(x1, c.Width() - 1) / T,
                  bottom = std::min(y1, c.Height() - 1) / T;
        // x0 <= x1 drops glyphs with no drawn stroke. The other two checks drop boxes that
        // clamping has turned inside out, so that no rectangle with a negative size is added.
        if (x0 <= x1 && left <= right && top <= bottom)
            tiles += QRect(left * T, top * T, (right - left + 1) * T, (bottom - top + 1) * T);
    }
    // Trims those partial tiles at the right and bottom so the region lies within the canvas.
    return tiles & QRect(0, 0, c.Width(), c.Height());
}

// Sums the areas of the region's rectangles, which a QRegion keeps from overlapping. The products
// are taken in 64 bits because the test adds up the results of five steps.
int64_t Area(const QRegion& r) {
    int64_t a = 0;
    for (const QRect& q : r)
        a += int64_t(q.width()) * q.height();
    return a;
}

// "" when every pixel of the image shows the canvas's, else the first that does not.
QString Differs(const QImage& image, const TCanvas& c) {
    // Checked first so that the loops below never index the image outside its size.
    if (image.size() != QSize(c.Width(), c.Height()))
        return "an image of another size";
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x) {
            const TColor p = c.Pixel(x, y);
            // An undrawn canvas pixel must read 0 in the image. Any other pixel must be that
            // colour, made opaque by qRgb.
            const QRgb want = p == clUndrawn ? 0 : qRgb(GetRValue(p), GetGValue(p), GetBValue(p));
            // The scan goes row by row, so the message names the first mismatch in that order,
            // with both values in 8-digit hex.
            if (image.pixel(x, y) != want)
                return QString("pixel (%1, %2): %3 against %4")
                    .arg(x)
                    .arg(y)
                    .arg(image.pixel(x, y), 8, 16)
                    .arg(want, 8, 16);
        }
    return "";
}

// The records of a flock's bidules, 1 to its count.
std::vector<TBidule> Table(const TFlock& f) {
    // Copies the records out, so a later comparison sees the flock as it stood at this moment.
    return {f.Bidules.begin() + 1, f.Bidules.begin() + 1 + f.BiduleCount};
}

// Whether the flock's records are `want`, bit for bit.
bool SameTable(const TFlock& f, const std::vector<TBidule>& want) {
    // The counts are compared first, so memcmp never reads more records than the flock holds.
    return size_t(f.BiduleCount) == want.size() &&
           std::memcmp(&f.Bidules[1], want.data(), want.size() * sizeof(TBidule)) == 0;
}

// Each slot except the last two makes its own windows with Open and ends with Close. Form1 and
// Application are shared globals, so every test must release its window before the next one opens.
class TestWindow : public QObject {
    Q_OBJECT

    std::vector<std::string> Messages;
    // One folder per process id. Open empties and recreates it each time, and Close removes it
    // once the working folder has moved out.
    fs::path Dir;
    // The pause between steps in the windows Open makes: a run takes 4 s in
    // place of 18, still long enough to click during it. The pace itself is
    // checked once, with the window's own pause.
    static constexpr int QuickPause = 20;
    // Read only by Open. The pace test sets it around its single Open, so every other window runs
    // at QuickPause.
    bool RealPace = false;

    // A new window in a folder of its own that holds `picture` as exemple.bmp,
    // its flock seeded from `seed` (else from the clock), its runs at QuickPause
    // unless RealPace.
    void Open(const std::vector<uint8_t>* picture, std::optional<uint32_t> seed = std::nullopt,
              bool directory = false) {
        // Messages from an earlier window must not count against this one, since the tests compare
        // the exact list.
        Messages.clear();
        Dir = fs::temp_directory_path() / ("bidules-window-" + std::to_string(getpid()));
        // Clears whatever an earlier test or an aborted run left, so only `picture`, or the folder
        // below, is present.
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        if (picture) {
            std::ofstream out(Dir / "exemple.bmp", std::ios::binary);
            out.write(reinterpret_cast<const char*>(picture->data()),
                      std::streamsize(picture->size()));
        }
        // A folder taking the picture's name makes the picture fail to open, which is one of the
        // picture tests' cases.
        if (directory)
            fs::create_directories(Dir / "exemple.bmp");
        // The window looks for exemple.bmp in the working folder first, so this must happen before
        // CreateForm.
        fs::current_path(Dir);
        // Hooked before the form is made, so that messages raised while it loads the picture are
        // caught too.
        Application->OnShowMessage = [this](const std::string& m) { Messages.push_back(m); };
        Application->CreateForm(Form1, seed);
        // Set after creation, so only the runs are affected.
        if (!RealPace)
            Form1->Pause = QuickPause;
        Form1->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Window()));
    }
    void Close() {
        // Form1 is nulled so that nothing later reaches a released window.
        Application->Release(Form1);
        Form1 = nullptr;
        // The working folder is moved out before the folder is removed, so the process is never
        // left inside a deleted directory.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(Dir);
    }
    std::vector<uint8_t> Sample() {
        // BIDULES_SOURCE_DIR must be defined when compiling. A missing file gives an empty vector.
        std::ifstream in(fs::path(BIDULES_SOURCE_DIR) / "exemple.bmp", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Runs one click to its end; gives the step times.
    std::vector<qint64> Click() {
        StepTimes.clear();
        // The hook is set for this click only and cleared at the end, so steps taken outside Click
        // add no times.
        Form1->Sim.Flock.AfterUpdate = {OnUpdate, nullptr};
        Clock.start();
        // The second mouse click and the Space key, 300 ms into the run, must leave the step count
        // at StepsPerRun.
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        // Clicks and keys during the run start nothing.
        QTest::qWait(300);
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTest::keyClick(Form1->Button1->Button(), Qt::Key_Space);
        // Polls every 50 ms until the run ends. The 60-second bound keeps a run that never ends
        // from hanging the test.
        while (Form1->Run.Active() && Clock.elapsed() < 60000)
            QTest::qWait(50);
        Form1->Sim.Flock.AfterUpdate = {};
        return StepTimes;
    }
    // Ctrl+`key` on the window, as a person presses it.
    void Press(Qt::Key key) {
        // Activated first because the Ctrl shortcuts act on the active window. Without this the
        // key could go unheard.
        QApplication::setActiveWindow(Form1->Window());
        QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
        QTest::keyClick(Form1->Window(), key, Qt::ControlModifier);
    }
    // What the file dialog that Ctrl+S or Ctrl+O brings up showed.
    struct TDialogSeen {
        QString Title;
        QStringList Filters;
        QFileDialog::AcceptMode Mode = QFileDialog::AcceptOpen;
        bool Up = false;
    };
    // Once the next file dialog is up, notes what it shows in `seen` and gives
    // it `file`, or cancels it when `file` is empty.
    void Answer(TDialogSeen& seen, const QString& file) {
        // Parented to the window, so the timer is deleted with it even if no dialog ever shows.
        // The timer keeps firing while the key's handler waits on the modal dialog, so the lambda
        // can find the dialog through activeModalWidget.
        auto* poll = new QTimer(Form1->Window());
        // `seen` is captured by reference and must outlive the dialog. The caller's local does,
        // since Press returns only after the dialog closes.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped and deleted at the first dialog it meets, so it answers one dialog only.
            poll->stop();
            poll->deleteLater();
            seen = {dialog->windowTitle(), dialog->nameFilters(), dialog->acceptMode(), true};
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name's field and confirmed, as a person does.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!name)
                return dialog->reject(); // seen as no file written or read
            name->setText(file);
            // Return confirms the typed name as the Save or Open button would.
            QTest::keyClick(name, Qt::Key_Return);
        });
        poll->start(20);
    }

  private slots:
    void aFormDescriptionIsReadWholeOrRefusedWithItsFault() {
        // The controls array is left as %s. `with` puts each case's controls in place of it.
        const std::string form = R"({"Name": "F", "Caption": "C", "Left": 1, "Top": 2, "Width": 30,
            "Height": 40, "FontHeight": -11, "FontName": "N", "OnCreate": "", "Controls": [%s]})";
        const auto with = [&](const std::string& controls) {
            std::string text = form;
            // `replace` acts on the copy in `text`, so `form` stays the same for every case.
            return text.replace(text.find("%s"), 2, controls);
        };
        const TFormDescription d = ReadFormDescription(with(
            R"({"Name": "B", "Class": "TButton", "Left": 5, "Top": 6, "Width": 7, "Height": 8,
                "Caption": "Go", "TabOrder": 0, "OnClick": "BClick"},
               {"Name": "M", "Class": "TMemo", "Left": 0, "Top": 0, "Width": 1, "Height": 1,
                "Lines": ["é", ""]})"));
        QCOMPARE(d.Name + d.Caption + d.FontName, std::string("FCN"));
        QCOMPARE(std::vector<int>({d.Left, d.Top, d.Width, d.Height, d.FontHeight}),
                 std::vector<int>({1, 2, 30, 40, -11}));
        QCOMPARE(int(d.Controls.size()), 2);
        QCOMPARE(d.Controls[0].OnClick + d.Controls[0].Caption, std::string("BClickGo"));
        QCOMPARE(d.Controls[0].TabOrder, 0);
        // A control that gives no TabOrder reads as -1.
        QCOMPARE(d.Controls[1].TabOrder, -1);
        QCOMPARE(d.Controls[1].Lines, std::vector<std::string>({"é", ""}));
        // The window's own, the one the page reads too.
        QCOMPARE(Form1Description().Controls.back().Lines.size(), size_t(32));

        const std::string control =
            R"("Name": "B", "Class": "TButton", "Left": 5, "Top": 6, "Width": 7)";
        // Each case breaks one rule, and the expected message names the exact place: the whole
        // text, the form, control B by name, or control 1 by position when it has no name.
        const std::pair<std::string, std::string> faults[] = {
            {"{", "form description: not JSON at byte 1: unterminated object"},
            {"[]", "form description: not a JSON object"},
            {R"({"Name": "F"})", "form description: the form: \"Caption\" is missing"},
            {with("{" + control + "}"), "form description: control B: \"Height\" is missing"},
            {with("{" + control + R"(, "Height": 8.5})"),
             "form description: control B: \"Height\" is not a whole number"},
            {with("{" + control + R"(, "Height": "8"})"),
             "form description: control B: \"Height\" is not a whole number"},
            {with("{" + control + R"(, "Height": 8, "Lines": [1]})"),
             "form description: control B: \"Lines\" holds an item that is not a text"},
            {with("{" + control + R"(, "Height": 8, "Colour": 1})"),
             "form description: control B has an unknown item \"Colour\""},
            {with(R"({"Class": "TButton"})"), "form description: control 1: \"Name\" is missing"},
            {with("7"), "form description: control 1 is not an object"},
        };
        // Each text must throw invalid_argument with exactly its message. A text that reads
        // without error fails the test, naming that text.
        for (const auto& [text, message] : faults) {
            try {
                ReadFormDescription(text);
                QFAIL(qPrintable(QString::fromStdString("read: " + text)));
            } catch (const std::invalid_argument& e) {
                QCOMPARE(std::string(e.what()), message);
            }
        }
    }

    void layoutTextsAndFocusAtStart() {
        const auto sample = Sample();
        Open(&sample);
        QWidget* w = Form1->Window();
        QCOMPARE(w->windowTitle(), QString("Form1"));
        QCOMPARE(w->pos(), QPoint(483, 176));
        QCOMPARE(w->size(), QSize(772, 606));
        QCOMPARE(w->font().pixelSize(), 11);
        struct Expected {
            TControl* control;
            QRect geometry;
        } controls[] = {{Form1->Paintbox1, {10, 50, 750, 500}},
                        {Form1->Image1, {10, 50, 410, 310}},
                        {Form1->Button1, {280, 8, 89, 33}},
                        {Form1->Memo1, {432, 48, 297, 433}}};
        for (const auto& c : controls)
            QCOMPARE(c.control->Widget()->geometry(), c.geometry);
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Simuler "));
        const auto lines = Form1->Memo1->Lines();
        QCOMPARE(int(lines.size()), 32);
        QCOMPARE(lines[0], std::string("On simule ici le mouvement d'un groupe d'étourneaux "));
        QCOMPARE(lines[3], std::string("Au départ, on a 500 \"bidules\" répartis au hasard "));
        QCOMPARE(lines[31], std::string(" "));
        for (int empty : {3, 9, 12, 15, 19, 22, 25, 27})
            QVERIFY(lines[size_t(empty - 1)].empty());
        QVERIFY(bool(Form1->Memo1->Visible));
        QVERIFY(!Form1->Memo1->Edit()->isReadOnly());
        QCOMPARE(Form1->Memo1->Edit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(Form1->Memo1->Edit()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QApplication::setActiveWindow(w);
        // QTRY because focus reaches the button through events that follow activation.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Form1->Button1->Button()));
        QCOMPARE(Form1->Image1->Picture.Image().size(), QSize(400, 300));
        QCOMPARE(Form1->Sim.Flock.BiduleCount, 400);
        QCOMPARE(Form1->Sim.Flock.FieldWidth, 750);
        QCOMPARE(Form1->Sim.Flock.FieldHeight, 500);
        QVERIFY(Messages.empty());

        // Made smaller than its controls, the window scrolls; the controls keep their places.
        auto* scroll = w->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // 400 x 300 is smaller than the 750 x 500 paint box, so both scroll bars must appear.
        w->resize(400, 300);
        QTRY_VERIFY(scroll->horizontalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QCOMPARE(Form1->Button1->Widget()->geometry(), QRect(280, 8, 89, 33));
        Close();
    }

    void theHelpTextIsWholeInItsMemo() {
        const auto sample = Sample();
        Open(&sample);
        QPlainTextEdit* edit = Form1->Memo1->Edit();
        const QFont font = edit->font();
        const QFontMetricsF metrics(font);
        const QRawFont resolved = QRawFont::fromFont(font);
        const qreal margin = edit->document()->documentMargin();
        // The text's room is the viewport less the document margin on each side. Memo1->InnerSize
        // must agree with this.
        const QSizeF inner(edit->viewport()->width() - 2 * margin,
                           edit->viewport()->height() - 2 * margin);
        QCOMPARE(Form1->Memo1->InnerSize(), inner);
        const auto lines = Form1->Memo1->Lines();
        QCOMPARE(int(lines.size()), 32);
        qreal widest = 0;
        for (const auto& l : lines) {
            const qreal advance = metrics.horizontalAdvance(QString::fromStdString(l));
            QVERIFY2(
                advance <= inner.width(),
                qPrintable(
                    QString("\"%1\": %2 px wide").arg(QString::fromStdString(l)).arg(advance)));
            widest = std::max(widest, advance);
        }
        qInfo("memo font: %s %s, %d px; widest line %.2f of %.0f px, 32 rows %.2f of %.0f px",
              qPrintable(resolved.familyName()), qPrintable(resolved.styleName()), font.pixelSize(),
              widest, inner.width(), 32 * metrics.lineSpacing(), inner.height());
        // 32 rows at the font's line spacing must fit the inner height, or the last line would be
        // hidden, as the scroll bar policy is always off.
        QVERIFY(32 * metrics.lineSpacing() <= inner.height());
        // As the memo lays them out: one row a line, the last row above the bottom edge.
        QTextBlock last;
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next()) {
            // Called only to force the block's layout, so that its lineCount below is the real
            // one.
            edit->document()->documentLayout()->blockBoundingRect(b); // lays the block out
            QVERIFY2(
                b.layout()->lineCount() == 1,
                qPrintable(
                    QString("\"%1\" takes %2 rows").arg(b.text()).arg(b.layout()->lineCount())));
            last = b;
        }
        QTextCursor end(last);
        end.movePosition(QTextCursor::EndOfBlock);
        // The bottom of the cursor at the end of the last line must lie above the lower margin,
        // proving that the last row is fully visible.
        QVERIFY(edit->cursorRect(end).bottom() < edit->viewport()->height() - margin);
        // A maximum of 0 means the document needs no scrolling at all.
        QCOMPARE(edit->verticalScrollBar()->maximum(), 0);
        Close();
    }

    void clicksRunTwoHundredPacedSteps() {
        // The reference: the same seed run headless, 200 and 400 steps.
        TSurface reference(750, 500);
        TSimulation sim;
        sim.Surface = &reference;
        // Seed 7 is the one given to Open below, so the window's flock starts equal to this one.
        rtl::FixRandomSeed(sim.Flock.Generator, 7);
        InitBidules(sim, 400);
        for (int s = 0; s < 200; ++s)
            SimulationStep(sim);
        const std::vector<TBidule> after200 = Table(sim.Flock);
        for (int s = 0; s < 200; ++s)
            SimulationStep(sim);
        const std::vector<TBidule> after400 = Table(sim.Flock);

        const auto sample = Sample();
        RealPace = true;
        Open(&sample, 7);
        RealPace = false;
        // With RealPace set, Open left the window's own pause in place.
        QCOMPARE(Form1->Pause, PauseAfterStep);
        auto times = Click();
        QCOMPARE(int(times.size()), StepsPerRun);
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        // Starts at 1: the first step follows the click, not a pause, so only the gaps between
        // consecutive steps are checked.
        for (size_t k = 1; k < times.size(); ++k)
            QVERIFY2(times[k] - times[k - 1] >= PauseAfterStep,
                     qPrintable(QString("step %1 came %2 ms after the one before")
                                    .arg(k + 1)
                                    .arg(times[k] - times[k - 1])));
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        QVERIFY(!bool(Form1->Memo1->Visible));
        // Bit for bit the same as 200 headless steps, so the window's run performs exactly
        // SimulationStep 200 times.
        QVERIFY(SameTable(Form1->Sim.Flock, after200));

        times = Click(); // no reseeding: 200 more from where the flock stands
        QCOMPARE(int(times.size()), StepsPerRun);
        QCOMPARE(Form1->Sim.Flock.BiduleCount, 400);
        QVERIFY(SameTable(Form1->Sim.Flock, after400));
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        QVERIFY(Messages.empty());
        Close();
    }

    void pictureFaultsAreShownAndLeaveTheFlockEmpty() {
        const auto sample = Sample();
        // Not a BMP: it opens but is refused as an incorrect bitmap.
        std::vector<uint8_t> foreign = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
        // The first 2000 bytes of the sample keep its header but cut its pixels short.
        std::vector<uint8_t> cut(sample.begin(), sample.begin() + 2000);
        struct Case {
            const std::vector<uint8_t>* file;
            bool directory;
            const char* message;
        } cases[] = {
            {nullptr, false, "Impossible d'ouvrir le fichier exemple.bmp"},
            {nullptr, true, "Impossible d'ouvrir le fichier exemple.bmp"},
            {&foreign, false, "Image bitmap incorrecte"},
            {&cut, false, "Fichier bitmap tronqué"},
        };
        // Each case gets a fresh window. The picture's failure must give exactly one message,
        // leave the flock with no bidules and no field, and leave the window shown.
        for (const auto& c : cases) {
            Open(c.file, std::nullopt, c.directory);
            QCOMPARE(int(Messages.size()), 1);
            QCOMPARE(Messages[0], std::string(c.message));
            QVERIFY(Form1->Image1->Picture.Empty());
            QCOMPARE(Form1->Sim.Flock.BiduleCount, 0);
            QCOMPARE(Form1->Sim.Flock.FieldWidth, 0);
            QVERIFY(Form1->Window()->isVisible());
            Close();
        }
    }

    void thePictureIsLookedForInTheWorkingFolderThenInTheDataFolder() {
        const fs::path dir =
            fs::temp_directory_path() / ("bidules-lookup-" + std::to_string(getpid()));
        const fs::path data = dir / "data";
        struct Case {
            bool here, installed;
            // An empty folder is never looked in, as the last case shows.
            std::string folder; // the data folder as given
            std::string expected;
        } cases[] = {
            {true, true, data.string(), "exemple.bmp"},
            {true, false, data.string(), "exemple.bmp"},
            {false, true, data.string(), (data / "exemple.bmp").string()},
            {false, false, data.string(), "exemple.bmp"},
            {false, true, "", "exemple.bmp"},
        };
        // The data folder's copy is chosen only when the working folder has none. Otherwise the
        // plain name comes back, so a failure to open names exemple.bmp.
        for (const auto& c : cases) {
            fs::remove_all(dir);
            fs::create_directories(dir / "work");
            fs::create_directories(data);
            if (c.here)
                std::ofstream(dir / "work" / "exemple.bmp") << "BM";
            if (c.installed)
                std::ofstream(data / "exemple.bmp") << "BM";
            fs::current_path(dir / "work");
            QCOMPARE(SamplePicture(c.folder), c.expected);
        }
        // A folder of that name lies there too: its error is the one shown.
        fs::remove_all(dir / "work" / "exemple.bmp");
        // A folder of that name counts as present in the working folder, so it wins over the data
        // folder's file.
        fs::create_directories(dir / "work" / "exemple.bmp");
        QCOMPARE(SamplePicture(data.string()), std::string("exemple.bmp"));
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
    }

    void aStepConvertsAndRepaintsOnlyWhatChanged() {
        const auto sample = Sample();
        Open(&sample, 7);
        TPaintBox* box = Form1->Paintbox1;
        QWidget* w = box->Widget();
        TPaintRecorder recorder;
        w->installEventFilter(&recorder);
        const QRegion whole(w->rect());
        Form1->Memo1->Visible = false; // as a click does: the help text would hide a part

        // The first step covers the picture: everything is converted and repainted.
        SimulationStep(Form1->Sim);
        // Converts what the step changed and schedules the repaint. LastConverted then holds that
        // region.
        box->Invalidate();
        QVERIFY(Form1->PicturesCovered);
        // The first step converts the whole surface, since it covers the picture.
        QCOMPARE(box->LastConverted(), whole);
        QTRY_COMPARE(recorder.Painted, whole);
        for (int step = 2; step <= 50; ++step) { // till the flock gathers
            SimulationStep(Form1->Sim);
            box->Invalidate();
        }
        // Lets the repaints of the gathering steps happen before the recorder is reset, so they do
        // not mix with step 51's.
        QTest::qWait(20);

        int64_t converted = 0;
        for (int step = 51; step <= 55; ++step) {
            const TCanvas& canvas = box->Canvas();
            const std::vector<TColor> before = canvas.Pixels();
            // The tiles before the step are where glyphs are erased; those after it, added below,
            // are where they are drawn.
            QRegion touched = GlyphTiles(Form1->Sim.Flock, canvas);
            SimulationStep(Form1->Sim);
            touched += GlyphTiles(Form1->Sim.Flock, canvas);
            recorder.Painted = QRegion();
            box->Invalidate();
            const QRegion& changed = box->LastConverted();
            // Every pixel the step changed was converted, and nothing past the
            // tiles of the glyphs it erased and drew.
            for (size_t k = 0; k < before.size(); ++k)
                if (before[k] != canvas.Pixels()[k])
                    QVERIFY2(
                        changed.contains(QPoint(int(k % 750), int(k / 750))),
                        qPrintable(
                            QString("step %1: pixel %2 changed, not converted").arg(step).arg(k)));
            // The conversion may cover fewer pixels than the touched tiles, but none outside them.
            QVERIFY((changed - touched).isEmpty());
            converted += Area(changed);
            const QString shown = Differs(box->Shown(), canvas);
            QVERIFY2(shown.isEmpty(), qPrintable(shown));
            // Only that region is repainted, and the screen then shows the canvas.
            QTRY_COMPARE(recorder.Painted, changed);
            // The paint box's top left in window coordinates, since grabWindow crops the window's
            // image.
            const QPoint at = w->mapTo(Form1->Window(), QPoint(0, 0));
            const QImage screen =
                Form1->Window()
                    ->screen()
                    ->grabWindow(Form1->Window()->winId(), at.x(), at.y(), w->width(), w->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            const QString onScreen = Differs(screen.convertToFormat(QImage::Format_ARGB32), canvas);
            QVERIFY2(onScreen.isEmpty(), qPrintable("on screen, " + onScreen));
        }
        // The flock covers a fraction of the surface: so does what is converted
        // (about a fifth here).
        QVERIFY2(converted / 5 < Area(whole) / 3,
                 qPrintable(QString("%1 pixels a step").arg(converted / 5)));
        Close();
    }

    void anEmptyFlockRunShowsTheBackground() {
        // Without a picture the flock has no bidules. The message this raises is cleared below so
        // that only the run's messages count.
        Open(nullptr);
        Messages.clear();
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTest::qWait(500);
        // Still running after 500 ms, though no bidule moves.
        QVERIFY(Form1->Run.Active());
        const TCanvas& canvas = Form1->Paintbox1->Canvas();
        // With nothing drawn, each step leaves only StepBackground on the canvas.
        for (TColor p : canvas.Pixels())
            QCOMPARE(p, StepBackground);
        QVERIFY(Messages.empty());
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        Close(); // mid-run: the pending step goes with the window
        // Lets the events that the window's release left pending be handled before the next test.
        QTest::qWait(200);
    }
    void aSavedFlockOpensInAFreshWindowAndCarriesOnAsItWould() {
        const auto sample = Sample();
        const fs::path chosen =
            fs::temp_directory_path() / ("bidules-saved-" + std::to_string(getpid()));
        // The name the window is expected to write: the chosen name with .bidules added.
        const fs::path file = chosen.string() + ".bidules";
        fs::remove(file);
        Open(&sample, 7);
        Click();
        // Replaces the dialog, so Ctrl+S writes to `chosen` without asking anyone.
        Form1->AskSavePath = [&] { return chosen.string(); };
        Press(Qt::Key_S);
        QVERIFY(fs::is_regular_file(file)); // the suffix added to a name without one
        QVERIFY(!fs::exists(chosen));
        QVERIFY(Messages.empty());
        // Taken after the save and before the next click: what the reopened window must show.
        const std::vector<TColor> pixels = Form1->Paintbox1->Canvas().Pixels();
        const QImage shown = Form1->Paintbox1->Shown();
        Click(); // the saved window's own next run
        const std::vector<TBidule> next = Table(Form1->Sim.Flock);
        // The bytes of the whole flock, not only its table, to compare after the reopened window
        // runs.
        const std::string nextFlock = CheckpointBytes(Form1->Sim.Flock);
        const std::vector<TColor> nextPixels = Form1->Paintbox1->Canvas().Pixels();
        Close();

        Open(&sample); // a flock of the clock's seed, as seeded
        Form1->AskOpenPath = [&] { return file.string(); };
        Press(Qt::Key_O);
        QVERIFY(Messages.empty());
        // Opening restores the canvas and the image shown as they were saved, and puts the window
        // in its after-a-run state: the picture covered, the help text hidden and the button
        // reading Continuer.
        QVERIFY(Form1->Paintbox1->Canvas().Pixels() == pixels);
        QCOMPARE(Form1->Paintbox1->Shown(), shown);
        QVERIFY(Form1->PicturesCovered);
        QVERIFY(!bool(Form1->Memo1->Visible));
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        Click();
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        // The reopened flock's next run matches the saved window's own, step for step.
        QVERIFY(SameTable(Form1->Sim.Flock, next));
        // The rest of the flock too: the generator, the centre, the counters.
        QVERIFY(CheckpointBytes(Form1->Sim.Flock) == nextFlock);
        QVERIFY(Form1->Paintbox1->Canvas().Pixels() == nextPixels);
        QVERIFY(Messages.empty());
        Close();
        fs::remove(file);
    }

    void aFileThatCannotBeOpenedChangesNothing() {
        const auto sample = Sample();
        Open(&sample, 7);
        const std::string whole = CheckpointBytes(Form1->Sim.Flock);
        TFlock wide;
        // A field of 1000 x 800 that the 750 x 500 window refuses. The expected message gives both
        // boxes.
        SeedFlock(wide, 50, 1000, 800);
        // Half a checkpoint, so the reader fails partway through.
        std::ofstream(Dir / "cut.bidules", std::ios::binary) << whole.substr(0, whole.size() / 2);
        std::ofstream(Dir / "wide.bidules", std::ios::binary) << CheckpointBytes(wide);
        struct Case {
            fs::path file;
            std::string message; // empty: the reader's
        } cases[] = {
            {Dir / "cut.bidules", ""},
            {Dir / "missing.bidules", ""},
            {Dir / "exemple.bmp", ""},
            {Dir / "wide.bidules",
             (Dir / "wide.bidules").string() +
                 ": its box is 1000x800x250 pixels, the window's 750x500x250"},
        };
        const std::vector<TColor> pixels = Form1->Paintbox1->Canvas().Pixels();
        const uint64_t version = Form1->Paintbox1->Canvas().Version();
        for (const Case& c : cases) {
            std::string message = c.message;
            if (message.empty()) {
                TFlock scratch;
                // Reading into a scratch flock gives the reader's own message without touching the
                // window. It must begin with the file's path.
                message = ReadCheckpoint(c.file.string(), scratch);
                QVERIFY(message.rfind(c.file.string() + ": ", 0) == 0);
            }
            Messages.clear();
            Form1->AskOpenPath = [&] { return c.file.string(); };
            Press(Qt::Key_O);
            // Exactly one message per failed open.
            QCOMPARE(Messages, std::vector<std::string>({message}));
            QVERIFY(CheckpointBytes(Form1->Sim.Flock) == whole);
            // An unchanged Version shows that nothing was written to the canvas at all, not just
            // that its pixels came out equal.
            QCOMPARE(Form1->Paintbox1->Canvas().Version(), version);
            QVERIFY(Form1->Paintbox1->Canvas().Pixels() == pixels);
            QVERIFY(!Form1->PicturesCovered);
            QVERIFY(bool(Form1->Memo1->Visible));
            QCOMPARE(std::string(Form1->Button1->Caption), std::string("Simuler "));
        }
        Close();
    }

    void aSaveThatFailsSaysWhy() {
        struct Case {
            bool picture; // without it, the flock is never seeded
            std::string file;
            std::string message;
        } cases[] = {
            {true, "no-such-folder/run.bidules",
             "no-such-folder/run.bidules: cannot be written: " +
                 std::string(std::strerror(ENOENT))},
            {false, "run.bidules", "run.bidules: cannot be written: the box 0x0x250 is empty"},
        };
        const auto sample = Sample();
        for (const Case& c : cases) {
            // Seed 7 is given in both cases. The folder is the same for both, so a write that
            // slipped through would show at run.bidules.
            Open(c.picture ? &sample : nullptr, 7);
            Messages.clear();
            Form1->AskSavePath = [&] { return c.file; };
            Press(Qt::Key_S);
            QCOMPARE(Messages, std::vector<std::string>({c.message}));
            QVERIFY(!fs::exists(Dir / "run.bidules"));
            Close();
        }
    }

    void saveAndOpenDuringARunWaitForItsEnd() {
        const auto sample = Sample();
        Open(&sample, 7);
        // A second flock with seed 9 is saved as the file to open, so a premature open would show
        // through the seed.
        TSurface surface(750, 500);
        TSimulation other;
        other.Surface = &surface;
        rtl::FixRandomSeed(other.Flock.Generator, 9);
        InitBidules(other, 400);
        const fs::path good = Dir / "other.bidules";
        QCOMPARE(WriteCheckpoint(other.Flock, good.string()), std::string());
        std::vector<std::string> asked;
        std::string leftByTheRun;
        // Records the step at which the save is asked and the flock's bytes at that moment, so the
        // written file can be checked against them.
        Form1->AskSavePath = [&] {
            asked.push_back("save at step " + std::to_string(Form1->Sim.Flock.Steps));
            leftByTheRun = CheckpointBytes(Form1->Sim.Flock);
            return (Dir / "during").string();
        };
        Form1->AskOpenPath = [&] {
            asked.push_back("open at step " + std::to_string(Form1->Sim.Flock.Steps));
            return good.string();
        };
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTest::qWait(300);
        QVERIFY(Form1->Run.Active());
        Press(Qt::Key_S);
        // During a run, Ctrl+S only leaves this note. The path is asked for later.
        QCOMPARE(Form1->LastNote, std::string("Enregistrement à la fin de la série d'étapes"));
        Press(Qt::Key_O);
        QCOMPARE(Form1->LastNote, std::string("Ouverture à la fin de la série d'étapes"));
        QTest::qWait(300);
        QVERIFY(Form1->Run.Active());
        QVERIFY(asked.empty());
        QVERIFY(!fs::exists(Dir / "during.bidules"));
        // Still 7 at this point, so the open has not yet happened.
        QCOMPARE(rtl::LastRandomSeed(Form1->Sim.Flock.Generator), 7u); // not the file's 9
        // Once the run has ended: the flock it left saved, then the file opened.
        for (int waited = 0; Form1->Run.Active() && waited < 60000; waited += 50)
            QTest::qWait(50);
        // Both are asked once the run has reached step 200, and the save comes before the open.
        QCOMPARE(asked, std::vector<std::string>({"save at step 200", "open at step 200"}));
        std::ifstream saved(Dir / "during.bidules", std::ios::binary);
        QVERIFY(std::string(std::istreambuf_iterator<char>(saved), {}) == leftByTheRun);
        QCOMPARE(rtl::LastRandomSeed(Form1->Sim.Flock.Generator), 9u);
        // The opened flock's own count, since `other` was never stepped after InitBidules.
        QCOMPARE(Form1->Sim.Flock.Steps, int64_t(0));
        QVERIFY(Messages.empty());
        Close();
    }

    void f1AndARightClickShowTheActionsWithTheirKeys() {
        const auto sample = Sample();
        Open(&sample, 7);
        const auto entries = [] {
            QStringList list;
            // Each entry reads as text|shortcut|on or off, so label, key and enabled state are
            // compared together.
            for (const QAction* a : Form1->Actions()->actions())
                list << a->text() + "|" + a->shortcut().toString() + "|" +
                            (a->isEnabled() ? "on" : "off");
            return list;
        };
        QApplication::setActiveWindow(Form1->Window());
        QVERIFY(QTest::qWaitForWindowActive(Form1->Window()));
        QTest::keyClick(Form1->Window(), Qt::Key_F1);
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Actions()));
        QCOMPARE(entries(),
                 QStringList({"Simuler |" + QString() + "|on", "Enregistrer les bidules…|Ctrl+S|on",
                              "Ouvrir des bidules…|Ctrl+O|on"}));
        Form1->Actions()->hide();
        // The menu's first entry is the button: it starts the run.
        Form1->Actions()->actions().front()->trigger();
        QVERIFY(Form1->Run.Active());
        QWidget* surface = Form1->Paintbox1->Widget();
        // A mouse context menu on the paint box brings up the same actions.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(100, 100),
                                surface->mapToGlobal(QPoint(100, 100)));
        QApplication::sendEvent(surface, &click);
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Actions()));
        // While the run goes on, the button's entry reads Continuer and is disabled, as the button
        // is.
        QCOMPARE(entries().front(), QString("Continuer||off"));
        Form1->Actions()->hide();
        Close();
        // Lets the released window's pending events settle, as after the other mid-run close.
        QTest::qWait(200);
    }

    void qtsOwnButtonsSpeakFrench() {
        QVERIFY2(SpeakFrench(),
                 "Qt's French translations are not installed (qt6-translations-l10n)");
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("Annuler"));
        QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), QString("Enregistrer"));
    }

    void theDialogsAskForBidulesFiles() {
        const auto sample = Sample();
        Open(&sample, 7);
        const std::string whole = CheckpointBytes(Form1->Sim.Flock);
        TDialogSeen seen;
        Answer(seen, ""); // cancelled: nothing is written
        Press(Qt::Key_S);
        QVERIFY(seen.Up);
        QCOMPARE(seen.Title, QString("Enregistrer les bidules"));
        QCOMPARE(seen.Filters, QStringList({"Bidules (*.bidules)"}));
        QCOMPARE(seen.Mode, QFileDialog::AcceptSave);
        // Only exemple.bmp is in Dir, so the cancelled save wrote nothing.
        QCOMPARE(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);

        seen = {};
        const QString chosen = QString::fromStdString((Dir / "chosen").string());
        Answer(seen, chosen);
        Press(Qt::Key_S);
        QVERIFY(seen.Up);
        // The suffix is added to a name typed without one.
        QVERIFY(fs::is_regular_file(Dir / "chosen.bidules"));

        seen = {};
        // Opens the file just saved from this same flock, so its bytes must come back unchanged.
        Answer(seen, chosen + ".bidules");
        Press(Qt::Key_O);
        QVERIFY(seen.Up);
        QCOMPARE(seen.Title, QString("Ouvrir des bidules"));
        QCOMPARE(seen.Filters, QStringList({"Bidules (*.bidules)"}));
        QCOMPARE(seen.Mode, QFileDialog::AcceptOpen);
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        QVERIFY(CheckpointBytes(Form1->Sim.Flock) == whole);
        QVERIFY(Messages.empty());
        Close();
    }

    void aNameWithoutSuffixTakesBidules() {
        struct Case {
            const char* chosen;
            const char* written;
        } cases[] = {
            {"run", "run.bidules"},         {"run.bidules", "run.bidules"},
            {"run.v2", "run.v2"},           {"/tmp/a.b/run", "/tmp/a.b/run.bidules"},
            {".hidden", ".hidden.bidules"},
        };
        // The suffix is added only when the name's last part has no extension. The dot in the
        // folder a.b is ignored, and a name starting with a dot, such as .hidden, still takes the
        // suffix.
        for (const Case& c : cases)
            QCOMPARE(CheckpointName(c.chosen), std::string(c.written));
    }
};

int main(int argc, char** argv) {
    // Set before the application object is made, since the Qt platform is chosen when the
    // application starts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    // The test object is built after the application, since its slots make windows.
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
