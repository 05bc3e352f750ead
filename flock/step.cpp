#include "bidules/flock.h"
#include "bidules/flock_internal.h"
#include "bidules/parallel.h"

std::string StepFlock(TFlock& f, const TStepDef& def) {
    if (def.Check != nullptr)
        return CheckedStep(*def.Check, f, f.Steps + 1, def.Counting);
#ifndef __EMSCRIPTEN__
    // The page runs on one thread and goes without the parallel update.
    if (def.Workers != nullptr && ParallelUpdatePays(f.BiduleCount, def.Workers->Threads())) {
        UpdateFlock(f, *def.Workers, def.Counting);
        FormCentre(f);
        return "";
    }
#endif
    UpdateFlock(f, def.Counting);
    FormCentre(f);
    return "";
}
