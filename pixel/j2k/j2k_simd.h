#pragma once
// Runtime choice of the row kernels' instruction set: the wavelet and the output have each of
// their row loops built twice, for the baseline and for AVX2, with the same operations in the
// same order (no fused multiply-add), so that both give the same bits.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_J2K_AVX2 1
#define VELMORA_J2K_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VELMORA_J2K_AVX2 0
#define VELMORA_J2K_TARGET_AVX2
#endif

namespace velmora {

// True when the CPU has AVX2 and it is allowed.
[[nodiscard]] bool j2kUseAvx2() noexcept;

// Allows or forbids the AVX2 kernels (allowed at start); the tests compare both paths.
void setJ2kAvx2Allowed(bool allowed) noexcept;

}  // namespace velmora
