#pragma once
// Reading only the head of a DICOM file: the attributes before the pixel data, for callers that
// want a file's description and never its pixels (file-list columns, searches).
#include <cstdint>
#include <string>

#include "dicom/dicom_file.h"
#include "dicom/random_access_file.h"

namespace velmora {

// Prefixes read: the first, and the most before the head is taken as it stands.
inline constexpr uint64_t kHeadFirstRead = 64ull << 10;
inline constexpr uint64_t kHeadReadLimit = 64ull << 20;

// Parses growing prefixes of the file until one holds every attribute of groups up to
// `lastGroup` completely: a later top-level element (the pixel data, say) has begun, or the whole
// file is read. A deflated data set is read whole (up to the limit), as its stream cannot be cut.
// False when the file cannot be read or is not DICOM. The DicomFile holds the prefix only.
[[nodiscard]] bool loadDicomHead(const RandomAccessFile& input, uint16_t lastGroup, DicomFile& head,
                                 uint64_t firstRead = kHeadFirstRead);
[[nodiscard]] bool loadDicomHead(const std::u16string& path, uint16_t lastGroup, DicomFile& head);

}  // namespace velmora
