#pragma once
// A small picture of a DICOM file for a file manager's thumbnail view: the frame a viewer would
// show first (a marker's frame, else the middle frame of a stack), windowed and coloured as a new
// viewer would show it (overlay planes included), reduced by area averaging to fit the requested
// size. No overlay text.
//
// Thread safety: everything here may run on any thread, several calls at once and beside open
// viewers: each call owns its data; the only shared state is the read-only tables built once
// under a thread-safe initialisation, and the host's settings are only read.
#include <cstdint>
#include <string>

#include "display/image_scaling.h"
#include "display/viewer_host.h"
#include "pixel/frame/single_frame_read.h"  // kMiddleFrame

namespace velmora {

struct ThumbnailSize {
    int32_t width = 0;
    int32_t height = 0;

    friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// A width x height image fitted into maxWidth x maxHeight with its aspect ratio kept (each side
// at least 1 pixel), never enlarged; 0 x 0 when the image or the box is empty.
[[nodiscard]] ThumbnailSize fitThumbnail(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight);

// The thumbnail of the DICOM file at `path` (frame `frame`, or kMiddleFrame), at most
// maxWidth x maxHeight. `host` may be null; only its setting readers are used (the palette
// remembered for the modality). False when the file is not DICOM, has no image, the frame
// cannot be decoded, or the box is empty.
[[nodiscard]] bool renderThumbnail(const std::u16string& path, int32_t frame, int32_t maxWidth, int32_t maxHeight,
                                   const ViewerHost* host, PixelImage& thumbnail);

}  // namespace velmora
