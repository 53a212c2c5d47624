// Portable build: there are no windows to repaint.
#include "plugin/window_hooks.h"

namespace velmora {

void invalidateImageWindow(ViewerState&) {}

}  // namespace velmora
