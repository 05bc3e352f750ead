// The main window: a drawing surface with the sample picture over its corner,
// the help text, and the button that runs the simulation 200 steps at a time.
#pragma once

#include "vcl.h"

class TForm1 : public TForm {
  public:
    TForm1();
    TPaintBox* Paintbox1;
    TButton* Button1;
    TMemo* Memo1;
    TImage* Image1;

    void FormCreate(TObject* Sender);
    void Button1Click(TObject* Sender);

    // The run in progress, if any: clicks during it start nothing.
    TStepRun Run;
    // Called after each step of a run, once it is drawn, when set.
    std::function<void()> AfterStep;
};

extern TForm1* Form1;

constexpr int StepsPerRun = 200;
constexpr int PauseAfterStep = 90; // ms

// The sample picture's name for FormCreate: "exemple.bmp" in the working folder
// when one lies there, else the copy in `installed` (the program's data folder)
// when that one exists, else "exemple.bmp" again, whose error is then shown.
std::string SamplePicture(const std::string& installed);

// The window's form description: its stored properties and its four controls.
const TFormDescription& Form1Description();
