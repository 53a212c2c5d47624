#pragma once
// Overlay planes (DICOM PS3.3 C.9.2, C.9.3): the bit-mapped graphics of groups 6000-601E, read
// once per file and drawn in white over the display pixels of each frame they apply to.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image/image_description.h"

namespace velmora {

struct ViewerState;

inline constexpr uint32_t kOverlayPlaneColour = 0xFFFFFFu;

enum class OverlaySource {
    OverlayData,   // (60xx,3000), 1 bit per pixel
    PixelHighBit,  // an unused high bit of the native pixel cells (older files)
};

struct OverlayPlane {
    uint16_t group = 0x6000;
    OverlaySource source = OverlaySource::OverlayData;
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t originRow = 1;     // 1-based, may lie outside the image (PS3.3 C.9.2.1.1: SS)
    int32_t originColumn = 1;
    char type = 'G';           // G graphics, R region of interest; both are drawn alike
    // Image frames it covers, 0-based: [firstFrame, firstFrame + frameCount); frameCount 0
    // means every frame (a high-bit plane without Number of Frames in Overlay).
    int32_t firstFrame = 0;
    int32_t frameCount = 1;
    int32_t bitPosition = 0;   // PixelHighBit: the bit of the stored cell
    uint64_t dataOffset = 0;   // OverlayData: the value's bytes in the file buffer
    uint64_t dataLength = 0;   // cut to the bytes present
    bool swapBytes = false;    // OW data of a big endian data set: bytes swapped in words
};

// The drawable planes of a file, in group order. Planes without sizes, with a frame origin below
// 1, or with neither overlay data nor a usable high bit are left out.
[[nodiscard]] std::vector<OverlayPlane> readOverlayPlanes(const DicomFile& file, const ImageDescription& image);

// Sets bit (row x width + column) of `mask` for every pixel of a width x height image frame
// `frame` that some plane marks, clipped to the frame; bits past the end of short overlay data
// are not set. The high bits are read from the cells of frame `cellFrame` of the pixel data
// (the same frame, unless the file holds that one frame alone), or from `cells` (cellCount
// bytes, the frame's own cells) when the pixel data stays on disk. `mask` is resized to hold
// width x height bits and cleared first. False when memory for the mask ran out (the mask is
// then empty).
[[nodiscard]] bool markOverlayPixels(const DicomFile& file, const ImageDescription& image,
                                     const std::vector<OverlayPlane>& planes, int32_t frame, int32_t cellFrame,
                                     int32_t width, int32_t height, std::vector<uint64_t>& mask,
                                     const uint8_t* cells = nullptr, uint64_t cellCount = 0);
// Paints the pixels that `mask` marks (as markOverlayPixels left it for a frame of pixels.size()
// pixels) in the overlay colour.
void paintOverlayMask(const std::vector<uint64_t>& mask, std::vector<uint32_t>& pixels);

// What a viewer keeps of its file's planes.
struct OverlayPlaneSet {
    std::vector<OverlayPlane> planes;
    bool shown = true;
    // The marked pixels of one frame, kept while stepping the window over it.
    int32_t maskFrame = -1;
    int32_t maskWidth = 0;
    int32_t maskHeight = 0;
    std::vector<uint64_t> mask;
};

// Paints the planes of the current frame over displayPixels when they are shown. A frame whose
// size is not the file's (a reduced decoding) gets none. False when memory ran out.
[[nodiscard]] bool paintOverlayPlanes(ViewerState& state);

}  // namespace velmora
