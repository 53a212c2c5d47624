// Large pages on Windows need the lock-pages privilege, which a viewer does not hold: no hint.
#include "base/large_pages.h"

namespace velmora {

void adviseLargePages(void* /*data*/, size_t /*size*/) noexcept {}

}  // namespace velmora
