#include "display/overlay_planes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "dicom/value_readers.h"
#include "display/viewer_state.h"

namespace velmora {

namespace {

bool firstNumber(const DicomFile& file, uint16_t group, uint16_t element, double& value) {
    const std::vector<double> numbers = valueNumbers(file, findElement(file, group, element));
    if (numbers.empty()) return false;
    value = numbers.front();
    return true;
}

// The value bytes of an element, cut to those the buffer holds.
uint64_t bytesPresent(const DicomFile& file, const DataElement& element) {
    const uint64_t size = file.bytes.size();
    if (element.valueOffset >= size) return 0;
    return std::min<uint64_t>(element.length, size - element.valueOffset);
}

// PS3.5 8.1.2 (retired form): a plane in the high bits of the pixel cells needs native grey cells
// of 8 or 16 bits and a bit outside the stored bits.
bool highBitUsable(const DicomFile& file, const ImageDescription& image, int32_t bitPosition) {
    if (image.pixelData == nullptr || image.isEncapsulated || image.samplesPerPixel != 1) return false;
    if (image.bitsAllocated != 8 && image.bitsAllocated != 16) return false;
    if (bitPosition < 0 || bitPosition >= image.bitsAllocated) return false;
    const int32_t highBit = truncateToInt32(attributeNumber(file, file.elements, 0x0102, image.bitsStored - 1.0));
    const int64_t lowestStored = int64_t{highBit} - image.bitsStored + 1;
    return bitPosition < lowestStored || bitPosition > highBit;
}

bool readPlane(const DicomFile& file, const ImageDescription& image, uint16_t group, OverlayPlane& plane) {
    double rows = 0.0;
    double columns = 0.0;
    if (!firstNumber(file, group, 0x0010, rows) || !firstNumber(file, group, 0x0011, columns)) return false;
    if (!(rows >= 1.0) || !(columns >= 1.0)) return false;
    plane.group = group;
    plane.rows = truncateToInt32(rows);
    plane.columns = truncateToInt32(columns);

    // PS3.3 C.9.2.1.1: row\column of the first overlay pixel, the image's first pixel being 1\1.
    const std::vector<double> origin = valueNumbers(file, findElement(file, group, 0x0050));
    if (origin.size() >= 2) {
        plane.originRow = truncateToInt32(origin[0]);
        plane.originColumn = truncateToInt32(origin[1]);
    }
    if (const DataElement* type = findElement(file, group, 0x0040)) {
        const std::string text = trimValue(valueBytes(file, *type));
        if (!text.empty()) plane.type = text[0];
    }

    // PS3.3 C.9.3: frames of the overlay follow the image frames from Image Frame Origin (1-based).
    double frames = 0.0;
    const bool hasFrameCount = firstNumber(file, group, 0x0015, frames);
    if (hasFrameCount && !(frames >= 1.0)) return false;
    double frameOrigin = 1.0;
    if (firstNumber(file, group, 0x0051, frameOrigin) && !(frameOrigin >= 1.0)) return false;
    plane.firstFrame = truncateToInt32(frameOrigin) - 1;

    const DataElement* data = findElement(file, group, 0x3000);
    if (data != nullptr && !data->encapsulated && bytesPresent(file, *data) > 0) {
        plane.source = OverlaySource::OverlayData;
        plane.frameCount = hasFrameCount ? truncateToInt32(frames) : 1;
        plane.dataOffset = data->valueOffset;
        plane.dataLength = bytesPresent(file, *data);
        plane.swapBytes = file.transferSyntax.bigEndian && vrIs(*data, "OW");
        return true;
    }
    if (data != nullptr) return false;  // present but empty or unusable: nothing to draw

    double bitsAllocated = 0.0;
    if (firstNumber(file, group, 0x0100, bitsAllocated) && bitsAllocated == 1.0) return false;  // data missing
    double bitPosition = 0.0;
    if (!firstNumber(file, group, 0x0102, bitPosition)) return false;
    plane.bitPosition = truncateToInt32(bitPosition);
    if (!highBitUsable(file, image, plane.bitPosition)) return false;
    plane.source = OverlaySource::PixelHighBit;
    // The bits sit in every frame's cells: without a frame count the plane covers them all.
    plane.frameCount = hasFrameCount ? truncateToInt32(frames) : 0;
    return true;
}

// The overlay frame of `plane` that image frame `frame` shows, or false when it shows none.
bool overlayFrameFor(const OverlayPlane& plane, int32_t frame, int64_t& overlayFrame) {
    overlayFrame = int64_t{frame} - plane.firstFrame;
    if (overlayFrame < 0) return false;
    return plane.frameCount == 0 || overlayFrame < plane.frameCount;
}

// The index lies inside the mask, which was allocated: it fits in size_t.
void setBit(std::vector<uint64_t>& mask, uint64_t index) {
    mask[static_cast<size_t>(index >> 6)] |= uint64_t{1} << (index & 63);
}

// The part of the plane's rows (or columns) that lands inside an image extent: [first, end).
void clippedRange(int32_t origin, int32_t count, int32_t extent, int64_t& first, int64_t& end) {
    const int64_t offset = int64_t{origin} - 1;  // image index of the plane's index 0
    first = std::max<int64_t>(0, -offset);
    end = std::min<int64_t>(count, int64_t{extent} - offset);
}

void markFromOverlayData(const DicomFile& file, const OverlayPlane& plane, int64_t overlayFrame, int32_t width,
                         int32_t height, std::vector<uint64_t>& mask) {
    int64_t rowFirst = 0, rowEnd = 0, columnFirst = 0, columnEnd = 0;
    clippedRange(plane.originRow, plane.rows, height, rowFirst, rowEnd);
    clippedRange(plane.originColumn, plane.columns, width, columnFirst, columnEnd);
    if (rowFirst >= rowEnd || columnFirst >= columnEnd) return;
    if (plane.dataOffset > file.bytes.size() || plane.dataLength > file.bytes.size() - plane.dataOffset) return;
    const uint8_t* data = file.bytes.data() + plane.dataOffset;
    // PS3.5 8.1.2: one bit per pixel, bit 0 of each byte first, the frames following each other
    // without padding. Below 2^16 rows and columns and 2^31 frames the bit index fits in 64 bits.
    const uint64_t totalBits = plane.dataLength * 8;
    const uint64_t frameBits = static_cast<uint64_t>(plane.rows) * static_cast<uint64_t>(plane.columns);
    const uint64_t frameStart = static_cast<uint64_t>(overlayFrame) * frameBits;
    const int64_t imageRowOffset = int64_t{plane.originRow} - 1;
    const int64_t imageColumnOffset = int64_t{plane.originColumn} - 1;
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        const uint64_t rowStart = frameStart + static_cast<uint64_t>(r) * static_cast<uint64_t>(plane.columns);
        if (rowStart + static_cast<uint64_t>(columnFirst) >= totalBits) return;  // short data: the rest is absent
        const uint64_t imageRow = static_cast<uint64_t>(r + imageRowOffset) * static_cast<uint64_t>(width);
        for (int64_t c = columnFirst; c < columnEnd; ++c) {
            const uint64_t bit = rowStart + static_cast<uint64_t>(c);
            if (bit >= totalBits) return;
            uint64_t byte = bit >> 3;
            if (plane.swapBytes) byte ^= 1;  // an odd length leaves the last byte without its pair
            if (byte >= plane.dataLength) continue;
            if ((data[byte] >> (bit & 7)) & 1u) setBit(mask, imageRow + static_cast<uint64_t>(c + imageColumnOffset));
        }
    }
}

void markFromHighBit(const DicomFile& file, const ImageDescription& image, const OverlayPlane& plane, int32_t frame,
                     int32_t width, int32_t height, std::vector<uint64_t>& mask, const uint8_t* givenCells,
                     uint64_t givenCount) {
    int64_t rowFirst = 0, rowEnd = 0, columnFirst = 0, columnEnd = 0;
    clippedRange(plane.originRow, plane.rows, height, rowFirst, rowEnd);
    clippedRange(plane.originColumn, plane.columns, width, columnFirst, columnEnd);
    if (rowFirst >= rowEnd || columnFirst >= columnEnd || image.pixelData == nullptr) return;
    const uint64_t cellBytes = static_cast<uint64_t>(image.bitsAllocated / 8);
    uint64_t frameBytes = 0;
    if (!frameByteCount(static_cast<int32_t>(cellBytes), 1,
                        static_cast<uint64_t>(width) * static_cast<uint64_t>(height), frameBytes)) {
        return;
    }
    const uint8_t* cells = givenCells;
    if (cells != nullptr) {
        if (givenCount < frameBytes) return;
    } else {
        const uint64_t present = bytesPresent(file, *image.pixelData);
        uint64_t frameStart = 0;
        if (!multiplyChecked(static_cast<uint64_t>(frame), frameBytes, frameStart)) return;
        if (frameStart > present || frameBytes > present - frameStart) return;  // the frame's cells are not all there
        cells = file.bytes.data() + image.pixelData->valueOffset + frameStart;
    }
    const bool bigEndian = file.transferSyntax.bigEndian;
    const int64_t imageRowOffset = int64_t{plane.originRow} - 1;
    const int64_t imageColumnOffset = int64_t{plane.originColumn} - 1;
    // The bit of the cell where the overlay pixel lands is that pixel's overlay value.
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        const uint64_t imageRow = static_cast<uint64_t>(r + imageRowOffset) * static_cast<uint64_t>(width);
        for (int64_t c = columnFirst; c < columnEnd; ++c) {
            const uint64_t index = imageRow + static_cast<uint64_t>(c + imageColumnOffset);
            const uint8_t* cell = cells + index * cellBytes;
            const uint32_t word = cellBytes == 2 ? readU16(cell, bigEndian) : cell[0];
            if ((word >> plane.bitPosition) & 1u) setBit(mask, index);
        }
    }
}

}  // namespace

