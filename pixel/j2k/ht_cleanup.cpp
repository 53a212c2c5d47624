// HT cleanup pass decoding (ITU-T T.814 | ISO/IEC 15444-15, 7.3).
#include "pixel/j2k/ht_cleanup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "pixel/j2k/ht_bit_streams.h"
#include "pixel/j2k/ht_mel.h"
#include "pixel/j2k/ht_unstuffed_bits.h"
#include "pixel/j2k/ht_vlc_tables.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(VELMORA_HT_PORTABLE_ONLY)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velmora {
namespace {

struct Quad {
    uint32_t rho = 0;
    uint32_t uOff = 0;
    uint32_t ek = 0;
    uint32_t e1 = 0;
    uint32_t u = 0;
};

// The VLC bits of one quad pair of the first row, which reads at most 2 * 7 + 6 + 10 + 8 = 38.
struct PairBits {
    uint64_t window;  // at least 57 bits from the pair's first on
    int32_t used = 0;
};
inline uint32_t peekCursor(const PairBits& b, int32_t n) {
    return static_cast<uint32_t>((b.window >> b.used) & ((uint64_t{1} << n) - 1));
}
inline void skipCursor(PairBits& b, int32_t n) { b.used += n; }
inline uint32_t readCursor(PairBits& b, int32_t n) {
    const uint32_t value = peekCursor(b, n);
    skipCursor(b, n);
    return value;
}

// CxtVLC (7.3.5): a quad without significant neighbours (context 0) first asks MEL whether it
// holds anything at all.
inline void decodeQuadVlc(const HtVlcEntry* table, uint32_t context, HtMel& mel, PairBits& vlc, Quad& quad) {
    if (context == 0 && decodeMelSymbol(mel) == 0) {
        quad = Quad{};
        return;
    }
    const HtVlcEntry& entry = table[context * 128u + peekCursor(vlc, 7)];
    skipCursor(vlc, entry.length);
    quad = Quad{entry.rho, entry.uOff, entry.ek, entry.e1, 0};
}

// U-VLC (7.3.6): prefix 1, 01, 001, 000 for 1, 2, 3, 5; a suffix of 0, 1 or 5 bits; an
// extension of 4 bits for suffixes of 28 and more.
inline uint32_t uPrefix(PairBits& vlc) {
    // Indexed by the next three bits: the prefix value times 4 plus its length.
    static constexpr uint8_t kPrefix[8] = {5 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1,
                                           3 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1};
    const uint32_t entry = kPrefix[peekCursor(vlc, 3)];
    skipCursor(vlc, static_cast<int32_t>(entry & 3u));
    return entry >> 2;
}
inline uint32_t uSuffix(PairBits& vlc, uint32_t prefix) {
    if (prefix < 3) return 0;
    return prefix == 3 ? readCursor(vlc, 1) : readCursor(vlc, 5);
}
inline uint32_t uExtension(PairBits& vlc, uint32_t suffix) { return suffix < 28 ? 0 : readCursor(vlc, 4); }

// The first row's residuals, where MEL and the first prefix can say more about the pair.
inline void decodeFirstRowResiduals(PairBits& vlc, HtMel& mel, Quad& q1, Quad& q2) {
    if (q1.uOff != 0 && q2.uOff != 0) {
        if (decodeMelSymbol(mel) == 1) {
            // Both residuals above 2 in the first row.
            const uint32_t p1 = uPrefix(vlc), p2 = uPrefix(vlc);
            const uint32_t s1 = uSuffix(vlc, p1), s2 = uSuffix(vlc, p2);
            const uint32_t x1 = uExtension(vlc, s1), x2 = uExtension(vlc, s2);
            q1.u = 2 + p1 + s1 + 4 * x1;
            q2.u = 2 + p2 + s2 + 4 * x2;
            return;
        }
        const uint32_t p1 = uPrefix(vlc);
        if (p1 > 2) {
            q2.u = readCursor(vlc, 1) + 1;
            const uint32_t s1 = uSuffix(vlc, p1);
            q1.u = p1 + s1 + 4 * uExtension(vlc, s1);
            return;
        }
        const uint32_t p2 = uPrefix(vlc);
        const uint32_t s1 = uSuffix(vlc, p1), s2 = uSuffix(vlc, p2);
        const uint32_t x1 = uExtension(vlc, s1), x2 = uExtension(vlc, s2);
        q1.u = p1 + s1 + 4 * x1;
        q2.u = p2 + s2 + 4 * x2;
    } else if (q1.uOff != 0 || q2.uOff != 0) {
        Quad& q = q1.uOff != 0 ? q1 : q2;
        const uint32_t p = uPrefix(vlc);
        const uint32_t s = uSuffix(vlc, p);
        q.u = p + s + 4 * uExtension(vlc, s);
    }
}

// A quad's code from the first pass: rho, e_k and e_1 in 4 bits each, then u.
inline uint32_t packQuad(const Quad& q) { return q.rho | (q.ek << 4) | (q.e1 << 8) | (q.u << 12); }

// First pass over the first row of quads, a pair at a time (7.3.5, 7.3.6): MEL, CxtVLC and
// U-VLC, each quad's context from its left neighbour only.
void decodeFirstRowCodes(const HtVlcEntry* table, HtMel& melState, HtBitCursor& vlcState, int32_t quadsWide,
                         uint32_t* codes) {
    // Local copies: the stores of codes could alias the readers' fields, which would then be
    // reloaded after every quad.
    HtMel mel = melState;
    HtBitCursor vlc = vlcState;
    uint32_t leftRho = 0;
    for (int32_t qx = 0; qx < quadsWide; qx += 2) {
        const int32_t count = qx + 1 < quadsWide ? 2 : 1;
        Quad q[2];
        PairBits bits{peekUnstuffed(*vlc.bits, vlc.at)};
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t context =
                ((leftRho | (leftRho >> 1)) & 1u) | (((leftRho >> 2) & 1u) << 1) | (((leftRho >> 3) & 1u) << 2);
            decodeQuadVlc(table, context, mel, bits, q[i]);
            leftRho = q[i].rho;
        }
        decodeFirstRowResiduals(bits, mel, q[0], q[1]);
        skipCursor(vlc, bits.used);
        codes[qx] = packQuad(q[0]);
        if (count == 2) codes[qx + 1] = packQuad(q[1]);
    }
    melState = mel;
    vlcState = vlc;
}

