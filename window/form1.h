// The main window: a drawing surface with the sample picture over its corner,
// the help text, and the button that runs the simulation 200 steps at a time.
// Ctrl+S saves the flock as it stands to a checkpoint, Ctrl+O carries on from one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bidules/sim.h"
#include "bidules/vcl.h"

class QKeySequence;
class QMenu;
class QPoint;
class QString;

class TForm1 : public TForm {
  public:
    // `seed`, when given, is the seed FormCreate seeds the flock from (the
    // program's --seed); otherwise the clock's.
    explicit TForm1(std::optional<uint32_t> seed = std::nullopt);
    TPaintBox* Paintbox1;
    TButton* Button1;
    TMemo* Memo1;
    TImage* Image1;

    void FormCreate(TObject* Sender);
    void Button1Click(TObject* Sender);

    // The window's flock, drawn on Paintbox1's surface.
    TSimulation Sim;

    // The run in progress, if any: clicks during it start nothing.
    TStepRun Run;
    // The pause after each step of a run, ms: PauseAfterStep, which the tests
    // that do not look at the pace shorten.
    int Pause;
    // Called after each step of a run, once it is drawn, when set. A view
    // that follows the steps chains onto the one before it, so that several
    // can.
    std::function<void()> AfterStep;
    // One step of a run: the flock moved, drawn, and AfterStep called.
    void Step();

    // Ctrl+S: the flock written to the file AskSavePath names, ".bidules"
    // added to a name without a suffix. During a run, a note says it waits
    // and it is done once the run has ended, on the flock the run left.
    void SaveFlock();
    // Ctrl+O: the checkpoint AskOpenPath names read into a flock of its own
    // and, when the whole of it was sound, put in place of the window's and
    // drawn; the next click carries it on. Otherwise the reader's message is
    // shown and the window's flock stays as it was. During a run, it waits
    // for the run's end as SaveFlock does.
    void OpenFlock();
    // What waits for the end of the run, in the order asked.
    std::vector<std::function<void()>> AfterRun;
    // Shows a short note by the button, which goes by itself; the last one is kept.
    void Note(const std::string& text);
    std::string LastNote;

    // The window's actions, each with its keys: the form's own, and each
    // view's as it is attached. F1, or a right click on the surface, shows
    // them in a menu.
    void AddAction(const QString& label, const QKeySequence& keys, std::function<void()> fn);
    QMenu* Actions() const { return Menu; }
    void ShowActions(const QPoint& where); // in the desktop's pixels

  private:
    QMenu* Menu = nullptr;

  public:
    // The files for SaveFlock and OpenFlock; an empty name gives up. File
    // dialogs unless replaced.
    std::function<std::string()> AskSavePath, AskOpenPath;
    // Called once an opened flock is in place and drawn, when set.
    std::function<void()> AfterOpen;

  private:
    std::optional<uint32_t> Seed; // FormCreate's
};

extern TForm1* Form1;

constexpr int StepsPerRun = 200;
constexpr int PauseAfterStep = 90; // ms

// The sample picture's name for FormCreate: "exemple.bmp" in the working folder
// when one lies there, else the copy in `installed` (the program's data folder)
// when that one exists, else "exemple.bmp" again, whose error is then shown.
std::string SamplePicture(const std::string& installed);

// The name SaveFlock writes to for a name the user gave: ".bidules" added when
// it has no suffix.
std::string CheckpointName(const std::string& chosen);

// The window's form description: its stored properties and its four controls.
const TFormDescription& Form1Description();
