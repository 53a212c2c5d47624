// libFuzzer harness: any byte string through the loader, the tag listing, the image description,
// the fragment index and frame 0, as the viewer does when it opens a file, then what the display
// reads about frame 0 (windows, VOI LUTs, spacing) and frame 0 through each of them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_display.h"
#include "display/voi_mapping.h"
#include "listing/tag_listing.h"
#include "pixel/image_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::DicomFile file;
    if (!velmora::loadDicomBytes(std::vector<uint8_t>(data, data + size), file)) return 0;
    const std::u16string listing = velmora::buildTagListing(file, u"fuzz.dcm");
    if (listing.empty()) __builtin_trap();  // the header block is always there
    velmora::ImageDescription description;
    if (!velmora::readImageDescription(file, description)) return 0;
    const velmora::FrameFragmentIndex index =
        velmora::buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    velmora::FrameBuffer frame;
    (void)velmora::availableFrameCount(description, index);
    const bool decoded = velmora::extractFrame(file, description, index, 0, frame);
    velmora::FrameDisplayInfo info;
    velmora::readFrameDisplayInfo(file, 0, description.pixelRepresentation == 1, info);
    if (!decoded || frame.isColour || frame.samples.empty()) return 0;
    uint32_t colours[256];
    for (uint32_t i = 0; i < 256; ++i) colours[i] = i;
    std::vector<uint32_t> out(frame.samples.size());
    std::vector<uint8_t> scratch;
    for (const velmora::VoiLut& lut : info.luts) {
        velmora::VoiMapping mapping;
        mapping.lut = &lut;
        velmora::mapThroughVoi(frame.samples.data(), frame.samples.size(), mapping, colours, out.data(), scratch);
    }
    for (const velmora::FileWindow& window : info.windows) {
        velmora::VoiMapping mapping;
        mapping.function = info.function;
        mapping.centre = window.centre;
        mapping.width = window.width;
        velmora::mapThroughVoi(frame.samples.data(), frame.samples.size(), mapping, colours, out.data(), scratch);
    }
    for (const uint32_t v : out) {
        if (v > 255) __builtin_trap();  // every sample maps to a palette entry
    }
    return 0;
}