// The U-VLC prefixes of a quad pair outside the first row at once (7.3.6), indexed by u_off of
// both quads times 64 and the next six bits: p1 in bits 0-2, p2 in 3-5, the suffix lengths in
// 6-8 and 9-11, the prefix bits in 12-14 and prefix and suffix bits together in 15-19.
constexpr std::array<uint32_t, 256> makePairPrefixTable() {
    std::array<uint32_t, 256> table{};
    constexpr uint32_t kValue[8] = {5, 1, 2, 1, 3, 1, 2, 1};  // prefixes 000, 1, 01, 1, 001, ...
    constexpr uint32_t kLength[8] = {3, 1, 2, 1, 3, 1, 2, 1};
    constexpr uint32_t kSuffixBits[6] = {0, 0, 0, 1, 0, 5};
    for (uint32_t index = 0; index < 256; ++index) {
        const uint32_t uOff1 = (index >> 6) & 1u, uOff2 = index >> 7, bits = index & 63u;
        const uint32_t p1 = uOff1 != 0 ? kValue[bits & 7u] : 0, l1 = uOff1 != 0 ? kLength[bits & 7u] : 0;
        const uint32_t next = (bits >> l1) & 7u;
        const uint32_t p2 = uOff2 != 0 ? kValue[next] : 0, l2 = uOff2 != 0 ? kLength[next] : 0;
        const uint32_t s1 = kSuffixBits[p1], s2 = kSuffixBits[p2];
        table[index] = p1 | (p2 << 3) | (s1 << 6) | (s2 << 9) | ((l1 + l2) << 12) | ((l1 + l2 + s1 + s2) << 15);
    }
    return table;
}
constexpr std::array<uint32_t, 256> kPairPrefix = makePairPrefixTable();

// The context bits of a quad below the first row from the row above (7.3.5): its samples there
// are the lower ones of the quads above, rho bits 1 and 3. a points at the quad above; the row
// has an empty quad on either side.
inline uint32_t aboveContext(const uint32_t* a) {
    const uint32_t north = ((a[-1] >> 3) | (a[0] >> 1)) & 1u;  // NW, N
    const uint32_t east = ((a[0] >> 3) | (a[1] >> 1)) & 1u;    // NE, NF
    return north | (east << 2);
}

// First pass below the first row (7.3.5, 7.3.6), one pair of quads (one quad when pair is
// false) from VLC bit position at on: MEL, CxtVLC and U-VLC, which need only the significance of
// the row above, that is its quads' rho. One 64-bit window serves the pair (which reads at most
// 2 * 7 + 6 + 10 + 8 = 38 bits), and both residuals' prefixes and suffixes come from one
// look-up, in the order p1, p2, s1, s2, x1, x2.
// aboveContext1 and 2 are the context bits the row above gives the two quads (see
// aboveContext).
[[gnu::always_inline]] inline void decodeCodePair(const HtPackedVlcEntry* table, HtMel& mel,
                                                  const HtUnstuffedBits& vlcBits, uint64_t& at, HtBitsAhead& ahead,
                                                  uint32_t& leftRho, bool pair, uint32_t aboveContext1,
                                                  uint32_t aboveContext2, uint32_t* codes) {
    // The bits loaded at the previous pair's position hold this pair's; those loaded here will
    // hold the next pair's (38 bits on at most), so no load waits for the bits just decoded.
    const uint64_t window = bitsAt(ahead, at);
    ahead = loadAhead(vlcBits, at);
    const uint32_t context1 = aboveContext1 | ((((leftRho >> 2) | (leftRho >> 3)) & 1u) << 1);
    uint32_t entry1 = 0;
    if (context1 != 0 || decodeMelSymbol(mel) != 0) entry1 = table[context1 * 128u + (window & 127u)];
    uint32_t used = entry1 >> 13;
    uint32_t entry2 = 0;
    if (pair) {
        const uint32_t context2 = aboveContext2 | ((((entry1 >> 2) | (entry1 >> 3)) & 1u) << 1);
        if (context2 != 0 || decodeMelSymbol(mel) != 0) entry2 = table[context2 * 128u + ((window >> used) & 127u)];
        used += entry2 >> 13;
    }
    // A quad without u_off reads no residual bits.
    const uint64_t rest = window >> used;
    const uint32_t prefix = kPairPrefix[(((entry1 >> 12) & 1u) << 6) | (((entry2 >> 12) & 1u) << 7) | (rest & 63u)];
    const uint32_t suffixBits1 = (prefix >> 6) & 7u;
    const uint64_t suffixes = rest >> ((prefix >> 12) & 7u);
    const uint32_t s1 = static_cast<uint32_t>(suffixes & ((1u << suffixBits1) - 1));
    const uint32_t s2 = static_cast<uint32_t>((suffixes >> suffixBits1) & ((1u << ((prefix >> 9) & 7u)) - 1));
    const uint32_t prefixAndSuffixes = prefix >> 15;
    const uint32_t extensionBits1 = s1 >= 28 ? 4 : 0, extensionBits2 = s2 >= 28 ? 4 : 0;
    const uint64_t extensions = rest >> prefixAndSuffixes;
    const uint32_t x1 = static_cast<uint32_t>(extensions & ((1u << extensionBits1) - 1));
    const uint32_t x2 = static_cast<uint32_t>((extensions >> extensionBits1) & ((1u << extensionBits2) - 1));
    at += used + prefixAndSuffixes + extensionBits1 + extensionBits2;
    codes[0] = (entry1 & 0xFFFu) | (((prefix & 7u) + s1 + 4 * x1) << 12);
    if (pair) codes[1] = (entry2 & 0xFFFu) | ((((prefix >> 3) & 7u) + s2 + 4 * x2) << 12);
    leftRho = entry2;
}

