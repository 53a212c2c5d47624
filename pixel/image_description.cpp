// Image attributes (DICOM PS3.3 C.7.6.3 Image Pixel Module) and native frame extraction
// (PS3.5 8.1.1 pixel data encoding).
#include "pixel/image_description.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "dicom/value_readers.h"
#include "pixel/codec.h"
#include "pixel/frame_alloc.h"
#include "pixel/sample_source.h"

namespace velmora {
namespace {

constexpr uint16_t kImageGroup = 0x0028;

// Truncation toward zero that saturates instead of overflowing (values come from the file).
int32_t truncateToInt32(double value) noexcept {
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

const DataElement* firstInDataSet(const DicomFile& file, uint16_t group, uint16_t element) noexcept {
    for (const DataElement& candidate : file.elements) {
        if (candidate.group == group && candidate.element == element) return &candidate;
    }
    return nullptr;
}

int32_t imageInteger(const DicomFile& file, uint16_t element, double fallback) {
    return truncateToInt32(attributeNumber(file, file.elements, element, fallback));
}

uint32_t load16(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

uint32_t load24(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                     : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint32_t load32(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                     : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Bits Stored applied to a cell of cellBits: mask to the stored bits, then two's complement
// from the top stored bit when signed. Bits Stored at or above the cell width masks nothing.
struct StoredBits {
    uint32_t mask = 0;
    uint32_t signBit = 0;  // 0: no sign extension
};

StoredBits storedBits(const ImageDescription& description, int32_t cellBits) noexcept {
    StoredBits bits;
    const int32_t stored = description.bitsStored;
    if (stored >= cellBits) {
        bits.mask = cellBits >= 32 ? 0xFFFFFFFFu : (1u << cellBits) - 1u;
    } else if (stored > 0) {
        bits.mask = (1u << stored) - 1u;
    }
    if (description.pixelRepresentation != 0 && stored >= 1 && stored <= cellBits) {
        bits.signBit = 1u << (stored - 1);
    }
    return bits;
}

// ---- Grey conversion: one specialised loop per cell layout -------------------------------
// Each loop gives exactly float(double(readStoredSample(i)) * slope + intercept). Samples are
// loaded into a small block first so that the arithmetic loop has a fixed trip count and no
// aliasing with the output, which lets the compiler vectorise it at -O2.

constexpr uint64_t kBlock = 16;

template <typename Load>
void rescaleLoop(const uint8_t* data, uint64_t count, double slope, double intercept, float* out,
                 Load load) noexcept {
    uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        double values[kBlock];
        for (uint64_t k = 0; k < kBlock; ++k) values[k] = load(data, i + k);
        for (uint64_t k = 0; k < kBlock; ++k) out[i + k] = static_cast<float>(values[k] * slope + intercept);
    }
    for (; i < count; ++i) out[i] = static_cast<float>(load(data, i) * slope + intercept);
}

// 2- and 3-byte cells: masked and optionally sign-extended with (v ^ s) - s, which equals
// v - 2^bitsStored exactly when bit bitsStored - 1 of v is set.
template <int CellBytes, bool BigEndian, bool Signed>
void rescaleMasked(const uint8_t* data, uint64_t count, StoredBits bits, double slope, double intercept,
                   float* out) noexcept {
    const uint32_t mask = bits.mask;
    const int32_t signBit = static_cast<int32_t>(bits.signBit);
    rescaleLoop(data, count, slope, intercept, out, [mask, signBit](const uint8_t* p, uint64_t i) {
        const uint8_t* cell = p + i * CellBytes;
        const uint32_t raw = CellBytes == 2 ? load16(cell, BigEndian) : load24(cell, BigEndian);
        int32_t v = static_cast<int32_t>(raw & mask);
        if constexpr (Signed) v = (v ^ signBit) - signBit;
        return static_cast<double>(v);
    });
}

template <bool BigEndian>
void rescale32(const uint8_t* data, uint64_t count, bool isSigned, double slope, double intercept,
               float* out) noexcept {
    if (isSigned) {
        rescaleLoop(data, count, slope, intercept, out, [](const uint8_t* p, uint64_t i) {
            return static_cast<double>(static_cast<int32_t>(load32(p + i * 4, BigEndian)));
        });
    } else {
        // Unsigned 32-bit through the signed conversion plus 2^31: exact, and vectorisable.
        rescaleLoop(data, count, slope, intercept, out, [](const uint8_t* p, uint64_t i) {
            const int32_t biased = static_cast<int32_t>(load32(p + i * 4, BigEndian) ^ 0x80000000u);
            return static_cast<double>(biased) + 2147483648.0;
        });
    }
}

template <int CellBytes, bool BigEndian>
void rescaleMaskedCell(const uint8_t* data, uint64_t count, StoredBits bits, double slope, double intercept,
                       float* out) noexcept {
    if (bits.signBit != 0) {
        rescaleMasked<CellBytes, BigEndian, true>(data, count, bits, slope, intercept, out);
    } else {
        rescaleMasked<CellBytes, BigEndian, false>(data, count, bits, slope, intercept, out);
    }
}

// 1- and 2-byte cells through a table indexed by the cell's raw value: masking, sign and byte
// order are folded into the table, which is built with the very same arithmetic. Worth it once
// the frame has more pixels than the table has entries.
constexpr uint64_t kTableThreshold = 1u << 16;

// Yields the table entry of each 2-byte cell in turn, so that the sample vector can be filled
// by assign() in a single pass instead of being zero-filled first and then overwritten.
struct TableCellIterator {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    const uint8_t* cell = nullptr;
    const float* table = nullptr;

    float operator*() const noexcept { return table[(uint32_t{cell[1]} << 8) | cell[0]]; }
    TableCellIterator& operator++() noexcept {
        cell += 2;
        return *this;
    }
    TableCellIterator operator++(int) noexcept {
        TableCellIterator before = *this;
        cell += 2;
        return before;
    }
    TableCellIterator& operator--() noexcept {
        cell -= 2;
        return *this;
    }
    TableCellIterator operator--(int) noexcept {
        TableCellIterator before = *this;
        cell -= 2;
        return before;
    }
    TableCellIterator& operator-=(difference_type n) noexcept {
        cell -= 2 * n;
        return *this;
    }
    TableCellIterator operator-(difference_type n) const noexcept { return TableCellIterator{cell - 2 * n, table}; }
    TableCellIterator& operator+=(difference_type n) noexcept {
        cell += 2 * n;
        return *this;
    }
    TableCellIterator operator+(difference_type n) const noexcept { return TableCellIterator{cell + 2 * n, table}; }
    difference_type operator-(const TableCellIterator& other) const noexcept { return (cell - other.cell) / 2; }
    float operator[](difference_type n) const noexcept { return *(*this + n); }
    bool operator==(const TableCellIterator& other) const noexcept { return cell == other.cell; }
    bool operator!=(const TableCellIterator& other) const noexcept { return cell != other.cell; }
    bool operator<(const TableCellIterator& other) const noexcept { return cell < other.cell; }
};

// 1- and 2-byte cells through a table indexed by the cell's raw bytes: masking, sign and byte
// order are folded into the table, which is built with the very same arithmetic. Worth it once
// the frame has more pixels than the table has entries.
bool rescaleThroughTable(const ImageDescription& description, const uint8_t* data, uint64_t count, bool bigEndian,
                         std::vector<float>& samples) {
    const double slope = description.rescaleSlope;
    const double intercept = description.rescaleIntercept;
    const bool oneByte = sampleCellBytes(description.bitsAllocated) == 1;
    std::vector<float> table;
    if (!resizeChecked(table, oneByte ? 256u : 65536u)) return false;
    // Entry k holds the sample whose cell bytes are k's low byte, then its high byte; the
    // sample reader applies the data's byte order to them.
    for (uint32_t raw = 0; raw < table.size(); ++raw) {
        const uint8_t cell[2] = {static_cast<uint8_t>(raw & 0xFFu), static_cast<uint8_t>(raw >> 8)};
        const SampleSource source{&description, cell, bigEndian};
        table[raw] = static_cast<float>(readStoredSample(source, 0) * slope + intercept);
    }
    samples.clear();
    if (count > std::numeric_limits<size_t>::max() / sizeof(float) || count > samples.max_size()) return false;
    if (oneByte) {
        if (!resizeChecked(samples, count)) return false;
        float* out = samples.data();
        for (uint64_t i = 0; i < count; ++i) out[i] = table[data[i]];
        return true;
    }
    const TableCellIterator first{data, table.data()};
    samples.assign(first, first + static_cast<std::ptrdiff_t>(count));
    return true;
}

bool rescaleGrey(const ImageDescription& description, const uint8_t* data, uint64_t count, bool bigEndian,
                 std::vector<float>& samples) {
    const double slope = description.rescaleSlope;
    const double intercept = description.rescaleIntercept;
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes <= 2 && count >= kTableThreshold) {
        return rescaleThroughTable(description, data, count, bigEndian, samples);
    }
    if (!resizeChecked(samples, count)) return false;
    float* out = samples.data();
    switch (cellBytes) {
        case 1:
            rescaleLoop(data, count, slope, intercept, out,
                        [](const uint8_t* p, uint64_t i) { return static_cast<double>(p[i]); });
            return true;
        case 2:
        case 3: {
            const StoredBits bits = storedBits(description, cellBytes * 8);
            if (cellBytes == 2) {
                if (bigEndian) {
                    rescaleMaskedCell<2, true>(data, count, bits, slope, intercept, out);
                } else {
                    rescaleMaskedCell<2, false>(data, count, bits, slope, intercept, out);
                }
            } else if (bigEndian) {
                rescaleMaskedCell<3, true>(data, count, bits, slope, intercept, out);
            } else {
                rescaleMaskedCell<3, false>(data, count, bits, slope, intercept, out);
            }
            return true;
        }
        default: {
            const bool isSigned = description.pixelRepresentation != 0;
            if (bigEndian) {
                rescale32<true>(data, count, isSigned, slope, intercept, out);
            } else {
                rescale32<false>(data, count, isSigned, slope, intercept, out);
            }
            return true;
        }
    }
}

// ---- Colour ----------------------------------------------------------------------------

// ITU-R BT.601 full-range YCbCr to RGB (DICOM PS3.3 C.7.6.3.1.2, YBR_FULL), rounded and limited.
uint8_t ybrChannel(double value) noexcept {
    if (!(value > 0.0)) return 0;
    if (value > 255.0) value = 255.0;
    return static_cast<uint8_t>(value);
}

void threeSampleColour(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount,
                       bool planar, uint8_t* rgb) noexcept {
    const bool ybrFull = description.photometricInterpretation == "YBR_FULL";
    for (uint64_t i = 0; i < pixelCount; ++i) {
        uint8_t c0, c1, c2;
        if (planar) {
            c0 = data[i];
            c1 = data[pixelCount + i];
            c2 = data[2 * pixelCount + i];
        } else {
            c0 = data[3 * i];
            c1 = data[3 * i + 1];
            c2 = data[3 * i + 2];
        }
        uint8_t* out = rgb + 3 * i;
        if (ybrFull) {
            const double y = c0;
            const double cb = c1;
            const double cr = c2;
            out[0] = ybrChannel(y + 1.402 * (cr - 128.0) + 0.5);
            out[1] = ybrChannel(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0) + 0.5);
            out[2] = ybrChannel(y + 1.772 * (cb - 128.0) + 0.5);
        } else {
            out[0] = c0;
            out[1] = c1;
            out[2] = c2;
        }
    }
}

// One channel of a palette colour lookup table (DICOM PS3.3 C.7.6.3.1.5/6).
struct PaletteChannel {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;  // bytes in the file buffer
    uint64_t valueOffset = 0;
    bool wideEntries = false;
    bool highByte = false;
    bool bigEndian = false;

    uint8_t entry(int64_t index) const noexcept {
        // Entries are checked against the file buffer only; one outside it reads as 0.
        if (valueOffset > size) return 0;
        const uint64_t room = size - valueOffset;
        const uint64_t position = static_cast<uint64_t>(index);
        if (!wideEntries) return position < room ? bytes[valueOffset + position] : uint8_t{0};
        if (position >= room / 2) return 0;
        const uint8_t* p = bytes + valueOffset + 2 * position;
        const uint32_t value = load16(p, bigEndian);
        return static_cast<uint8_t>(highByte ? value >> 8 : value & 0xFFu);
    }
};

bool paletteColour(const DicomFile& file, const SampleSource& source, uint64_t pixelCount, FrameBuffer& frame) {
    const std::vector<double> descriptor = valueNumbers(file, findElement(file, kImageGroup, 0x1101));
    const DataElement* tables[3] = {findElement(file, kImageGroup, 0x1201), findElement(file, kImageGroup, 0x1202),
                                    findElement(file, kImageGroup, 0x1203)};
    if (descriptor.size() < 3 || tables[0] == nullptr || tables[1] == nullptr || tables[2] == nullptr) return false;

    int64_t entryCount = truncateToInt32(descriptor[0]);
    if (entryCount == 0) entryCount = 65536;
    const int64_t firstMapped = truncateToInt32(descriptor[1]);
    const int32_t entryBits = truncateToInt32(descriptor[2]);

    PaletteChannel channels[3];
    for (int c = 0; c < 3; ++c) {
        channels[c].bytes = file.bytes.data();
        channels[c].size = file.bytes.size();
        channels[c].valueOffset = tables[c]->valueOffset;
        channels[c].wideEntries = int64_t{tables[c]->length} >= 2 * entryCount;
        channels[c].highByte = entryBits > 8;
        channels[c].bigEndian = file.transferSyntax.bigEndian;
    }

    if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
    frame.isColour = true;
    uint8_t* rgb = frame.rgb.data();
    for (uint64_t i = 0; i < pixelCount; ++i) {
        int64_t index = int64_t{truncateToInt32(readStoredSample(source, i))} - firstMapped;
        if (index > entryCount - 1) index = entryCount - 1;
        if (index < 0) index = 0;
        rgb[3 * i] = channels[0].entry(index);
        rgb[3 * i + 1] = channels[1].entry(index);
        rgb[3 * i + 2] = channels[2].entry(index);
    }
    return true;
}

// Turns frame data laid out as the description says into the frame buffer. The caller has
// checked that the cell size is 1..4, that samplesPerPixel is 1 or 3, and that the data holds
// samplesPerPixel cells for every pixel.
bool convertFrameData(const DicomFile& file, const ImageDescription& description, const uint8_t* data,
                      bool bigEndian, bool planar, uint64_t pixelCount, FrameBuffer& frame) {
    const SampleSource source{&description, data, bigEndian};
    if (description.samplesPerPixel != 1 || description.photometricInterpretation == "PALETTE COLOR") {
        if (description.samplesPerPixel == 1) return paletteColour(file, source, pixelCount, frame);
        // Three-sample colour is shown for 8-bit samples only.
        if (description.samplesPerPixel != 3 || description.bitsAllocated != 8) return false;
        if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
        frame.isColour = true;
        threeSampleColour(description, data, pixelCount, planar, frame.rgb.data());
        return true;
    }
    return rescaleGrey(description, data, pixelCount, bigEndian, frame.samples);
}

// Bytes of one frame: cell x samplesPerPixel x pixels, or false when it overflows 64 bits.
bool frameByteCount(int32_t cellBytes, int32_t samplesPerPixel, uint64_t pixelCount, uint64_t& bytes) noexcept {
    uint64_t perPixel = 0;
    return multiplyChecked(static_cast<uint64_t>(cellBytes), static_cast<uint64_t>(samplesPerPixel), perPixel) &&
           multiplyChecked(perPixel, pixelCount, bytes);
}

bool extractEncapsulated(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                         int32_t frameNumber, uint64_t pixelCount, FrameBuffer& frame) {
    if (frameNumber < 0 || static_cast<uint64_t>(frameNumber) >= index.size()) return false;
    const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(frameNumber)];

    if (hasBuiltInCodec(file) || isTwelveBitJpegExtended(file, fragments)) {
        std::vector<uint8_t> decoded;
        if (!decodeEncapsulatedFrame(file, description, fragments, decoded)) return false;
        // Codec output is little endian and pixel-interleaved whatever the file says. It is
        // checked to cover the frame so that a short codec result can never be over-read.
        const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
        if (cellBytes < 1 || cellBytes > 4) return false;
        if (description.samplesPerPixel != 1 && description.samplesPerPixel != 3) return false;
        uint64_t needed = 0;
        if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, needed) || decoded.size() < needed) {
            return false;
        }
        return convertFrameData(file, description, decoded.data(), false, false, pixelCount, frame);
    }

