#pragma once
// A DICOM file held as its head alone: the data set up to the pixel data is parsed as usual, the
// pixel data element is described (its length; for encapsulated data every fragment's position,
// found from the item headers alone) and its value stays on disk, to be read frame by frame.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "dicom/random_access_file.h"

namespace velmora {

// Bytes of the pixel data value kept in the buffer after its header, for the tags view's dump.
inline constexpr uint64_t kStreamedValuePreview = 32;
// A Basic Offset Table above this is not kept (the index then treats it as unusable).
inline constexpr uint64_t kMaxKeptOffsetTable = 64ull << 20;

// How a walk over the items of encapsulated pixel data ended (DICOM PS3.5 A.4).
enum class FragmentWalkEnd { delimiter, endOfFile, foreignTag, truncatedItem, tooManyItems };

struct FragmentWalk {
    std::vector<FragmentRef> items;  // every item, the Basic Offset Table first
    uint64_t end = 0;                // where the walk stopped: past the delimiter, the cut, or at a foreign tag
    FragmentWalkEnd how = FragmentWalkEnd::endOfFile;
};

// Reads the 8-byte item headers from `valueOffset` on, never the items' data, with the parser's
// rules: a foreign tag ends the list, an item running past the end of the file is cut.
[[nodiscard]] bool walkFragmentItems(const RandomAccessFile& input, uint64_t valueOffset, bool bigEndian,
                                     FragmentWalk& walk);

// Reads growing prefixes of the file (up to headLimit bytes) until one holds the header of the
// top-level pixel data element, and parses that prefix. False when there is none in reach, the
// file is not DICOM or its data set is deflated.
struct PixelDataHead {
    std::vector<uint8_t> bytes;  // the prefix read
    DicomFile file;              // parsed from it; the pixel data value is cut there
    const DataElement* pixelData = nullptr;
};
[[nodiscard]] bool readHeadToPixelData(const RandomAccessFile& input, uint64_t headLimit, PixelDataHead& head);

// The file as its head: `file` holds the data set before the pixel data, as a whole read would
// parse it, and the pixel data element with the length (and fragments) a whole read would give
// it; the buffer ends a few bytes into the value (after the offset table for encapsulated data).
// Elements after the pixel data are not read. False when the file cannot be held that way (no
// pixel data within the head limit, deflated, unreadable): the caller reads it whole instead.
[[nodiscard]] bool loadDicomHeadStreamed(const RandomAccessFile& input, uint64_t headLimit, DicomFile& file);

}  // namespace velmora
