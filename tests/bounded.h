#pragma once
// BIDULES_BOUNDED=1 (the arm64 run under qemu and the ThreadSanitizer run set
// it): the tests that sweep every float or run the largest flocks take a sample
// instead, so that a run where each step costs tens of times its release cost
// stays within minutes. The release and sanitizer builds run them whole.
#include <cstdlib>
#include <cstring>

inline bool Bounded() {
    const char* v = std::getenv("BIDULES_BOUNDED");
    return v && *v && std::strcmp(v, "0") != 0;
}
