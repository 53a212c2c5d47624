#pragma once
// Huffman decoding tables of ISO/IEC 10918-1 (DHT segments, Annex C code assignment, F.2.2.3
// decoding) for the sequential DCT decoder. A table answers codes of up to kLookaheadBits bits
// with one look-up and longer ones through the MAXCODE / VALPTR arrays. The lossless decoder has
// its own tables (jpeg_huffman.h): it decodes malformed tables by the letter of F.2.2.3, where
// this one refuses over-full tables and also decodes AC magnitudes in the same look-up.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::dct {

struct JpegHuffmanTable {
    static constexpr int kLookaheadBits = 9;
    bool defined = false;
    // lookup[next kLookaheadBits bits] = code length << 8 | symbol; length 0: longer code (or none).
    std::array<uint16_t, 1u << kLookaheadBits> lookup{};
    // For code length l (1 .. 16): largest code of that length, -1 when there is none, and the
    // offset that turns a code of that length into an index into symbols.
    std::array<int32_t, 18> maxCode{};
    std::array<int32_t, 17> valueOffset{};
    std::array<uint8_t, 256> symbols{};
    // AC tables: an AC code and its magnitude bits that fit in kLookaheadBits, decoded at once:
    // value << 16 | run << 8 | bits used; 0 when they do not fit.
    std::array<int32_t, 1u << kLookaheadBits> fastAc{};
};

// Builds the table from the 16 code-length counts and their symbols (Annex C). False when the
// counts add up to more than 256 or assign more codes of a length than that length holds.
[[nodiscard]] bool buildJpegHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, JpegHuffmanTable& table);

}  // namespace velmora::dct
