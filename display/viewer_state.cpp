#include "display/viewer_state.h"

#include <new>

namespace velmora {

ViewerState* createViewerState() { return new (std::nothrow) ViewerState(); }

void destroyViewerState(ViewerState* state) { delete state; }

}  // namespace velmora
