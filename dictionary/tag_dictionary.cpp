// The built-in tag table (DICOM PS3.6 registry subset) and the names of well-known UIDs.
#include "dictionary/tag_dictionary.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {
namespace {

constexpr TagInfo kTagTable[] = {
#include "dictionary/tag_table.inc"
};
constexpr size_t kTagCount = sizeof(kTagTable) / sizeof(kTagTable[0]);

struct UidRow {
    std::string_view uid;
    const char* name;
};

// Searched in order; the first exact match wins.
constexpr UidRow kUidTable[] = {
    {"1.2.840.10008.1.1", "Verification SOP Class"},
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian (retired)"},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)"},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)"},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical, First-Order Prediction"},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless)"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Lossless Only"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Lossless Only"},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2"},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible"},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless"},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 RPCL Lossless"},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
    {"1.2.840.10008.1.2.5", "RLE Lossless"},
    {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression"},
    {"1.2.840.10008.5.1.4.1.1.1", "Computed Radiography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.1.1", "Digital X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.1.1.1", "Digital X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.5.1.4.1.1.1.2", "Digital Mammography X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.1.2.1", "Digital Mammography X-Ray Image Storage - For Processing"},
    {"1.2.840.10008.5.1.4.1.1.1.3", "Digital Intra-Oral X-Ray Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.2.1", "Enhanced CT Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.3.1", "Ultrasound Multi-frame Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.4", "MR Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.4.1", "Enhanced MR Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy Storage"},
    {"1.2.840.10008.5.1.4.1.1.6.1", "Ultrasound Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.1", "Multi-frame Single Bit Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.7.4", "Multi-frame True Color Secondary Capture Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.9.1.1", "12-lead ECG Waveform Storage"},
    {"1.2.840.10008.5.1.4.1.1.11.1", "Grayscale Softcopy Presentation State Storage"},
    {"1.2.840.10008.5.1.4.1.1.12.1", "X-Ray Angiographic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.12.2", "X-Ray Radiofluoroscopic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.20", "Nuclear Medicine Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.30", "Parametric Map Storage"},
    {"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage"},
    {"1.2.840.10008.5.1.4.1.1.66.4", "Segmentation Storage"},
    {"1.2.840.10008.5.1.4.1.1.77.1.1", "VL Endoscopic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.77.1.2", "VL Microscopic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.77.1.4", "VL Photographic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.77.1.6", "VL Whole Slide Microscopy Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.78.1", "Lensometry Measurements Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.11", "Basic Text SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.22", "Enhanced SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.88.33", "Comprehensive SR Storage"},
    {"1.2.840.10008.5.1.4.1.1.104.1", "Encapsulated PDF Storage"},
    {"1.2.840.10008.5.1.4.1.1.104.2", "Encapsulated CDA Storage"},
    {"1.2.840.10008.5.1.4.1.1.128", "Positron Emission Tomography Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.130", "Enhanced PET Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.481.1", "RT Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.481.2", "RT Dose Storage"},
    {"1.2.840.10008.5.1.4.1.1.481.3", "RT Structure Set Storage"},
    {"1.2.840.10008.5.1.4.1.1.481.5", "RT Plan Storage"},
    {"1.2.840.10008.5.1.4.1.1.13.1.1", "X-Ray 3D Angiographic Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.13.1.3", "Breast Tomosynthesis Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.14.1", "Intravascular Optical Coherence Tomography Image Storage - For Presentation"},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.1", "Ophthalmic Photography 8 Bit Image Storage"},
    {"1.2.840.10008.5.1.4.1.1.77.1.5.4", "Ophthalmic Tomography Image Storage"},
};

// Open addressing with linear probing. 4096 slots for 1,421 keys keep the load near 35%,
// so a lookup (the hot path of implicit VR parsing) is nearly always one probe.
constexpr uint32_t kIndexBits = 12;
constexpr uint32_t kIndexSize = uint32_t{1} << kIndexBits;
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
static_assert(kTagCount < kIndexSize / 2, "index too small for the tag table");

struct IndexSlot {
    uint32_t key;
    uint32_t row;  // kEmptySlot when unused
};

using TagIndex = std::array<IndexSlot, kIndexSize>;

constexpr uint32_t tagKey(uint16_t group, uint16_t element) noexcept {
    return (uint32_t{group} << 16) | element;
}

// Fibonacci hashing: the high bits of the product mix group and element.
constexpr uint32_t slotOf(uint32_t key) noexcept {
    return (key * 0x9E3779B1u) >> (32 - kIndexBits);
}

TagIndex buildIndex() noexcept {
    TagIndex index;
    index.fill(IndexSlot{0, kEmptySlot});
    for (uint32_t row = 0; row < kTagCount; ++row) {
        const uint32_t key = tagKey(kTagTable[row].group, kTagTable[row].element);
        uint32_t slot = slotOf(key);
        while (index[slot].row != kEmptySlot) slot = (slot + 1) & (kIndexSize - 1);
        index[slot] = IndexSlot{key, row};
    }
    return index;
}

const TagIndex& tagIndex() noexcept {
    // Built on first use from any thread; the language guarantees one initialisation.
    static const TagIndex index = buildIndex();
    return index;
}

const TagInfo* findExact(uint32_t key) noexcept {
    const TagIndex& index = tagIndex();
    // Terminates: the index always has empty slots.
    for (uint32_t slot = slotOf(key);; slot = (slot + 1) & (kIndexSize - 1)) {
        const IndexSlot& entry = index[slot];
        if (entry.row == kEmptySlot) return nullptr;
        if (entry.key == key) return &kTagTable[entry.row];
    }
}

constexpr bool isOdd(uint16_t group) noexcept { return (group & 1u) != 0; }

// Private creator elements (gggg,0010-00FF), PS3.5 7.8.1.
constexpr bool isPrivateCreator(uint16_t group, uint16_t element) noexcept {
    return isOdd(group) && element >= 0x0010 && element <= 0x00FF;
}

}  // namespace

const TagInfo* tagInfo(uint16_t group, uint16_t element) {
    if (const TagInfo* info = findExact(tagKey(group, element))) return info;
    // Repeating groups 50xx (curves) and 60xx (overlays), PS3.5 7.6, are stored under 5000/6000.
    const auto base = static_cast<uint16_t>(group & 0xFF00u);
    if ((base == 0x5000 || base == 0x6000) && base != group) return findExact(tagKey(base, element));
    return nullptr;
}

const char* tagName(uint16_t group, uint16_t element) {
    if (const TagInfo* info = tagInfo(group, element)) return info->keyword;
    if (element == 0x0000) return "GenericGroupLength";
    if (!isOdd(group)) return "Unknown";
    if (isPrivateCreator(group, element)) return "PrivateCreator";
    return "PrivateData";
}

const char* implicitVr(uint16_t group, uint16_t element) {
    if (const TagInfo* info = tagInfo(group, element)) return info->vr;
    if (element == 0x0000) return "UL";
    if (isPrivateCreator(group, element)) return "LO";
    return "UN";
}

const char* uidName(std::string_view uid) {
    for (const UidRow& row : kUidTable) {
        if (row.uid == uid) return row.name;
    }
    return nullptr;
}

const TagInfo* tagTable(size_t& count) {
    count = kTagCount;
    return kTagTable;
}

}  // namespace velmora
