#pragma once
// The mapping of one frame's stored values to modality values: its rescale (DICOM PS3.3 C.11.1,
// per frame from the Pixel Value Transformation functional group, C.7.6.16.2.9) or its Modality
// LUT, and the pixel padding that marks samples as no tissue.
#include <cstdint>
#include <limits>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image/image_description.h"

namespace velmora {

// PS3.3 C.11.1.1.1: stored values below firstMapped take entries[0], those beyond the table its
// last entry.
struct ModalityLut {
    int32_t firstMapped = 0;
    std::vector<float> entries;  // empty: no LUT
};

struct ModalityTransform {
    double slope = 1.0;
    double intercept = 0.0;
    ModalityLut lut;  // used instead of slope and intercept when it has entries
    bool hasPadding = false;
    double paddingLow = 0.0;  // stored values, inclusive
    double paddingHigh = 0.0;
};

// The transform of frame `frame` (0-based): the Pixel Value Transformation item of that frame
// (per-frame, else shared functional groups), else the top-level Modality LUT Sequence, else the
// top-level rescale. A malformed LUT is passed over for the next source; never fails.
[[nodiscard]] ModalityTransform frameModalityTransform(const DicomFile& file, const ImageDescription& description,
                                                       int32_t frame);

// The rescale of frame `frame`: each of slope and intercept from the frame's Pixel Value
// Transformation item when it holds it, else the top level, else 1 and 0 (a slope of 0 counts as 1).
void frameRescale(const DicomFile& file, int32_t frame, double& slope, double& intercept);

// The first item of a Modality LUT Sequence (0028,3000) found in `list`, when its descriptor and
// data are sound for an image of the description's stored values; false leaves `lut` empty.
[[nodiscard]] bool readModalityLut(const DicomFile& file, const std::vector<DataElement>& list,
                                   const ImageDescription& description, ModalityLut& lut);

// A value of an element that is US or SS by Pixel Representation (LUT Descriptor's first mapped
// value, Pixel Padding Value): signed when the VR says SS or the image is signed.
[[nodiscard]] bool usOrSsValue(const DicomFile& file, const DataElement& element, int32_t pixelRepresentation,
                               uint32_t index, double& value);

[[nodiscard]] inline bool isPlainRescale(const ModalityTransform& transform) noexcept {
    return transform.lut.entries.empty() && !transform.hasPadding;
}

// The modality value of one stored value; NaN for padding.
[[nodiscard]] inline float modalityValue(const ModalityTransform& transform, double stored) noexcept {
    if (transform.hasPadding && stored >= transform.paddingLow && stored <= transform.paddingHigh) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const std::vector<float>& entries = transform.lut.entries;
    if (!entries.empty()) {
        const double index = stored - transform.lut.firstMapped;
        if (!(index > 0.0)) return entries.front();
        if (index >= static_cast<double>(entries.size() - 1)) return entries.back();
        return entries[static_cast<size_t>(index)];
    }
    return static_cast<float>(stored * transform.slope + transform.intercept);
}

}  // namespace velmora