// Spreads the four bits of a quad pattern to the four bytes of a word, bit n to byte n.
constexpr uint32_t spreadBits(uint32_t pattern) {
    return (pattern & 1u) | ((pattern & 2u) << 7) | ((pattern & 4u) << 14) | ((pattern & 8u) << 21);
}

// A quad's four samples from their MagSgn values v_n (magnitude bits above the sign bit): the
// half-units +-(2 * magnitude + 1) << plane, 0 where rho says insignificant; and E_n of the lower
// two, the bits of 2 * magnitude - 1, for the next row's exponent prediction.
[[gnu::always_inline]] inline void storeQuad(const uint32_t (&v)[4], uint32_t rho, uint32_t plane, int32_t* top,
                                             int32_t* bottom, uint8_t* below) {
    int32_t value[4];
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t half = ((v[n] & ~1u) + 3u) << plane;
        const uint32_t negative = 0u - (v[n] & 1u);
        value[n] = static_cast<int32_t>(((half ^ negative) - negative) & (0u - ((rho >> n) & 1u)));
    }
    top[0] = value[0];
    bottom[0] = value[1];
    top[1] = value[2];
    bottom[1] = value[3];
    below[0] = static_cast<uint8_t>(((rho >> 1) & 1u) * static_cast<uint32_t>(std::bit_width(v[1] | 1u)));
    below[1] = static_cast<uint8_t>(((rho >> 3) & 1u) * static_cast<uint32_t>(std::bit_width(v[3] | 1u)));
}

// MagSgn of a quad whose bits are all in the window (7.3.8), decodeSample's arithmetic on the
// four samples side by side: with the bit counts m_n known up front, every sample's bits sit at
// a known offset, so the samples do not wait for each other's reads. m holds m_n in byte n.
[[gnu::always_inline]] inline void decodeQuadFromWindow(uint64_t window, uint32_t m, uint32_t rho, uint32_t e1,
                                                        uint32_t plane, int32_t* top, int32_t* bottom, uint8_t* below) {
    const uint32_t offsets = m * 0x01010100u;  // m_0 + ... + m_(n-1) in byte n, at most 90
    uint32_t v[4];
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t bits = (m >> (8 * n)) & 0xFFu;
        const uint64_t field = window >> ((offsets >> (8 * n)) & 0xFFu);
        v[n] = static_cast<uint32_t>(field & ((uint64_t{1} << bits) - 1)) | (((e1 & rho) >> n & 1u) << bits);
    }
    storeQuad(v, rho, plane, top, bottom, below);
}

// MagSgn of a quad with more bits than one window holds, sample by sample.
inline void decodeLargeQuad(const HtUnstuffedBits& magSgn, uint64_t at, uint32_t m, uint32_t rho, uint32_t e1,
                            uint32_t plane, int32_t* top, int32_t* bottom, uint8_t* below) {
    uint32_t v[4];
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t bits = (m >> (8 * n)) & 0xFFu;
        v[n] = static_cast<uint32_t>(peekUnstuffed(magSgn, at) & ((uint64_t{1} << bits) - 1)) |
               (((e1 & rho) >> n & 1u) << bits);
        at += bits;
    }
    storeQuad(v, rho, plane, top, bottom, below);
}

// Spreads the four bits of a quad pattern to the four bytes of a word, bit n to byte n.
constexpr std::array<uint32_t, 16> makeSpreadTable() {
    std::array<uint32_t, 16> table{};
    for (uint32_t p = 0; p < 16; ++p) table[p] = spreadBits(p);
    return table;
}
constexpr std::array<uint32_t, 16> kSpread = makeSpreadTable();

// The exponent bound U_q of a quad (7.3.7): u plus kappa, which quads with two or more
// significant samples (rho 3, 5, 6, 7 and 9 to 15) take from the largest exponent among the
// four samples above.
template <bool firstRow>
inline uint32_t exponentBoundOf(uint32_t code, const uint8_t* above, int32_t x) {
    if (firstRow) return (code >> 12) + 1;
    constexpr uint32_t kSeveralSignificant = 0xFEE8;
    const uint32_t largest = std::max(std::max(above[x - 1], above[x]), std::max(above[x + 1], above[x + 2]));
    const uint32_t kappa = std::max<uint32_t>(largest & (0u - ((kSeveralSignificant >> (code & 15u)) & 1u)), 2) - 1;
    return (code >> 12) + kappa;
}

