// The program's main block: the application object, the one window, the loop.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <QTimer>

#include "form1.h"
#include "icon.h"
#include "measures_window.h"

namespace {
// The options of our own: --seed N, for a reproducible flock, and --measures,
// "Mesures" open from the start. False when a seed is not one; the last one
// given counts.
bool TakeSeed(int argc, char** argv, std::optional<uint32_t>& taken) {
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        const char* value = nullptr;
        if (std::strcmp(a, "--seed") == 0 && k + 1 < argc)
            value = argv[k + 1];
        else if (std::strncmp(a, "--seed=", 7) == 0)
            value = a + 7;
        else if (std::strcmp(a, "--seed") == 0)
            value = "";
        if (!value)
            continue;
        char* end = nullptr;
        const unsigned long long seed = std::strtoull(value, &end, 10);
        if (*value == '\0' || *value == '-' || *end != '\0' || seed > 4294967295ull) {
            std::fprintf(stderr,
                         "bidules: option --seed: '%s' is not a whole number from 0 to "
                         "4294967295\n",
                         value);
            return false;
        }
        taken = uint32_t(seed);
    }
    return true;
}

bool TakeMeasures(int argc, char** argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--measures") == 0)
            return true;
    return false;
}
} // namespace

int main(int argc, char** argv) {
    std::optional<uint32_t> seed;
    if (!TakeSeed(argc, argv, seed))
        return 2;
    TApplication app(argc, argv);
    SetApplicationIcon();
    Application->Initialize();
    Application->CreateForm(Form1, seed);
    TMeasuresWindow* measures = AttachMeasures(Form1);
    if (TakeMeasures(argc, argv))
        // Once the main window is shown, so that "Mesures" finds its place beside it.
        QTimer::singleShot(0, measures, [measures] { measures->Open(Form1->Window()); });
    return Application->Run();
}
