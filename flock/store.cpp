#include "bidules/store.h"

#include <cstdlib>
#include <sys/mman.h>

namespace {
// Below this the allocator's own zeroed blocks do.
constexpr size_t SystemPages = size_t(4) << 20;
constexpr size_t HugePage = size_t(2) << 20;
} // namespace

void* AllocateZeroed(size_t bytes) {
    if (bytes < SystemPages)
        return std::calloc(1, bytes);
    // Whole huge pages on a huge page's boundary: map one more, then give back
    // the ragged ends.
    const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    void* m = mmap(nullptr, rounded + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (start + HugePage - 1) / HugePage * HugePage;
    if (aligned > start)
        munmap(m, aligned - start);
    if (aligned + rounded < start + rounded + HugePage)
        munmap(reinterpret_cast<void*>(aligned + rounded), start + HugePage - aligned);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void FreeZeroed(void* p, size_t bytes) {
    if (p == nullptr)
        return;
    if (bytes < SystemPages) {
        std::free(p);
        return;
    }
    munmap(p, (bytes + HugePage - 1) / HugePage * HugePage);
}
