#include "display/thumbnail.h"

#include <cmath>
#include <utility>

#include "dicom/file_reader.h"
#include "display/frame_display.h"
#include "display/frame_render.h"
#include "display/frame_statistics.h"
#include "display/overlay_planes.h"
#include "display/palettes.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/frame/single_frame_read.h"
#include "pixel/image/image_description.h"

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

bool drawThumbnail(const std::u16string& path, int32_t frame, int32_t maxWidth, int32_t maxHeight,
                   const ViewerHost* host, PixelImage& thumbnail) {
    if (maxWidth <= 0 || maxHeight <= 0) return false;
    DicomFile file;
    SingleFrame chosen;
    if (!loadSingleFrame(path, frame, file, chosen)) return false;
    ImageDescription image;
    if (!readImageDescription(file, image) || image.pixelData == nullptr) return false;
    FrameFragmentIndex fragments;
    if (image.isEncapsulated) fragments = buildFrameFragmentIndex(file, image.pixelData, image.numberOfFrames);
    FrameDisplayInfo display;
    readFrameDisplayInfo(file, chosen.frameInFile, image.pixelRepresentation == 1, display);
    const std::vector<OverlayPlane> planes = readOverlayPlanes(file, image);
    // Pixels that are not square keep their true shape: the picture's extent is the frame's with
    // the longer side of a pixel counted as its share of the shorter.
    const double aspect = display.pixelAspect;
    const double across = aspect >= 1.0 ? 1.0 : 1.0 / aspect;
    const double down = aspect >= 1.0 ? aspect : 1.0;
    const double trueWidth = std::round(static_cast<double>(image.columns) * across);
    const double trueHeight = std::round(static_cast<double>(image.rows) * down);
    if (!(trueWidth >= 1.0 && trueWidth < 2147483647.0 && trueHeight >= 1.0 && trueHeight < 2147483647.0)) return false;
    const ThumbnailSize size =
        fitThumbnail(static_cast<int32_t>(trueWidth), static_cast<int32_t>(trueHeight), maxWidth, maxHeight);
    if (size.width == 0) return false;
    // As a viewer shows the frame first, but from the smallest decoding that covers the thumbnail;
    // overlay planes are drawn on the full-size frame, as the viewer draws them, before the reduction.
    const bool fullSize = !planes.empty();
    FrameBuffer decoded;
    if (!extractReducedFrame(file, image, fragments, chosen.frameInFile, fullSize ? image.columns : size.width,
                             fullSize ? image.rows : size.height, decoded)) {
        return false;
    }
    // The window and look of a new viewer: the default window, the file's inversion and the
    // palette remembered for the modality (settings are only read here).
    const std::string modality = modalityOf(file);
    WindowChoice choice;
    if (!decoded.isColour) {
        FrameStatistics statistics;
        if (!computeGreyFrameStatistics(decoded, statistics)) return false;
        chooseDefaultWindow({display, statistics, modality, image.bitsAllocated}, choice);
    }
    const GreyRendering how =
        greyRenderingOf(choice, display, rememberedPalette(host, modality),
                        fileInversion(display, image.photometricInterpretation));
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> voiScratch;
    if (!renderFramePixels(decoded, how, pixels, voiScratch)) return false;
    const int32_t width = decoded.width;
    const int32_t height = decoded.height;
    if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return false;
    if (fullSize && width == image.columns && height == image.rows && chosen.frameInSource >= 0) {
        // The planes' frame is the frame's number in the file on disk; its cells are frameInFile's.
        std::vector<uint64_t> mask;
        if (!markOverlayPixels(file, image, planes, chosen.frameInSource, chosen.frameInFile, width, height, mask)) {
            return false;
        }
        paintOverlayMask(mask, pixels);
    }
    if (size.width == width && size.height == height) {
        thumbnail.width = width;
        thumbnail.height = height;
        thumbnail.pixels = std::move(pixels);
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
    return reduceAreaAverage(pixels, width, height, layout, 0, thumbnail);
}

}  // namespace

bool renderThumbnail(const std::u16string& path, int32_t frame, int32_t maxWidth, int32_t maxHeight,
                     const ViewerHost* host, PixelImage& thumbnail) {
    thumbnail = PixelImage();
    try {
        if (drawThumbnail(path, frame, maxWidth, maxHeight, host, thumbnail)) return true;
    } catch (...) {
    }
    thumbnail = PixelImage();
    return false;
}

}  // namespace velmora