// m_n = U_q - i_n for a significant sample, 0 otherwise, in byte n; at most 30 each.
inline uint32_t bitCountsOf(uint32_t code, uint32_t exponentBound) {
    return kSpread[code & 15u] * exponentBound - kSpread[(code >> 4) & 15u];
}

inline uint32_t totalOf(uint32_t m) { return (m * 0x01010101u) >> 24; }

// MagSgn of one quad from bit position at on.
inline void decodeQuadAt(const HtUnstuffedBits& magSgn, uint64_t at, uint32_t code, uint32_t m, uint32_t plane,
                         int32_t* top, int32_t* bottom, uint8_t* below) {
    if (totalOf(m) <= 57)
        decodeQuadFromWindow(peekUnstuffed(magSgn, at), m, code & 15u, (code >> 8) & 15u, plane, top, bottom, below);
    else
        decodeLargeQuad(magSgn, at, m, code & 15u, (code >> 8) & 15u, plane, top, bottom, below);
}

// Second pass (7.3.7, 7.3.8), one quad at qx: kappa from the exponents above, then MagSgn
// from bit position at on. False for a quad whose exponent bound exceeds bound. An
// insignificant quad (rho 0, hence no u_off and u 0) goes through the same steps, reads
// nothing and comes out 0.
template <bool firstRow>
[[gnu::always_inline]] inline bool decodeSampleQuad(const HtUnstuffedBits& magSgn, uint64_t& at, const uint32_t* codes,
                                                    int32_t qx, uint32_t bound, uint32_t plane, const uint8_t* above,
                                                    uint8_t* below, int32_t* top, int32_t* bottom) {
    const int32_t x = 2 * qx;
    const uint32_t code = codes[qx];
    const uint32_t exponentBound = exponentBoundOf<firstRow>(code, above, x);
    if (exponentBound > bound) return false;
    const uint32_t m = bitCountsOf(code, exponentBound);
    decodeQuadAt(magSgn, at, code, m, plane, top + x, bottom + x, below + x);
    at += totalOf(m);
    return true;
}

// What a row of the second pass reads and writes.
struct SampleRow {
    const uint32_t* codes;
    const uint8_t* above;  // exponents of the line above, above[x] for sample column x
    uint8_t* below;
    int32_t* top;
    int32_t* bottom;
};

// What a row of the first pass reads and writes.
struct CodeRow {
    const uint32_t* codesAbove;
    uint32_t* codes;
};

