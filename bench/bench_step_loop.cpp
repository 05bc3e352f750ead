// flock.step(n) of the Python module without Python around it: the flock that
// bidules.Flock(count, seed=seed) seeds, counting its steps as the module's
// flocks do, stepped with the same call a step. bench_python.py times it
// beside the module, so that the difference is what the binding adds.
//
//   bench_step_loop COUNT STEPS SEED
//
// prints, on one line, the seconds the STEPS steps took (the seeding not
// included), then the flock's step count and its centre, by which the caller
// checks that it timed the same flock as the module's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bidules/sim.h"
#include "bidules/rtl.h"

namespace {

long Whole(const char* text, long low, long high, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < low || v > high)
        throw std::invalid_argument(std::string(what) + ": '" + text +
                                    "' is not a whole number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s COUNT STEPS SEED\n", argv[0]);
        return 2;
    }
    try {
        const auto count = int32_t(Whole(argv[1], 1, 1000000, "count"));
        const long steps = Whole(argv[2], 0, 100000000, "steps");
        const auto seed = uint32_t(Whole(argv[3], 0, 4294967295L, "seed"));
        // On the heap, as the module's flocks are.
        auto flock = std::make_unique<TFlock>();
        TFlock& f = *flock;
        // The module's seeding for the default box (750 x 500 x 250) and settings.
        TFlockDef def;
        def.Count = count;
        def.Seed = seed;
        SeedFlock(f, def);
        TStepDef step;
        step.Counting = true;
        const auto start = std::chrono::steady_clock::now();
        for (long k = 0; k < steps; ++k)
            StepFlock(f, step);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // %.9g: a float's shortest exact text is never longer.
        std::printf("%.9f %lld %.9g %.9g %.9g\n", took.count(), static_cast<long long>(f.Steps),
                    double(f.CentreX), double(f.CentreY), double(f.CentreZ));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_step_loop: %s\n", e.what());
        return 2;
    }
    return 0;
}
