#include "display/window_presets.h"

#include "dicom/text_format.h"

namespace velmora {

std::vector<WindowPreset> presetsForModality(const std::string& modality) {
    std::vector<WindowPreset> presets;
    if (modality == "CT") {
        presets = {
            {u"Soft tissue / abdomen  (C 40, W 400)", PresetKind::Fixed, 40, 400},
            {u"Brain  (C 40, W 80)", PresetKind::Fixed, 40, 80},
            {u"Subdural  (C 75, W 215)", PresetKind::Fixed, 75, 215},
            {u"Stroke  (C 40, W 40)", PresetKind::Fixed, 40, 40},
            {u"Lung  (C -600, W 1500)", PresetKind::Fixed, -600, 1500},
            {u"Mediastinum  (C 50, W 350)", PresetKind::Fixed, 50, 350},
            {u"Liver  (C 60, W 160)", PresetKind::Fixed, 60, 160},
            {u"Angio  (C 300, W 600)", PresetKind::Fixed, 300, 600},
            {u"Bone  (C 400, W 1800)", PresetKind::Fixed, 400, 1800},
        };
    } else if (modality == "PT" || modality == "NM") {
        presets = {
            {u"0 - max", PresetKind::ZeroToPercentile, 0, 100},
            {u"0 - 99.5 %", PresetKind::ZeroToPercentile, 0, 99.5},
            {u"0 - 95 %", PresetKind::ZeroToPercentile, 0, 95},
            {u"0 - 80 %", PresetKind::ZeroToPercentile, 0, 80},
            {u"0 - 50 %", PresetKind::ZeroToPercentile, 0, 50},
        };
    } else if (modality == "MR") {
        presets = {
            {u"Auto 1 - 99.5 %", PresetKind::PercentileRange, 1, 99.5},
            {u"High contrast 5 - 95 %", PresetKind::PercentileRange, 5, 95},
            {u"Wide 0 - 99.9 %", PresetKind::PercentileRange, 0, 99.9},
        };
    } else if (modality == "CR" || modality == "DX" || modality == "MG" || modality == "XA" || modality == "RF" ||
               modality == "IO" || modality == "PX") {
        presets = {
            {u"Auto 0.5 - 99.5 %", PresetKind::PercentileRange, 0.5, 99.5},
            {u"Bone / high contrast 5 - 95 %", PresetKind::PercentileRange, 5, 95},
            {u"Soft tissue 2 - 99.9 %", PresetKind::PercentileRange, 2, 99.9},
        };
    }
    presets.push_back({u"From file (DICOM window)", PresetKind::FromFile, 0, 0});
    presets.push_back({u"Auto min / max", PresetKind::MinMax, 0, 0});
    presets.push_back({u"Auto 1 - 99 %", PresetKind::PercentileRange, 1, 99});
    presets.push_back({u"Auto 0.5 - 99.5 %", PresetKind::PercentileRange, 0.5, 99.5});
    return presets;
}

namespace {

void appendWindowNumbers(std::u16string& name, double centre, double width) {
    name += u"  (C ";
    appendGeneral(name, centre, 6);
    name += u", W ";
    appendGeneral(name, width, 6);
    name += u')';
}

std::vector<WindowPreset> listFramePresets(const FrameDisplayInfo& info, const std::string& modality) {
    std::vector<WindowPreset> presets;
    for (size_t i = 0; i < voiChoiceCount(info); ++i) {
        WindowPreset preset;
        preset.kind = PresetKind::FileChoice;
        preset.fileChoice = i;
        if (i < info.luts.size()) {
            const VoiLut& lut = info.luts[i];
            preset.name = u"VOI LUT ";
            appendInteger(preset.name, static_cast<int64_t>(i) + 1);
            if (!lut.explanation.empty()) preset.name += u": " + lut.explanation;
        } else {
            const FileWindow& window = info.windows[i - info.luts.size()];
            if (window.explanation.empty()) {
                preset.name = u"File window ";
                appendInteger(preset.name, static_cast<int64_t>(i - info.luts.size()) + 1);
            } else {
                preset.name = window.explanation;
            }
            appendWindowNumbers(preset.name, window.centre, window.width);
        }
        presets.push_back(std::move(preset));
    }
    std::vector<WindowPreset> ofModality = presetsForModality(modality);
    presets.insert(presets.end(), ofModality.begin(), ofModality.end());
    return presets;
}

}  // namespace

std::vector<WindowPreset> presetsForFrame(const FrameDisplayInfo& info, const std::string& modality) {
    try {
        return listFramePresets(info, modality);
    } catch (...) {
        return {};
    }
}

}  // namespace velmora
