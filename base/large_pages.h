#pragma once
// A hint for frame buffers: a large buffer not yet touched may be backed by large pages, so
// that writing it first takes a page fault per 2 MiB instead of per 4 KiB (large_pages_posix.cpp:
// Linux's transparent huge pages; large_pages_win32.cpp: nothing, large pages there need a
// privilege). Contents and results do not change.
#include <cstddef>

namespace velmora {

inline constexpr size_t kLargePageBytes = size_t{1} << 21;

void adviseLargePages(void* data, size_t size) noexcept;

}  // namespace velmora
