#pragma once
// Marker images: a picture that names the DICOM file and frame it was made from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr size_t kMarkerHeadLimit = 8192;

struct MarkerRef {
    std::u16string path;
    int32_t frame = 0;  // 0-based; digits beyond the int32 range saturate at its maximum
};

// The first "VLMRIMG1" of the head that has a "|" after its path; false when there is none,
// when that first occurrence has no "|" after it, or when its path is empty.
[[nodiscard]] bool findMarker(const std::vector<uint8_t>& head, MarkerRef& marker);

// A marker's path is untrusted: only an absolute path on a drive letter ("X:\..." or "X:/...")
// that Windows keeps local is accepted. UNC and device paths, relative paths (they resolve
// against a current folder that may be a share), DOS device names in any component (which
// Windows maps to \\.\NAME), stream names and embedded NULs are refused.
[[nodiscard]] bool isLocalDrivePath(std::u16string_view path);

}  // namespace velmora
