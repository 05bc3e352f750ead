// "Vue 3D" in a display with OpenGL (Xvfb and Mesa's software renderer, as
// view3d_window_test.sh starts it): it paints only when shown, and the mouse,
// the wheel and the key 0 move its camera as they say.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "bidules/sim.h"
#include "view3d_window.h"

class TestView3DWindow : public QObject {
    Q_OBJECT

    TSimulation Sim;
    TSurface Surface{750, 500};
    QWidget* Form = nullptr;
    TView3DWindow* View = nullptr;

    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), View->mapToGlobal(QPointF(at)), button, held,
                      Qt::NoModifier);
        QApplication::sendEvent(View, &e);
    }
    void Wheel(int delta) {
        const QPointF at(375, 250);
        QWheelEvent e(at, View->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(View, &e);
    }
    // Paints waiting to happen, let happen.
    static void Settle() {
        for (int k = 0; k < 5; ++k) {
            QApplication::processEvents();
            QTest::qWait(30);
        }
    }

  private slots:
    void initTestCase() {
        Sim.Surface = &Surface;
        rtl::FixRandomSeed(Sim.Flock.Generator, 7);
        InitBidules(Sim, 400);
        Form = new QWidget;
        Form->setGeometry(100, 100, 772, 606);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form));
        View = new TView3DWindow(Form, Sim.Flock);
    }
    void cleanupTestCase() { delete Form; }

    void paintsOnlyWhenShown() {
        View->Open(Form);
        QVERIFY(QTest::qWaitForWindowExposed(View));
        Settle();
        QCOMPARE(QString::fromStdString(View->Failure()), QString());
        QVERIFY(View->Frames() > 0);
        QCOMPARE(View->windowTitle(), QString("Vue 3D"));
        // Narrower than its 750 x 500 beside the main window: 508 pixels of
        // the screen's 1280 are left there.
        QCOMPARE(View->size(), QSize(508, 500));
        // Shown, each step paints once more (a step's paint may merge with
        // the next when they come faster than the screen).
        uint64_t before = View->Frames();
        SimulationStep(Sim);
        View->Follow();
        Settle();
        QCOMPARE(View->Frames(), before + 1);
        // Hidden, no step paints.
        View->hide();
        Settle();
        before = View->Frames();
        for (int k = 0; k < 5; ++k) {
            SimulationStep(Sim);
            View->Follow();
            Settle();
        }
        QCOMPARE(View->Frames(), before);
        // Shown again, it paints the flock as it stands.
        View->Open(Form);
        QVERIFY(QTest::qWaitForWindowExposed(View));
        Settle();
        QVERIFY(View->Frames() > before);
    }

    void aDragTurnsTheBox() {
        View->SetCamera(FrontView());
        Send(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
        Send(QEvent::MouseMove, {330, 190}, Qt::NoButton, Qt::LeftButton);
        Send(QEvent::MouseMove, {350, 220}, Qt::NoButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, {350, 220}, Qt::LeftButton, Qt::NoButton);
        // Right 50 pixels and down 20, in two moves.
        const float step = TView3DWindow::TurnPerPixel;
        QCOMPARE(View->Camera().Yaw,
                 Turned(Turned(FrontView(), 30 * step, -10 * step), 20 * step, 30 * step).Yaw);
        QCOMPARE(View->Camera().Pitch, -10 * step + 30 * step);
        QCOMPARE(View->Camera().Distance, FrontDistance);
        // A move with no button held turns nothing, nor does the right button.
        const TCamera turned = View->Camera();
        Send(QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
        Send(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
        Send(QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::RightButton);
        Send(QEvent::MouseButtonRelease, {100, 100}, Qt::RightButton, Qt::NoButton);
        QCOMPARE(View->Camera().Yaw, turned.Yaw);
        QCOMPARE(View->Camera().Pitch, turned.Pitch);
    }

    void theWheelComesCloserAndGoesBack() {
        View->SetCamera(FrontView());
        Wheel(120);
        QCOMPARE(View->Camera().Distance, FrontDistance * TView3DWindow::ZoomPerNotch);
        Wheel(-240);
        QVERIFY(std::fabs(View->Camera().Distance - FrontDistance / TView3DWindow::ZoomPerNotch) <
                1e-2f);
        for (int k = 0; k < 100; ++k)
            Wheel(120);
        QCOMPARE(View->Camera().Distance, MinDistance);
    }

    void doubleClickAndZeroGoBackToTheFront() {
        View->SetCamera(Zoomed(Turned(FrontView(), 1, 0.5f), 2));
        Send(QEvent::MouseButtonDblClick, {200, 200}, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(View->Camera().Yaw, 0.f);
        QCOMPARE(View->Camera().Pitch, 0.f);
        QCOMPARE(View->Camera().Distance, FrontDistance);
        View->SetCamera(Zoomed(Turned(FrontView(), -2, 0.5f), 0.5f));
        QTest::keyClick(View, Qt::Key_0);
        QCOMPARE(View->Camera().Yaw, 0.f);
        QCOMPARE(View->Camera().Pitch, 0.f);
        QCOMPARE(View->Camera().Distance, FrontDistance);
    }
};

QTEST_MAIN(TestView3DWindow)
#include "test_view3d_window.moc"
