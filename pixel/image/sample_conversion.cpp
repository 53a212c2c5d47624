// Stored samples to modality values (DICOM PS3.5 8.1.1 pixel data encoding; PS3.3 C.7.6.3.1.4
// Bits Stored; C.11.1 modality rescale).
#include "pixel/image/sample_conversion.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "pixel/image/bit_unpacking.h"
#include "pixel/image/sample_source.h"

namespace velmora {
namespace {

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
void rescaleLoopOf(const uint8_t* data, uint64_t count, double slope, double intercept, float* out,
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
    rescaleLoopOf(data, count, slope, intercept, out, [mask, signBit](const uint8_t* p, uint64_t i) {
        const uint8_t* cell = p + i * CellBytes;
        const uint32_t raw = CellBytes == 2 ? readU16(cell, BigEndian) : readU24(cell, BigEndian);
        int32_t v = static_cast<int32_t>(raw & mask);
        if constexpr (Signed) v = (v ^ signBit) - signBit;
        return static_cast<double>(v);
    });
}

template <bool BigEndian>
void rescale32(const uint8_t* data, uint64_t count, bool isSigned, double slope, double intercept,
               float* out) noexcept {
    if (isSigned) {
        rescaleLoopOf(data, count, slope, intercept, out, [](const uint8_t* p, uint64_t i) {
            return static_cast<double>(static_cast<int32_t>(readU32(p + i * 4, BigEndian)));
        });
    } else {
        // Unsigned 32-bit through the signed conversion plus 2^31: exact, and vectorisable.
        rescaleLoopOf(data, count, slope, intercept, out, [](const uint8_t* p, uint64_t i) {
            const int32_t biased = static_cast<int32_t>(readU32(p + i * 4, BigEndian) ^ 0x80000000u);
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

// The table of every raw value of a 1- or 2-byte cell.
bool buildCellTable(const ImageDescription& description, const ModalityTransform& transform, bool bigEndian,
                    std::vector<float>& table) {
    const bool oneByte = sampleCellBytes(description.bitsAllocated) == 1;
    if (!resizeChecked(table, oneByte ? 256u : 65536u)) return false;
    // Entry k holds the sample whose cell bytes are k's low byte, then its high byte; the
    // sample reader applies the data's byte order to them.
    for (uint32_t raw = 0; raw < table.size(); ++raw) {
        const uint8_t cell[4] = {static_cast<uint8_t>(raw & 0xFFu), static_cast<uint8_t>(raw >> 8), 0, 0};
        const SampleSource source{&description, cell, bigEndian};
        table[raw] = modalityValue(transform, readStoredSample(source, 0));
    }
    return true;
}

bool rescaleThroughTable(const ImageDescription& description, const ModalityTransform& transform, const uint8_t* data,
                         uint64_t count, bool bigEndian, std::vector<float>& samples) {
    const bool oneByte = sampleCellBytes(description.bitsAllocated) == 1;
    std::vector<float> table;
    if (!buildCellTable(description, transform, bigEndian, table)) return false;
    return writeInBlocks(samples, count, [&](uint64_t first, size_t n, float* out) {
        if (oneByte) {
            for (size_t i = 0; i < n; ++i) out[i] = table[data[first + i]];
        } else {
            const uint8_t* cells = data + 2 * first;
            for (size_t i = 0; i < n; ++i) out[i] = table[readU16(cells + 2 * i, false)];
        }
    });
}

}  // namespace

bool keepsGreyCells(const ImageDescription& description, uint64_t count) noexcept {
    return sampleCellBytes(description.bitsAllocated) <= 2 && count >= kTableThreshold;
}

bool keepGreyCells(const ImageDescription& description, const ModalityTransform& transform, const uint8_t* data,
                   uint64_t count, bool bigEndian, std::vector<uint8_t>* owned, FrameBuffer& frame) {
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    const uint64_t bytes = count * static_cast<uint64_t>(cellBytes);
    if (!buildCellTable(description, transform, bigEndian, frame.cellValues)) return false;
    if (owned != nullptr && owned->data() == data && owned->size() >= bytes) {
        // Codec output: the frame takes the buffer itself.
        owned->resize(static_cast<size_t>(bytes));
        frame.greyCells.swap(*owned);
    } else {
        if (!reserveForWriting(frame.greyCells, bytes)) return false;
        frame.greyCells.assign(data, data + bytes);
    }
    frame.greyCellBytes = cellBytes;
    std::vector<float>().swap(frame.samples);  // a reused frame's floats are not kept for nothing
    return true;
}

bool rescaleGrey(const ImageDescription& description, const ModalityTransform& transform, const uint8_t* data,
                 uint64_t count, bool bigEndian, std::vector<float>& samples) {
    const double slope = transform.slope;
    const double intercept = transform.intercept;
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes <= 2 && (count >= kTableThreshold || (cellBytes == 1 && !isPlainRescale(transform)))) {
        return rescaleThroughTable(description, transform, data, count, bigEndian, samples);
    }
    if (!isPlainRescale(transform)) {
        // A LUT or padding on cells the table does not cover: sample by sample.
        const SampleSource source{&description, data, bigEndian};
        return writeInBlocks(samples, count, [&](uint64_t first, size_t n, float* out) {
            for (size_t i = 0; i < n; ++i) out[i] = modalityValue(transform, readStoredSample(source, first + i));
        });
    }
    const StoredBits bits = storedBits(description, cellBytes * 8);
    const bool isSigned = description.pixelRepresentation != 0;
    return writeInBlocks(samples, count, [&](uint64_t first, size_t n, float* out) {
        const uint8_t* cells = data + first * static_cast<uint64_t>(cellBytes);
        switch (cellBytes) {
            case 1:
                rescaleLoopOf(cells, n, slope, intercept, out,
                              [](const uint8_t* p, uint64_t i) { return static_cast<double>(p[i]); });
                break;
            case 2:
                if (bigEndian) {
                    rescaleMaskedCell<2, true>(cells, n, bits, slope, intercept, out);
                } else {
                    rescaleMaskedCell<2, false>(cells, n, bits, slope, intercept, out);
                }
                break;
            case 3:
                if (bigEndian) {
                    rescaleMaskedCell<3, true>(cells, n, bits, slope, intercept, out);
                } else {
                    rescaleMaskedCell<3, false>(cells, n, bits, slope, intercept, out);
                }
                break;
            default:
                if (bigEndian) {
                    rescale32<true>(cells, n, isSigned, slope, intercept, out);
                } else {
                    rescale32<false>(cells, n, isSigned, slope, intercept, out);
                }
                break;
        }
    });
}

bool unpackGreyBits(const ModalityTransform& transform, const uint8_t* data, uint64_t firstBit, uint64_t count,
                    std::vector<float>& samples) {
    if (!resizeChecked(samples, count)) return false;
    const float values[2] = {modalityValue(transform, 0.0), modalityValue(transform, 1.0)};
    unpackBits(data, firstBit, count, values, samples.data());
    return true;
}

bool floatGrey(const uint8_t* data, uint64_t count, int32_t valueBytes, bool bigEndian, std::vector<float>& samples) {
    if (valueBytes != 4 && valueBytes != 8) return false;
    if (valueBytes == 4) {
        return writeInBlocks(samples, count, [&](uint64_t first, size_t n, float* out) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t bits = readU32(data + 4 * (first + i), bigEndian);
                std::memcpy(out + i, &bits, 4);
            }
        });
    }
    constexpr double kLargest = static_cast<double>(std::numeric_limits<float>::max());
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return writeInBlocks(samples, count, [&](uint64_t first, size_t n, float* out) {
        for (size_t i = 0; i < n; ++i) {
            const uint64_t bits = readU64(data + 8 * (first + i), bigEndian);
            double value = 0.0;
            std::memcpy(&value, &bits, 8);
            // Beyond float range the conversion is undefined; those values show as the infinities.
            out[i] = value > kLargest ? kInfinity : value < -kLargest ? -kInfinity : static_cast<float>(value);
        }
    });
}

double readStoredSample(const SampleSource& source, uint64_t index) noexcept {
    const ImageDescription& description = *source.description;
    switch (sampleCellBytes(description.bitsAllocated)) {
        case 1:
            return source.data[index];
        case 2:
        case 3: {
            const int32_t cellBits = sampleCellBytes(description.bitsAllocated) * 8;
            const uint8_t* cell = source.data + index * static_cast<uint64_t>(cellBits / 8);
            int64_t value = cellBits == 16 ? readU16(cell, source.bigEndian) : readU24(cell, source.bigEndian);
            const int32_t stored = description.bitsStored;
            if (stored < cellBits) value &= stored > 0 ? (int64_t{1} << stored) - 1 : 0;
            if (description.pixelRepresentation != 0 && stored >= 1 && stored <= cellBits &&
                ((value >> (stored - 1)) & 1) != 0) {
                value -= int64_t{1} << stored;
            }
            return static_cast<double>(value);
        }
        default: {
            const uint32_t value = readU32(source.data + index * 4, source.bigEndian);
            if (description.pixelRepresentation != 0) return static_cast<int32_t>(value);
            return value;
        }
    }
}

}  // namespace velmora