std::vector<OverlayPlane> readOverlayPlanes(const DicomFile& file, const ImageDescription& image) {
    std::vector<OverlayPlane> planes;
    // PS3.3 C.9.2: the repeating groups 6000 to 601E, even groups only.
    for (uint32_t group = 0x6000; group <= 0x601E; group += 2) {
        OverlayPlane plane;
        if (readPlane(file, image, static_cast<uint16_t>(group), plane)) planes.push_back(plane);
    }
    return planes;
}

bool markOverlayPixels(const DicomFile& file, const ImageDescription& image, const std::vector<OverlayPlane>& planes,
                       int32_t frame, int32_t cellFrame, int32_t width, int32_t height, std::vector<uint64_t>& mask,
                       const uint8_t* cells, uint64_t cellCount) {
    mask.clear();
    if (width <= 0 || height <= 0 || frame < 0 || cellFrame < 0) return true;
    const uint64_t words = (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) + 63) / 64;
    if (!resizeChecked(mask, words)) return false;  // all clear
    for (const OverlayPlane& plane : planes) {
        int64_t overlayFrame = 0;
        if (!overlayFrameFor(plane, frame, overlayFrame)) continue;
        if (plane.source == OverlaySource::OverlayData) {
            markFromOverlayData(file, plane, overlayFrame, width, height, mask);
        } else if (width == image.columns && height == image.rows) {
            markFromHighBit(file, image, plane, cellFrame, width, height, mask, cells, cellCount);
        }
    }
    return true;
}

