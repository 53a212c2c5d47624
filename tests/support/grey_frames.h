#pragma once
// A grey frame's samples as floats, whether the frame holds floats or stored cells, so that
// tests compare what every reader of the frame sees.
#include <vector>

#include "pixel/image/grey_samples.h"

namespace velmora {

inline std::vector<float> greyFloats(const FrameBuffer& frame) {
    std::vector<float> out;
    if (!copyGreySamples(frame, out)) out.clear();
    return out;
}

}  // namespace velmora
