// The main window under the offscreen platform: layout, texts and focus at
// start, the runs of the button, and the picture's faults.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "sim.h"
#include "form1.h"
#include "rtl.h"

namespace fs = std::filesystem;

namespace {
std::vector<qint64> StepTimes; // ms since the click, one per step
QElapsedTimer Clock;
void OnUpdate(int32_t i) {
    if (i == 1)
        StepTimes.push_back(Clock.elapsed());
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT

    std::vector<std::string> Messages;
    fs::path Dir;

    // A new window in a folder of its own that holds `picture` as exemple.bmp.
    void Open(const std::vector<uint8_t>* picture, bool directory = false) {
        ResetFlock();
        Surface = nullptr;
        Messages.clear();
        Dir = fs::temp_directory_path() / ("bidules-window-" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        if (picture) {
            std::ofstream out(Dir / "exemple.bmp", std::ios::binary);
            out.write(reinterpret_cast<const char*>(picture->data()),
                      std::streamsize(picture->size()));
        }
        if (directory)
            fs::create_directories(Dir / "exemple.bmp");
        fs::current_path(Dir);
        Application->OnShowMessage = [this](const std::string& m) { Messages.push_back(m); };
        Application->CreateForm(Form1);
        Form1->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1->Window()));
    }
    void Close() {
        Application->Release(Form1);
        Form1 = nullptr;
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(Dir);
    }
    std::vector<uint8_t> Sample() {
        std::ifstream in(fs::path(BIDULES_SOURCE_DIR) / "exemple.bmp", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Runs one click to its end; gives the step times.
    std::vector<qint64> Click() {
        StepTimes.clear();
        AfterUpdate = OnUpdate;
        Clock.start();
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        // Clicks and keys during the run start nothing.
        QTest::qWait(300);
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTest::keyClick(Form1->Button1->Button(), Qt::Key_Space);
        while (Form1->Run.Active() && Clock.elapsed() < 60000)
            QTest::qWait(50);
        AfterUpdate = nullptr;
        return StepTimes;
    }

  private slots:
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
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Form1->Button1->Button()));
        QCOMPARE(Form1->Image1->Picture.Image().size(), QSize(400, 300));
        QCOMPARE(BiduleCount, 400);
        QCOMPARE(FieldWidth, 750);
        QCOMPARE(FieldHeight, 500);
        QVERIFY(Messages.empty());

        // Made smaller than its controls, the window scrolls; the controls keep their places.
        auto* scroll = w->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        w->resize(400, 300);
        QTRY_VERIFY(scroll->horizontalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        QCOMPARE(Form1->Button1->Widget()->geometry(), QRect(280, 8, 89, 33));
        Close();
    }

    void clicksRunTwoHundredPacedSteps() {
        // The reference: the same seed run headless, 200 and 400 steps.
        ResetFlock();
        TSurface reference(750, 500);
        Surface = &reference;
        rtl::FixRandomSeed(7);
        InitBidules(400);
        for (int s = 0; s < 200; ++s)
            SimulationStep();
        std::vector<TBidule> after200(Bidules + 1, Bidules + 401);
        for (int s = 0; s < 200; ++s)
            SimulationStep();
        std::vector<TBidule> after400(Bidules + 1, Bidules + 401);

        const auto sample = Sample();
        rtl::FixRandomSeed(7);
        Open(&sample);
        auto times = Click();
        QCOMPARE(int(times.size()), StepsPerRun);
        QCOMPARE(Form1->Run.Done(), StepsPerRun);
        for (size_t k = 1; k < times.size(); ++k)
            QVERIFY2(times[k] - times[k - 1] >= PauseAfterStep,
                     qPrintable(QString("step %1 came %2 ms after the one before")
                                    .arg(k + 1)
                                    .arg(times[k] - times[k - 1])));
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        QVERIFY(!bool(Form1->Memo1->Visible));
        QVERIFY(std::memcmp(&Bidules[1], after200.data(), 400 * sizeof(TBidule)) == 0);

        times = Click(); // no reseeding: 200 more from where the flock stands
        QCOMPARE(int(times.size()), StepsPerRun);
        QCOMPARE(BiduleCount, 400);
        QVERIFY(std::memcmp(&Bidules[1], after400.data(), 400 * sizeof(TBidule)) == 0);
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        QVERIFY(Messages.empty());
        Close();
    }

    void pictureFaultsAreShownAndLeaveTheFlockEmpty() {
        const auto sample = Sample();
        std::vector<uint8_t> foreign = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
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
        for (const auto& c : cases) {
            Open(c.file, c.directory);
            QCOMPARE(int(Messages.size()), 1);
            QCOMPARE(Messages[0], std::string(c.message));
            QVERIFY(Form1->Image1->Picture.Empty());
            QCOMPARE(BiduleCount, 0);
            QCOMPARE(FieldWidth, 0);
            QVERIFY(Form1->Window()->isVisible());
            Close();
        }
    }

    void anEmptyFlockRunShowsTheBackground() {
        Open(nullptr);
        Messages.clear();
        QTest::mouseClick(Form1->Button1->Button(), Qt::LeftButton);
        QTest::qWait(500);
        QVERIFY(Form1->Run.Active());
        const TCanvas& canvas = Form1->Paintbox1->Canvas();
        for (TColor p : canvas.Pixels())
            QCOMPARE(p, StepBackground);
        QVERIFY(Messages.empty());
        QCOMPARE(std::string(Form1->Button1->Caption), std::string("Continuer"));
        Close(); // mid-run: the pending step goes with the window
        QTest::qWait(200);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    TestWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