bool paintOverlayPlanes(ViewerState& state) {
    OverlayPlaneSet& set = state.overlayPlanes;
    if (!set.shown || set.planes.empty()) return true;
    const int32_t width = state.frame.width;
    const int32_t height = state.frame.height;
    if (width <= 0 || height <= 0 || width != state.image.columns || height != state.image.rows) return true;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (state.displayPixels.size() != pixels) return true;
    if (set.maskFrame != state.currentFrame || set.maskWidth != width || set.maskHeight != height) {
        set.maskFrame = -1;
        if (state.currentFrame < 0) return true;
        // A frame read from disk brings its own cells: kept by the frame when it took them over
        // as they were read, else in the stream while the stream's last read is that frame.
        const FrameStream& stream = state.frameStream;
        const uint8_t* cells = nullptr;
        uint64_t cellsSize = 0;
        if (stream.fromDisk) {
            if (state.image.isEncapsulated) return true;
            if (state.frame.greyCellBytes > 0) {
                cells = state.frame.greyCells.data();
                cellsSize = state.frame.greyCells.size();
            } else if (stream.bytesFrame == state.currentFrame && stream.bytesFirstBit == 0) {
                cells = stream.frameBytes.data();
                cellsSize = stream.frameBytes.size();
            } else {
                return true;
            }
        }
        if (!markOverlayPixels(state.file, state.image, set.planes, state.currentFrame, state.currentFrame,
                               width, height, set.mask, cells, cellsSize)) {
            return false;
        }
        set.maskFrame = state.currentFrame;
        set.maskWidth = width;
        set.maskHeight = height;
    }
    paintOverlayMask(set.mask, state.displayPixels);
    return true;
}

void paintOverlayMask(const std::vector<uint64_t>& mask, std::vector<uint32_t>& pixels) {
    uint32_t* out = pixels.data();
    for (size_t w = 0; w < mask.size(); ++w) {
        uint64_t bits = mask[w];
        while (bits != 0) {
            out[w * 64 + static_cast<size_t>(std::countr_zero(bits))] = kOverlayPlaneColour;
            bits &= bits - 1;
        }
    }
}

}  // namespace velmora
