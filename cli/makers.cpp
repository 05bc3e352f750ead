#include "definitions.h"

#include "bidules/run_figures.h"
#include "bidules/run_video.h"

TRunMakers ToolMakers() {
    TRunMakers m;
    AddFigureMakers(m);
    AddVideoMakers(m);
    return m;
}
