#pragma once
// The loaded file: one byte buffer and flat element lists that point into it.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct FragmentRef {
    uint64_t offset = 0;  // first data byte, just after the 8-byte item header
    uint32_t length = 0;  // data length, cut to the bytes present
};

struct DataElement;

struct SequenceItem {
    uint32_t length = 0;
    bool undefinedLength = false;
    std::vector<DataElement> elements;
};

struct DataElement {
    uint16_t group = 0;
    uint16_t element = 0;
    char vr[3] = {0, 0, 0};
    uint64_t valueOffset = 0;
    uint32_t length = 0;
    bool undefinedLength = false;
    bool encapsulated = false;
    std::vector<SequenceItem> items;
    std::vector<FragmentRef> fragments;
};

struct TransferSyntax {
    std::string uid;
    bool explicitVr = true;
    bool bigEndian = false;
    bool deflated = false;
};

struct DicomFile {
    std::vector<uint8_t> bytes;
    std::vector<DataElement> metaElements;
    std::vector<DataElement> elements;
    TransferSyntax transferSyntax;
    bool hasPreamble = false;
    uint32_t codePage = 1252;
    std::u16string warning;
    uint64_t fileSize = 0;
    // The number in the source file of this buffer's frame 0: non-zero for a one-frame file read
    // out of a larger one, whose per-frame functional groups still count from the source's first.
    int32_t firstFrame = 0;
};

// One list of fragments per frame, built from the Basic Offset Table.
using FrameFragmentIndex = std::vector<std::vector<FragmentRef>>;

inline bool vrIs(const DataElement& e, const char* vr) noexcept {
    return e.vr[0] == vr[0] && e.vr[1] == vr[1];
}

}  // namespace velmora
