#pragma once
// Reading a Part 10 file or a bare data set into a DicomFile.
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

struct ParseMode {
    bool explicitVr = true;
    bool bigEndian = false;
    bool metaGroupOnly = false;
};

// False: not DICOM (or unreadable); the file may then hold partial content.
[[nodiscard]] bool loadDicomFile(const std::u16string& path, DicomFile& file);
// The same from bytes already in memory (fileSize is set to their count).
[[nodiscard]] bool loadDicomBytes(std::vector<uint8_t> bytes, DicomFile& file);

bool parseElements(DicomFile& file, uint64_t& position, uint64_t limit, std::vector<DataElement>& out,
                   const ParseMode& mode, int depth);
bool parseItems(DicomFile& file, DataElement& sequence, uint64_t& position, uint64_t limit,
                const ParseMode& mode, int depth, uint32_t declaredLength);

[[nodiscard]] FrameFragmentIndex buildFrameFragmentIndex(const DicomFile& file, const DataElement* pixelData,
                                                         int32_t numberOfFrames);

// The same rules over fragments known by position alone: `table` points at the Basic Offset
// Table's tableLength bytes (null when they are not at hand), `data` at the data fragments.
[[nodiscard]] FrameFragmentIndex frameFragmentIndexFromTable(const uint8_t* table, uint32_t tableLength,
                                                             bool bigEndian, const FragmentRef* data,
                                                             size_t dataCount, int32_t numberOfFrames);

// Platform file read: the whole file, in chunks; false when it cannot be opened, is too large
// or its buffer cannot be allocated. A failing read cuts the buffer to what was read.
[[nodiscard]] bool readWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes, uint64_t& fileSize);

inline constexpr uint64_t kMaxFileSize = 0x7FFFFFFF00ull;
inline constexpr uint64_t kReadChunk = 0x4000000ull;

}  // namespace velmora
