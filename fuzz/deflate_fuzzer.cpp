// libFuzzer harness for Deflated Image Frame Compression (1.2.840.10008.1.2.8.1) through the
// encapsulated-frame entry the viewer uses: four bytes choose rows, columns, samples per pixel and
// Bits Allocated, the rest is the frame's one fragment. A frame never inflates beyond one native
// frame and its pad byte, and a failure leaves no output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/image/image_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size - 4 > UINT32_MAX) return 0;
    static constexpr int32_t kBitsAllocated[4] = {1, 8, 16, 32};
    velmora::ImageDescription description;
    description.rows = data[0] + 1;
    description.columns = data[1] + 1;
    description.samplesPerPixel = data[2] & 7;  // 0 and 5 ... 7 are refused
    description.bitsAllocated = kBitsAllocated[data[3] & 3];
    velmora::DicomFile file;
    file.transferSyntax.uid = "1.2.840.10008.1.2.8.1";
    file.bytes.assign(data + 4, data + size);
    const std::vector<velmora::FragmentRef> fragments{{0, static_cast<uint32_t>(size - 4)}};
    std::vector<uint8_t> output;
    const bool ok = velmora::decodeEncapsulatedFrame(file, description, fragments, output);
    const uint64_t cell = (static_cast<uint64_t>(description.bitsAllocated) + 7) / 8;
    const uint64_t frame = static_cast<uint64_t>(description.rows) * static_cast<uint64_t>(description.columns) *
                           static_cast<uint64_t>(description.samplesPerPixel) * cell;
    if (ok && output.size() > frame + 1) __builtin_trap();
    if (!ok && !output.empty()) __builtin_trap();
    return 0;
}
