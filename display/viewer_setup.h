#pragma once
// The window-free part of opening a viewer on a loaded DICOM file: everything the image view
// needs before its first frame is selected.
#include <string>

#include "display/viewer_state.h"

namespace velmora {

// (0008,0060) Modality, every UTF-16 unit cut to its low byte; empty when the file has none.
[[nodiscard]] std::string modalityOf(const DicomFile& file);

// With `file` loaded: reads the image description (false when it fails or there is no pixel
// data), the fragment index, the frame count, the modality, the remembered palette, the
// inversion, the pixel spacing, the unit of values, one measurement list per frame, and the
// size mode and overlay settings.
[[nodiscard]] bool prepareViewerImage(ViewerState& state);

}  // namespace velmora
