// The distance between two doubles in units in the last place, for the tests
// of the models' own functions against the maths library.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

// How many doubles lie between a and b (0 when equal).
inline int64_t UlpDistance(double a, double b) {
    auto ordered = [](double v) {
        int64_t i;
        std::memcpy(&i, &v, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}
