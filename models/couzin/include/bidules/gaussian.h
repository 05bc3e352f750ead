// Gaussian draws from the counter-based generator: Box and Muller's
// transform of one block, built from basic operations and the own
// logarithm, sine and cosine, so that a draw is the same bits everywhere.
#pragma once

#include "bidules/counter_random.h"

namespace models {

// Two independent standard normal numbers, Radius Cos and Radius Sin, kept
// in their polar form: Radius = sqrt(-2 ln(1 - u1)) (1 - u1 lies in (0, 1],
// so it is finite), the angle 2 pi u2, u1 and u2 the block's two numbers in
// [0, 1) (words 0 and 1, words 2 and 3). A caller that needs the radius or
// the angle (an isotropic draw in a plane) takes them without a root.
struct TGaussianPair {
    double Radius = 0;
    double Sin = 0, Cos = 1; // of the angle
    double First() const { return Radius * Cos; }
    double Second() const { return Radius * Sin; }
};

TGaussianPair GaussianPair(const TPhiloxCounter& block);

} // namespace models
