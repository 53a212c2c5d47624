// Raw DEFLATE decoder (RFC 1951) for the Deflated Explicit VR Little Endian transfer syntax.
//
// The decoder is table driven, but it must behave exactly like the canonical bit-by-bit walk of
// RFC 1951 3.2.2: incomplete and over-subscribed codes are accepted, and a stream only fails
// where decoding reaches a bit pattern that no code of up to 15 bits matches. The tables below
// therefore hold precisely the codes that walk can reach, and every bit that decoding uses is
// checked against the input actually available, so the output bytes and the point of failure
// never depend on the table layout.
#include "dicom/inflate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/checked_alloc.h"

namespace velmora {
namespace {

// RFC 1951 3.2.5: base lengths and extra bits of the length symbols 257-285.
constexpr uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// RFC 1951 3.2.5: base distances and extra bits of the distance symbols 0-29.
constexpr uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 3.2.7: order in which the code length code lengths are stored.
constexpr uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t maxCodeLength = 15;
constexpr uint32_t maxMatch = 258;
// Room past the end of a match that the word-wise copies may overwrite.
constexpr uint64_t copySlack = 32;

// A table entry: bits 0-3 the code length in bits (for a subtable link: the subtable's index
// width), bits 4-7 the extra bits to read, bits 8-11 the kind, bits 16-31 the value (a literal
// byte, a base length or distance, a code length symbol, or a subtable offset).
enum EntryKind : uint32_t { kindLiteral = 0, kindCopy = 1, kindEnd = 2, kindSubtable = 3, kindFail = 4 };

constexpr uint32_t makeEntry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t length) noexcept {
    return value << 16 | kind << 8 | extra << 4 | length;
}
constexpr uint32_t entryLength(uint32_t e) noexcept { return e & 15u; }
constexpr uint32_t entryExtra(uint32_t e) noexcept { return (e >> 4) & 15u; }
constexpr uint32_t entryKind(uint32_t e) noexcept { return (e >> 8) & 15u; }
constexpr uint32_t entryValue(uint32_t e) noexcept { return e >> 16; }

// A gap: no code reaches it, so decoding fails there.
constexpr uint32_t gapEntry = makeEntry(kindFail, 0, 0, 0);

enum class Alphabet { codeLengths, literalLengths, distances };

constexpr uint32_t symbolEntry(Alphabet alphabet, uint32_t symbol, uint32_t length) noexcept {
    switch (alphabet) {
    case Alphabet::codeLengths:
        return makeEntry(kindLiteral, symbol, 0, length);
    case Alphabet::literalLengths:
        if (symbol < 256) return makeEntry(kindLiteral, symbol, 0, length);
        if (symbol == 256) return makeEntry(kindEnd, 0, 0, length);
        if (symbol <= 285) return makeEntry(kindCopy, lengthBase[symbol - 257], lengthExtra[symbol - 257], length);
        return makeEntry(kindFail, symbol, 0, length);  // 286 and 287 of the fixed code
    case Alphabet::distances:
        if (symbol < 30) return makeEntry(kindCopy, distanceBase[symbol], distanceExtra[symbol], length);
        return makeEntry(kindFail, symbol, 0, length);
    }
    return gapEntry;
}

// Two-level lookup: a root table indexed by the next rootBits input bits, and for codes longer
// than that, subtables indexed by the following bits.
struct HuffmanTable {
    uint32_t rootBits = 0;
    std::vector<uint32_t> entries;
};

constexpr uint32_t reverseBits(uint32_t code, uint32_t length) noexcept {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1u);
        code >>= 1;
    }
    return reversed;
}