// The first pass of one row beside the second pass of the row above, a quad pair of each per
// step: the first pass is a chain of dependent look-ups, the second independent arithmetic,
// which the processor then runs in the chain's waits. Without a code row (codeRow.codes null)
// only the second pass runs.
template <bool firstRow>
[[gnu::always_inline]] inline bool decodeRowsPortable(const HtPackedVlcEntry* table, HtMel& melState,
                                                      const HtUnstuffedBits& vlcBits, uint64_t& vlcAt,
                                                      const CodeRow& codeRow, const HtUnstuffedBits& magSgn,
                                                      uint64_t& atState, const SampleRow& row, int32_t quadsWide,
                                                      uint32_t bound, uint32_t plane) {
    HtMel mel = melState;
    uint64_t vlcPos = vlcAt;
    HtBitsAhead ahead = loadAhead(vlcBits, vlcPos);
    uint64_t at = atState;
    uint32_t leftRho = 0;
    const bool codes = codeRow.codes != nullptr;
    for (int32_t qx = 0; qx < quadsWide; qx += 2) {
        const bool pair = qx + 1 < quadsWide;
        if (codes)
            decodeCodePair(table, mel, vlcBits, vlcPos, ahead, leftRho, pair, aboveContext(codeRow.codesAbove + qx),
                           pair ? aboveContext(codeRow.codesAbove + qx + 1) : 0, codeRow.codes + qx);
        if (!decodeSampleQuad<firstRow>(magSgn, at, row.codes, qx, bound, plane, row.above, row.below, row.top,
                                        row.bottom))
            return false;
        if (pair && !decodeSampleQuad<firstRow>(magSgn, at, row.codes, qx + 1, bound, plane, row.above, row.below,
                                                row.top, row.bottom))
            return false;
    }
    melState = mel;
    vlcAt = vlcPos;
    atState = at;
    return true;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(VELMORA_HT_PORTABLE_ONLY)
#define VELMORA_HT_AVX2 1
#define VELMORA_HT_AVX2_TARGET [[gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")]]

// MagSgn of two neighbouring quads at once, decodeQuadFromWindow's arithmetic on eight lanes
// (quad 0's samples 0-3, then quad 1's). Each quad's bits are fetched from its own 16 bytes, one
// 32-bit field per sample; so every m_n must be 25 or less (the field then holds the sample's
// bits whatever their offset in the first byte).
VELMORA_HT_AVX2_TARGET inline void decodeQuadPairAvx2(const HtUnstuffedBits& magSgn, uint64_t at0, uint64_t at1,
                                                      uint32_t code0, uint32_t code1, uint32_t m0, uint32_t m1,
                                                      __m128i planeCount, int32_t* top, int32_t* bottom,
                                                      uint8_t* below) {
    // A quad starting past the end reads from the end: every bit from there on is 1.
    const uint64_t from0 = std::min(at0, magSgn.end), from1 = std::min(at1, magSgn.end);
    const uint8_t* bytes = magSgn.bytes.data();
    const __m256i data = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + (from0 >> 3)))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + (from1 >> 3))), 1);
    // Each sample's bit offset from its quad's first byte: the bits before it in the quad plus
    // the quad's offset in that byte (at most 7 + 3 * 25).
    const uint32_t offsets0 = m0 * 0x01010100u + static_cast<uint32_t>(from0 & 7) * 0x01010101u;
    const uint32_t offsets1 = m1 * 0x01010100u + static_cast<uint32_t>(from1 & 7) * 0x01010101u;
    const __m256i m = _mm256_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(m0)));
    const __m256i mBoth = _mm256_inserti128_si256(
        m, _mm256_castsi256_si128(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(m1)))), 1);
    const __m256i offsetsLow = _mm256_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(offsets0)));
    const __m256i offsets = _mm256_inserti128_si256(
        offsetsLow, _mm256_castsi256_si128(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(offsets1)))), 1);
    // The four bytes from each sample's first byte on.
    const __m256i firstByte = _mm256_srli_epi32(offsets, 3);
    const __m256i spreadByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4,
                                                4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i byteSteps = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
                                               0, 1, 2, 3, 0, 1, 2, 3);
    const __m256i control = _mm256_add_epi8(_mm256_shuffle_epi8(firstByte, spreadByte), byteSteps);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i fields =
        _mm256_srlv_epi32(_mm256_shuffle_epi8(data, control), _mm256_and_si256(offsets, _mm256_set1_epi32(7)));
    __m256i v = _mm256_andnot_si256(_mm256_sllv_epi32(_mm256_set1_epi32(-1), mBoth), fields);
    // rho, e_1 bit n of each lane's quad code.
    const __m256i codes = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_setr_epi32(static_cast<int32_t>(code0), static_cast<int32_t>(code1), 0, 0)),
        _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    const __m256i significant =
        _mm256_and_si256(_mm256_srlv_epi32(codes, _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3)), one);
    const __m256i e1 =
        _mm256_and_si256(_mm256_srlv_epi32(codes, _mm256_setr_epi32(8, 9, 10, 11, 8, 9, 10, 11)), significant);
    v = _mm256_or_si256(v, _mm256_sllv_epi32(e1, mBoth));
    // Half-units: ((v & ~1) + 3) << plane, negated by the sign bit, 0 when insignificant.
    const __m256i half = _mm256_sll_epi32(_mm256_add_epi32(_mm256_or_si256(v, one), _mm256_set1_epi32(2)), planeCount);
    const __m256i negative = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(v, one));
    const __m256i value = _mm256_and_si256(_mm256_sub_epi32(_mm256_xor_si256(half, negative), negative),
                                           _mm256_sub_epi32(_mm256_setzero_si256(), significant));
    // Samples 0 and 2 of both quads make the top line, 1 and 3 the bottom one.
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i lines = _mm256_permutevar8x32_epi32(value, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm256_castsi256_si128(lines));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom), _mm256_extracti128_si256(lines, 1));
    // E_n of the lower samples, the bits of v | 1 (below 2^26): the exponent of its float once
    // the bit under the leading one is cleared, so that rounding cannot carry into it.
    const __m128i vLow = _mm256_extracti128_si256(_mm256_permutevar8x32_epi32(v, order), 1);
    const __m128i sigLow = _mm256_extracti128_si256(_mm256_permutevar8x32_epi32(significant, order), 1);
    const __m128i y = _mm_or_si128(vLow, _mm_set1_epi32(1));
    const __m128i lead = _mm_andnot_si128(_mm_srli_epi32(y, 1), y);
    const __m128i exponent =
        _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(lead)), 23), _mm_set1_epi32(126));
    const __m128i bytesOut =
        _mm_shuffle_epi8(_mm_and_si128(exponent, _mm_sub_epi32(_mm_setzero_si128(), sigLow)),
                         _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const auto packed = static_cast<uint32_t>(_mm_cvtsi128_si32(bytesOut));
    std::memcpy(below, &packed, 4);
}

// What the second pass needs of every quad of a row, worked out eight quads at a time before
// the row is decoded (7.3.7): the bit counts m_n (byte n), each quad's first MagSgn bit from the
// row's first, and the context bits it gives the quad below (aboveContext). False for a quad whose
// exponent bound exceeds bound. codes and above are read up to 16 quads and 32 bytes beyond
// the row.
struct RowPlan {
    uint32_t* bitCounts;
    uint32_t* firstBits;
    uint32_t* contextsBelow;
    uint32_t bits = 0;     // the row's MagSgn bits
    uint32_t largest = 0;  // the largest exponent bound
};

// The largest of the four exponents above[2q - 1 .. 2q + 2] of four quads, p pointing at the
// first quad's above[2q - 1]: byte 2j of two byte-wise maxima, in lane j.
VELMORA_HT_AVX2_TARGET inline __m128i largestAbove(const uint8_t* p) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i two = _mm_max_epu8(b, _mm_srli_si128(b, 1));
    const __m128i four = _mm_max_epu8(two, _mm_srli_si128(two, 2));
    return _mm_shuffle_epi8(four, _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1));
}

