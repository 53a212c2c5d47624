// DICOM PS3.5 A.4 / PS3.6 Annex A transfer syntax UIDs of encapsulated pixel data.
#include "pixel/codec/transfer_syntaxes.h"

#include "pixel/image/image_description.h"
#include "pixel/jpeg/jpeg_markers.h"
#include "pixel/jpeg/jpeg_segments.h"

namespace velmora {
namespace {

struct TransferSyntaxRoute {
    const char* uid;
    BuiltInCodec codec;
};

constexpr TransferSyntaxRoute kBuiltInRoutes[] = {
    {"1.2.840.10008.1.2.4.57", BuiltInCodec::jpegLossless},  // JPEG Lossless, process 14
    {"1.2.840.10008.1.2.4.70", BuiltInCodec::jpegLossless},  // JPEG Lossless, first-order prediction
    {"1.2.840.10008.1.2.5", BuiltInCodec::rle},              // RLE Lossless
    {"1.2.840.10008.1.2.4.80", BuiltInCodec::jpegLs},        // JPEG-LS Lossless
    {"1.2.840.10008.1.2.4.81", BuiltInCodec::jpegLs},        // JPEG-LS Near-Lossless
    {"1.2.840.10008.1.2.4.90", BuiltInCodec::jpeg2000},      // JPEG 2000 Lossless Only
    {"1.2.840.10008.1.2.4.91", BuiltInCodec::jpeg2000},      // JPEG 2000
    {"1.2.840.10008.1.2.4.201", BuiltInCodec::jpeg2000},     // HTJ2K Lossless
    {"1.2.840.10008.1.2.4.202", BuiltInCodec::jpeg2000},     // HTJ2K RPCL Lossless
    {"1.2.840.10008.1.2.4.203", BuiltInCodec::jpeg2000},     // HTJ2K
    {"1.2.840.10008.1.2.1.98", BuiltInCodec::uncompressed},  // Encapsulated Uncompressed Explicit VR LE
    {"1.2.840.10008.1.2.8.1", BuiltInCodec::deflate},        // Deflated Image Frame Compression
};

}  // namespace

BuiltInCodec builtInCodecFor(const std::string& transferSyntaxUid) noexcept {
    for (const TransferSyntaxRoute& route : kBuiltInRoutes) {
        if (transferSyntaxUid == route.uid) return route.codec;
    }
    return BuiltInCodec::none;
}

BuiltInCodec builtInCodecForBytes(const DicomFile& file, const uint8_t* data, uint64_t count) {
    const BuiltInCodec codec = builtInCodecFor(file.transferSyntax.uid);
    if (codec != BuiltInCodec::none) return codec;
    if (file.transferSyntax.uid != "1.2.840.10008.1.2.4.51" || data == nullptr) return BuiltInCodec::none;
    // 12-bit sequential DCT frames (SOF0, SOF1) are the built-in decoder's; the system codecs take the rest.
    JpegFrameHeader frame;
    if (!findJpegFrameHeader(data, count, frame) || frame.precision != 12) return BuiltInCodec::none;
    const bool sequential = frame.marker == jpeg_marker::kSof0 || frame.marker == jpeg_marker::kSof1;
    return sequential ? BuiltInCodec::jpegDct : BuiltInCodec::none;
}

BuiltInCodec builtInCodecForFrame(const DicomFile& file, const std::vector<FragmentRef>& fragments) {
    if (fragments.empty()) return builtInCodecFor(file.transferSyntax.uid);
    // The frame header sits in the first fragment.
    const FragmentRef& first = fragments.front();
    if (first.offset > file.bytes.size() || first.length > file.bytes.size() - first.offset) {
        return builtInCodecFor(file.transferSyntax.uid);
    }
    return builtInCodecForBytes(file, file.bytes.data() + first.offset, first.length);
}

bool hasBuiltInCodec(const DicomFile& file) { return builtInCodecFor(file.transferSyntax.uid) != BuiltInCodec::none; }

}  // namespace velmora
