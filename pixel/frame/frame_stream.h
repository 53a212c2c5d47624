#pragma once
// Frames read from disk as they are shown: a viewer keeps its file open and holds only the head
// (see dicom/streamed_file.h); each frame's bytes are read by position through that one handle.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "dicom/random_access_file.h"
#include "pixel/image/image_description.h"

namespace velmora {

// Files up to this size are read whole (their frames then come from memory); larger ones keep
// only their head in memory.
inline constexpr uint64_t kStreamAboveSize = 8ull << 20;
// The most of a file read to find its pixel data.
inline constexpr uint64_t kStreamHeadLimit = 64ull << 20;

struct FrameStream {
    RandomAccessFile input;  // open while frames come from disk
    bool fromDisk = false;
    std::vector<uint8_t> frameBytes;  // the last frame's bytes as read (native cells or fragments)
    int32_t bytesFrame = -1;          // the frame they belong to, or -1 (also when the frame took
                                      // them over as its cells)
    uint64_t bytesFirstBit = 0;       // where a native frame's first cell starts in them

    FrameStream() = default;
    // A copy (a snapshot of a viewer, as tests take) does not share the open file: it is closed
    // and reads no frames from disk.
    FrameStream(const FrameStream&) noexcept {}
    FrameStream& operator=(const FrameStream& other) {
        if (this != &other) *this = FrameStream();
        return *this;
    }
    FrameStream(FrameStream&&) = default;
    FrameStream& operator=(FrameStream&&) = default;
};

// Loads `path` for viewing: a file above `streamAbove` bytes (and not deflated) becomes its head
// in `file` with `stream` open on it; any other file is read whole into `file` and the stream
// stays closed. False when the file is not DICOM or cannot be read.
[[nodiscard]] bool loadDicomForViewing(const std::u16string& path, DicomFile& file, FrameStream& stream,
                                       uint64_t streamAbove = kStreamAboveSize);

// Decodes frame `frameNumber`: from disk when the stream is open, else from the file's buffer as
// extractFrame does. A file whose size differs from its size at opening fails (it changed since).
[[nodiscard]] bool readFrame(FrameStream& stream, const DicomFile& file, const ImageDescription& description,
                             const FrameFragmentIndex& index, int32_t frameNumber, FrameBuffer& frame);

// Only the bytes of frame `frameNumber` from disk into stream.frameBytes (native: the bytes that
// hold its cells, the first at bit bytesFirstBit; encapsulated: its fragments joined). False when
// the frame is not there, a read fails or the file changed size.
[[nodiscard]] bool readFrameBytes(FrameStream& stream, const DicomFile& file, const ImageDescription& description,
                                  const FrameFragmentIndex& index, int32_t frameNumber);

}  // namespace velmora
