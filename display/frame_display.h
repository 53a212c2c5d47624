#pragma once
// What a file says about showing one frame: its windows and VOI LUTs (DICOM PS3.3 C.11.2), the
// VOI LUT Function, the Presentation LUT Shape (C.11.6), and the frame's pixel spacing and shape.
// Each comes from the frame's functional group macro (C.7.6.16: per-frame item, else shared), else
// the top level. Broken parts are left out; nothing here fails.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// PS3.3 C.11.2.1.3: how a window maps values.
enum class VoiFunction { Linear, LinearExact, Sigmoid };

struct FileWindow {
    double centre = 0.0;
    double width = 1.0;
    std::u16string explanation;
};

struct VoiLut {
    std::u16string explanation;
    int32_t firstMapped = 0;       // the input value of entries[0]
    int32_t bits = 16;             // entries lie in 0 .. 2^bits - 1
    std::vector<uint16_t> entries; // never empty
};

struct FrameDisplayInfo {
    std::vector<VoiLut> luts;        // the VOI LUT Sequence, in file order
    std::vector<FileWindow> windows; // centre/width pairs with a positive width, in file order
    VoiFunction function = VoiFunction::Linear;
    bool hasPresentationShape = false;  // Presentation LUT Shape IDENTITY or INVERSE given
    bool presentationInverse = false;
    double rowSpacing = 1.0;     // mm between rows
    double columnSpacing = 1.0;  // mm between columns
    bool spacingKnown = false;
    double pixelAspect = 1.0;    // displayed height of a pixel over its width
};

// The VOI choices a file offers, in menu order: its VOI LUTs, then its windows. Choice i < luts
// is LUT i, else window i - luts.size(). The first choice is a frame's default.
[[nodiscard]] inline size_t voiChoiceCount(const FrameDisplayInfo& info) {
    return info.luts.size() + info.windows.size();
}

// Reads everything above for frame `frame` (0-based). `signedPixels` tells how an ambiguous
// (US) first mapped value of a LUT descriptor is read.
void readFrameDisplayInfo(const DicomFile& file, int32_t frame, bool signedPixels, FrameDisplayInfo& info);

// A LUT descriptor (PS3.3 C.11.2.1.1) and its data as a table: 0 entries means 65536, the first
// mapped value is signed when the descriptor is SS or the pixels are signed, 1 to 16 bits.
// False (and the table untouched) when the descriptor or the data are malformed.
[[nodiscard]] bool readVoiLut(const DicomFile& file, const std::vector<DataElement>& item, bool signedPixels,
                              VoiLut& lut);

}  // namespace velmora
