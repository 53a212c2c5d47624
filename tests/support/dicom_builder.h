#pragma once
// Small byte-level builders for DICOM fixtures.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

struct Bytes {
    std::vector<uint8_t> data;
    bool bigEndian = false;

    Bytes& raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& u8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) {
        if (bigEndian) {
            data.push_back(static_cast<uint8_t>(v >> 8));
            data.push_back(static_cast<uint8_t>(v));
        } else {
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(v >> 8));
        }
        return *this;
    }
    Bytes& u32(uint32_t v) {
        if (bigEndian) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v));
        } else {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
        return *this;
    }
    Bytes& tag(uint16_t group, uint16_t element) { return u16(group).u16(element); }

    // Explicit VR element; the VRs with a 32-bit length get the reserved bytes.
    Bytes& explicitElement(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
        return explicitHeader(group, element, vr, static_cast<uint32_t>(value.size())).raw(value);
    }
    Bytes& explicitHeader(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
        tag(group, element).raw(std::string(vr, 2));
        if (isLong(vr)) return u16(0).u32(length);
        return u16(static_cast<uint16_t>(length));
    }
    Bytes& implicitElement(uint16_t group, uint16_t element, const std::string& value) {
        return tag(group, element).u32(static_cast<uint32_t>(value.size())).raw(value);
    }
    Bytes& item(uint32_t length) { return tag(0xFFFE, 0xE000).u32(length); }
    Bytes& itemEnd() { return tag(0xFFFE, 0xE00D).u32(0); }
    Bytes& sequenceEnd() { return tag(0xFFFE, 0xE0DD).u32(0); }

    static bool isLong(const char* vr) {
        static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UN", "UC", "UR", "UT", "SV", "UV"};
        for (const char* l : kLong)
            if (l[0] == vr[0] && l[1] == vr[1]) return true;
        return false;
    }
};

// Preamble, "DICM" and a meta group naming the transfer syntax (padded to even length).
inline Bytes part10(const std::string& transferSyntax) {
    Bytes b;
    b.data.assign(128, 0);
    b.raw("DICM");
    std::string uid = transferSyntax;
    if (uid.size() % 2 != 0) uid.push_back('\0');
    b.explicitElement(0x0002, 0x0010, "UI", uid);
    return b;
}

}  // namespace velmora::test
