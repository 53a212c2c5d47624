#pragma once
// Hand-made JPEG 2000 codestreams for the decoder's tests: marker segments written from a
// small description, with packet data given as bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora::test {

inline void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
inline void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// A marker segment: the marker, its length and its body.
inline std::vector<uint8_t> segment(uint32_t marker, const std::vector<uint8_t>& body) {
    const auto length = static_cast<uint32_t>(body.size() + 2);
    std::vector<uint8_t> out(body.size() + 4);
    out[0] = static_cast<uint8_t>(marker >> 8);
    out[1] = static_cast<uint8_t>(marker);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

struct J2kTilePartPlan {
    uint32_t index = 0;
    std::vector<uint8_t> header;  // marker segments between SOT and SOD
    std::vector<uint8_t> data;    // bytes after SOD
    bool psotZero = false;        // Psot 0: the tile-part runs to the end of the stream
};

struct J2kStreamRecipe {
    uint32_t width = 4, height = 4, x0 = 0, y0 = 0;
    uint32_t tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;  // 0: one tile over the image
    uint32_t components = 1;
    uint8_t ssiz = 7;  // 8-bit unsigned
    uint8_t scod = 0, progression = 0, mct = 0;
    uint16_t layers = 1;
    uint8_t levels = 0, cbWidthNibble = 0, cbHeightNibble = 0, cbStyle = 0, transform = 1;
    std::vector<uint8_t> precinctBytes;     // with scod bit 0
    uint8_t sqcd = 0x40;                    // two guard bits, no quantisation
    std::vector<uint8_t> quantBytes;        // default: one exponent of 8 per sub-band
    std::vector<uint8_t> mainExtra;         // further main-header segments, after QCD
    bool withSiz = true, withCod = true, withQcd = true;
    std::vector<J2kTilePartPlan> tileParts{J2kTilePartPlan{0, {}, {0x00}, false}};
    std::vector<uint8_t> trailer{0xFF, 0xD9};
};

inline std::vector<uint8_t> codBody(const J2kStreamRecipe& s) {
    std::vector<uint8_t> body{s.scod, s.progression};
    put16(body, s.layers);
    for (uint8_t value : {s.mct, s.levels, s.cbWidthNibble, s.cbHeightNibble, s.cbStyle, s.transform})
        body.push_back(value);
    body.insert(body.end(), s.precinctBytes.begin(), s.precinctBytes.end());
    return body;
}

inline std::vector<uint8_t> buildJ2k(const J2kStreamRecipe& s) {
    std::vector<uint8_t> out{0xFF, 0x4F};
    if (s.withSiz) {
        std::vector<uint8_t> siz;
        put16(siz, 0);
        put32(siz, s.width + s.x0);
        put32(siz, s.height + s.y0);
        put32(siz, s.x0);
        put32(siz, s.y0);
        put32(siz, s.tileWidth != 0 ? s.tileWidth : s.width + s.x0);
        put32(siz, s.tileHeight != 0 ? s.tileHeight : s.height + s.y0);
        put32(siz, s.tileX0);
        put32(siz, s.tileY0);
        put16(siz, s.components);
        for (uint32_t c = 0; c < s.components; ++c) siz.insert(siz.end(), {s.ssiz, 1, 1});
        const auto seg = segment(0xFF51, siz);
        out.insert(out.end(), seg.begin(), seg.end());
    }
    if (s.withCod) {
        const auto seg = segment(0xFF52, codBody(s));
        out.insert(out.end(), seg.begin(), seg.end());
    }
    if (s.withQcd) {
        std::vector<uint8_t> qcd{s.sqcd};
        if (s.quantBytes.empty()) {
            for (int b = 0; b < 3 * s.levels + 1; ++b) qcd.push_back(8 << 3);
        } else {
            qcd.insert(qcd.end(), s.quantBytes.begin(), s.quantBytes.end());
        }
        const auto seg = segment(0xFF5C, qcd);
        out.insert(out.end(), seg.begin(), seg.end());
    }
    out.insert(out.end(), s.mainExtra.begin(), s.mainExtra.end());
    for (const J2kTilePartPlan& part : s.tileParts) {
        const uint32_t psot = part.psotZero ? 0 : static_cast<uint32_t>(12 + part.header.size() + 2 + part.data.size());
        put16(out, 0xFF90);
        put16(out, 10);
        put16(out, part.index);
        put32(out, psot);
        out.push_back(0);
        out.push_back(1);
        out.insert(out.end(), part.header.begin(), part.header.end());
        put16(out, 0xFF93);
        out.insert(out.end(), part.data.begin(), part.data.end());
    }
    out.insert(out.end(), s.trailer.begin(), s.trailer.end());
    return out;
}

}  // namespace velmora::test
