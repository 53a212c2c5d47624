// libFuzzer harness: any byte string through the loader, the tag listing, the image description,
// the fragment index and frame 0, as the viewer does when it opens a file, then the last frame
// (whose functional groups, modality LUT and bit offset differ from frame 0's).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/file_reader.h"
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
    const int32_t frames = velmora::availableFrameCount(description, index);
    (void)velmora::extractFrame(file, description, index, 0, frame);
    if (frames > 1) (void)velmora::extractFrame(file, description, index, frames - 1, frame);
    return 0;
}
