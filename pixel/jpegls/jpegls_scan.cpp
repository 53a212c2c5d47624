// The line loops of a JPEG-LS scan in its three interleave modes.
#include "pixel/jpegls/jpegls_scan.h"

#include <array>
#include <cstddef>
#include <vector>

#include "base/checked_alloc.h"
#include "pixel/jpegls/jpegls_bit_reader.h"
#include "pixel/jpegls/jpegls_context.h"
#include "pixel/jpegls/jpegls_regular_mode.h"
#include "pixel/jpegls/jpegls_run_mode.h"

namespace velmora::jpegls {
namespace {

// Everything one scan changes as it goes; set up afresh at every SOS.
struct ScanState {
    BitReader reader;
    CodingParameters p;
    std::array<RegularContext, 365> regular{};
    std::array<RunContext, 2> run{};
    const int8_t* gradient = nullptr;  // quantizeGradient at [d], d in -MAXVAL ... MAXVAL
    int32_t width = 0;
};

void initialiseContexts(ScanState& s) {
    const int64_t a = s.p.range + 32 >= 128 ? (s.p.range + 32) / 64 : 2;  // max(2, (RANGE + 32) / 64)
    for (RegularContext& ctx : s.regular) ctx = RegularContext{a, 0, 0, 1};
    for (RunContext& ctx : s.run) ctx = RunContext{a, 1, 0};
}

inline int32_t contextOf(const ScanState& s, int32_t ra, int32_t rb, int32_t rc, int32_t rd) {
    return 81 * s.gradient[rd - rb] + 9 * s.gradient[rb - rc] + s.gradient[rc - ra];
}

// Modes 0 and 1: one line of one component. prev and cur hold width + 2 samples: the left
// border, the line, the right border.
template <bool Lossless>
void decodeLine(ScanState& s, const int32_t* prev, int32_t* cur, int32_t& runIndex) {
    const int32_t width = s.width;
    cur[0] = prev[1];
    int32_t x = 1;
    while (x <= width) {
        const int32_t ra = cur[x - 1];
        const int32_t rb = prev[x];
        const int32_t q = contextOf(s, ra, rb, prev[x - 1], prev[x + 1]);
        if (q != 0) {
            cur[x] = decodeRegularSample<Lossless>(s.reader, s.p, s.regular, q, ra, rb, prev[x - 1]);
            ++x;
            continue;
        }
        const int32_t run = readRunLength(s.reader, width - x + 1, runIndex);
        for (int32_t i = 0; i < run; ++i) cur[x + i] = ra;
        x += run;
        if (x > width) break;
        cur[x] = decodeRunInterruption(s.reader, s.p, s.run, ra, prev[x], runIndex, false);
        if (runIndex > 0) --runIndex;
        ++x;
    }
    cur[width + 1] = cur[width];
}

// Mode 2: one line of every component, sample by sample (at most 3 components).
template <bool Lossless>
void decodeInterleavedLine(ScanState& s, int32_t components, const std::array<const int32_t*, 3>& prev,
                           const std::array<int32_t*, 3>& cur, int32_t& runIndex) {
    const int32_t width = s.width;
    for (int32_t c = 0; c < components; ++c) cur[c][0] = prev[c][1];
    int32_t x = 1;
    while (x <= width) {
        std::array<int32_t, 3> q{};
        bool anyNonZero = false;
        for (int32_t c = 0; c < components; ++c) {
            q[c] = contextOf(s, cur[c][x - 1], prev[c][x], prev[c][x - 1], prev[c][x + 1]);
            anyNonZero = anyNonZero || q[c] != 0;
        }
        if (anyNonZero) {
            for (int32_t c = 0; c < components; ++c) {
                cur[c][x] = decodeRegularSample<Lossless>(s.reader, s.p, s.regular, q[c], cur[c][x - 1], prev[c][x],
                                                prev[c][x - 1]);
            }
            ++x;
            continue;
        }
        const int32_t run = readRunLength(s.reader, width - x + 1, runIndex);
        for (int32_t c = 0; c < components; ++c) {
            const int32_t ra = cur[c][x - 1];
            for (int32_t i = 0; i < run; ++i) cur[c][x + i] = ra;
        }
        x += run;
        if (x > width) break;
        for (int32_t c = 0; c < components; ++c) {
            cur[c][x] = decodeRunInterruption(s.reader, s.p, s.run, cur[c][x - 1], prev[c][x], runIndex, true);
        }
        if (runIndex > 0) --runIndex;
        ++x;
    }
    for (int32_t c = 0; c < components; ++c) cur[c][width + 1] = cur[c][width];
}

// Copies the samples of one decoded line of one component into the frame.
void storeLine(const FrameTarget& target, const int32_t* cur, int32_t line, int32_t component) {
    const size_t step = static_cast<size_t>(target.components);
    const size_t lineSamples = static_cast<size_t>(target.width) * step;
    size_t index = static_cast<size_t>(line) * lineSamples + static_cast<size_t>(component);
    growForWriting(*target.output, (static_cast<size_t>(line) + 1) * lineSamples * (target.oneByte ? 1 : 2));
    uint8_t* bytes = target.output->data();
    if (target.oneByte) {
        for (int32_t x = 1; x <= target.width; ++x, index += step) {
            bytes[index] = static_cast<uint8_t>(cur[x]);
        }
    } else {
        for (int32_t x = 1; x <= target.width; ++x, index += step) {
            bytes[2 * index] = static_cast<uint8_t>(cur[x]);
            bytes[2 * index + 1] = static_cast<uint8_t>(cur[x] >> 8);
        }
    }
}

}  // namespace

bool decodeScan(const uint8_t* data, uint64_t count, uint64_t start, const CodingParameters& parameters,
                const ScanHeader& header, const FrameTarget& target, uint64_t& readEnd) {
    readEnd = start;
    ScanState s;
    s.reader = makeBitReader(data, count, start);
    s.p = parameters;
    s.width = target.width;
    initialiseContexts(s);

    std::vector<int8_t> gradientTable;
    if (!buildGradientTable(s.p, gradientTable)) return false;
    s.gradient = gradientTable.data() + s.p.maxVal;

    const int32_t components = header.componentCount;
    const uint64_t lineLength = static_cast<uint64_t>(target.width) + 2;
    std::vector<int32_t> lines;
    if (!resizeChecked(lines, lineLength * 2 * static_cast<uint64_t>(components))) return false;
    std::array<int32_t*, 3> prev{};
    std::array<int32_t*, 3> cur{};
    for (int32_t c = 0; c < components; ++c) {
        prev[c] = lines.data() + static_cast<size_t>(2 * c) * lineLength;
        cur[c] = prev[c] + lineLength;
    }
    std::array<int32_t, 3> runIndex{};  // one per component; mode 2 uses the first only

    const bool lossless = s.p.near == 0;
    for (int32_t line = 0; line < target.height; ++line) {
        if (header.interleave == 2) {
            const std::array<const int32_t*, 3> above{prev[0], prev[1], prev[2]};
            if (lossless) {
                decodeInterleavedLine<true>(s, components, above, cur, runIndex[0]);
            } else {
                decodeInterleavedLine<false>(s, components, above, cur, runIndex[0]);
            }
        } else {
            for (int32_t c = 0; c < components; ++c) {
                if (lossless) {
                    decodeLine<true>(s, prev[c], cur[c], runIndex[c]);
                } else {
                    decodeLine<false>(s, prev[c], cur[c], runIndex[c]);
                }
            }
        }
        for (int32_t c = 0; c < components; ++c) {
            storeLine(target, cur[c], line, header.firstComponent + c);
            std::swap(prev[c], cur[c]);
        }
    }
    readEnd = s.reader.position;
    return true;
}

}  // namespace velmora::jpegls
