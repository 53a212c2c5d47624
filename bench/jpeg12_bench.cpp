// The built-in sequential DCT decoder on a 2048 x 2048 12-bit lossy frame, beside DCMTK's
// decoder of the same stream (dcmjpeg through DcmDataset::chooseRepresentation). The frame is
// made and encoded by DCMTK (JPEG Extended, process 4, quality 90) in memory.
// Usage: jpeg12_bench [runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include "pixel/codec/builtin_codecs.h"

namespace {

constexpr int kSide = 2048;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A CT-like slice: a body disc with organs, bone ring and noise, values 0 .. 4095.
std::vector<Uint16> makeSlice() {
    std::vector<Uint16> pixels(static_cast<size_t>(kSide) * kSide);
    uint32_t seed = 2024;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - kSide / 2) / (kSide * 0.42);
            const double dy = (y - kSide / 2) / (kSide * 0.36);
            const double r = std::sqrt(dx * dx + dy * dy);
            double value = 24;  // air
            if (r < 1.0) value = 1000 + 60 * std::sin(x / 37.0) * std::cos(y / 29.0);
            if (r > 0.93 && r < 1.0) value = 1900;  // bone
            const double ox = (x - kSide * 0.4) / 180.0;
            const double oy = (y - kSide * 0.55) / 140.0;
            if (ox * ox + oy * oy < 1.0) value = 1080;
            seed = seed * 1664525u + 1013904223u;
            value += static_cast<double>(seed >> 24) / 8.0 - 16.0;
            pixels[static_cast<size_t>(y) * kSide + x] = static_cast<Uint16>(std::clamp(value, 0.0, 4095.0));
        }
    }
    return pixels;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    DJEncoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();

    DcmDataset dataset;
    const std::vector<Uint16> slice = makeSlice();
    dataset.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5.6.7");
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertUint16(DCM_Rows, kSide);
    dataset.putAndInsertUint16(DCM_Columns, kSide);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_HighBit, 11);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset.putAndInsertString(DCM_RescaleSlope, "1");
    dataset.putAndInsertString(DCM_RescaleIntercept, "-1024");
    dataset.putAndInsertUint16Array(DCM_PixelData, slice.data(), static_cast<unsigned long>(slice.size()));

    DJ_RPLossy lossy(90);
    if (dataset.chooseRepresentation(EXS_JPEGProcess2_4, &lossy).bad() ||
        !dataset.canWriteXfer(EXS_JPEGProcess2_4)) {
        std::fprintf(stderr, "DCMTK could not encode the frame\n");
        return 1;
    }
    DcmElement* element = nullptr;
    dataset.findAndGetElement(DCM_PixelData, element);
    DcmPixelData* pixelData = static_cast<DcmPixelData*>(element);
    pixelData->removeAllButCurrentRepresentations();
    DcmPixelSequence* sequence = nullptr;
    const DcmRepresentationParameter* parameter = nullptr;
    E_TransferSyntax syntax = EXS_Unknown;
    pixelData->getCurrentRepresentationKey(syntax, parameter);
    if (pixelData->getEncapsulatedRepresentation(syntax, parameter, sequence).bad() || sequence == nullptr) {
        std::fprintf(stderr, "no encapsulated representation\n");
        return 1;
    }
    DcmPixelItem* item = nullptr;
    Uint8* fragment = nullptr;
    if (sequence->getItem(item, 1).bad() || item->getUint8Array(fragment).bad()) {
        std::fprintf(stderr, "no frame fragment\n");
        return 1;
    }
    const std::vector<uint8_t> stream(fragment, fragment + item->getLength());
    std::printf("frame: %d x %d, 12-bit, JPEG Extended q90, %zu bytes (%.2f bits/pixel)\n", kSide, kSide,
                stream.size(), 8.0 * static_cast<double>(stream.size()) / (double(kSide) * kSide));

    std::vector<double> ours;
    std::vector<double> dcmtk;
    std::vector<uint8_t> output;
    const Uint16* reference = nullptr;
    int largest = 0;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        if (!velmora::decodeJpegDct(stream.data(), stream.size(), 16, kSide, kSide, 1, output)) {
            std::fprintf(stderr, "decodeJpegDct failed\n");
            return 1;
        }
        ours.push_back(millisecondsSince(start));

        DcmDataset copy(dataset);
        const Clock::time_point peerStart = Clock::now();
        if (copy.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) {
            std::fprintf(stderr, "DCMTK could not decode the frame\n");
            return 1;
        }
        dcmtk.push_back(millisecondsSince(peerStart));
        if (run == 0) {
            copy.findAndGetUint16Array(DCM_PixelData, reference);
            for (size_t i = 0; reference != nullptr && i < slice.size(); ++i) {
                const int value = output[2 * i] | output[2 * i + 1] << 8;
                largest = std::max(largest, std::abs(value - int{reference[i]}));
            }
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(dcmtk.begin(), dcmtk.end());
    const double oursMedian = ours[ours.size() / 2];
    const double dcmtkMedian = dcmtk[dcmtk.size() / 2];
    std::printf("largest difference from DCMTK's samples: %d\n", largest);
    std::printf("velmora decodeJpegDct : median %8.2f ms  best %8.2f ms\n", oursMedian, ours.front());
    std::printf("DCMTK dcmjpeg (ijg12) : median %8.2f ms  best %8.2f ms\n", dcmtkMedian, dcmtk.front());
    std::printf("ratio (velmora / DCMTK, medians): %.2fx\n", oursMedian / dcmtkMedian);
    DJDecoderRegistration::cleanup();
    DJEncoderRegistration::cleanup();
    return 0;
}
