#pragma once
// Which file a viewer shows: the DICOM file itself, the DICOM file a marker image names, or the
// picture as a plain image. The file access is handed in, so the decision runs without Windows.
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.h"

namespace velmora {

// The host's show flag that forces the plug-in onto a file it did not detect.
inline constexpr int kForceShowFlag = 16;
// Plain images larger than this are never read.
inline constexpr uint64_t kMaxPlainImageSize = 268435456;

struct FileOpeners {
    // Loads the file into state.file (and its frame stream); false when it is not DICOM.
    bool (*loadDicom)(const std::u16string& path, ViewerState& state) = nullptr;
    // The first bytes of the file, at most `limit`; empty when it cannot be read.
    std::vector<uint8_t> (*readHead)(const std::u16string& path, size_t limit) = nullptr;
    bool (*loadPlainImage)(const std::u16string& path, ViewerState& state) = nullptr;
    // Whether a marker's path may be opened at all (local drive-letter paths only).
    bool (*acceptMarkerPath)(const std::u16string& path) = nullptr;
};

// Loads what the viewer of `path` shows into the state (file, markerFrame, isPlainImage,
// plainImage) and gives the path to show; false when nothing can be shown.
[[nodiscard]] bool chooseShownFile(ViewerState& state, const std::u16string& path, int showFlags,
                                   const FileOpeners& openers, std::u16string& shownPath);

// Turns the bytes of a picture file into the state's plain image through the system codecs.
[[nodiscard]] bool plainImageFromBytes(const std::vector<uint8_t>& bytes, ViewerState& state);

// The image view's set-up for a plain image (what prepareViewerImage does for a DICOM file): one
// frame, no modality, the palette remembered for the empty modality, one measurement list, and
// the size mode and overlay settings.
void preparePlainImageView(ViewerState& state);

// The first frame a viewer shows: the marker's frame, cut to the frames available.
[[nodiscard]] int32_t firstFrameToShow(const ViewerState& state);

}  // namespace velmora