template <bool firstRow>
VELMORA_HT_AVX2_TARGET inline bool planRowAvx2(const uint32_t* codes, const uint8_t* above, int32_t quadsWide,
                                               uint32_t bound, RowPlan& plan) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i nibble = _mm256_set1_epi32(15);
    const __m256i spread = _mm256_set1_epi32(0x204081);  // bit n to bit 8n: the four shifted copies never meet
    const __m256i byteOnes = _mm256_set1_epi32(0x01010101);
    __m256i carry = _mm256_setzero_si256();
    __m256i largest = _mm256_setzero_si256();
    for (int32_t q0 = 0; q0 < quadsWide; q0 += 8) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + q0));
        // Quads past the row's end count as empty ones: no bits, bound 1.
        const __m256i code = _mm256_and_si256(raw, _mm256_cmpgt_epi32(_mm256_set1_epi32(quadsWide - q0), lane));
        const __m256i rho = _mm256_and_si256(code, nibble);
        __m256i kappa = one;
        if (!firstRow) {
            const __m256i above4 = _mm256_inserti128_si256(_mm256_castsi128_si256(largestAbove(above + 2 * q0 - 1)),
                                                           largestAbove(above + 2 * q0 + 7), 1);
            // Quads with two or more significant samples (rho 3, 5, 6, 7 and 9 to 15) take kappa
            // from them.
            const __m256i several = _mm256_sub_epi32(
                _mm256_setzero_si256(), _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(0xFEE8), rho), one));
            kappa = _mm256_sub_epi32(_mm256_max_epu32(_mm256_and_si256(above4, several), _mm256_set1_epi32(2)), one);
        }
        const __m256i exponentBound = _mm256_add_epi32(_mm256_srli_epi32(code, 12), kappa);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(exponentBound, _mm256_set1_epi32(static_cast<int32_t>(bound)))) !=
            0)
            return false;
        largest = _mm256_max_epu32(largest, exponentBound);
        // m_n = U_q - i_n for a significant sample, in byte n.
        const __m256i significant = _mm256_and_si256(_mm256_mullo_epi32(rho, spread), byteOnes);
        const __m256i ek = _mm256_and_si256(
            _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(code, 4), nibble), spread), byteOnes);
        const __m256i m = _mm256_sub_epi32(_mm256_mullo_epi32(significant, exponentBound), ek);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.bitCounts + q0), m);
        // Each quad's first bit: the sum of the bits of the quads before it.
        const __m256i total = _mm256_srli_epi32(_mm256_mullo_epi32(m, byteOnes), 24);
        __m256i sum = _mm256_add_epi32(total, _mm256_slli_si256(total, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        sum = _mm256_add_epi32(sum, _mm256_blend_epi32(_mm256_setzero_si256(),
                                                       _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(3)), 0xF0));
        sum = _mm256_add_epi32(sum, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.firstBits + q0), _mm256_sub_epi32(sum, total));
        carry = _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(7));
        // aboveContext of the quads below, from the quads at either side too.
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + q0 - 1));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + q0 + 1));
        const __m256i north =
            _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(left, 3), _mm256_srli_epi32(raw, 1)), one);
        const __m256i east =
            _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi32(raw, 3), _mm256_srli_epi32(right, 1)), one);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.contextsBelow + q0),
                            _mm256_or_si256(north, _mm256_slli_epi32(east, 2)));
    }
    plan.bits = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
    const __m128i half = _mm_max_epu32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
    const __m128i quarter = _mm_max_epu32(half, _mm_srli_si128(half, 8));
    plan.largest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_max_epu32(quarter, _mm_srli_si128(quarter, 4))));
    return true;
}

