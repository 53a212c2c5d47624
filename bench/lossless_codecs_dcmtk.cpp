// decodeJpegLossless and decodeRle beside DCMTK's decoders (libdcmtk) on one 2048 x 2048 16-bit
// CT-like frame (a phantom: air, body, lungs, bone, smooth texture and noise), encoded by DCMTK.
// Runs alternate between the decoders. Usage: lossless_codecs_bench [runs]
#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dcrleerg.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpeg/djencode.h"
#include "dcmtk/dcmjpeg/djrplol.h"
#include "pixel/codec/builtin_codecs.h"

namespace {

constexpr int kSide = 2048;
// CPU time of this thread: the machine may be shared, and time spent on other work is not ours.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Hounsfield-like values + 1024 as unsigned stored values.
std::vector<Uint16> phantom() {
    std::vector<Uint16> pixels(size_t{kSide} * kSide);
    uint32_t state = 2024;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) * (1.0 / 16777216.0);
    };
    auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
        const double dx = (x - cx) / rx;
        const double dy = (y - cy) / ry;
        return dx * dx + dy * dy < 1.0;
    };
    for (int row = 0; row < kSide; ++row) {
        for (int column = 0; column < kSide; ++column) {
            const double x = (column - kSide / 2) / double{kSide / 2};
            const double y = (row - kSide / 2) / double{kSide / 2};
            double value = -1000.0;
            double noise = 4.0;
            if (inside(x, y, 0.0, 0.0, 0.88, 0.66)) {
                value = 40.0 + 25.0 * std::sin(column * 0.011) * std::cos(row * 0.017) - 80.0 * (x * x + y * y);
                noise = 14.0;
                if (inside(x, y, -0.38, -0.05, 0.27, 0.42) || inside(x, y, 0.38, -0.05, 0.27, 0.42)) {
                    value = -850.0 + 60.0 * std::sin(column * 0.05 + row * 0.03);
                    noise = 18.0;
                }
                if (inside(x, y, 0.0, 0.42, 0.09, 0.09)) value = 700.0 + 400.0 * (1.0 - std::abs(x) / 0.09);
                if (inside(x, y, 0.0, -0.1, 0.12, 0.16)) value = 45.0;
            }
            // Approximately normal noise from the sum of four uniforms.
            const double gauss = (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.732;
            pixels[size_t{static_cast<size_t>(row)} * kSide + column] =
                static_cast<Uint16>(std::clamp(value + noise * gauss + 1024.0, 0.0, 4095.0));
        }
    }
    return pixels;
}

// The compressed frame bytes: every fragment after the offset table, joined.
bool frameBytes(DcmDataset& dataset, E_TransferSyntax syntax, const DcmRepresentationParameter* parameter,
                std::vector<uint8_t>& bytes) {
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad()) return false;
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(syntax, parameter, sequence).bad()) {
        return false;
    }
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem* item = nullptr;
        if (sequence->getItem(item, i).bad()) return false;
        const Uint8* data = nullptr;
        if (item->getUint8Array(const_cast<Uint8*&>(data)).bad()) return false;
        bytes.insert(bytes.end(), data, data + item->getLength());
    }
    return true;
}

struct Result {
    double ours = 1e9;
    double dcmtk = 1e9;
    size_t compressed = 0;
    bool identical = false;
};