// Canonical Huffman codes (RFC 1951 3.2.2). Codes are numbered as the canonical walk numbers
// them; a code value that does not fit its length (an over-subscribed code) can never be
// reached by that walk and gets no entry, and the lengths after it are unreachable too.
void buildTable(HuffmanTable& table, const uint8_t* lengths, uint32_t count, Alphabet alphabet, uint32_t rootBits) {
    uint32_t counts[maxCodeLength + 1] = {};
    for (uint32_t symbol = 0; symbol < count; ++symbol) ++counts[lengths[symbol]];
    counts[0] = 0;

    uint32_t offsets[maxCodeLength + 2] = {};
    for (uint32_t length = 1; length <= maxCodeLength; ++length) offsets[length + 1] = offsets[length] + counts[length];
    uint16_t sorted[288] = {};
    for (uint32_t symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] != 0) sorted[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }

    // The longest length that still receives a reachable code sizes the subtables.
    uint32_t longest = 0;
    {
        uint64_t first = 0;
        for (uint32_t length = 1; length <= maxCodeLength; ++length) {
            if (counts[length] != 0 && first < (uint64_t{1} << length)) longest = length;
            first = (first + counts[length]) * 2;
        }
    }
    const uint32_t subBits = longest > rootBits ? longest - rootBits : 0;

    table.rootBits = rootBits;
    table.entries.assign(size_t{1} << rootBits, gapEntry);

    uint64_t first = 0;
    uint32_t index = 0;
    for (uint32_t length = 1; length <= maxCodeLength; ++length) {
        const uint64_t limit = uint64_t{1} << length;
        for (uint32_t i = 0; i < counts[length] && first + i < limit; ++i) {
            const uint32_t symbol = sorted[index + i];
            const uint32_t reversed = reverseBits(static_cast<uint32_t>(first + i), length);
            const uint32_t entry = symbolEntry(alphabet, symbol, length);
            if (length <= rootBits) {
                for (uint32_t slot = reversed; slot < (1u << rootBits); slot += 1u << length) table.entries[slot] = entry;
                continue;
            }
            const uint32_t prefix = reversed & ((1u << rootBits) - 1);
            if (entryKind(table.entries[prefix]) != kindSubtable) {
                const size_t offset = table.entries.size();
                table.entries.resize(offset + (size_t{1} << subBits), gapEntry);
                table.entries[prefix] = makeEntry(kindSubtable, static_cast<uint32_t>(offset), 0, subBits);
            }
            const uint32_t base = entryValue(table.entries[prefix]);
            for (uint32_t slot = reversed >> rootBits; slot < (1u << subBits); slot += 1u << (length - rootBits)) {
                table.entries[base + slot] = entry;
            }
        }
        index += counts[length];
        first = (first + counts[length]) * 2;
    }
}

// The bit reader (RFC 1951 3.1.1: bits are taken least significant first). Bits above bitCount
// in bitBuffer are either zero or the input's own next bits, so OR-ing a byte in again at the
// same place is harmless.
struct InflateState {
    const uint8_t* input = nullptr;
    uint64_t inputLength = 0;
    uint64_t position = 0;
    uint64_t bitBuffer = 0;
    uint32_t bitCount = 0;
    bool exhausted = false;
};

// Loads input until at least 56 bits are buffered or the input ends.
inline void refill(InflateState& s) noexcept {
    if (s.inputLength - s.position >= 8) {
        s.bitBuffer |= readU64(s.input + s.position, false) << s.bitCount;
        s.position += (63 - s.bitCount) >> 3;
        s.bitCount |= 56;
        return;
    }
    while (s.bitCount <= 56 && s.position < s.inputLength) {
        s.bitBuffer |= uint64_t{s.input[s.position++]} << s.bitCount;
        s.bitCount += 8;
    }
}

[[nodiscard]] inline uint32_t peekBits(const InflateState& s, uint32_t n) noexcept {
    return static_cast<uint32_t>(s.bitBuffer & ((uint64_t{1} << n) - 1));
}

inline void dropBits(InflateState& s, uint32_t n) noexcept {
    s.bitBuffer >>= n;
    s.bitCount -= n;
}

// The next n bits; when the input ends before them, sets exhausted and returns 0.
[[nodiscard]] inline uint32_t readBits(InflateState& s, uint32_t n) noexcept {
    if (s.bitCount < n) {
        refill(s);
        if (s.bitCount < n) {
            s.exhausted = true;
            return 0;
        }
    }
    const uint32_t value = peekBits(s, n);
    dropBits(s, n);
    return value;
}

// RFC 1951 3.2.4: a stored block starts at the next byte boundary. Whole buffered bytes go back
// to the input; the bits of the partly used byte are dropped.
inline void alignToByte(InflateState& s) noexcept {
    s.position -= s.bitCount >> 3;
    s.bitBuffer = 0;
    s.bitCount = 0;
}

// Looks up the entry for the bits at the front of the buffer. The caller checks the entry's
// length against the bits actually available.
inline uint32_t lookup(const HuffmanTable& table, uint64_t bits) noexcept {
    uint32_t e = table.entries[static_cast<size_t>(bits & ((uint64_t{1} << table.rootBits) - 1))];
    if (entryKind(e) == kindSubtable) {
        e = table.entries[entryValue(e) + static_cast<size_t>((bits >> table.rootBits) & ((uint64_t{1} << entryLength(e)) - 1))];
    }
    return e;
}

