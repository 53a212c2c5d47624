// Large pages on Windows need the lock-pages privilege, which a viewer does not hold: no hint.
#include "pixel/j2k/j2k_output_pages.h"

namespace velmora {

void adviseLargePages(void* /*data*/, size_t /*size*/) noexcept {}

}  // namespace velmora
