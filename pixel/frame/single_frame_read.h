#pragma once
// Loading one frame of a DICOM file without reading the rest: the header and that frame's bytes
// become a DicomFile of one frame, which every other operation reads like a whole file.
#include <cstdint>
#include <string>

#include "dicom/dicom_file.h"
#include "dicom/random_access_file.h"

namespace velmora {

// Files up to this size are simply read whole; above it only the header (grown in steps up to
// kSingleFrameHeadLimit) and the one frame are read.
inline constexpr uint64_t kSingleFrameWholeReadLimit = 32ull << 20;
inline constexpr uint64_t kSingleFrameHeadLimit = 64ull << 20;

// Which frame: a frame number, or kMiddleFrame for frame count / 2 (the most telling frame of a
// stack: frame 0 is often a scout or an edge slice).
inline constexpr int32_t kMiddleFrame = -1;

struct SingleFrame {
    int32_t frameInFile = 0;    // the frame to decode from the loaded DicomFile
    int32_t frameInSource = 0;  // its number in the file on disk
};

// Loads frame `frame` (kMiddleFrame: the middle one) of `path`. A file above `wholeReadLimit`
// becomes a DicomFile of its header and that one frame (frameInFile 0); smaller and deflated
// files are read whole. False when the file is not DICOM, has no pixel data, the frame is not
// there, or the file changes size while it is read. The limit is a parameter for tests.
[[nodiscard]] bool loadSingleFrame(const std::u16string& path, int32_t frame, DicomFile& file, SingleFrame& chosen,
                                   uint64_t wholeReadLimit = kSingleFrameWholeReadLimit);
// The same over a file the caller has opened: every read must still find the size it had then.
[[nodiscard]] bool loadSingleFrame(const RandomAccessFile& input, int32_t frame, DicomFile& file, SingleFrame& chosen,
                                   uint64_t wholeReadLimit = kSingleFrameWholeReadLimit);

}  // namespace velmora