// The value of the next code (for the code length code: the symbol itself), or -1 on a gap or
// when the input ends inside the code.
[[nodiscard]] inline int32_t decodeSymbol(InflateState& s, const HuffmanTable& table) noexcept {
    if (s.bitCount < maxCodeLength) refill(s);
    const uint32_t e = lookup(table, s.bitBuffer);
    const uint32_t length = entryLength(e);
    if (entryKind(e) == kindFail || length > s.bitCount) return -1;
    dropBits(s, length);
    return static_cast<int32_t>(entryValue(e));
}

// Where decoded bytes go. data[0, size) is the history that back-references may reach; the
// decoder writes at data + size and needs capacity - size >= its need + copySlack.
//
// Direct: data points into the output vector; its reserved capacity is never exceeded (no
// reallocation, so no second copy of the data set), and its size follows the decoder in steps,
// zero-filled just before they are written. Running out of the reservation sets `overflow`.
// Counting: data is a small window that keeps the last 32 KB of history; bytes slid out of it
// are only counted, to learn the decoded size without holding it.
struct Output {
    std::vector<uint8_t>* bytes = nullptr;  // direct mode; null when counting
    uint64_t base = 0;                      // index in *bytes of data[0]
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t capacity = 0;
    uint64_t discarded = 0;  // counting: bytes slid out of the window
    bool overflow = false;   // direct: the reservation ran out
};

constexpr uint64_t windowSize = 32768;               // RFC 1951 3.2: the longest distance
constexpr uint64_t directStep = uint64_t{1} << 18;  // zero-filled while still in cache
constexpr uint64_t countingWindow = uint64_t{1} << 20;
static_assert(countingWindow >= windowSize + 65535 + maxMatch + copySlack);

// Makes room for at least `needed` more bytes plus the copy slack; false when there is none.
[[nodiscard]] bool reserveOutput(Output& out, uint64_t needed) noexcept {
    if (out.capacity - out.size >= needed + copySlack) return true;
    if (out.bytes == nullptr) {
        // Keep the last 32 KB: no distance reaches further back.
        const uint64_t keep = std::min(out.size, windowSize);
        std::memmove(out.data, out.data + out.size - keep, static_cast<size_t>(keep));
        out.discarded += out.size - keep;
        out.size = keep;
        return true;
    }
    std::vector<uint8_t>& bytes = *out.bytes;
    const uint64_t reserved = static_cast<uint64_t>(bytes.capacity()) - out.base;
    const uint64_t required = out.size + needed + copySlack;
    if (required > reserved) {
        out.overflow = true;
        return false;
    }
    const uint64_t grown = std::min(reserved, std::max(required, out.capacity + directStep));
    bytes.resize(static_cast<size_t>(out.base + grown));  // within the capacity: no reallocation
    out.data = bytes.data() + out.base;
    out.capacity = grown;
    return true;
}

// Repeats `length` bytes from `distance` back; overlapping copies repeat the pattern.
// The caller guarantees copySlack writable bytes past the end.
inline void copyMatch(uint8_t* dst, uint32_t distance, uint32_t length) noexcept {
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return;
    }
    if (distance == 1) {
        std::memset(dst, *src, length);
        return;
    }
    // A multiple of the period is a period too: once the pattern covers 8 bytes past its start,
    // whole words can be copied from that larger distance.
    const uint32_t head = std::min<uint32_t>(length, 8);
    for (uint32_t i = 0; i < head; ++i) dst[i] = src[i];
    if (length <= 8) return;
    const uint32_t stride = distance * ((8 + distance - 1) / distance);
    dst += 8;
    src = dst - stride;
    while (dst < end) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

