#pragma once
// The per-viewer record. Window and font handles are opaque here so that the window-free viewer
// logic can hold the record; only the Windows shell casts them.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "display/cine_timing.h"
#include "display/decode_ahead.h"
#include "display/frame_display.h"
#include "display/frame_statistics.h"
#include "display/overlay_planes.h"
#include "display/ultrasound_regions.h"
#include "display/viewer_host.h"
#include "pixel/frame/frame_stream.h"
#include "pixel/image/image_description.h"

namespace velmora {

// The mouse tool; its number is the menu command's offset (plugin/context_menu.h).
enum class ToolKind : int32_t { WindowLevel, Distance, EllipseRoi, RectangleRoi };
// The shape a measurement tool draws: the tool number minus 1.
enum class MeasurementKind : uint32_t { Distance, EllipseRoi, RectangleRoi };

// The measurement of a tool other than window/level.
[[nodiscard]] constexpr MeasurementKind measurementKindOf(ToolKind tool) noexcept {
    return static_cast<MeasurementKind>(static_cast<int32_t>(tool) - 1);
}

// How the frame is fitted to the image window. Stored as "Image"/"Fit"; a stored number outside
// the three is kept as it is (it fits like actual size and checks no menu entry).
enum class SizeMode : int32_t { FitToWidth, FitToWindow, ActualSize };
[[nodiscard]] constexpr SizeMode sizeModeFromSetting(int32_t value) noexcept { return static_cast<SizeMode>(value); }
[[nodiscard]] constexpr int32_t settingOfSizeMode(SizeMode mode) noexcept { return static_cast<int32_t>(mode); }

// The visible view. Stored as "Image"/"ViewMode": 1 image, 0 tags.
enum class ViewMode : int32_t { Tags, Image };
[[nodiscard]] constexpr ViewMode viewModeFromSetting(int32_t value) noexcept {
    return value != 0 ? ViewMode::Image : ViewMode::Tags;
}
[[nodiscard]] constexpr int32_t settingOfViewMode(ViewMode mode) noexcept { return mode == ViewMode::Image ? 1 : 0; }

struct Measurement {
    MeasurementKind kind = MeasurementKind::Distance;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double length = 0, area = 0, mean = 0, sd = 0, minimum = 0, maximum = 0;
    int32_t pixelCount = 0;
    bool hasStats = false;
    bool regionCalibrated = false;  // measured with an ultrasound region's deltas, in mm
};

struct ViewerState {
    const ViewerHost* host = nullptr;  // settings and repaints; see viewer_host.h
    void* containerWindow = nullptr;
    void* tagsWindow = nullptr;
    void* imageWindow = nullptr;
    void* textFont = nullptr;
    bool tagsTextPending = false;  // the tags window is filled when first used
    std::u16string filePath;
    DicomFile file;
    ImageDescription image;
    FrameFragmentIndex frameFragments;
    FrameStream frameStream;  // the open file when frames are read from disk as they are shown
    bool hasImage = false;
    int32_t currentFrame = 0;
    int32_t frameCount = 0;
    FrameBuffer frame;
    std::string modality;
    double windowCentre = 0.5;
    double windowWidth = 1.0;
    FrameDisplayInfo frameDisplay;  // the current frame's windows, VOI LUTs, spacing and shape
    VoiFunction voiFunction = VoiFunction::Linear;  // how the window maps values
    int32_t voiLut = -1;     // the frameDisplay LUT shown instead of the window, or -1
    int32_t voiChoice = -1;  // the file's VOI choice last taken; the L key moves on from it
    bool windowFromUser = false;  // the window was set by hand (drag, preset, L), not by default
    FrameStatistics statistics;  // of the current grey frame
    int32_t paletteIndex = 0;
    bool inverted = false;
    bool showOverlay = true;
    SizeMode sizeMode = SizeMode::FitToWidth;
    ViewMode viewMode = ViewMode::Image;
    std::vector<uint32_t> displayPixels;
    int32_t scrollY = 0;
    bool levelDragActive = false;
    int32_t dragStartX = 0;
    int32_t dragStartY = 0;
    double dragStartCentre = 0.0;
    double dragStartWidth = 1.0;
    ToolKind tool = ToolKind::WindowLevel;
    std::vector<std::vector<Measurement>> measurements;
    double rowSpacing = 1.0;
    double columnSpacing = 1.0;
    bool spacingKnown = false;
    double pixelAspect = 1.0;  // displayed height of an image pixel over its width
    std::u16string valueUnit;
    std::vector<UltrasoundRegion> ultrasoundRegions;
    OverlayPlaneSet overlayPlanes;
    bool measuring = false;
    Measurement pending;
    int32_t markerFrame = 0;
    bool isPlainImage = false;
    FrameBuffer plainImage;

    // Buffers kept from one frame or paint to the next: stepping through a stack or dragging
    // the window should not fetch (and fault in) fresh megabytes from the system every time.
    FrameBuffer spareFrame;                // the frame before, decoded into again
    std::vector<uint8_t> voiScratch;       // the index table of a VOI LUT or non-linear window
    void* paintBitmap = nullptr;           // the image window's off-screen bitmap (shell-owned)
    uint32_t* paintBits = nullptr;         // its pixels, top row first
    int32_t paintWidth = 0;
    int32_t paintHeight = 0;

    // The Lister's show flags (plugin/show_flags.h) as they apply to the view.
    bool fitLargerOnly = false;  // fit to window never enlarges beyond 100 %
    bool centreImage = false;    // a picture shorter than the window sits in its middle
    bool darkMode = false;       // Total Commander is in dark mode
    bool sizeModeFromFlags = false;  // no size mode was saved: the flags chose it
    void* darkBrush = nullptr;   // the tags view's background in dark mode (shell-owned)

    // The value under the mouse: its position in the image window, when it is over the window.
    bool hoverKnown = false;
    int32_t hoverX = 0;
    int32_t hoverY = 0;
    std::vector<uint32_t> readoutBackdrop;  // the scene under the readout line, as last painted
    int32_t readoutLeft = 0;                // the kept part (band and backing): left, top, width, height
    int32_t readoutTop = 0;
    int32_t readoutWidth = 0;
    int32_t readoutHeight = 0;
    int32_t readoutText[4] = {0, 0, 0, 0};  // where the line's text stands: left, top, right, bottom

    // Cine: playing or not, the file's frame times, when the next frame is due (host clock, ms),
    // and the rate achieved.
    bool cinePlaying = false;
    CineTiming cineTiming;
    double cineDue = 0.0;
    CineRateMeter cineMeter;

    // The preset chosen last and the window it gave: it is the active one while the window is.
    std::u16string activePreset;
    double activePresetCentre = 0.0;
    double activePresetWidth = 0.0;

    // The next frame in the stepping direction, decoded on a worker thread while this one is
    // shown (the plug-in turns it on; a one-shot command-line render has no use for it). Last, so
    // that it is destroyed (its worker joined) before the file it reads.
    bool decodeAheadEnabled = false;
    DecodeAhead decodeAhead;
};

[[nodiscard]] ViewerState* createViewerState();
void destroyViewerState(ViewerState* state);

}  // namespace velmora
