// "Vue 3D": the flock in its box, in 3D, following the run step by step,
// beside the main window. A drag with the left button turns the box around
// its centre, the wheel comes closer or goes back, a double-click or the key 0
// brings back the front view, where each bidule lies on its pixel of the main
// window's surface.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <cstdint>
#include <string>
#include <vector>

#include "bidules/view3d_gl.h"

class TForm1;

class TView3DWindow : public QOpenGLWidget {
  public:
    // A window of its own, owned by `owner` (and gone with it), that shows
    // `flock`; the flock outlives the window.
    TView3DWindow(QWidget* owner, const TFlock& flock);
    ~TView3DWindow() override;

    // Shows the window beside `form`'s where its screen has room, else over
    // it, wholly on that screen; or brings it forward when shown.
    void Open(QWidget* form);
    // The flock moved (or was replaced): drawn again when the window shows.
    // Hidden, nothing is done, nor when it is shown again until it paints.
    void Follow();

    const TCamera& Camera() const { return View; }
    void SetCamera(const TCamera& c);
    // Frames drawn so far, and why none could be, if so (no OpenGL 3.3 core).
    uint64_t Frames() const { return Painted; }
    const std::string& Failure() const { return Error; }

    // Radians the box turns for a pixel of drag, and the distance's factor for
    // one notch of the wheel towards the screen.
    static constexpr float TurnPerPixel = 0.01f;
    static constexpr float ZoomPerNotch = 0.9f;

  protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(class QMouseEvent* e) override;
    void mouseMoveEvent(class QMouseEvent* e) override;
    void mouseDoubleClickEvent(class QMouseEvent* e) override;
    void wheelEvent(class QWheelEvent* e) override;
    void keyPressEvent(class QKeyEvent* e) override;

  private:
    void Release();
    const TFlock& Flock;
    TGlRenderer Gl;
    std::vector<TInstance> Bodies;
    TCamera View = FrontView();
    QPoint Last; // where the drag was at its last move
    bool Dragging = false;
    uint64_t Painted = 0;
    std::string Error;
    QMetaObject::Connection ContextGoes;
};

// "Vue 3D" for a form: made when first opened, so that a program that never
// opens it never loads OpenGL either; then shown again as it was left.
class TView3D : public QObject {
  public:
    explicit TView3D(TForm1* form);
    // Makes the window on the first call, then shows it (or brings it
    // forward) beside the form's.
    void Open();
    void Follow();
    TView3DWindow* Window() const { return View; } // null until first opened

  private:
    TForm1* Form;
    TView3DWindow* View = nullptr;
};

// Makes "Vue 3D" follow `form`'s flock from now on, every step of its runs
// (after what the form already did after each step) and every flock it
// opens, and open on Ctrl+3. Gives the window's holder, owned by the form's
// window; the window itself is made when first opened.
TView3D* AttachView3D(TForm1* form);
