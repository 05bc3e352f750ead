#include "bidules/gaussian.h"

#include <cmath>

#include "bidules/exact_log.h"
#include "bidules/exact_math.h"

namespace models {

TGaussianPair GaussianPair(const TPhiloxCounter& block) {
    constexpr double TwoPi = 0x1.921fb54442d18p+2;
    const double u1 = UnitFromWords(block[0], block[1]);
    const double u2 = UnitFromWords(block[2], block[3]);
    TGaussianPair g;
    g.Radius = std::sqrt(-2 * Log(1 - u1));
    SinCos(TwoPi * u2, g.Sin, g.Cos);
    return g;
}

} // namespace models
