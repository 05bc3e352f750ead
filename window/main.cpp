// The program's main block: the command line, the application object, the
// one window, the loop.
#include <cstdio>
#include <string>
#include <vector>

#include <QTimer>

#include "arrange.h"
#include "form1.h"
#include "icon.h"
#include "language.h"
#include "measures_window.h"
#include "view3d_window.h"
#include "window_options.h"

int main(int argc, char** argv) {
    // Read, and answered or refused, before the application object connects
    // to a display: --help, --version and a bad command line need none.
    TWindowOptions o;
    std::string error;
    if (!ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "bidules: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (o.Help) {
        std::fputs(WindowUsageText().c_str(), stdout);
        return 0;
    }
    if (o.Version) {
        std::puts("bidules " BIDULES_VERSION);
        return 0;
    }
    TApplication app(argc, argv);
    SetApplicationIcon();
    SpeakFrench();
    Application->Initialize();
    Application->CreateForm(Form1, o.Seed);
    Form1->Pause = o.Pause;
    // Where its description puts it, unless that runs off a smaller screen.
    KeepOnScreen(Form1->Window());
    TMeasuresWindow* measures = AttachMeasures(Form1);
    if (o.Measures)
        // Once the main window is shown, so that the views find their places beside it.
        QTimer::singleShot(0, measures, [measures] { measures->Open(Form1->Window()); });
    TView3D* view3d = AttachView3D(Form1);
    if (o.View3D)
        QTimer::singleShot(0, view3d, [view3d] { view3d->Open(); });
    return Application->Run();
}
