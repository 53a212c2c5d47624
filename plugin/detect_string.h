#pragma once
// The detect string the Lister evaluates to offer a file to the plug-in: the DICOM extensions,
// "DICM" after the 128-byte preamble, and the marker at the offsets where a JPEG application
// segment or the PNG chunk after IHDR starts.
#include <string_view>

namespace velmora {

inline constexpr std::string_view kDetectString =
    "EXT=\"DCM\" | EXT=\"DICOM\" | EXT=\"DIC\" | EXT=\"IMA\" | EXT=\"DCM30\" | [128]=\"DICM\" | "
    "[6]=\"VLMRIMG1\" | [41]=\"VLMRIMG1\"";

// Copies the detect string into a buffer of maxLength bytes (terminator included), cut to fit.
void copyDetectString(char* buffer, int maxLength);

}  // namespace velmora
