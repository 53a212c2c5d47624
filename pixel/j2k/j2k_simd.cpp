// The CPU is asked once; the switch is an atomic so that decoder threads may read it.
#include "pixel/j2k/j2k_simd.h"

#include <atomic>

namespace velmora {
namespace {

std::atomic<bool> allowedAvx2{true};

bool cpuHasAvx2() noexcept {
#if VELMORA_J2K_AVX2
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

}  // namespace

bool j2kUseAvx2() noexcept { return allowedAvx2.load(std::memory_order_relaxed) && cpuHasAvx2(); }

void setJ2kAvx2Allowed(bool allowed) noexcept { allowedAvx2.store(allowed, std::memory_order_relaxed); }

}  // namespace velmora
