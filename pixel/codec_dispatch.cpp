// Encapsulated frames (DICOM PS3.5 A.4): joining a frame's fragments and routing them to the
// built-in decoder of the transfer syntax.
#include <limits>
#include <new>
#include <stdexcept>

#include "pixel/builtin_codecs.h"
#include "pixel/codec.h"
#include "pixel/jpeg_dct_markers.h"

namespace velmora {

bool gatherFrameBytes(const DicomFile& file, const std::vector<FragmentRef>& fragments,
                      std::vector<uint8_t>& frameBytes) {
    frameBytes.clear();
    const uint64_t bufferSize = file.bytes.size();
    uint64_t total = 0;
    for (const FragmentRef& fragment : fragments) {
        if (fragment.offset > bufferSize || fragment.length > bufferSize - fragment.offset) return false;
        // Fragments may repeat, so the sum is bounded only by their count.
        if (fragment.length > std::numeric_limits<uint64_t>::max() - total) return false;
        total += fragment.length;
    }
    if (total > std::numeric_limits<size_t>::max() || total > frameBytes.max_size()) return false;
    try {
        frameBytes.reserve(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    for (const FragmentRef& fragment : fragments) {
        const auto first = file.bytes.begin() + static_cast<std::ptrdiff_t>(fragment.offset);
        frameBytes.insert(frameBytes.end(), first, first + static_cast<std::ptrdiff_t>(fragment.length));
    }
    return true;
}

bool isTwelveBitJpegExtended(const DicomFile& file, const std::vector<FragmentRef>& fragments) {
    if (file.transferSyntax.uid != "1.2.840.10008.1.2.4.51" || fragments.empty()) return false;
    const FragmentRef& first = fragments.front();
    if (first.offset > file.bytes.size() || first.length > file.bytes.size() - first.offset) return false;
    return jpegSequentialPrecision(file.bytes.data() + first.offset, first.length) == 12;
}

bool decodeEncapsulatedFrame(const DicomFile& file, const ImageDescription& description,
                             const std::vector<FragmentRef>& fragments, std::vector<uint8_t>& output) {
    output.clear();
    std::vector<uint8_t> frameBytes;
    if (!gatherFrameBytes(file, fragments, frameBytes)) return false;
    const uint8_t* data = frameBytes.data();
    const uint64_t count = frameBytes.size();
    const std::string& uid = file.transferSyntax.uid;
    try {
        if (uid == "1.2.840.10008.1.2.5") {
            return decodeRle(data, count, description.rows, description.columns, description.samplesPerPixel,
                             description.bitsAllocated / 8, output);
        }
        if (uid == "1.2.840.10008.1.2.4.90" || uid == "1.2.840.10008.1.2.4.91") {
            return decodeJpeg2000(data, count, description.bitsAllocated, description.rows, description.columns,
                                  description.samplesPerPixel, output);
        }
        if (uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81") {
            return decodeJpegLs(data, count, description.bitsAllocated, description.rows, description.columns,
                                description.samplesPerPixel, output);
        }
        if (uid == "1.2.840.10008.1.2.4.51") {
            return decodeJpegDct(data, count, description.bitsAllocated, description.rows, description.columns,
                                 description.samplesPerPixel, output);
        }
        return decodeJpegLossless(data, count, description.bitsAllocated, description.rows, description.columns,
                                  description.samplesPerPixel, output);
    } catch (const std::bad_alloc&) {
        // Decoders report failure by their result; this only keeps a stray allocation failure contained.
        output.clear();
        return false;
    } catch (const std::length_error&) {
        output.clear();
        return false;
    }
}

}  // namespace velmora
