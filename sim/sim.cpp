#include "sim.h"

#include <stdexcept>

#include "glyph.h"

void InitBidules(int32_t n) {
    if (Surface == nullptr)
        throw std::invalid_argument("no drawing surface to seed the flock on");
    SeedFlock(n, Surface->Width, Surface->Height);
    for (int32_t i = 1; i <= BiduleCount; ++i)
        DrawBidule(i);
}

void SimulationStep() {
    UpdateFlock();
    DrawFlock();
    FormCentre();
}
