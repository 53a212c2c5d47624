// Frames by positioned reads: a native frame is the span of bytes that holds its cells (DICOM
// PS3.5 8.1.1), an encapsulated one the data of its fragments (PS3.5 A.4), joined.
#include "pixel/frame/frame_stream.h"

#include <limits>

#include "base/checked_alloc.h"
#include "dicom/file_reader.h"
#include "dicom/streamed_file.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/bit_unpacking.h"

namespace velmora {
namespace {

bool sizeUnchanged(const RandomAccessFile& input) {
    uint64_t now = 0;
    return currentFileSize(input, now) && now == input.size;
}

// The buffer keeps the room of the largest frame read, so stepping allocates nothing; it is cut
// to at most `count` bytes, and the reads grow it to exactly that.
bool roomForFrame(std::vector<uint8_t>& bytes, uint64_t count) {
    if (count > std::numeric_limits<size_t>::max() || count > bytes.max_size()) return false;
    if (bytes.capacity() < count) {
        bytes.clear();
        bytes.shrink_to_fit();  // the old buffer goes before the new one is taken
        if (!reserveForWriting(bytes, count)) return false;
    }
    if (bytes.size() > count) bytes.resize(static_cast<size_t>(count));
    return true;
}

bool readNativeBytes(FrameStream& stream, const ImageDescription& description, int32_t frameNumber) {
    uint64_t frameBits = 0;
    if (!nativeFrameBits(description, frameBits) || frameBits == 0) return false;
    const DataElement& pixelData = *description.pixelData;
    const uint64_t size = stream.input.size;
    if (pixelData.valueOffset > size) return false;
    const uint64_t valueEnd = std::min<uint64_t>(pixelData.valueOffset + pixelData.length, size);
    const uint64_t roomBits = (valueEnd - pixelData.valueOffset) * 8;
    if (static_cast<uint64_t>(frameNumber) + 1 > roomBits / frameBits) return false;
    const uint64_t firstBit = static_cast<uint64_t>(frameNumber) * frameBits;
    const uint64_t span = packedByteSpan(firstBit, frameBits);
    if (!roomForFrame(stream.frameBytes, span)) return false;
    if (!readFileInto(stream.input, pixelData.valueOffset + firstBit / 8, span, stream.frameBytes, 0)) {
        return false;
    }
    stream.bytesFirstBit = firstBit % 8;
    return true;
}

bool readEncapsulatedBytes(FrameStream& stream, const FrameFragmentIndex& index, int32_t frameNumber) {
    if (static_cast<uint64_t>(frameNumber) >= index.size()) return false;
    const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(frameNumber)];
    const uint64_t size = stream.input.size;
    uint64_t total = 0;
    for (const FragmentRef& fragment : fragments) {
        if (fragment.offset > size || fragment.length > size - fragment.offset) return false;
        if (fragment.length > std::numeric_limits<uint64_t>::max() - total) return false;
        total += fragment.length;
    }
    if (!roomForFrame(stream.frameBytes, total)) return false;
    uint64_t at = 0;
    for (const FragmentRef& fragment : fragments) {
        if (!readFileInto(stream.input, fragment.offset, fragment.length, stream.frameBytes, at)) return false;
        at += fragment.length;
    }
    stream.bytesFirstBit = 0;
    return true;
}

}  // namespace

bool loadDicomForViewing(const std::u16string& path, DicomFile& file, FrameStream& stream, uint64_t streamAbove) {
    stream.fromDisk = false;
    stream.bytesFrame = -1;
    RandomAccessFile& input = stream.input;
    if (input.handle != -1 || !openRandomAccessFile(path, input)) return false;
    if (input.size > streamAbove && loadDicomHeadStreamed(input, kStreamHeadLimit, file)) {
        stream.fromDisk = true;
        return true;
    }
    // Small, deflated or odd files are read whole, through the same handle, and the handle is
    // given back: their frames come from memory.
    std::vector<uint8_t> bytes;
    const bool read = input.size <= kMaxFileSize && reserveForWriting(bytes, input.size) &&
                      readFileInto(input, 0, input.size, bytes, 0);
    const uint64_t size = input.size;
    closeRandomAccessFile(input);
    if (!read) return false;
    if (!loadDicomBytes(std::move(bytes), file)) return false;
    file.fileSize = size;
    return true;
}

bool readFrameBytes(FrameStream& stream, const DicomFile& /*file*/, const ImageDescription& description,
                    const FrameFragmentIndex& index, int32_t frameNumber) {
    stream.bytesFrame = -1;
    if (!stream.fromDisk || description.pixelData == nullptr || frameNumber < 0) return false;
    const bool read = description.isEncapsulated ? readEncapsulatedBytes(stream, index, frameNumber)
                                                 : readNativeBytes(stream, description, frameNumber);
    // A file rewritten since it was opened may hold anything at these offsets now.
    if (!read || !sizeUnchanged(stream.input)) return false;
    stream.bytesFrame = frameNumber;
    return true;
}

bool readFrame(FrameStream& stream, const DicomFile& file, const ImageDescription& description,
               const FrameFragmentIndex& index, int32_t frameNumber, FrameBuffer& frame) {
    if (!stream.fromDisk) return extractFrame(file, description, index, frameNumber, frame);
    if (!readFrameBytes(stream, file, description, index, frameNumber)) {
        frame.width = 0;
        frame.height = 0;
        clearFrameSamples(frame);
        return false;
    }
    const uint8_t* read = stream.frameBytes.data();
    const bool extracted = extractFrameFromBytes(file, description, frameNumber, read, stream.frameBytes.size(),
                                                 stream.bytesFirstBit, frame, &stream.frameBytes);
    // Cells the frame took over as they were read: the stream holds them no more.
    if (stream.frameBytes.data() != read) stream.bytesFrame = -1;
    return extracted;
}

}  // namespace velmora
