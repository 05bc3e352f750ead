#include <stdexcept>

#include "bidules/sim.h"

void InitBidules(TSimulation& s, int32_t n) {
    if (s.Surface == nullptr)
        throw std::invalid_argument("no drawing surface to seed the flock on");
    SeedFlock(s.Flock, n, s.Surface->Width, s.Surface->Height);
    for (int32_t i = 1; i <= s.Flock.BiduleCount; ++i)
        DrawBidule(s.Flock, s.Surface->Canvas, i);
}

void SimulationStep(TSimulation& s) {
    UpdateFlock(s.Flock);
    if (s.Surface != nullptr)
        DrawFlock(s.Flock, *s.Surface, s.Frame);
    FormCentre(s.Flock);
}