// RFC 1951 3.2.5: decodes literal/length and distance codes up to the end-of-block code.
[[nodiscard]] bool decodeHuffmanBlock(InflateState& in, Output& out, const HuffmanTable& literals, const HuffmanTable& distances) {
    InflateState r = in;
    uint8_t* data = out.data;
    uint64_t size = out.size;
    uint64_t capacity = out.capacity;
    bool ok = false;
    for (;;) {
        if (capacity - size < maxMatch + copySlack) {
            out.size = size;
            if (!reserveOutput(out, maxMatch)) break;
            data = out.data;
            size = out.size;  // a counting window slides
            capacity = out.capacity;
        }
        refill(r);
        uint32_t e = lookup(literals, r.bitBuffer);
        uint32_t codeLength = entryLength(e);
        if (codeLength > r.bitCount) break;
        dropBits(r, codeLength);
        if (entryKind(e) == kindLiteral) {
            data[size++] = static_cast<uint8_t>(entryValue(e));
            // A second literal fits in the bits already buffered most of the time.
            if (r.bitCount < maxCodeLength) continue;
            e = lookup(literals, r.bitBuffer);
            codeLength = entryLength(e);
            if (entryKind(e) != kindLiteral || codeLength > r.bitCount) continue;
            dropBits(r, codeLength);
            data[size++] = static_cast<uint8_t>(entryValue(e));
            continue;
        }
        if (entryKind(e) == kindEnd) {
            ok = true;
            break;
        }
        if (entryKind(e) != kindCopy) break;  // a gap, or symbol 286/287

        uint32_t extra = entryExtra(e);
        if (extra > r.bitCount) break;
        const uint32_t length = entryValue(e) + peekBits(r, extra);
        dropBits(r, extra);

        if (r.bitCount < maxCodeLength + 13) refill(r);
        e = lookup(distances, r.bitBuffer);
        codeLength = entryLength(e);
        if (entryKind(e) != kindCopy || codeLength > r.bitCount) break;
        dropBits(r, codeLength);
        extra = entryExtra(e);
        if (extra > r.bitCount) break;
        const uint32_t distance = entryValue(e) + peekBits(r, extra);
        dropBits(r, extra);
        if (distance > size) break;

        copyMatch(data + size, distance, length);
        size += length;
    }
    in = r;
    out.size = size;
    return ok;
}

// RFC 1951 3.2.7: reads the code lengths of a dynamic block and builds its two tables.
[[nodiscard]] bool readDynamicTables(InflateState& s, HuffmanTable& literals, HuffmanTable& distances, HuffmanTable& codeLengths) {
    const uint32_t hlit = readBits(s, 5) + 257;
    const uint32_t hdist = readBits(s, 5) + 1;
    const uint32_t hclen = readBits(s, 4) + 4;
    if (s.exhausted || hlit > 286 || hdist > 30) return false;

    uint8_t codeLengthLengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) codeLengthLengths[codeLengthOrder[i]] = static_cast<uint8_t>(readBits(s, 3));
    if (s.exhausted) return false;
    buildTable(codeLengths, codeLengthLengths, 19, Alphabet::codeLengths, 7);

    uint8_t lengths[286 + 30] = {};
    const uint32_t total = hlit + hdist;
    uint32_t n = 0;
    while (n < total) {
        const int32_t symbol = decodeSymbol(s, codeLengths);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat = 0;
        if (symbol == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = 3 + readBits(s, 2);
        } else if (symbol == 17) {
            repeat = 3 + readBits(s, 3);
        } else {
            repeat = 11 + readBits(s, 7);
        }
        if (s.exhausted || repeat > total - n) return false;
        std::memset(lengths + n, value, repeat);
        n += repeat;
    }
    buildTable(literals, lengths, hlit, Alphabet::literalLengths, 10);
    buildTable(distances, lengths + hlit, hdist, Alphabet::distances, 8);
    return true;
}

void buildFixedTables(HuffmanTable& literals, HuffmanTable& distances) {
    // RFC 1951 3.2.6.
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, uint8_t{8});
    std::fill(lengths + 144, lengths + 256, uint8_t{9});
    std::fill(lengths + 256, lengths + 280, uint8_t{7});
    std::fill(lengths + 280, lengths + 288, uint8_t{8});
    buildTable(literals, lengths, 288, Alphabet::literalLengths, 9);
    uint8_t distanceLengths[30];
    std::fill(distanceLengths, distanceLengths + 30, uint8_t{5});
    buildTable(distances, distanceLengths, 30, Alphabet::distances, 5);
}

[[nodiscard]] bool inflateBlocks(InflateState& s, Output& out) {
    HuffmanTable fixedLiterals;
    HuffmanTable fixedDistances;
    HuffmanTable literals;
    HuffmanTable distances;
    HuffmanTable codeLengths;
    for (;;) {
        const uint32_t final = readBits(s, 1);
        const uint32_t type = readBits(s, 2);
        if (s.exhausted) return false;
        if (type == 0) {
            // RFC 1951 3.2.4; NLEN is deliberately not compared with LEN.
            alignToByte(s);
            if (s.inputLength - s.position < 4) return false;
            const uint32_t length = readU16(s.input + s.position, false);
            s.position += 4;
            if (s.inputLength - s.position < length) return false;
            if (!reserveOutput(out, length)) return false;
            if (length != 0) std::memcpy(out.data + out.size, s.input + s.position, length);
            out.size += length;
            s.position += length;
        } else if (type == 1) {
            if (fixedLiterals.entries.empty()) buildFixedTables(fixedLiterals, fixedDistances);
            if (!decodeHuffmanBlock(s, out, fixedLiterals, fixedDistances)) return false;
        } else if (type == 2) {
            if (!readDynamicTables(s, literals, distances, codeLengths)) return false;
            if (!decodeHuffmanBlock(s, out, literals, distances)) return false;
        } else {
            return false;
        }
        if (final != 0) return true;
    }
}