// decodeRowsPortable with the second pass's quad pairs on AVX2, for rows with exponent bounds
// above 25.
template <bool firstRow>
VELMORA_HT_AVX2_TARGET bool decodeRowsWithLargeBoundsAvx2(const HtPackedVlcEntry* table, HtMel& melState,
                                                          const HtUnstuffedBits& vlcBits, uint64_t& vlcAt,
                                                          const CodeRow& codeRow, const HtUnstuffedBits& magSgn,
                                                          uint64_t& atState, const SampleRow& row, int32_t quadsWide,
                                                          uint32_t bound, uint32_t plane) {
    const __m128i planeCount = _mm_cvtsi32_si128(static_cast<int32_t>(plane));
    HtMel mel = melState;
    uint64_t vlcPos = vlcAt;
    HtBitsAhead ahead = loadAhead(vlcBits, vlcPos);
    uint64_t at = atState;
    uint32_t leftRho = 0;
    const bool codes = codeRow.codes != nullptr;
    int32_t qx = 0;
    for (; qx + 1 < quadsWide; qx += 2) {
        if (codes)
            decodeCodePair(table, mel, vlcBits, vlcPos, ahead, leftRho, true, aboveContext(codeRow.codesAbove + qx),
                           aboveContext(codeRow.codesAbove + qx + 1), codeRow.codes + qx);
        const int32_t x = 2 * qx;
        const uint32_t code0 = row.codes[qx], code1 = row.codes[qx + 1];
        const uint32_t bound0 = exponentBoundOf<firstRow>(code0, row.above, x);
        const uint32_t bound1 = exponentBoundOf<firstRow>(code1, row.above, x + 2);
        if (std::max(bound0, bound1) > bound) return false;
        const uint32_t m0 = bitCountsOf(code0, bound0), m1 = bitCountsOf(code1, bound1);
        const uint64_t at1 = at + totalOf(m0);
        if (std::max(bound0, bound1) <= 25) {
            decodeQuadPairAvx2(magSgn, at, at1, code0, code1, m0, m1, planeCount, row.top + x, row.bottom + x,
                               row.below + x);
        } else {
            decodeQuadAt(magSgn, at, code0, m0, plane, row.top + x, row.bottom + x, row.below + x);
            decodeQuadAt(magSgn, at1, code1, m1, plane, row.top + x + 2, row.bottom + x + 2, row.below + x + 2);
        }
        at = at1 + totalOf(m1);
    }
    if (qx < quadsWide) {
        if (codes)
            decodeCodePair(table, mel, vlcBits, vlcPos, ahead, leftRho, false, aboveContext(codeRow.codesAbove + qx), 0,
                           codeRow.codes + qx);
        if (!decodeSampleQuad<firstRow>(magSgn, at, row.codes, qx, bound, plane, row.above, row.below, row.top,
                                        row.bottom))
            return false;
    }
    melState = mel;
    vlcAt = vlcPos;
    atState = at;
    return true;
}
// decodeRowsPortable with the second pass's quad pairs on AVX2 and what its quads need worked out
// up front (planRowAvx2).
template <bool firstRow>
VELMORA_HT_AVX2_TARGET bool decodeRowsAvx2(const HtPackedVlcEntry* table, HtMel& melState,
                                           const HtUnstuffedBits& vlcBits, uint64_t& vlcAt, const CodeRow& codeRow,
                                           const HtUnstuffedBits& magSgn, uint64_t& atState, const SampleRow& row,
                                           int32_t quadsWide, uint32_t bound, uint32_t plane, RowPlan& plan) {
    if (!planRowAvx2<firstRow>(row.codes, row.above, quadsWide, bound, plan)) return false;
    if (plan.largest > 25)
        return decodeRowsWithLargeBoundsAvx2<firstRow>(table, melState, vlcBits, vlcAt, codeRow, magSgn, atState, row,
                                                       quadsWide, bound, plane);
    const __m128i planeCount = _mm_cvtsi32_si128(static_cast<int32_t>(plane));
    HtMel mel = melState;
    uint64_t vlcPos = vlcAt;
    HtBitsAhead ahead = loadAhead(vlcBits, vlcPos);
    const uint64_t at = atState;
    uint32_t leftRho = 0;
    const bool codes = codeRow.codes != nullptr;
    int32_t qx = 0;
    for (; qx + 1 < quadsWide; qx += 2) {
        if (codes)
            decodeCodePair(table, mel, vlcBits, vlcPos, ahead, leftRho, true, plan.contextsBelow[qx],
                           plan.contextsBelow[qx + 1], codeRow.codes + qx);
        const int32_t x = 2 * qx;
        decodeQuadPairAvx2(magSgn, at + plan.firstBits[qx], at + plan.firstBits[qx + 1], row.codes[qx],
                           row.codes[qx + 1], plan.bitCounts[qx], plan.bitCounts[qx + 1], planeCount, row.top + x,
                           row.bottom + x, row.below + x);
    }
    if (qx < quadsWide) {
        if (codes)
            decodeCodePair(table, mel, vlcBits, vlcPos, ahead, leftRho, false, plan.contextsBelow[qx], 0,
                           codeRow.codes + qx);
        const int32_t x = 2 * qx;
        decodeQuadAt(magSgn, at + plan.firstBits[qx], row.codes[qx], plan.bitCounts[qx], plane, row.top + x,
                     row.bottom + x, row.below + x);
    }
    melState = mel;
    vlcAt = vlcPos;
    atState = at + plan.bits;
    return true;
}
#endif

// The cleanup pass after the segment checks; compiled once per instruction set (see below).
struct CleanupJob {
    const uint8_t* segment;
    uint64_t length;
    int32_t width;
    int32_t height;
    int32_t plane;
};

