#include "view3d_window.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QShortcut>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <cmath>

#include "form1.h"
#include "arrange.h"

TView3DWindow::TView3DWindow(QWidget* owner, const TFlock& flock)
    : QOpenGLWidget(owner, Qt::Window), Flock(flock) {
    setWindowTitle("Vue 3D");
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    setFormat(format);
    // The size of the main window's surface, on which the front view lies
    // pixel for pixel.
    MarkView(this, 1, QSize(750, 500), QSize(320, 240));
    setFocusPolicy(Qt::StrongFocus);
}

TView3DWindow::~TView3DWindow() {
    QObject::disconnect(ContextGoes);
    Release();
}

void TView3DWindow::Release() {
    if (!Gl.Created())
        return;
    makeCurrent();
    Gl.Release();
    doneCurrent();
}

void TView3DWindow::initializeGL() {
    // The GL objects go with their context, before it: a window taken out of
    // its owner's and put back, or moved to another screen, gets a new one.
    QObject::disconnect(ContextGoes);
    ContextGoes =
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { Release(); });
    Error.clear();
    Gl.Create(Error);
}

void TView3DWindow::paintGL() {
    if (!Gl.Created())
        return;
    FillInstances(Flock, Bodies);
    const qreal ratio = devicePixelRatioF();
    Gl.Draw(Bodies, FlockBox(Flock), View, int(std::lround(width() * ratio)),
            int(std::lround(height() * ratio)));
    ++Painted;
}

void TView3DWindow::Follow() {
    if (isVisible())
        update();
}

void TView3DWindow::SetCamera(const TCamera& c) {
    View = c;
    update();
}

void TView3DWindow::Open(QWidget* form) { OpenView(form, this); }

void TView3DWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        Dragging = true;
        Last = e->position().toPoint();
    }
}

void TView3DWindow::mouseMoveEvent(QMouseEvent* e) {
    if (!Dragging || !(e->buttons() & Qt::LeftButton)) {
        Dragging = false;
        return;
    }
    const QPoint at = e->position().toPoint(), moved = at - Last;
    Last = at;
    // Right turns the front face to the right; down brings the top into view.
    SetCamera(Turned(View, float(moved.x()) * TurnPerPixel, float(moved.y()) * TurnPerPixel));
}

void TView3DWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        SetCamera(FrontView());
}

void TView3DWindow::wheelEvent(QWheelEvent* e) {
    // Eighths of a degree, 120 to the notch; towards the screen comes closer.
    const float notches = float(e->angleDelta().y()) / 120;
    if (notches != 0)
        SetCamera(Zoomed(View, std::pow(ZoomPerNotch, notches)));
}

void TView3DWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_0)
        SetCamera(FrontView());
    else
        QOpenGLWidget::keyPressEvent(e);
}

TView3D::TView3D(TForm1* form) : QObject(form->Window()), Form(form) {}

void TView3D::Open() {
    if (!View)
        View = new TView3DWindow(Form->Window(), Form->Sim.Flock);
    View->Open(Form->Window());
}

void TView3D::Follow() {
    if (View)
        View->Follow();
}

TView3D* AttachView3D(TForm1* form) {
    auto* view = new TView3D(form);
    // After what the form already does, "Mesures" among it.
    form->AfterStep = [before = form->AfterStep, view] {
        if (before)
            before();
        view->Follow();
    };
    form->AfterOpen = [before = form->AfterOpen, view] {
        if (before)
            before();
        view->Follow();
    };
    form->AddAction("Vue 3D", QKeySequence(Qt::CTRL | Qt::Key_3), [view] { view->Open(); });
    return view;
}
