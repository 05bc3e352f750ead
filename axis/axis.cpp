#include "bidules/axis.h"

#include <algorithm>
#include <cmath>

double NiceStep(double raw) {
    if (!(raw > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The margin keeps a raw that is a round value but for its last bit
    // (0.2 worked out as 0.20000000000000001) from going on to the next one.
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power * (1 + 1e-9))
            return m * power;
    return 10 * power;
}

TAxisRange RoundRange(double lo, double hi, int ticks, bool pinLo, bool pinHi, double least) {
    if (!(hi > lo)) {
        const double pad = lo != 0 ? std::abs(lo) * 0.1 : 1;
        if (!pinLo)
            lo -= pad;
        if (!pinHi)
            hi += pad;
        if (!(hi > lo))
            hi = lo + 1;
    }
    const double interval = std::max(NiceStep((hi - lo) / std::max(ticks, 1)), least);
    if (!pinLo)
        lo = std::floor(lo / interval + 1e-9) * interval;
    if (!pinHi)
        hi = std::ceil(hi / interval - 1e-9) * interval;
    return {lo, hi, interval};
}

double StepInterval(double first, double last, int ticks) {
    return RoundRange(first, last, ticks, true, true, 1).Interval;
}

int DecimalsFor(double interval) {
    return std::clamp(static_cast<int>(-std::floor(std::log10(interval) + 1e-9)), 0, 6);
}
