#pragma once
// The corner texts of the image view, in the manner of diagnostic viewers: patient, study,
// series and instance, and the orientation letters on the four edges of the picture.
#include <array>
#include <string>
#include <vector>

#include "dicom/person_name.h"
#include "display/viewer_state.h"

namespace velmora {

// Letters of the patient directions an image edge faces (DICOM PS3.3 C.7.6.2.1.1): L/R, A/P,
// H/F. Empty when the file gives no usable orientation.
struct OrientationLetters {
    std::u16string left;
    std::u16string right;
    std::u16string top;
    std::u16string bottom;
};

// From the row and column direction cosines of Image Orientation (Patient): the right edge faces
// the direction of the row cosines, the bottom edge that of the column cosines, each named by its
// dominant axis (an oblique plane shows the axis it is closest to).
[[nodiscard]] OrientationLetters orientationLetters(const std::array<double, 6>& cosines);

struct OverlayCorners {
    std::vector<std::u16string> topRight;     // patient name, patient ID
    std::vector<std::u16string> bottomRight;  // study date and description, series, instance
    OrientationLetters letters;
};

// The corners of the current frame: the orientation comes from Image Orientation (Patient)
// (0020,0037), or from the frame's Plane Orientation (0020,9116) of a multi-frame file. Part of
// planOverlay, which catches what runs out of memory here.
[[nodiscard]] OverlayCorners overlayCorners(const ViewerState& state);

// A DA value "YYYYMMDD" as "YYYY-MM-DD"; anything else as it stands.
[[nodiscard]] std::u16string readableDate(const std::u16string& value);

}  // namespace velmora
