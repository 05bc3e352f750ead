// The natural logarithm from IEEE's basic operations alone, as the core's
// Sin, Cos, Atan2 and Exp: the same bits on every machine that keeps to IEEE
// double arithmetic without contraction. The Gaussian draws of the noise
// need it (Box and Muller's transform).
#pragma once

namespace models {

// ln x: -inf at 0 (either sign), NaN below 0 and at NaN, +inf at +inf.
// Within 1 unit in the last place of the correctly rounded result for every
// positive number, subnormals included.
double Log(double x);

} // namespace models
