#include <stdexcept>

#include "bidules/sim.h"

void InitBidules(TSimulation& s, const TFlockDef& def) {
    SeedFlock(s.Flock, def);
    if (s.Surface != nullptr)
        for (int32_t i = 1; i <= s.Flock.BiduleCount; ++i)
            DrawBidule(s.Flock, s.Surface->Canvas, i);
}

void InitBidules(TSimulation& s, int32_t n) {
    if (s.Surface == nullptr)
        throw std::invalid_argument("no drawing surface to seed the flock on");
    TFlockDef def;
    def.Count = n;
    def.Width = s.Surface->Width;
    def.Height = s.Surface->Height;
    def.Depth = s.Flock.FieldDepth;
    def.Settings = s.Flock.Settings;
    InitBidules(s, def);
}

std::string SimulationStep(TSimulation& s) {
    std::string fault = StepFlock(s.Flock, s.Step);
    if (s.Surface != nullptr)
        DrawFlock(s.Flock, *s.Surface, s.Frame);
    return fault;
}