    std::vector<uint8_t> compressed;
    if (!gatherFrameBytes(file, fragments, compressed)) return false;
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> decoded;
    if (!decodeWithSystemCodec(compressed.data(), compressed.size(), width, height, isGrey, decoded)) return false;
    if (width != description.columns || height != description.rows) return false;
    if (decoded.size() < pixelCount * (isGrey ? 1u : 3u)) return false;
    if (isGrey) {
        if (!resizeChecked(frame.samples, pixelCount)) return false;
        const double slope = description.rescaleSlope;
        const double intercept = description.rescaleIntercept;
        rescaleLoop(decoded.data(), pixelCount, slope, intercept, frame.samples.data(),
                    [](const uint8_t* p, uint64_t i) { return static_cast<double>(p[i]); });
        return true;
    }
    decoded.resize(static_cast<size_t>(pixelCount * 3));
    frame.rgb = std::move(decoded);
    frame.isColour = true;
    return true;
}

bool extractNative(const DicomFile& file, const ImageDescription& description, int32_t frameNumber,
                   uint64_t pixelCount, FrameBuffer& frame) {
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes < 1 || cellBytes > 4) return false;
    if (frameNumber < 0) return false;
    // Any other Samples per Pixel ends in the colour route's failure; deciding it here keeps
    // the size arithmetic below free of zero and negative factors.
    if (description.samplesPerPixel != 1 && description.samplesPerPixel != 3) return false;

    uint64_t frameBytes = 0;
    if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, frameBytes)) return false;
    const DataElement& pixelData = *description.pixelData;
    const uint64_t bufferSize = file.bytes.size();
    if (pixelData.valueOffset > bufferSize) return false;
    uint64_t valueEnd = pixelData.valueOffset + pixelData.length;
    if (valueEnd > bufferSize) valueEnd = bufferSize;
    const uint64_t room = valueEnd - pixelData.valueOffset;
    // (frameNumber + 1) x frameBytes must fit in the value (and the buffer).
    if (static_cast<uint64_t>(frameNumber) + 1 > room / frameBytes) return false;
    const uint64_t start = pixelData.valueOffset + static_cast<uint64_t>(frameNumber) * frameBytes;

    return convertFrameData(file, description, file.bytes.data() + start, file.transferSyntax.bigEndian,
                            description.planarConfiguration != 0, pixelCount, frame);
}

}  // namespace

