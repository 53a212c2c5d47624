#pragma once
// The encapsulated transfer syntaxes this decoder knows, and which built-in codec takes each.
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// uncompressed and deflate frames come out in the file's own native layout (planar
// configuration included), not in the codec contract's pixel-interleaved one.
enum class BuiltInCodec { none, rle, jpegLossless, jpegLs, jpeg2000, jpegDct, uncompressed, deflate };

// The one table of routing: the built-in codec of a transfer syntax UID, or none when its
// frames go to the system image codecs.
[[nodiscard]] BuiltInCodec builtInCodecFor(const std::string& transferSyntaxUid) noexcept;
// Whether the file's transfer syntax has a built-in codec.
[[nodiscard]] bool hasBuiltInCodec(const DicomFile& file);

// The codec of one frame: the table's, and for JPEG Extended (1.2.840.10008.1.2.4.51) the
// built-in DCT decoder when the frame's start-of-frame says 12-bit precision, which the system
// codecs cannot decode; 8-bit JPEG stays with them.
[[nodiscard]] BuiltInCodec builtInCodecForFrame(const DicomFile& file, const std::vector<FragmentRef>& fragments);
// The same for a frame's bytes at hand (its fragments joined, or the first of them).
[[nodiscard]] BuiltInCodec builtInCodecForBytes(const DicomFile& file, const uint8_t* data, uint64_t count);

}  // namespace velmora
