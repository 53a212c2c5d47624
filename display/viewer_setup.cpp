#include "display/viewer_setup.h"

#include <algorithm>

#include "dicom/file_reader.h"
#include "dicom/value_readers.h"
#include "display/frame_selection.h"
#include "display/overlay_planes.h"
#include "display/palettes.h"
#include "display/ultrasound_regions.h"
#include "display/viewer_host.h"
#include "display/window_level.h"

namespace velmora {

std::string modalityOf(const DicomFile& file) {
    const DataElement* modality = findElement(file, 0x0008, 0x0060);
    if (modality == nullptr) return {};
    const std::u16string text = valueText(file, *modality);
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) out.push_back(static_cast<char>(static_cast<uint8_t>(unit & 0xFFu)));
    return out;
}

namespace {

bool readViewerImage(ViewerState& state) {
    stopDecodeAhead(state.decodeAhead);  // it reads the description and index replaced here
    if (!readImageDescription(state.file, state.image) || state.image.pixelData == nullptr) return false;
    if (state.image.isEncapsulated) {
        state.frameFragments = buildFrameFragmentIndex(state.file, state.image.pixelData, state.image.numberOfFrames);
    }
    state.frameCount = availableFrameCount(state.image, state.frameFragments);

    state.modality = modalityOf(state.file);
    loadPaletteChoice(state);
    // The first frame's spacing and shape until a frame is selected.
    adoptFrameDisplay(state, 0);
    state.inverted = fileInversion(state);

    if (state.modality == "CT") {
        state.valueUnit = u"HU";
    } else if (const DataElement* units = findElement(state.file, 0x0054, 0x1001)) {
        state.valueUnit = valueText(state.file, *units);
    } else if (const DataElement* rescaleType = findElement(state.file, 0x0028, 0x1054)) {
        state.valueUnit = valueText(state.file, *rescaleType);
    }

    state.ultrasoundRegions = readUltrasoundRegions(state.file);
    state.overlayPlanes.planes = readOverlayPlanes(state.file, state.image);

    state.measurements.assign(static_cast<size_t>(std::max(1, state.frameCount)), {});
    state.sizeMode = sizeModeFromSetting(hostReadSettingInt(state, u"Image", u"Fit", 0));
    state.showOverlay = hostReadSettingInt(state, u"Image", u"Info", 1) != 0;
    return true;
}

}  // namespace

bool prepareViewerImage(ViewerState& state) {
    try {
        return readViewerImage(state);
    } catch (...) {
        return false;
    }
}

}  // namespace velmora
