#pragma once
// BIDULES_BOUNDED=1 (the arm64 run under qemu sets it): the tests that sweep
// every float or run the largest flocks take a sample instead, so that the
// emulated run stays within minutes. The native builds always run them whole.
#include <cstdlib>
#include <cstring>

inline bool Bounded() {
    const char* v = std::getenv("BIDULES_BOUNDED");
    return v && *v && std::strcmp(v, "0") != 0;
}