double readStoredSample(const SampleSource& source, uint64_t index) noexcept {
    const ImageDescription& description = *source.description;
    switch (sampleCellBytes(description.bitsAllocated)) {
        case 1:
            return source.data[index];
        case 2:
        case 3: {
            const int32_t cellBits = sampleCellBytes(description.bitsAllocated) * 8;
            const uint8_t* cell = source.data + index * static_cast<uint64_t>(cellBits / 8);
            int64_t value = cellBits == 16 ? load16(cell, source.bigEndian) : load24(cell, source.bigEndian);
            const int32_t stored = description.bitsStored;
            if (stored < cellBits) value &= stored > 0 ? (int64_t{1} << stored) - 1 : 0;
            if (description.pixelRepresentation != 0 && stored >= 1 && stored <= cellBits &&
                ((value >> (stored - 1)) & 1) != 0) {
                value -= int64_t{1} << stored;
            }
            return static_cast<double>(value);
        }
        default: {
            const uint32_t value = load32(source.data + index * 4, source.bigEndian);
            if (description.pixelRepresentation != 0) return static_cast<int32_t>(value);
            return value;
        }
    }
}

bool readImageDescription(const DicomFile& file, ImageDescription& description) {
    description = ImageDescription{};
    const DataElement* pixelData = firstInDataSet(file, 0x7FE0, 0x0010);
    if (pixelData == nullptr) return false;
    description.pixelData = pixelData;

    description.rows = imageInteger(file, 0x0010, 0.0);
    description.columns = imageInteger(file, 0x0011, 0.0);
    description.samplesPerPixel = imageInteger(file, 0x0002, 1.0);
    description.bitsAllocated = imageInteger(file, 0x0100, 16.0);
    description.bitsStored = imageInteger(file, 0x0101, description.bitsAllocated);
    description.pixelRepresentation = imageInteger(file, 0x0103, 0.0);
    description.planarConfiguration = imageInteger(file, 0x0006, 0.0);
    description.numberOfFrames = imageInteger(file, 0x0008, 1.0);
    if (description.numberOfFrames < 2) description.numberOfFrames = 1;
    description.rescaleSlope = attributeNumber(file, file.elements, 0x1053, 1.0);
    if (description.rescaleSlope == 0.0) description.rescaleSlope = 1.0;
    description.rescaleIntercept = attributeNumber(file, file.elements, 0x1052, 0.0);

    const std::vector<double> centres = valueNumbers(file, firstInDataSet(file, kImageGroup, 0x1050));
    const std::vector<double> widths = valueNumbers(file, firstInDataSet(file, kImageGroup, 0x1051));
    if (!centres.empty() && !widths.empty() && widths[0] > 0.0) {
        description.fileWindowCentre = centres[0];
        description.fileWindowWidth = widths[0];
        description.hasFileWindow = true;
    }

    if (const DataElement* photometric = firstInDataSet(file, kImageGroup, 0x0004)) {
        description.photometricInterpretation = trimValue(valueBytes(file, *photometric));
    }
    description.isEncapsulated = pixelData->encapsulated;
    return true;
}