template <bool avx2>
[[gnu::always_inline]] inline bool decodeCleanupBody(const CleanupJob& job, HtCleanupScratch& scratch,
                                                     std::vector<int32_t>& samples) {
    const uint8_t* segment = job.segment;
    const uint64_t length = job.length;
    const uint64_t scup = (uint64_t{segment[length - 1]} << 4) | (segment[length - 2] & 0x0Fu);
    const uint64_t pcup = length - scup;

    // The MEL reads forward and the VLC backward over the same bytes; the Scup bits read as ones
    // (the MEL's last two bytes), and the VLC starts below them.
    const uint8_t* melVlc = segment + pcup;
    const auto s = static_cast<int64_t>(scup);
    const uint8_t vlcFirst = melVlc[s - 2];

    unstuffForward(scratch.magSgn, segment, pcup);
    uint64_t magSgnAt = 0;
    HtMel mel;
    startMelWithEnd(mel, melVlc, scup - 2, static_cast<uint8_t>(vlcFirst | 0x0F));
    // The VLC starts in the upper nibble of the byte that holds Scup's low bits.
    const int32_t firstBits = ((vlcFirst >> 4) & 7) == 7 ? 3 : 4;
    unstuffBackward(scratch.vlc, melVlc, s - 3, static_cast<uint64_t>(vlcFirst >> 4) & ((1u << firstBits) - 1),
                    firstBits, static_cast<uint8_t>(vlcFirst | 0x0F));
    HtBitCursor vlc{&scratch.vlc, 0};

    const int32_t quadsWide = (job.width + 1) / 2;
    const int32_t quadsHigh = (job.height + 1) / 2;
    const size_t stride = static_cast<size_t>(quadsWide) * 2;
    // Every quad writes its four cells, so the block needs no clearing first.
    samples.resize(stride * static_cast<size_t>(quadsHigh) * 2);
    // Exponents of the lower line of the quad row above, one cell of margin on the left and two
    // on the right for the NW and NF neighbours, then 32 bytes the AVX2 row plan reads.
    scratch.lineAbove.assign(stride + 3 + 32, 0);
    scratch.lineBelow.assign(stride + 3 + 32, 0);
    const HtVlcTables& tables = htVlcTables();
    // Half-units of (2 * magnitude + 1) << plane must stay below 2^31.
    const auto bound = static_cast<uint32_t>(30 - job.plane);
    const auto planeBits = static_cast<uint32_t>(job.plane);

    // Codes of every quad row, with an empty quad on either side. The first pass writes every
    // quad of its rows: only the margins need clearing.
    const auto codeStride = static_cast<size_t>(quadsWide) + 2;
    const size_t codeCount = codeStride * static_cast<size_t>(quadsHigh);
    scratch.codes.resize(codeCount + 16);  // and what the AVX2 plan reads beyond
    for (size_t at = 0; at < codeCount; at += codeStride) {
        scratch.codes[at] = 0;
        scratch.codes[at + codeStride - 1] = 0;
    }
    auto codesOf = [&](int32_t qy) { return scratch.codes.data() + static_cast<size_t>(qy) * codeStride + 1; };
    decodeFirstRowCodes(tables.firstRow.data(), mel, vlc, quadsWide, codesOf(0));
    uint64_t vlcAt = vlc.at;
    const auto planStride = static_cast<size_t>(quadsWide + 7) / 8 * 8;
    scratch.plan.resize(3 * planStride);
    // Row qy's second pass runs beside row qy + 1's first.
    for (int32_t qy = 0; qy < quadsHigh; ++qy) {
        int32_t* top = samples.data() + static_cast<size_t>(qy) * 2 * stride;
        const SampleRow row{codesOf(qy), scratch.lineAbove.data() + 1, scratch.lineBelow.data() + 1, top, top + stride};
        const CodeRow codeRow{codesOf(qy), qy + 1 < quadsHigh ? codesOf(qy + 1) : nullptr};
        const HtPackedVlcEntry* table = tables.otherRowsPacked.data();
        bool ok = false;
#ifdef VELMORA_HT_AVX2
        if constexpr (avx2) {
            RowPlan plan{scratch.plan.data(), scratch.plan.data() + planStride, scratch.plan.data() + 2 * planStride};
            ok = qy == 0 ? decodeRowsAvx2<true>(table, mel, scratch.vlc, vlcAt, codeRow, scratch.magSgn, magSgnAt, row,
                                                quadsWide, bound, planeBits, plan)
                         : decodeRowsAvx2<false>(table, mel, scratch.vlc, vlcAt, codeRow, scratch.magSgn, magSgnAt, row,
                                                 quadsWide, bound, planeBits, plan);
        } else
#endif
        {
            ok = qy == 0 ? decodeRowsPortable<true>(table, mel, scratch.vlc, vlcAt, codeRow, scratch.magSgn, magSgnAt,
                                                    row, quadsWide, bound, planeBits)
                         : decodeRowsPortable<false>(table, mel, scratch.vlc, vlcAt, codeRow, scratch.magSgn, magSgnAt,
                                                     row, quadsWide, bound, planeBits);
        }
        if (!ok) return false;
        std::swap(scratch.lineAbove, scratch.lineBelow);
    }
    return true;
}

#ifdef VELMORA_HT_AVX2
// The same code for processors with AVX2 (and BMI2 and LZCNT, which come with it): variable
// shifts and bit counts without the fixed registers of the base instruction set, and MagSgn on
// eight samples at once.
VELMORA_HT_AVX2_TARGET bool decodeCleanupAvx2(const CleanupJob& job, HtCleanupScratch& scratch,
                                              std::vector<int32_t>& samples) {
    return decodeCleanupBody<true>(job, scratch, samples);
}

// AVX2 (its OS support included) and POPCNT from the compiler's check; BMI1, BMI2 and LZCNT from CPUID
// itself, which every compiler here reads alike (not every one's check knows their names).
bool hasAvx2AndBitManipulation() {
    if (__builtin_cpu_supports("avx2") == 0 || __builtin_cpu_supports("popcnt") == 0) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool bmi1 = ((b >> 3) & 1u) != 0, bmi2 = ((b >> 8) & 1u) != 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0) return false;
    const bool lzcnt = ((c >> 5) & 1u) != 0;
    return bmi1 && bmi2 && lzcnt;
}
#endif

bool decodeCleanupPortable(const CleanupJob& job, HtCleanupScratch& scratch, std::vector<int32_t>& samples) {
    return decodeCleanupBody<false>(job, scratch, samples);
}

}  // namespace

bool decodeHtCleanupWith(HtCleanupPath path, const uint8_t* segment, uint64_t length, int32_t width, int32_t height,
                         int32_t plane, HtCleanupScratch& scratch, std::vector<int32_t>& samples) {
    // Scup, the length of the MEL and VLC part, sits in the segment's last 12 bits (7.1.2).
    if (length < 2 || width <= 0 || height <= 0 || plane < 0 || plane > 29) return false;
    const uint64_t scup = (uint64_t{segment[length - 1]} << 4) | (segment[length - 2] & 0x0Fu);
    if (scup < 2 || scup > length || scup > 4079) return false;
    const CleanupJob job{segment, length, width, height, plane};
#ifdef VELMORA_HT_AVX2
    static const bool hasAvx2 = hasAvx2AndBitManipulation();
    if (path == HtCleanupPath::fastest && hasAvx2) return decodeCleanupAvx2(job, scratch, samples);
#else
    (void)path;
#endif
    return decodeCleanupPortable(job, scratch, samples);
}

bool decodeHtCleanup(const uint8_t* segment, uint64_t length, int32_t width, int32_t height, int32_t plane,
                     HtCleanupScratch& scratch, std::vector<int32_t>& samples) {
    return decodeHtCleanupWith(HtCleanupPath::fastest, segment, length, width, height, plane, scratch, samples);
}

}  // namespace velmora
