// libFuzzer harness: any byte string through the loader, the tag listing, the image description,
// the fragment index and frame 0, as the viewer does when it opens a file, then the last frame
// (whose functional groups, modality LUT and bit offset differ from frame 0's); what the display
// reads about frame 0 (windows, VOI LUTs, spacing) and frame 0 through each of them; then the
// viewer's own set-up of that file: frame 0 with its overlay planes drawn, and measurements that
// look for an ultrasound region.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_display.h"
#include "display/frame_selection.h"
#include "display/measurement.h"
#include "display/viewer_setup.h"
#include "display/voi_mapping.h"
#include "listing/tag_listing.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::ViewerState state;
    velmora::DicomFile& file = state.file;
    if (!velmora::loadDicomBytes(std::vector<uint8_t>(data, data + size), file)) return 0;
    const std::u16string listing = velmora::buildTagListing(file, u"fuzz.dcm");
    if (listing.empty()) __builtin_trap();  // the header block is always there
    velmora::ImageDescription description;
    if (!velmora::readImageDescription(file, description)) return 0;
    // A frame far larger than the file could fill (compressed or not) is a damaged size or a
    // large image whose decoding the codec targets cover; here it would only cost time.
    const uint64_t samples = static_cast<uint64_t>(description.rows > 0 ? description.rows : 0) *
                             static_cast<uint64_t>(description.columns > 0 ? description.columns : 0) *
                             static_cast<uint64_t>(description.samplesPerPixel > 0 ? description.samplesPerPixel : 0);
    if (samples > 4096 + 16 * static_cast<uint64_t>(size)) return 0;
    const velmora::FrameFragmentIndex index =
        velmora::buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    velmora::FrameBuffer frame;
    const int32_t frames = velmora::availableFrameCount(description, index);
    if (frames > 1) (void)velmora::extractFrame(file, description, index, frames - 1, frame);
    const bool decoded = velmora::extractFrame(file, description, index, 0, frame);
    velmora::FrameDisplayInfo info;
    velmora::readFrameDisplayInfo(file, 0, description.pixelRepresentation == 1, info);
    if (decoded && !frame.isColour && !frame.samples.empty()) {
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
    }
    if (!decoded) return 0;

    if (!velmora::prepareViewerImage(state) || !velmora::selectFrame(state, 0, true)) return 0;
    const double width = state.frame.width;
    const double height = state.frame.height;
    for (const velmora::MeasurementKind kind :
         {velmora::MeasurementKind::Distance, velmora::MeasurementKind::RectangleRoi}) {
        velmora::Measurement m;
        m.kind = kind;
        m.x0 = width / 4;
        m.y0 = height / 4;
        m.x1 = width / 2;
        m.y1 = height / 2;
        velmora::measure(state, m);
        (void)velmora::formatMeasurement(state, m);
    }
    return 0;
}
