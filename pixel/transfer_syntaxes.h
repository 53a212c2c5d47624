#pragma once
// The encapsulated transfer syntaxes this decoder knows, and which built-in codec takes each.
#include <string>

namespace velmora {

enum class BuiltInCodec { none, rle, jpegLossless, jpegLs, jpeg2000 };

// The one table of routing: the built-in codec of a transfer syntax UID, or none when its
// frames go to the system image codecs.
[[nodiscard]] BuiltInCodec builtInCodecFor(const std::string& transferSyntaxUid) noexcept;

}  // namespace velmora
