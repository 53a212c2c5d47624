#pragma once
// Image attributes of a file and one decoded frame.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

struct ImageDescription {
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t samplesPerPixel = 1;
    int32_t bitsAllocated = 0;
    int32_t bitsStored = 0;
    int32_t pixelRepresentation = 0;
    int32_t planarConfiguration = 0;
    int32_t numberOfFrames = 1;
    std::string photometricInterpretation;
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    double fileWindowCentre = 0.0;
    double fileWindowWidth = 0.0;
    bool hasFileWindow = false;
    bool isEncapsulated = false;
    const DataElement* pixelData = nullptr;  // points into the DicomFile it was read from
};

struct FrameBuffer {
    int32_t width = 0;
    int32_t height = 0;
    bool isColour = false;
    std::vector<float> samples;  // grey: width x height, modality units, top row first
    std::vector<uint8_t> rgb;    // colour: width x height x 3
};

[[nodiscard]] bool readImageDescription(const DicomFile& file, ImageDescription& description);
[[nodiscard]] int32_t availableFrameCount(const ImageDescription& description, const FrameFragmentIndex& index);
[[nodiscard]] bool hasBuiltInCodec(const DicomFile& file);
[[nodiscard]] bool extractFrame(const DicomFile& file, const ImageDescription& description,
                                const FrameFragmentIndex& index, int32_t frameNumber, FrameBuffer& frame);

// The frame at a size of at least minWidth x minHeight: a JPEG 2000 frame comes from its lowest
// resolution level that still covers that size (cheaper by far for a thumbnail); any other frame,
// or one whose reduced decoding fails, is extracted at full size as extractFrame does.
[[nodiscard]] bool extractReducedFrame(const DicomFile& file, const ImageDescription& description,
                                       const FrameFragmentIndex& index, int32_t frameNumber, int32_t minWidth,
                                       int32_t minHeight, FrameBuffer& frame);

}  // namespace velmora
