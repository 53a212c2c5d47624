#pragma once
// A hint for the frame buffer: a large buffer not yet touched may be backed by large pages, so
// that writing it first takes a page fault per 2 MiB instead of per 4 KiB (j2k_output_pages_posix.cpp:
// Linux's transparent huge pages; j2k_output_pages_win32.cpp: nothing, large pages there need a
// privilege). Contents and results do not change.
#include <cstddef>

namespace velmora {

void adviseLargePages(void* data, size_t size) noexcept;

}  // namespace velmora