int32_t availableFrameCount(const ImageDescription& description, const FrameFragmentIndex& index) {
    if (description.isEncapsulated) {
        return index.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(index.size());
    }
    if (description.pixelData == nullptr) return 0;
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes <= 0 || description.samplesPerPixel <= 0 || description.columns <= 0 || description.rows <= 0) {
        return 0;
    }
    uint64_t pixelCount = 0;
    uint64_t frameBytes = 0;
    if (!multiplyChecked(static_cast<uint64_t>(description.columns), static_cast<uint64_t>(description.rows),
                         pixelCount) ||
        !frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, frameBytes)) {
        return 0;  // a frame larger than 64 bits cannot lie in a 32-bit length
    }
    const uint64_t complete = description.pixelData->length / frameBytes;
    const uint64_t frames = static_cast<uint64_t>(description.numberOfFrames);
    return static_cast<int32_t>(complete < frames ? complete : frames);
}

bool hasBuiltInCodec(const DicomFile& file) {
    static const char* const builtIn[] = {"1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
                                          "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.80",
                                          "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90",
                                          "1.2.840.10008.1.2.4.91"};
    for (const char* uid : builtIn) {
        if (file.transferSyntax.uid == uid) return true;
    }
    return false;
}

bool extractFrame(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                  int32_t frameNumber, FrameBuffer& frame) {
    frame.width = 0;
    frame.height = 0;
    frame.isColour = false;
    frame.samples.clear();
    frame.rgb.clear();
    if (description.pixelData == nullptr || description.rows <= 0 || description.columns <= 0) return false;
    frame.width = description.columns;
    frame.height = description.rows;
    const uint64_t pixelCount = static_cast<uint64_t>(description.rows) * static_cast<uint64_t>(description.columns);

    try {
        if (description.isEncapsulated) {
            return extractEncapsulated(file, description, index, frameNumber, pixelCount, frame);
        }
        return extractNative(file, description, frameNumber, pixelCount, frame);
    } catch (const std::bad_alloc&) {
        return false;  // a frame or codec buffer that cannot be allocated
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace velmora
