#include "display/thumbnail.h"

#include <cmath>
#include <utility>

#include "display/frame_render.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/frame/single_frame_read.h"

namespace velmora {

ThumbnailSize fitThumbnail(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return {};
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    // The side that limits the scale takes the box's full extent; the other is rounded.
    ThumbnailSize size;
    if (int64_t{width} * maxHeight >= int64_t{height} * maxWidth) {
        size.width = maxWidth;
        size.height = static_cast<int32_t>((int64_t{height} * maxWidth + width / 2) / width);
    } else {
        size.height = maxHeight;
        size.width = static_cast<int32_t>((int64_t{width} * maxHeight + height / 2) / height);
    }
    if (size.width < 1) size.width = 1;
    if (size.height < 1) size.height = 1;
    return size;
}

namespace {

bool renderThumbnailThrowing(const std::u16string& path, int32_t frame, int32_t maxWidth, int32_t maxHeight,
                             const ViewerHost* host, PixelImage& thumbnail) {
    if (maxWidth <= 0 || maxHeight <= 0) return false;
    // Settings are read, never written, from here: thumbnails run beside viewers and each other.
    ViewerHost readOnly;
    if (host != nullptr) {
        readOnly.readSettingInt = host->readSettingInt;
        readOnly.readSettingText = host->readSettingText;
    }
    ViewerState state;
    state.host = &readOnly;
    SingleFrame chosen;
    if (!loadSingleFrame(path, frame, state.file, chosen)) return false;
    if (!prepareViewerImage(state)) return false;
    adoptFrameDisplay(state, chosen.frameInFile);
    // Pixels that are not square keep their true shape: the picture's extent is the frame's with
    // the longer side of a pixel counted as its share of the shorter.
    const double aspect = state.pixelAspect;
    const double across = aspect >= 1.0 ? 1.0 : 1.0 / aspect;
    const double down = aspect >= 1.0 ? aspect : 1.0;
    const double trueWidth = std::round(static_cast<double>(state.image.columns) * across);
    const double trueHeight = std::round(static_cast<double>(state.image.rows) * down);
    if (!(trueWidth >= 1.0 && trueWidth < 2147483647.0 && trueHeight >= 1.0 && trueHeight < 2147483647.0)) return false;
    const ThumbnailSize size =
        fitThumbnail(static_cast<int32_t>(trueWidth), static_cast<int32_t>(trueHeight), maxWidth, maxHeight);
    if (size.width == 0) return false;
    // As selectFrame does, but from the smallest decoding that covers the thumbnail; overlay planes
    // are drawn on the full-size frame, as the viewer draws them, before the reduction.
    const bool fullSize = !state.overlayPlanes.planes.empty();
    if (!extractReducedFrame(state.file, state.image, state.frameFragments, chosen.frameInFile,
                             fullSize ? state.image.columns : size.width, fullSize ? state.image.rows : size.height,
                             state.frame)) {
        return false;
    }
    state.currentFrame = chosen.frameInFile;
    state.overlayPlanes.sourceFrameOffset = chosen.frameInSource - chosen.frameInFile;
    if (!state.frame.isColour) {
        if (!computeFrameStatistics(state.frame.samples, state.statistics)) return false;
        chooseDefaultWindow(state);
    }
    renderDisplayPixels(state);
    const int32_t width = state.frame.width;
    const int32_t height = state.frame.height;
    if (state.displayPixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
    if (size.width == width && size.height == height) {
        thumbnail.width = width;
        thumbnail.height = height;
        thumbnail.pixels = std::move(state.displayPixels);
        return true;
    }
    ViewLayout layout;
    layout.clientWidth = layout.scaledWidth = size.width;
    layout.clientHeight = layout.scaledHeight = size.height;
    layout.zoom = static_cast<double>(size.width) / width;
    layout.zoomY = static_cast<double>(size.height) / height;
    thumbnail.width = size.width;
    thumbnail.height = size.height;
    thumbnail.pixels.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height), kBackgroundColour);
    return reduceAreaAverage(state.displayPixels, width, height, layout, 0, thumbnail);
}

}  // namespace

bool renderThumbnail(const std::u16string& path, int32_t frame, int32_t maxWidth, int32_t maxHeight,
                     const ViewerHost* host, PixelImage& thumbnail) {
    thumbnail = PixelImage();
    try {
        if (renderThumbnailThrowing(path, frame, maxWidth, maxHeight, host, thumbnail)) return true;
    } catch (...) {
    }
    thumbnail = PixelImage();
    return false;
}

}  // namespace velmora
