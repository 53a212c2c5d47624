#include "plugin/open_decision.h"

#include <algorithm>

#include "base/checked_alloc.h"
#include "display/palettes.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/system/system_codec.h"
#include "plugin/marker.h"

namespace velmora {

bool chooseShownFile(ViewerState& state, const std::u16string& path, int showFlags, const FileOpeners& openers,
                     std::u16string& shownPath) {
    if (openers.loadDicom(path, state)) {
        shownPath = path;
        return true;
    }
    const std::vector<uint8_t> head = openers.readHead(path, kMarkerHeadLimit);
    MarkerRef marker;
    // A marker naming a path that must not be opened counts as no marker at all.
    if (findMarker(head, marker) && openers.acceptMarkerPath(marker.path)) {
        if (openers.loadDicom(marker.path, state)) {
            state.markerFrame = marker.frame;
            shownPath = marker.path;
            return true;
        }
        // The source is gone: the picture itself, whatever the show flags say.
        state.file = DicomFile();
        if (!openers.loadPlainImage(path, state)) return false;
        shownPath = path;
        return true;
    }
    if ((showFlags & kForceShowFlag) == 0) return false;
    state.file = DicomFile();  // a plain image holds no elements, not what a failed load left
    if (!openers.loadPlainImage(path, state)) return false;
    shownPath = path;
    return true;
}

bool plainImageFromBytes(const std::vector<uint8_t>& bytes, ViewerState& state) {
    if (bytes.empty() || bytes.size() > kMaxPlainImageSize) return false;
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> pixels;
    if (!decodeWithSystemCodec(bytes.data(), bytes.size(), width, height, isGrey, pixels)) return false;
    if (width <= 0 || height <= 0) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels.size() < count * (isGrey ? 1u : 3u)) return false;
    FrameBuffer image;
    image.width = width;
    image.height = height;
    image.isColour = !isGrey;
    if (isGrey) {
        if (!resizeChecked(image.samples, count)) return false;
        std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(count), image.samples.begin());
    } else {
        pixels.resize(static_cast<size_t>(count * 3));  // shrinks: no allocation
        image.rgb = std::move(pixels);
    }
    state.plainImage = std::move(image);
    state.isPlainImage = true;
    return true;
}

void preparePlainImageView(ViewerState& state) {
    state.frameCount = 1;
    state.modality.clear();
    loadPaletteChoice(state);
    state.inverted = false;
    state.measurements.assign(1, {});
    state.sizeMode = sizeModeFromSetting(hostReadSettingInt(state, u"Image", u"Fit", 0));
    state.showOverlay = hostReadSettingInt(state, u"Image", u"Info", 1) != 0;
}

int32_t firstFrameToShow(const ViewerState& state) {
    const int32_t first = state.frameCount - 1 < state.markerFrame ? state.frameCount - 1 : state.markerFrame;
    return first > 0 ? first : 0;
}

}  // namespace velmora
