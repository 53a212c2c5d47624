// JPEG Lossless (ITU-T T.81 Annex H, processes 14 and 14 SV1) decoder: the scan loop and the
// output layout of the codec contract.
//
// The scan is decoded in chunks: a chunk is a stretch of one row inside one restart interval in
// which every pixel after the first has the same prediction rule, so that rule is chosen once per
// chunk and the inner loop is a fixed predictor (H.1.2.1).
#include "pixel/jpeg/lossless/jpeg_lossless_decoder.h"

#include <algorithm>
#include <memory>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "base/contained.h"
#include "pixel/jpeg/lossless/jpeg_lossless_difference.h"
#include "pixel/jpeg/lossless/jpeg_lossless_header.h"

namespace velmora {
namespace {

// Samples live in 16-bit little-endian cells, the layout of the output itself (sample i at byte
// 2i), so that for two or more bytes per sample the scan writes straight into the output.
inline int32_t loadCell(const uint8_t* cells, uint64_t i) { return readU16(cells + 2 * i, false); }
inline void storeCell(uint8_t* cells, uint64_t i, int32_t value) {
    cells[2 * i] = static_cast<uint8_t>(value);
    cells[2 * i + 1] = static_cast<uint8_t>(value >> 8);
}

struct Scan {
    JpegBitReader reader;
    const JpegDifferenceTable* tables[kJpegMaxComponents] = {};
    uint8_t* samples = nullptr;  // X x Y x Nf cells, pixel-interleaved
    std::vector<uint8_t>* room = nullptr;  // the vector whose room `samples` is, grown row by row
    uint64_t columns = 0;         // X
    uint64_t components = 0;      // Nf
    int32_t predictor = 0;        // Ss
    int32_t initialPrediction = 0;
};

VELMORA_ALWAYS_INLINE bool decodeDifference(JpegBitReader& reader, const JpegDifferenceTable& table,
                                            int32_t& difference) {
    if (reader.bitCount < 32) refillJpegBits(reader);
    return decodeJpegDifference(reader, table, difference);
}

// The bit buffer of a reader held in locals for the hot loops: the reader itself is written only
// around a refill and the rare paths, so the compiler can keep buffer and count in registers.
struct HeldBits {
    JpegBitReader& reader;
    uint64_t buffer;
    int32_t bitCount;
};

VELMORA_ALWAYS_INLINE void storeHeld(HeldBits& held) {
    held.reader.buffer = held.buffer;
    held.reader.bitCount = held.bitCount;
}

VELMORA_ALWAYS_INLINE void loadHeld(HeldBits& held) {
    held.buffer = held.reader.buffer;
    held.bitCount = held.reader.bitCount;
}

// decodeDifference on held bits; the same steps, so the same results.
VELMORA_ALWAYS_INLINE bool decodeHeldDifference(HeldBits& held, const JpegDifferenceTable& table,
                                                int32_t& difference) {
    if (held.bitCount < 32) {
        storeHeld(held);
        refillJpegBits(held.reader);
        loadHeld(held);
    }
    const int32_t entry = table.entries[static_cast<size_t>(held.buffer >> (64 - kJpegDifferenceLookupBits))];
    if (entry != 0) {
        held.buffer <<= entry & 0xFF;
        held.bitCount -= entry & 0xFF;
        difference = entry >> 8;
        return true;
    }
    storeHeld(held);
    const bool ok = decodeJpegDifferenceSlowly(held.reader, table, difference);
    loadHeld(held);
    return ok;
}

// H.1.2.1 Table H.1; shifts of negative differences are arithmetic.
template <int32_t kPredictor>
inline int32_t predict(int32_t ra, int32_t rb, int32_t rc) {
    if constexpr (kPredictor == 0) return 0;
    if constexpr (kPredictor == 1) return ra;
    if constexpr (kPredictor == 2) return rb;
    if constexpr (kPredictor == 3) return rc;
    if constexpr (kPredictor == 4) return ra + rb - rc;
    if constexpr (kPredictor == 5) return ra + ((rb - rc) >> 1);
    if constexpr (kPredictor == 6) return rb + ((ra - rc) >> 1);
    if constexpr (kPredictor == 7) return (ra + rb) >> 1;
    return 0;
}

int32_t predictBySelection(int32_t predictor, int32_t ra, int32_t rb, int32_t rc) {
    switch (predictor) {
        case 1: return predict<1>(ra, rb, rc);
        case 2: return predict<2>(ra, rb, rc);
        case 3: return predict<3>(ra, rb, rc);
        case 4: return predict<4>(ra, rb, rc);
        case 5: return predict<5>(ra, rb, rc);
        case 6: return predict<6>(ra, rb, rc);
        case 7: return predict<7>(ra, rb, rc);
        default: return 0;
    }
}

// count pixels from cur on, each with a left neighbour in its row (and a row above when the
// predictor reads it). kComponents 0: Nf known only at run time.
template <int32_t kPredictor, uint64_t kComponents>
bool decodeRun(Scan& scan, uint8_t* cur, uint64_t count) {
    const uint64_t nf = kComponents != 0 ? kComponents : scan.components;
    // The row above exists only for the predictors that read it (not in a first line).
    const uint8_t* up = kPredictor >= 2 ? cur - 2 * scan.columns * nf : cur;
    HeldBits held{scan.reader, scan.reader.buffer, scan.reader.bitCount};
    bool ok = true;
    if constexpr (kComponents == 1) {
        // The left and upper-left neighbours stay in registers.
        const JpegDifferenceTable& table = *scan.tables[0];
        int32_t ra = loadCell(cur - 2, 0);
        int32_t rc = kPredictor >= 2 ? loadCell(up - 2, 0) : 0;
        for (uint64_t i = 0; i < count; ++i) {
            int32_t difference = 0;
            if (!decodeHeldDifference(held, table, difference)) {
                ok = false;
                break;
            }
            int32_t rb = 0;
            if constexpr (kPredictor >= 2) rb = loadCell(up, i);
            ra = (difference + predict<kPredictor>(ra, rb, rc)) & 0xFFFF;
            storeCell(cur, i, ra);
            rc = rb;
        }
    } else {
        const uint8_t* left = cur - 2 * nf;
        const uint8_t* upLeft = up - 2 * nf;
        for (uint64_t i = 0; i < count * nf && ok; i += nf) {
            for (uint64_t j = 0; j < nf; ++j) {
                int32_t difference = 0;
                if (!decodeHeldDifference(held, *scan.tables[j], difference)) {
                    ok = false;
                    break;
                }
                int32_t rb = 0;
                int32_t rc = 0;
                if constexpr (kPredictor >= 2) {
                    rb = loadCell(up, i + j);
                    rc = loadCell(upLeft, i + j);
                }
                storeCell(cur, i + j, difference + predict<kPredictor>(loadCell(left, i + j), rb, rc));
            }
        }
    }
    storeHeld(held);
    return ok;
}

template <uint64_t kComponents>
bool decodeRunWith(Scan& scan, int32_t predictor, uint8_t* cur, uint64_t count) {
    switch (predictor) {
        case 1: return decodeRun<1, kComponents>(scan, cur, count);
        case 2: return decodeRun<2, kComponents>(scan, cur, count);
        case 3: return decodeRun<3, kComponents>(scan, cur, count);
        case 4: return decodeRun<4, kComponents>(scan, cur, count);
        case 5: return decodeRun<5, kComponents>(scan, cur, count);
        case 6: return decodeRun<6, kComponents>(scan, cur, count);
        case 7: return decodeRun<7, kComponents>(scan, cur, count);
        default: return decodeRun<0, kComponents>(scan, cur, count);
    }
}

// The first pixel of a chunk, with every rule of the prediction: the restart start takes the
// initial value, the rest of the first line of a restart interval its left neighbour (0 in
// column 0), column 0 the pixel above, every other pixel the selected predictor.
bool decodeChunkStart(Scan& scan, uint64_t index, uint64_t restartStart) {
    const uint64_t nf = scan.components;
    const uint64_t column = index % scan.columns;
    uint8_t* cur = scan.samples + 2 * index * nf;
    // Read only where the rules below allow: a left neighbour from column 1, a row above after
    // the first line of the restart interval (so never above the first row).
    const uint8_t* left = column == 0 ? nullptr : cur - 2 * nf;
    const uint8_t* up = index - restartStart < scan.columns ? nullptr : cur - 2 * scan.columns * nf;
    for (uint64_t j = 0; j < nf; ++j) {
        int32_t difference = 0;
        if (!decodeDifference(scan.reader, *scan.tables[j], difference)) return false;
        int32_t prediction = 0;
        if (index == restartStart) {
            prediction = scan.initialPrediction;
        } else if (index - restartStart < scan.columns) {
            prediction = left == nullptr ? 0 : loadCell(left, j);
        } else if (left == nullptr) {
            prediction = loadCell(up, j);
        } else {
            const uint8_t* upLeft = up - 2 * nf;
            prediction = predictBySelection(scan.predictor, loadCell(left, j), loadCell(up, j), loadCell(upLeft, j));
        }
        storeCell(cur, j, difference + prediction);
    }
    return true;
}

bool decodeScan(Scan& scan, uint64_t pixelCount, uint64_t restartInterval) {
    uint64_t restartStart = 0;
    uint64_t nextRestart = restartInterval != 0 ? restartInterval : pixelCount;
    uint64_t index = 0;
    while (index < pixelCount) {
        if (restartInterval != 0 && index == nextRestart) {
            restartJpegBitReader(scan.reader);
            restartStart = index;
            nextRestart = index + restartInterval;
        }
        const bool firstLine = index - restartStart < scan.columns;
        const uint64_t rowEnd = index - index % scan.columns + scan.columns;
        growForWriting(*scan.room, static_cast<size_t>(2 * rowEnd * scan.components));
        uint64_t chunkEnd = std::min({pixelCount, nextRestart, rowEnd});
        if (firstLine) chunkEnd = std::min(chunkEnd, restartStart + scan.columns);
        if (!decodeChunkStart(scan, index, restartStart)) return false;
        ++index;
        if (chunkEnd > index) {
            uint8_t* cur = scan.samples + 2 * index * scan.components;
            const int32_t predictor = firstLine ? 1 : scan.predictor;
            const uint64_t count = chunkEnd - index;
            bool ok = false;
            if (scan.components == 1) {
                ok = decodeRunWith<1>(scan, predictor, cur, count);
            } else if (scan.components == 3) {
                ok = decodeRunWith<3>(scan, predictor, cur, count);
            } else {
                ok = decodeRunWith<0>(scan, predictor, cur, count);
            }
            if (!ok) return false;
            index = chunkEnd;
        }
    }
    return true;
}

// The cells shifted back by the point transform (within 16 bits), in place when the output holds
// them; with one byte per sample each output byte is the low byte of its shifted sample, written
// into the output's room a block at a time (false only when that room cannot be had).
bool finishOutput(const uint8_t* cells, uint64_t sampleCount, int32_t pointTransform, uint64_t bytesPerSample,
                  std::vector<uint8_t>& output) {
    if (bytesPerSample == 1) {
        return writeInBlocks(output, sampleCount, [&](uint64_t first, size_t n, uint8_t* out) {
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(cells[2 * (first + i)] << pointTransform);
        });
    }
    if (pointTransform == 0) return true;
    uint8_t* out = output.data();
    for (uint64_t i = 0; i < sampleCount; ++i) storeCell(out, i, loadCell(out, i) << pointTransform);
    return true;
}

bool decode(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
            int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    JpegLosslessHeader header;
    if (!readJpegLosslessHeader(data, count, header)) return false;
    const JpegFrameHeader& frame = header.frame;
    if (frame.samplesPerLine != columns || frame.lines != rows || frame.componentCount != samplesPerPixel) {
        return false;
    }
    // Fewer than 8 bits allocated leaves no byte to hold a sample.
    if (bitsAllocated < 8) return false;
    const uint64_t bytesPerSample = static_cast<uint64_t>(bitsAllocated / 8);

    const uint64_t pixelCount =
        uint64_t{static_cast<uint32_t>(frame.samplesPerLine)} * static_cast<uint32_t>(frame.lines);
    const uint64_t components = static_cast<uint32_t>(frame.componentCount);
    const uint64_t sampleCount = pixelCount * components;
    uint64_t outputBytes = 0;
    if (!multiplyChecked(sampleCount, bytesPerSample, outputBytes)) return false;
    // Rooms only: the scan grows them as it writes, so nothing is zero-filled ahead of it.
    if (!reserveForWriting(output, outputBytes)) return false;
    // With one byte per sample the cells need a buffer of their own.
    std::vector<uint8_t> cells;
    if (bytesPerSample == 1 && !reserveForWriting(cells, 2 * sampleCount)) {
        output.clear();
        return false;
    }

    Scan scan;
    scan.reader = makeJpegBitReader(data, count, header.entropyStart);
    // One lookup per table slot in use; the lookups are large, so they live on the heap.
    auto differenceTables = std::make_unique<JpegDifferenceTable[]>(4);
    bool built[4] = {};
    for (size_t j = 0; j < components; ++j) {
        const uint8_t slot = header.scan.components[j].dcTable;
        if (!built[slot]) buildJpegDifferenceTable(header.tables.dc[slot], differenceTables[slot]);
        built[slot] = true;
        scan.tables[j] = &differenceTables[slot];
    }
    scan.room = bytesPerSample == 1 ? &cells : &output;
    scan.samples = scan.room->data();
    scan.columns = static_cast<uint32_t>(frame.samplesPerLine);
    scan.components = components;
    scan.predictor = header.scan.spectralStart;
    const int32_t pointTransform = header.scan.approximationLow;
    scan.initialPrediction = 1 << (frame.precision - pointTransform - 1);
    if (!decodeScan(scan, pixelCount, header.restartInterval)) {
        output.clear();
        return false;
    }
    // The scan grew the cells through its last row.
    if (!finishOutput(scan.samples, sampleCount, pointTransform, bytesPerSample, output)) return false;
    growForWriting(output, static_cast<size_t>(outputBytes));  // cells wider than two bytes: zeros above
    return true;
}

}  // namespace

bool decodeJpegLossless(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                        int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    return decodeContained(output,
                           [&] { return decode(data, count, bitsAllocated, rows, columns, samplesPerPixel, output); });
}

}  // namespace velmora
