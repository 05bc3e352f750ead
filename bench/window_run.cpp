// The window program as it is, for measuring it from outside: its flock
// taken on `BIDULES_PRESTEPS` steps before the window is shown, as that many
// steps of runs would have, and each step's number written on a line of the
// standard output once it is done.
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "form1.h"
#include "measures_window.h"
#include "window_options.h"

int main(int argc, char** argv) {
    TWindowOptions o;
    std::string error;
    if (!ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
        std::fprintf(stderr, "bench_window_run: %s\n", error.c_str());
        return 2;
    }
    TApplication app(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1, o.Seed);
    TMeasuresWindow* measures = AttachMeasures(Form1);
    const char* presteps = std::getenv("BIDULES_PRESTEPS");
    for (long s = presteps ? std::atol(presteps) : 0; s > 0; --s)
        Form1->Step();
    Form1->AfterStep = [before = Form1->AfterStep] {
        before();
        std::printf("%lld\n", static_cast<long long>(Form1->Sim.Flock.Steps));
        std::fflush(stdout);
    };
    if (o.Measures)
        QTimer::singleShot(0, measures, [measures] { measures->Open(Form1->Window()); });
    return Application->Run();
}
