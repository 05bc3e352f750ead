// The software extended type's operations beside the hardware's, per
// operation, on operands like the engine's (products and sums of floats of
// every sign, magnitudes about 1 to 1000). Where long double is not the x87's
// only the software type is measured.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <random>
#include <vector>

#include "bidules/softext.h"

namespace {

constexpr int Count = 1024;

template <typename T> std::vector<T> Operands(uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<T> v;
    for (int i = 0; i < Count; ++i)
        v.push_back(T(value(gen)) * T(value(gen)) + T(value(gen)));
    return v;
}

template <typename T, typename Op> void Run(benchmark::State& state, Op op) {
    const std::vector<T> a = Operands<T>(1), b = Operands<T>(2);
    for (auto _ : state)
        for (int i = 0; i < Count; ++i)
            benchmark::DoNotOptimize(op(a[size_t(i)], b[size_t(i)]));
    state.SetItemsProcessed(state.iterations() * Count);
}

SoftExt SoftSqrt(SoftExt a) { return softext::Sqrt(a < SoftExt(0) ? -a : a); }

#define BIDULES_OPS(T, SQRT)                                                                       \
    void BM_Add_##T(benchmark::State& s) {                                                         \
        Run<T>(s, [](T a, T b) { return a + b; });                                                 \
    }                                                                                              \
    void BM_Multiply_##T(benchmark::State& s) {                                                    \
        Run<T>(s, [](T a, T b) { return a * b; });                                                 \
    }                                                                                              \
    void BM_Divide_##T(benchmark::State& s) {                                                      \
        Run<T>(s, [](T a, T b) { return a / b; });                                                 \
    }                                                                                              \
    void BM_Sqrt_##T(benchmark::State& s) {                                                        \
        Run<T>(s, [](T a, T) { return SQRT(a); });                                                 \
    }                                                                                              \
    void BM_ToFloat_##T(benchmark::State& s) {                                                     \
        Run<T>(s, [](T a, T) { return static_cast<float>(a); });                                   \
    }                                                                                              \
    void BM_Less_##T(benchmark::State& s) {                                                        \
        Run<T>(s, [](T a, T b) { return a < b; });                                                 \
    }                                                                                              \
    BENCHMARK(BM_Add_##T);                                                                         \
    BENCHMARK(BM_Multiply_##T);                                                                    \
    BENCHMARK(BM_Divide_##T);                                                                      \
    BENCHMARK(BM_Sqrt_##T);                                                                        \
    BENCHMARK(BM_ToFloat_##T);                                                                     \
    BENCHMARK(BM_Less_##T);

BIDULES_OPS(SoftExt, SoftSqrt)

#if __LDBL_MANT_DIG__ == 64
using x87 = long double;
x87 HardSqrt(x87 a) { return __builtin_sqrtl(a < 0 ? -a : a); }
BIDULES_OPS(x87, HardSqrt)
#endif

} // namespace

BENCHMARK_MAIN();
