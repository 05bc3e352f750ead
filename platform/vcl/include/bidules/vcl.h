// Our own thin window layer over Qt 6 Widgets: an application object, a form
// built from a description held as data, and the few controls the program uses,
// under the names and with the behaviour the program's own code relies on.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bidules/canvas.h"

class QApplication;
class QPlainTextEdit;
class QPushButton;
class TForm;

class TObject {
  public:
    virtual ~TObject() = default;
};

// An error raised by the program or the layer; its message is what the user sees.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A property that reads and writes through its owner, so that `Memo1->Visible = false`
// does what it says.
template <typename T> class TProperty {
  public:
    TProperty(std::function<T()> get, std::function<void(const T&)> set)
        : Get(std::move(get)), Set(std::move(set)) {}
    TProperty& operator=(const T& v) {
        Set(v);
        return *this;
    }
    operator T() const { return Get(); }

  private:
    std::function<T()> Get;
    std::function<void(const T&)> Set;
};

// The stored properties of one control, as the form description lists them.
struct TControlDescription {
    std::string Name, Class;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::string Caption;
    std::vector<std::string> Lines;
    int TabOrder = -1;
    std::string OnClick;
};

struct TFormDescription {
    std::string Name, Caption;
    int Left = 0, Top = 0, Width = 0, Height = 0; // outer frame, pixels
    int FontHeight = 0;                           // negative: character height without leading
    std::string FontName;
    std::string OnCreate;
    std::vector<TControlDescription> Controls;
};

// Reads a form description from its JSON text: an object with the form's
// items and its "Controls", an array of objects with the control's. Every
// item of the form is required; a control needs its name, class and
// rectangle, and may add "Caption", "Lines", "TabOrder" and "OnClick".
// Throws std::invalid_argument naming the first fault: text that is not
// JSON, an item missing, of the wrong type, or not known.
TFormDescription ReadFormDescription(const std::string& json);

class TControl : public TObject {
  public:
    explicit TControl(QWidget* widget);
    ~TControl() override = default;
    TProperty<bool> Visible;
    TProperty<int> Left, Top, Width, Height;
    QWidget* Widget() const { return W; }

  private:
    QPointer<QWidget> W;
};

// The drawing surface: a kept image that the flock draws on. The window shows
// it from an image of its own, which follows the canvas tile by tile: only what
// the canvas records as changed is converted, and only that is repainted.
class TPaintBox : public TControl {
  public:
    explicit TPaintBox(QWidget* parent);
    TSurface Surface;
    TCanvas& Canvas() { return Surface.Canvas; }
    // Shows what has been drawn since: the drawing covers the pictures above it
    // until the window is next repainted from outside.
    void Invalidate();
    // The image the window shows the surface from (undrawn pixels transparent),
    // and the part of it that was last brought up to date from the canvas.
    const QImage& Shown() const;
    const QRegion& LastConverted() const;
};

class TPicture {
  public:
    // Reads a Windows bitmap (by the name's extension); raises Exception with the
    // reader's message and leaves the picture as it was unless the whole file was read.
    void LoadFromFile(const std::string& FileName);
    const QImage& Image() const { return Picture; }
    bool Empty() const { return Picture.isNull(); }
    std::function<void()> OnChange;

  private:
    QImage Picture;
};

class TImage : public TControl {
  public:
    explicit TImage(QWidget* parent);
    TPicture Picture;
};

class TButton : public TControl {
  public:
    explicit TButton(QWidget* parent);
    TProperty<std::string> Caption;
    TNotifyEvent OnClick;
    QPushButton* Button() const;
};

class TMemo : public TControl {
  public:
    explicit TMemo(QWidget* parent);
    void SetLines(const std::vector<std::string>& lines);
    std::vector<std::string> Lines() const;
    QPlainTextEdit* Edit() const;
    // Takes the first font, the window's own first, in which each of the lines
    // fits one row and all the rows fit the memo as it is placed now.
    void FitLines();
    // The memo's size inside its frame and the text's margins.
    QSizeF InnerSize() const;
};

// The window class: built from its description when created, its controls
// created as children in the description's order.
class TForm : public TObject {
  public:
    TForm();
    ~TForm() override;
    QWidget* Window() const { return W; }
    // The client area: the controls' parent, their positions relative to it.
    QWidget* ClientArea() const { return Client; }
    TProperty<std::string> Caption;
    TNotifyEvent OnCreate;

    // Whether the surface's last drawing covers the pictures over it.
    bool PicturesCovered = false;

  protected:
    // Creates the controls of the description and binds the handlers by name.
    void Build(const TFormDescription& description,
               const std::map<std::string, TNotifyEvent>& handlers);
    TControl* FindComponent(const std::string& name) const;

  private:
    friend class TApplication;
    QWidget* W;
    QWidget* Client;
    std::vector<std::unique_ptr<TControl>> Controls;
};

class TApplication : public TObject {
  public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    void Initialize() {}
    // The full path of the running program.
    std::string ExeName() const;
    // Allocates the form, sets the reference to it before construction, builds
    // it (with `args`, which its OnCreate can then rely on), runs its OnCreate
    // (an error there is shown and the form completed all the same); the first
    // form created becomes the main window, left hidden.
    template <typename T, typename... A> void CreateForm(T*& reference, A&&... args) {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        new (memory) T(std::forward<A>(args)...);
        Created(reference);
    }
    // Destroys a form made by CreateForm.
    void Release(TForm* form);
    // Shows the main window and runs the message loop until it is closed.
    int Run();
    // Shows an error in a message box with the error icon and an OK button.
    void ShowException(const std::string& message);
    // Runs fn, showing any error that escapes it; true when none did.
    bool Guard(const std::function<void()>& fn);

    // Where messages go instead of a dialog, when set (tests).
    std::function<void(const std::string&)> OnShowMessage;
    std::string Title = "bidules";
    TForm* MainForm = nullptr;

  private:
    void Created(TForm* form);
    QApplication* App;
    std::vector<TForm*> Forms;
};

extern TApplication* Application;

// Paces a run on the event loop: a step, then a pause, count times, on the
// window's thread. Only one run at a time.
class TStepRun {
  public:
    bool Start(int count, int pause_ms, std::function<void()> step);
    bool Active() const { return Remaining > 0; }
    int Done() const { return Steps; }
    // Called once a run has ended, by its last step or by an error, when set.
    std::function<void()> Ended;

  private:
    void Next();
    QObject Context; // the pending pause ends with the run's owner
    int Remaining = 0, Steps = 0, Pause = 0;
    std::function<void()> Step;
};
