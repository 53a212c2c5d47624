// Output stage of the DCT decoder. Subsampled chroma is interpolated the way the widely used
// decoders do ("fancy" upsampling: 3/4 of the nearer and 1/4 of the farther sample, across
// and, for 2 x 2, down, with edge samples repeated), so that colour images match them; other
// integer ratios repeat samples. YCbCr is turned into RGB with the JFIF equations in 16-bit
// fixed point.
#include "pixel/jpeg/dct/jpeg_dct_output.h"

#include <algorithm>

#include "base/checked_alloc.h"

namespace velmora::dct {
namespace {

// One row of component c at full resolution, columns 0 .. width - 1.
void upsampledRow(const JpegComponentPlane& plane, int ratioX, int ratioY, int y, int width, int32_t* out) {
    const uint16_t* samples = plane.samples.data();
    const size_t stride = static_cast<size_t>(plane.width);
    if (ratioX == 1 && ratioY == 1) {
        const uint16_t* row = samples + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) out[x] = row[x];
        return;
    }
    const int columns = plane.usedWidth;
    if (ratioX == 2 && (ratioY == 1 || ratioY == 2) && columns >= 2) {
        const int inRow = y / ratioY;
        const uint16_t* near = samples + static_cast<size_t>(inRow) * stride;
        if (ratioY == 1) {
            // Across: 3/4 nearer + 1/4 farther, rounding alternately down and up.
            out[0] = near[0];
            if (width > 1) out[1] = (near[0] * 3 + near[1] + 2) >> 2;
            for (int i = 1; i < columns - 1; ++i) {
                const int32_t centre = near[i] * 3;
                if (2 * i < width) out[2 * i] = (centre + near[i - 1] + 1) >> 2;
                if (2 * i + 1 < width) out[2 * i + 1] = (centre + near[i + 1] + 2) >> 2;
            }
            const int last = columns - 1;
            if (2 * last < width) out[2 * last] = (near[last] * 3 + near[last - 1] + 1) >> 2;
            if (2 * last + 1 < width) out[2 * last + 1] = near[last];
            return;
        }
        // Down and across: the row above (even output rows) or below (odd ones) weighs 1/4;
        // the first and last rows stand in for the ones beyond the image.
        int farRow = (y % 2 == 0) ? inRow - 1 : inRow + 1;
        farRow = std::clamp(farRow, 0, plane.usedHeight - 1);
        const uint16_t* far = samples + static_cast<size_t>(farRow) * stride;
        auto sum = [&](int i) { return near[i] * 3 + far[i]; };
        int32_t thisSum = sum(0);
        int32_t nextSum = sum(1);
        out[0] = (thisSum * 4 + 8) >> 4;
        if (width > 1) out[1] = (thisSum * 3 + nextSum + 7) >> 4;
        int32_t lastSum = thisSum;
        thisSum = nextSum;
        for (int i = 1; i < columns - 1; ++i) {
            nextSum = sum(i + 1);
            if (2 * i < width) out[2 * i] = (thisSum * 3 + lastSum + 8) >> 4;
            if (2 * i + 1 < width) out[2 * i + 1] = (thisSum * 3 + nextSum + 7) >> 4;
            lastSum = thisSum;
            thisSum = nextSum;
        }
        const int last = columns - 1;
        if (2 * last < width) out[2 * last] = (thisSum * 3 + lastSum + 8) >> 4;
        if (2 * last + 1 < width) out[2 * last + 1] = (thisSum * 4 + 7) >> 4;
        return;
    }
    // Any other integer ratio (or a single column): repeat samples.
    const uint16_t* row = samples + static_cast<size_t>(std::min(y / ratioY, plane.height - 1)) * stride;
    for (int x = 0; x < width; ++x) out[x] = row[x / ratioX];
}

void putCell(uint8_t* out, int32_t value, int cellBytes) {
    out[0] = static_cast<uint8_t>(value);
    if (cellBytes > 1) out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

bool jpegStreamIsYcbcr(const JpegStreamState& state) {
    if (state.frame.componentCount != 3) return false;
    if (state.sawJfif) return true;
    return state.sawAdobe && state.adobeTransform != 0;
}

void writeJpegDctOutput(const JpegDctImage& image, const JpegStreamState& state, int cellBytes,
                        std::vector<uint8_t>& output) {
    const JpegFrameHeader& frame = state.frame;
    const int width = frame.samplesPerLine;
    const int height = frame.lines;
    const int components = frame.componentCount;
    const size_t pixelStride = static_cast<size_t>(components) * static_cast<size_t>(cellBytes);
    const size_t rowBytes = pixelStride * static_cast<size_t>(width);

    // Grey, or components at full resolution without conversion: copy plane rows straight.
    const bool ycbcr = jpegStreamIsYcbcr(state);
    std::vector<int32_t> rows(static_cast<size_t>(width) * static_cast<size_t>(components));
    int ratioX[4] = {1, 1, 1, 1};
    int ratioY[4] = {1, 1, 1, 1};
    for (int c = 0; c < components; ++c) {
        ratioX[c] = image.maxHorizontal / frame.components[static_cast<size_t>(c)].horizontal;
        ratioY[c] = image.maxVertical / frame.components[static_cast<size_t>(c)].vertical;
    }

    // YCbCr to RGB tables (JFIF: R = Y + 1.402 Cr', G = Y - 0.34414 Cb' - 0.71414 Cr',
    // B = Y + 1.772 Cb', primes centred on the zero level), 16 fractional bits.
    const int32_t levels = 1 << image.precision;
    const int32_t centre = levels / 2;
    std::vector<int32_t> crRed, cbBlue, crGreen, cbGreen;
    if (ycbcr) {
        crRed.resize(static_cast<size_t>(levels));
        cbBlue.resize(static_cast<size_t>(levels));
        crGreen.resize(static_cast<size_t>(levels));
        cbGreen.resize(static_cast<size_t>(levels));
        constexpr int64_t half = int64_t{1} << 15;
        const int64_t fixRed = 91881;     // 1.40200 x 2^16, rounded
        const int64_t fixBlue = 116130;   // 1.77200 x 2^16
        const int64_t fixGreenCr = 46802; // 0.71414 x 2^16
        const int64_t fixGreenCb = 22554; // 0.34414 x 2^16
        for (int32_t i = 0; i < levels; ++i) {
            const int64_t x = i - centre;
            crRed[static_cast<size_t>(i)] = static_cast<int32_t>((fixRed * x + half) >> 16);
            cbBlue[static_cast<size_t>(i)] = static_cast<int32_t>((fixBlue * x + half) >> 16);
            crGreen[static_cast<size_t>(i)] = static_cast<int32_t>(-fixGreenCr * x);
            cbGreen[static_cast<size_t>(i)] = static_cast<int32_t>(-fixGreenCb * x + half);
        }
    }
    const int32_t maxSample = levels - 1;

    for (int y = 0; y < height; ++y) {
        growForWriting(output, static_cast<size_t>(y + 1) * rowBytes);
        uint8_t* outRow = output.data() + static_cast<size_t>(y) * rowBytes;
        if (components == 1) {
            const uint16_t* row = image.planes[0].samples.data() + static_cast<size_t>(y) * image.planes[0].width;
            if (cellBytes == 1) {
                for (int x = 0; x < width; ++x) outRow[x] = static_cast<uint8_t>(row[x]);
            } else {
                for (int x = 0; x < width; ++x) putCell(outRow + static_cast<size_t>(x) * cellBytes, row[x], cellBytes);
            }
            continue;
        }
        for (int c = 0; c < components; ++c) {
            upsampledRow(image.planes[static_cast<size_t>(c)], ratioX[c], ratioY[c], y, width,
                         rows.data() + static_cast<size_t>(c) * width);
        }
        const int32_t* c0 = rows.data();
        const int32_t* c1 = c0 + width;
        const int32_t* c2 = c1 + width;
        for (int x = 0; x < width; ++x) {
            uint8_t* cell = outRow + static_cast<size_t>(x) * pixelStride;
            if (ycbcr) {
                const int32_t luma = c0[x];
                const size_t cb = static_cast<size_t>(c1[x]);
                const size_t cr = static_cast<size_t>(c2[x]);
                const int32_t red = std::clamp(luma + crRed[cr], 0, maxSample);
                const int32_t green = std::clamp(luma + ((cbGreen[cb] + crGreen[cr]) >> 16), 0, maxSample);
                const int32_t blue = std::clamp(luma + cbBlue[cb], 0, maxSample);
                putCell(cell, red, cellBytes);
                putCell(cell + cellBytes, green, cellBytes);
                putCell(cell + 2 * cellBytes, blue, cellBytes);
            } else {
                for (int c = 0; c < components; ++c) {
                    putCell(cell + static_cast<size_t>(c) * cellBytes, rows[static_cast<size_t>(c) * width + x],
                            cellBytes);
                }
            }
        }
    }
}

}  // namespace velmora::dct