// Decodes the whole stream into a window, for its decoded size. The history that the output
// already holds after `base` seeds the window. False when the window cannot be had.
bool countDecoded(const uint8_t* input, uint64_t inputLength, const std::vector<uint8_t>& output, uint64_t base,
                  uint64_t& decoded) noexcept {
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[countingWindow]);
    if (!window) return false;
    Output out;
    out.data = window.get();
    out.capacity = countingWindow;
    const uint64_t history = static_cast<uint64_t>(output.size()) - base;
    const uint64_t seed = std::min(history, windowSize);
    if (seed != 0) std::memcpy(out.data, output.data() + output.size() - seed, static_cast<size_t>(seed));
    out.size = seed;
    InflateState state;
    state.input = input;
    state.inputLength = inputLength;
    try {
        (void)inflateBlocks(state, out);
    } catch (...) {
        return false;  // the tables could not be built: the size stays unknown
    }
    decoded = out.discarded + out.size - seed;
    return true;
}

// Decodes into the output's reserved capacity. False with `overflow` set when it ran out.
bool decodeDirect(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output, uint64_t base,
                  bool& overflow) noexcept {
    const uint64_t start = output.size();
    Output out;
    out.bytes = &output;
    out.base = base;
    out.data = output.data() + base;
    out.size = start - base;
    out.capacity = out.size;
    InflateState state;
    state.input = input;
    state.inputLength = inputLength;
    bool ok = false;
    try {
        ok = inflateBlocks(state, out);
    } catch (...) {
        ok = false;  // the tables could not be built; what was decoded stays
    }
    output.resize(static_cast<size_t>(base + out.size));  // never grows here
    overflow = out.overflow;
    return ok;
}

// The decoder behind both entries: bytes of the output before `base` are not history.
bool inflateAfter(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output, uint64_t base) noexcept {
    if (input == nullptr) inputLength = 0;
    const uint64_t start = output.size();
    // Deflated data sets shrink to a third or a quarter, rarely below an eighth. The guess is
    // reserved, not filled: untouched, it takes no memory, and the decoder fills it as it goes.
    const uint64_t guess = std::min<uint64_t>(inputLength, uint64_t{1} << 40) * 8 + (uint64_t{1} << 16);
    if (static_cast<uint64_t>(output.capacity()) - start >= guess || reserveChecked(output, start + guess)) {
        bool overflow = false;
        const bool ok = decodeDirect(input, inputLength, output, base, overflow);
        if (!overflow) return ok;
        // A stream that shrank further than the guess: release the reservation, learn the
        // decoded size, and decode again into room of exactly that size.
        output.resize(static_cast<size_t>(start));
        try {
            std::vector<uint8_t>(output.begin(), output.end()).swap(output);
        } catch (...) {
            return false;
        }
    }
    uint64_t decoded = 0;
    if (!countDecoded(input, inputLength, output, base, decoded)) return false;
    if (!reserveChecked(output, start + decoded + 65535 + maxMatch + copySlack)) return false;
    bool overflow = false;
    return decodeDirect(input, inputLength, output, base, overflow) && !overflow;
}

}  // namespace

bool inflateRaw(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output) {
    return inflateAfter(input, inputLength, output, 0);
}

bool inflateDataSet(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output) {
    return inflateAfter(input, inputLength, output, output.size());
}

bool inflateRawBounded(const uint8_t* input, uint64_t inputLength, uint64_t maxOutput,
                       std::vector<uint8_t>& output) noexcept {
    if (input == nullptr) inputLength = 0;
    const uint64_t start = output.size();
    if (maxOutput > (uint64_t{1} << 40) || !reserveChecked(output, start + maxOutput + 65535 + maxMatch + copySlack))
        return false;
    bool overflow = false;
    const bool ok = decodeDirect(input, inputLength, output, 0, overflow);
    return ok && !overflow && output.size() - start <= maxOutput;
}

}  // namespace velmora
