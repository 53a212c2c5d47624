// Transparent huge pages for the whole 2 MiB pages within the buffer, where the system has them.
#include "base/large_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace velmora {

void adviseLargePages(void* data, size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLarge = kLargePageBytes;
    const auto first = reinterpret_cast<uintptr_t>(data);
    if (size < kLarge || first > UINTPTR_MAX - size) return;
    const uintptr_t begin = (first + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (first + size) & ~(kLarge - 1);
    // A refusal (no such pages, or the hint switched off) leaves the ordinary pages.
    if (begin < end) static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
#else
    static_cast<void>(data);
    static_cast<void>(size);
#endif
}

}  // namespace velmora
