#include "plugin/viewer_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display/frame_render.h"
#include "display/frame_selection.h"
#include "display/measurement.h"
#include "display/palettes.h"
#include "display/window_level.h"
#include "plugin/cine_playback.h"
#include "plugin/viewer_actions.h"

namespace velmora {

namespace {

constexpr int32_t kEndScroll = 0x40000000;  // cut to the real maximum when painting

void addScroll(ViewerState& state, int32_t amount) {
    const int64_t sum = static_cast<int64_t>(state.scrollY) + amount;
    state.scrollY = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

KeyAction viewerKeyAction(uint32_t key, KeyModifiers modifiers, ViewMode viewMode, bool hasImage) {
    if (modifiers.alt) return KeyAction::None;
    if (key == 0x09) return hasImage ? KeyAction::ToggleView : KeyAction::None;
    if (viewMode != ViewMode::Image || !hasImage) return KeyAction::None;
    if (modifiers.ctrl) {
        switch (key) {
            case 'C': return KeyAction::CopyImage;
            case 0x24: return KeyAction::FirstFrame;
            case 0x23: return KeyAction::LastFrame;
            default: return KeyAction::None;
        }
    }
    switch (key) {
        case 0x08: return KeyAction::RemoveLastMeasurement;
        case 0x20: return KeyAction::ResetWindow;
        case 0x21: return KeyAction::PageUp;
        case 0x22: return KeyAction::PageDown;
        case 0x23: return KeyAction::ScrollToEnd;
        case 0x24: return KeyAction::ScrollToTop;
        case 0x25: return KeyAction::PreviousFrame;
        case 0x26: return KeyAction::LineUp;
        case 0x27: return KeyAction::NextFrame;
        case 0x28: return KeyAction::LineDown;
        case 0x2E: return KeyAction::ClearMeasurements;
        case 'C': return KeyAction::ToggleCine;
        case 'D': return KeyAction::ToolDistance;
        case 'E': return KeyAction::ToolEllipse;
        case 'I': return KeyAction::ToggleOverlay;
        case 'L': return KeyAction::NextFileVoi;
        case 'M': return KeyAction::NextPalette;
        case 'O': return KeyAction::ToggleOverlayPlanes;
        case 'R': return KeyAction::ToolRectangle;
        case 'V': return KeyAction::ToggleInvert;
        case 'W': return KeyAction::ToolWindowLevel;
        case 'Z': return KeyAction::NextSizeMode;
        default: return KeyAction::None;
    }
}

void applyImageKey(ViewerState& state, KeyAction action, bool shift) {
    const size_t current = static_cast<size_t>(std::max(0, state.currentFrame));
    switch (action) {
        case KeyAction::RemoveLastMeasurement:
            if (current < state.measurements.size() && !state.measurements[current].empty()) {
                state.measurements[current].pop_back();
            }
            break;
        case KeyAction::ResetWindow:
            stopCine(state);
            resetWindowLevel(state);  // it repaints
            state.windowFromUser = false;
            return;
        case KeyAction::ToggleCine: toggleCine(state); return;
        case KeyAction::PageUp: addScroll(state, -400); break;
        case KeyAction::PageDown: addScroll(state, 400); break;
        case KeyAction::ScrollToEnd: state.scrollY = kEndScroll; break;
        case KeyAction::ScrollToTop: state.scrollY = 0; break;
        case KeyAction::PreviousFrame: stepFrame(state, state.currentFrame - 1); return;
        case KeyAction::LineUp: addScroll(state, -60); break;
        case KeyAction::NextFrame:
            stepFrame(state, state.currentFrame < INT32_MAX ? state.currentFrame + 1 : INT32_MAX);
            return;
        case KeyAction::LineDown: addScroll(state, 60); break;
        case KeyAction::ClearMeasurements: clearMeasurements(state, shift); return;
        case KeyAction::ToolDistance: setTool(state, ToolKind::Distance); return;
        case KeyAction::ToolEllipse: setTool(state, ToolKind::EllipseRoi); return;
        case KeyAction::ToolRectangle: setTool(state, ToolKind::RectangleRoi); return;
        case KeyAction::ToolWindowLevel: setTool(state, ToolKind::WindowLevel); return;
        case KeyAction::ToggleOverlay: toggleOverlay(state); return;
        case KeyAction::ToggleOverlayPlanes: toggleOverlayPlanes(state); return;
        case KeyAction::NextPalette:
            if (!state.frame.isColour) setPalette(state, (state.paletteIndex + 1) % kPaletteCount);
            return;  // setPalette repaints
        case KeyAction::ToggleInvert: toggleInvert(state); return;
        case KeyAction::NextFileVoi: {
            cycleFileVoi(state);  // it repaints
            state.windowFromUser = true;
            // The menu checks the file's choice now in use, as it does a preset picked there.
            const std::vector<WindowPreset> presets = presetsForFrame(state.frameDisplay, state.modality);
            if (state.voiChoice >= 0 && static_cast<size_t>(state.voiChoice) < presets.size()) {
                state.activePreset = presets[static_cast<size_t>(state.voiChoice)].name;
                state.activePresetCentre = state.windowCentre;
                state.activePresetWidth = state.windowWidth;
            }
            return;
        }
        case KeyAction::NextSizeMode: {
            const int32_t next = (settingOfSizeMode(state.sizeMode) + 1) % 3;
            setSizeMode(state, sizeModeFromSetting(next < 0 ? 0 : next));  // a negative stored mode starts over
            return;
        }
        case KeyAction::FirstFrame: stepFrame(state, 0); return;
        case KeyAction::LastFrame: stepFrame(state, state.frameCount - 1); return;
        case KeyAction::None:
        case KeyAction::ToggleView:
        case KeyAction::CopyImage: return;
    }
    hostRepaint(state);
}

bool isContextMenuKey(uint32_t key, KeyModifiers modifiers) {
    if (modifiers.ctrl || modifiers.alt) return false;
    return key == 0x5D || (key == 0x79 && modifiers.shift);
}

bool isHostKey(uint32_t key, KeyModifiers modifiers) {
    if (modifiers.ctrl || modifiers.alt || isContextMenuKey(key, modifiers)) return false;
    return key == 0x1B || (key >= '1' && key <= '7') || key == 'N' || key == 'P' || (key >= 0x70 && key <= 0x7B);
}

bool isSwallowedCharacter(uint32_t character) {
    return (character >= '1' && character <= '7') || character == 'N' || character == 'P' || character == 'n' ||
           character == 'p' || character == 27 || character == 9;
}

void stepFrame(ViewerState& state, int32_t index) {
    if (state.frameCount <= 0) return;
    stopCine(state);  // a step by hand ends the playback
    index = std::clamp(index, 0, state.frameCount - 1);
    if (index == state.currentFrame) return;
    const int32_t previous = state.currentFrame;
    if (!selectFrame(state, index, false)) {
        // The failed decode left the frame on show; decoding it again keeps the rule simple.
        (void)selectFrame(state, previous, false);
    }
    hostRepaint(state);
}

ImagePoint imagePosition(const ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY) {
    ImagePoint point;
    point.x = (static_cast<double>(mouseX) - layout.imageLeft) / layout.zoom;
    point.y = (static_cast<double>(mouseY) - layout.offsetY + state.scrollY) / layout.zoomY;
    point.x = std::clamp(point.x, 0.0, static_cast<double>(std::max(0, state.frame.width)));
    point.y = std::clamp(point.y, 0.0, static_cast<double>(std::max(0, state.frame.height)));
    return point;
}

bool beginMouseDrag(ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY) {
    if (state.tool != ToolKind::WindowLevel) {
        const ImagePoint point = imagePosition(state, layout, mouseX, mouseY);
        state.measuring = true;
        state.pending = Measurement();
        state.pending.kind = measurementKindOf(state.tool);
        state.pending.x0 = state.pending.x1 = point.x;
        state.pending.y0 = state.pending.y1 = point.y;
        return true;
    }
    if (state.frame.isColour) return false;
    state.dragStartX = mouseX;
    state.dragStartY = mouseY;
    state.dragStartCentre = state.windowCentre;
    state.dragStartWidth = state.windowWidth;
    state.levelDragActive = true;
    return true;
}

void continueMouseDrag(ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY) {
    if (state.measuring) {
        const ImagePoint point = imagePosition(state, layout, mouseX, mouseY);
        state.pending.x1 = point.x;
        state.pending.y1 = point.y;
        measure(state, state.pending);
        hostRepaint(state);
    } else if (state.levelDragActive) {
        const double dx = static_cast<double>(mouseX) - state.dragStartX;
        const double dy = static_cast<double>(mouseY) - state.dragStartY;
        const double step = std::max(state.statistics.maxValue - state.statistics.minValue, 1.0) / 600.0;
        state.voiLut = -1;  // a drag shapes a window, also from a VOI LUT's range
        state.windowFromUser = true;
        state.windowWidth = std::max(state.dragStartWidth + dx * step, step * 0.01 + 1e-6);
        state.windowCentre = state.dragStartCentre + dy * step;
        renderDisplayPixels(state);
        hostRepaint(state);
    }
}

bool endMouseDrag(ViewerState& state, const ViewLayout& layout) {
    if (state.measuring) {
        state.measuring = false;
        const double length = std::hypot((state.pending.x1 - state.pending.x0) * layout.zoom,
                                         (state.pending.y1 - state.pending.y0) * layout.zoomY);
        // Mouse positions are whole screen pixels, but the end points went through the zoom
        // and back: a drag of exactly 4 pixels may come out a few ulps short of 4.
        if (length >= 4.0 - 1e-6) {
            const size_t frames = static_cast<size_t>(std::max(0, state.frameCount));
            if (state.measurements.size() < frames) state.measurements.resize(frames);
            measure(state, state.pending);
            const size_t current = static_cast<size_t>(std::max(0, state.currentFrame));
            if (current < state.measurements.size()) state.measurements[current].push_back(state.pending);
        }
        hostRepaint(state);
        return true;
    }
    if (state.levelDragActive) {
        state.levelDragActive = false;
        return true;
    }
    return false;
}

bool cancelMouseDrag(ViewerState& state) {
    if (!state.measuring && !state.levelDragActive) return false;
    state.levelDragActive = false;
    if (state.measuring) {
        state.measuring = false;
        hostRepaint(state);
    }
    return true;
}

void wheelInImage(ViewerState& state, const ViewLayout& layout, int32_t delta, bool shift) {
    if (state.frameCount > 1 && (shift || layout.scaledHeight <= layout.clientHeight)) {
        stepFrame(state, delta > 0 ? state.currentFrame - 1 : state.currentFrame + 1);
        return;
    }
    addScroll(state, -(delta / 120) * 80);
    hostRepaint(state);
}

int32_t wheelFontHeight(int32_t height, int32_t delta) {
    const int64_t magnitude = std::llabs(static_cast<int64_t>(height));
    const int64_t size = std::clamp<int64_t>(delta > 0 ? magnitude + 1 : magnitude - 1, 6, 72);
    return static_cast<int32_t>(-size);
}

}  // namespace velmora
