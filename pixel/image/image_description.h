#pragma once
// Image attributes of a file and one decoded frame.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image/palette_tables.h"

namespace velmora {

// Which pixel data element holds the frames: integers in Pixel Data (7FE0,0010), or IEEE values
// in Float Pixel Data (7FE0,0008) or Double Float Pixel Data (7FE0,0009), used as they are.
enum class SampleFormat { storedInteger, float32, float64 };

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
    // The rescale of frame 0 (functional groups, else the top level); each frame is extracted with
    // its own (see pixel/image/modality_transform.h).
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    double fileWindowCentre = 0.0;
    double fileWindowWidth = 0.0;
    bool hasFileWindow = false;
    bool isEncapsulated = false;
    const DataElement* pixelData = nullptr;  // points into the DicomFile it was read from
    SampleFormat sampleFormat = SampleFormat::storedInteger;
    // PS3.3 C.7.5.1.1.2 Pixel Padding Value and Range Limit: stored values from paddingLow to
    // paddingHigh (inclusive) are no tissue; their samples are NaN.
    bool hasPixelPadding = false;
    double paddingLow = 0.0;
    double paddingHigh = 0.0;
    // PALETTE COLOR: the three lookup tables, expanded once when the description is read.
    PaletteTables palette;
};

struct FrameBuffer {
    int32_t width = 0;
    int32_t height = 0;
    bool isColour = false;
    std::vector<float> samples;  // grey: width x height, modality units, top row first; NaN: padding
    // Grey frames of 1- or 2-byte stored cells with more pixels than a table of every cell value
    // keep their cells instead (samples is then empty): greyCells holds greyCellBytes (1 or 2)
    // bytes per pixel as the file or codec gave them, and cellValues the sample of each raw cell
    // value, low byte first. Read grey samples of either kind through pixel/image/grey_samples.h.
    std::vector<uint8_t> greyCells;
    std::vector<float> cellValues;
    int32_t greyCellBytes = 0;
    std::vector<uint8_t> rgb;    // colour: width x height x 3
    // Colour of more than 8 bits per sample: the stored sample cells of the frame (rgb holds them
    // mapped to 0..255), colourCellBytes (2 or 4) each, little endian, in the order of rgb; empty
    // for every other frame. Read them with storedColourSample (pixel/image/colour_models.h).
    std::vector<uint8_t> colourCells;
    int32_t colourCellBytes = 0;
};

// Empties the frame's samples of every kind (the buffers keep their room for the next frame).
inline void clearFrameSamples(FrameBuffer& frame) noexcept {
    frame.samples.clear();
    frame.greyCells.clear();
    frame.greyCellBytes = 0;
    frame.rgb.clear();
    frame.colourCells.clear();
    frame.colourCellBytes = 0;
}

[[nodiscard]] bool readImageDescription(const DicomFile& file, ImageDescription& description);
// Bits of one native frame: samples per pixel x cell bits (1 for Bits Allocated 1, 32 or 64 for
// float pixel data) x pixels; false when the layout is not readable or the frame exceeds 2^32 bytes.
[[nodiscard]] bool nativeFrameBits(const ImageDescription& description, uint64_t& frameBits);
[[nodiscard]] int32_t availableFrameCount(const ImageDescription& description, const FrameFragmentIndex& index);

}  // namespace velmora