// Encodes the native data set with DCMTK, then times our decoder on the frame bytes and DCMTK's
// decompression of the encoded data set (a fresh copy for every run, so nothing is cached).
bool run(const DcmFileFormat& native, E_TransferSyntax syntax, const DcmRepresentationParameter* parameter,
         const std::vector<Uint16>& pixels, int runs, Result& result) {
    DcmFileFormat encoded(native);
    if (encoded.getDataset()->chooseRepresentation(syntax, parameter).bad()) {
        std::fprintf(stderr, "DCMTK could not encode\n");
        return false;
    }
    // Drop the native representation so that decompression has to decode.
    encoded.getDataset()->removeAllButCurrentRepresentations();
    std::vector<uint8_t> bytes;
    if (!frameBytes(*encoded.getDataset(), syntax, parameter, bytes)) return false;
    result.compressed = bytes.size();
    // Runs alternate between the two decoders (the first of each untimed), so that load from
    // elsewhere on the machine hits both alike.
    std::vector<uint8_t> output;
    for (int i = 0; i <= runs; ++i) {
        output = std::vector<uint8_t>();  // a fresh buffer every run, as DCMTK gets
        double start = threadSeconds();
        const bool ok = syntax == EXS_RLELossless
                            ? velmora::decodeRle(bytes.data(), bytes.size(), kSide, kSide, 1, 2, output)
                            : velmora::decodeJpegLossless(bytes.data(), bytes.size(), 16, kSide, kSide, 1, output);
        const double ours = threadSeconds() - start;
        if (!ok) {
            std::fprintf(stderr, "our decoder refused the stream\n");
            return false;
        }
        DcmFileFormat copy(encoded);
        start = threadSeconds();
        const bool decoded = copy.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good();
        const Uint16* values = nullptr;
        const bool found = copy.getDataset()->findAndGetUint16Array(DCM_PixelData, values).good();
        const double dcmtk = threadSeconds() - start;
        if (!decoded || !found || values == nullptr || values[pixels.size() / 2] != pixels[pixels.size() / 2]) {
            std::fprintf(stderr, "DCMTK could not decode\n");
            return false;
        }
        if (i > 0) {
            result.ours = std::min(result.ours, ours);
            result.dcmtk = std::min(result.dcmtk, dcmtk);
        }
    }
    result.identical = output.size() == pixels.size() * 2;
    for (size_t i = 0; result.identical && i < pixels.size(); ++i) {
        result.identical = (output[2 * i] | output[2 * i + 1] << 8) == pixels[i];
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Freed frame buffers stay with the allocator, so that neither decoder's figure is mostly the
    // page faults of fresh memory (otherwise whichever case runs first pays them on every run).
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_never, OFTrue);
    DJDecoderRegistration::registerCodecs();
    DcmRLEEncoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();

    const std::vector<Uint16> pixels = phantom();
    DcmFileFormat native;
    DcmDataset* dataset = native.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5.6.7.8.9");
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_Rows, kSide);
    dataset->putAndInsertUint16(DCM_Columns, kSide);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 16);
    dataset->putAndInsertUint16(DCM_HighBit, 15);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());

    struct Case {
        const char* name;
        E_TransferSyntax syntax;
        DJ_RPLossless parameter;
        double target;
    };
    const Case cases[] = {{"JPEG Lossless SV1   ", EXS_JPEGProcess14SV1, DJ_RPLossless(1, 0), 0.7},
                          {"JPEG Lossless SV7   ", EXS_JPEGProcess14, DJ_RPLossless(7, 0), 0.7},
                          {"RLE Lossless        ", EXS_RLELossless, DJ_RPLossless(), 0.5}};
    std::printf("%d x %d 16-bit CT-like frame, best of %d runs in thread CPU time (ours / DCMTK, target in brackets)\n", kSide, kSide,
                runs);
    int status = 0;
    for (const Case& c : cases) {
        Result result;
        const DcmRepresentationParameter* parameter = c.syntax == EXS_RLELossless ? nullptr : &c.parameter;
        if (!run(native, c.syntax, parameter, pixels, runs, result)) {
            std::printf("  %s: failed\n", c.name);
            status = 1;
            continue;
        }
        std::printf("  %s: %zu bytes, ours %.2f ms, DCMTK %.2f ms, ratio %.2f [<= %.1f]%s\n", c.name,
                    result.compressed, result.ours * 1e3, result.dcmtk * 1e3, result.ours / result.dcmtk, c.target,
                    result.identical ? "" : "  OUTPUT DIFFERS FROM THE SOURCE");
        if (!result.identical) status = 1;
    }
    return status;
}
