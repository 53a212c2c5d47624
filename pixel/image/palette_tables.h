#pragma once
// Palette colour lookup tables (DICOM PS3.3 C.7.6.3.1.5/6 and C.7.9.2): each colour's table read
// from its own descriptor and data, plain or segmented, expanded to 8-bit channel values.
#include <cstdint>
#include <vector>

namespace velmora {

struct DicomFile;

// One colour's table: stored value firstMapped + k shows entries[k]; values below firstMapped
// show entries[0], values beyond the table its last entry.
struct PaletteChannel {
    int32_t firstMapped = 0;
    std::vector<uint8_t> entries;  // never empty once read
};

struct PaletteTables {
    bool present = false;  // all three channels read
    PaletteChannel channels[3];  // red, green, blue
};

// Reads the red, green and blue tables of the file's data set. A colour without a descriptor of
// its own takes the red one. Plain data (0028,1201-1203) wins over segmented data (0028,1221-1223).
// False when a descriptor or a table is missing or a table yields no entry at all; a table shorter
// than its descriptor repeats its last entry.
[[nodiscard]] bool readPaletteTables(const DicomFile& file, PaletteTables& tables);

// How the tokens of segmented data are laid out: one per 16-bit word (16-bit entries) or one per
// byte (8-bit entries, two to a word, the first in the low byte).
enum class SegmentTokens { words, bytes };

// Expands segmented table data (PS3.3 C.7.9.2: discrete, linear and indirect segments) into at
// most entryCount entries, appended to `entries`. Expansion stops at the first segment that
// cannot be followed (unknown opcode, a linear segment with nothing before it, an indirect one
// that points at itself, forward or outside the data, or nested indirection); what came before
// is kept. Never reads outside data[0 .. byteCount).
void expandSegmentedTable(const uint8_t* data, uint64_t byteCount, SegmentTokens tokens, bool bigEndian,
                          uint32_t entryCount, std::vector<uint16_t>& entries);

}  // namespace velmora
