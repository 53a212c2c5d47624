// HT cleanup pass decoding (ITU-T T.814 | ISO/IEC 15444-15, 7.3).
#include "pixel/j2k/ht_cleanup.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "pixel/j2k/ht_bit_streams.h"
#include "pixel/j2k/ht_mel.h"
#include "pixel/j2k/ht_vlc_tables.h"

namespace velmora {
namespace {

struct Quad {
    uint32_t rho = 0;
    uint32_t uOff = 0;
    uint32_t ek = 0;
    uint32_t e1 = 0;
    uint32_t u = 0;
};

// CxtVLC (7.3.5): a quad without significant neighbours (context 0) first asks MEL whether it
// holds anything at all.
inline void decodeQuadVlc(const HtVlcEntry* table, uint32_t context, HtMel& mel, HtBackwardBits& vlc, Quad& quad) {
    if (context == 0 && decodeMelSymbol(mel) == 0) {
        quad = Quad{};
        return;
    }
    const HtVlcEntry& entry = table[context * 128u + peekBackward(vlc, 7)];
    skipBackward(vlc, entry.length);
    quad = Quad{entry.rho, entry.uOff, entry.ek, entry.e1, 0};
}

// U-VLC (7.3.6): prefix 1, 01, 001, 000 for 1, 2, 3, 5; a suffix of 0, 1 or 5 bits; an
// extension of 4 bits for suffixes of 28 and more.
inline uint32_t uPrefix(HtBackwardBits& vlc) {
    // Indexed by the next three bits: the prefix value times 4 plus its length.
    static constexpr uint8_t kPrefix[8] = {5 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1,
                                           3 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1};
    const uint32_t entry = kPrefix[peekBackward(vlc, 3)];
    skipBackward(vlc, static_cast<int32_t>(entry & 3u));
    return entry >> 2;
}
inline uint32_t uSuffix(HtBackwardBits& vlc, uint32_t prefix) {
    if (prefix < 3) return 0;
    return prefix == 3 ? readBackward(vlc, 1) : readBackward(vlc, 5);
}
inline uint32_t uExtension(HtBackwardBits& vlc, uint32_t suffix) { return suffix < 28 ? 0 : readBackward(vlc, 4); }

// Outside the first row every residual is read alike, in the order p1, p2, s1, s2, x1, x2;
// those of a quad without u_off read zero bits, which spares branches the data would decide.
inline void decodeResidualsBelowFirstRow(HtBackwardBits& vlc, Quad& q1, Quad& q2) {
    // Indexed by u_off * 8 and the next three bits: the prefix value times 4 plus its length.
    static constexpr uint8_t kPrefix[16] = {0,         0,         0,         0,         0,         0,
                                            0,         0,         5 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1,
                                            3 * 4 + 3, 1 * 4 + 1, 2 * 4 + 2, 1 * 4 + 1};
    static constexpr uint8_t kSuffixBits[6] = {0, 0, 0, 1, 0, 5};
    const uint32_t e1 = kPrefix[(q1.uOff << 3) | peekBackward(vlc, 3)];
    skipBackward(vlc, static_cast<int32_t>(e1 & 3u));
    const uint32_t e2 = kPrefix[(q2.uOff << 3) | peekBackward(vlc, 3)];
    skipBackward(vlc, static_cast<int32_t>(e2 & 3u));
    const uint32_t p1 = e1 >> 2, p2 = e2 >> 2;
    const uint32_t s1 = readBackward(vlc, kSuffixBits[p1]);
    const uint32_t s2 = readBackward(vlc, kSuffixBits[p2]);
    const uint32_t x1 = readBackward(vlc, s1 >= 28 ? 4 : 0);
    const uint32_t x2 = readBackward(vlc, s2 >= 28 ? 4 : 0);
    q1.u = p1 + s1 + 4 * x1;
    q2.u = p2 + s2 + 4 * x2;
}

template <bool firstRow>
void decodeResiduals(HtBackwardBits& vlc, HtMel& mel, Quad& q1, Quad& q2) {
    if (!firstRow) {
        decodeResidualsBelowFirstRow(vlc, q1, q2);
        return;
    }
    if (q1.uOff != 0 && q2.uOff != 0) {
        if (firstRow && decodeMelSymbol(mel) == 1) {
            // Both residuals above 2 in the first row.
            const uint32_t p1 = uPrefix(vlc), p2 = uPrefix(vlc);
            const uint32_t s1 = uSuffix(vlc, p1), s2 = uSuffix(vlc, p2);
            const uint32_t x1 = uExtension(vlc, s1), x2 = uExtension(vlc, s2);
            q1.u = 2 + p1 + s1 + 4 * x1;
            q2.u = 2 + p2 + s2 + 4 * x2;
            return;
        }
        const uint32_t p1 = uPrefix(vlc);
        if (firstRow && p1 > 2) {
            q2.u = readBackward(vlc, 1) + 1;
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

// MagSgn (7.3.8): m_n = U_q - i_n bits per significant sample, the exponent's known MSB e_1
// above them; the low bit is the sign. The value is the sample in half-units,
// +-(2 * magnitude + 1) << plane. Without branches on significance, which the data decide: an
// insignificant sample reads no bits and comes out 0.
inline int32_t decodeSample(HtForwardBits& magSgn, uint32_t rho, uint32_t ek, uint32_t e1, uint32_t exponentBound,
                            uint32_t plane, uint32_t n, uint32_t& exponent) {
    const uint32_t significant = (rho >> n) & 1u;
    const uint32_t m = significant * (exponentBound - ((ek >> n) & 1u));
    if (magSgn.bits < static_cast<int32_t>(m)) refillForward(magSgn);
    uint32_t v = static_cast<uint32_t>(magSgn.window & ((uint64_t{1} << m) - 1));
    magSgn.window >>= m;
    magSgn.bits -= static_cast<int32_t>(m);
    v |= (((e1 & rho) >> n) & 1u) << m;
    // E_n: the bits of 2 * magnitude - 1.
    exponent = significant * static_cast<uint32_t>(std::bit_width(v | 1u));
    // 2 * magnitude + 1 with magnitude (v >> 1) + 1; the sign negates it.
    const uint32_t half = ((v & ~1u) + 3u) << plane;
    const uint32_t negative = 0u - (v & 1u);
    return static_cast<int32_t>(((half ^ negative) - negative) & (0u - significant));
}

// Writes the four samples of the quad and the exponents of the lower two into the line below.
inline void decodeQuadSamples(HtForwardBits& magSgn, const Quad& q, uint32_t exponentBound, uint32_t plane,
                              int32_t* top, int32_t* bottom, uint8_t* below) {
    if (q.rho == 0) {
        top[0] = top[1] = bottom[0] = bottom[1] = 0;
        below[0] = below[1] = 0;
        return;
    }
    refillForward(magSgn);  // most quads need no more
    uint32_t e = 0;
    top[0] = decodeSample(magSgn, q.rho, q.ek, q.e1, exponentBound, plane, 0, e);
    bottom[0] = decodeSample(magSgn, q.rho, q.ek, q.e1, exponentBound, plane, 1, e);
    below[0] = static_cast<uint8_t>(e);
    top[1] = decodeSample(magSgn, q.rho, q.ek, q.e1, exponentBound, plane, 2, e);
    bottom[1] = decodeSample(magSgn, q.rho, q.ek, q.e1, exponentBound, plane, 3, e);
    below[1] = static_cast<uint8_t>(e);
}

// A quad's code from the first pass: rho, e_k and e_1 in 4 bits each, then u.
inline uint32_t packQuad(const Quad& q) { return q.rho | (q.ek << 4) | (q.e1 << 8) | (q.u << 12); }

// First pass over a row of quads, a pair at a time (7.3.5, 7.3.6): MEL, CxtVLC and U-VLC,
// which need only the significance of the row above, that is its quads' rho. Kept apart from
// MagSgn so that the serial chain of table look-ups here runs in a tight loop. codesAbove and
// codes have an empty quad on either side (index -1 and quadsWide).
template <bool firstRow>
void decodeQuadCodes(const HtVlcEntry* table, HtMel& melState, HtBackwardBits& vlcState, int32_t quadsWide,
                     const uint32_t* codesAbove, uint32_t* codes) {
    // Local copies: the stores of codes could alias the readers' fields, which would then be
    // reloaded after every quad.
    HtMel mel = melState;
    HtBackwardBits vlc = vlcState;
    uint32_t leftRho = 0;
    for (int32_t qx = 0; qx < quadsWide; qx += 2) {
        const int32_t count = qx + 1 < quadsWide ? 2 : 1;
        Quad q[2];
        for (int32_t i = 0; i < count; ++i) {
            uint32_t context = 0;
            if (firstRow) {
                // 7.3.5: the left quad's samples only.
                context = ((leftRho | (leftRho >> 1)) & 1u) | (((leftRho >> 2) & 1u) << 1) | (((leftRho >> 3) & 1u) << 2);
            } else {
                // The samples above are the lower ones of the quads above: rho bits 1 and 3.
                const uint32_t* a = codesAbove + qx + i;
                const uint32_t north = ((a[-1] >> 3) | (a[0] >> 1)) & 1u;  // NW, N
                const uint32_t east = ((a[0] >> 3) | (a[1] >> 1)) & 1u;    // NE, NF
                context = north | ((((leftRho >> 2) | (leftRho >> 3)) & 1u) << 1) | (east << 2);
            }
            decodeQuadVlc(table, context, mel, vlc, q[i]);
            leftRho = q[i].rho;
        }
        decodeResiduals<firstRow>(vlc, mel, q[0], q[1]);
        codes[qx] = packQuad(q[0]);
        if (count == 2) codes[qx + 1] = packQuad(q[1]);
    }
    melState = mel;
    vlcState = vlc;
}

// Second pass over the row (7.3.7, 7.3.8): kappa from the exponents above, then MagSgn. False
// for a quad whose exponent bound exceeds bound.
template <bool firstRow>
bool decodeRowSamples(HtForwardBits& magSgnState, const uint32_t* codes, int32_t quadsWide, uint32_t bound,
                      uint32_t plane, const uint8_t* above, uint8_t* below, int32_t* top, int32_t* bottom) {
    HtForwardBits magSgn = magSgnState;
    for (int32_t qx = 0; qx < quadsWide; ++qx) {
        const int32_t x = 2 * qx;
        const uint32_t code = codes[qx];
        Quad q{code & 15u, 0, (code >> 4) & 15u, (code >> 8) & 15u, code >> 12};
        uint32_t kappa = 1;
        // Quads with two or more significant samples (rho 3, 5, 6, 7 and 9 to 15) take kappa
        // from the largest exponent among the four samples above.
        constexpr uint32_t kSeveralSignificant = 0xFEE8;
        if (!firstRow && ((kSeveralSignificant >> q.rho) & 1u) != 0) {
            const uint32_t largest = std::max(std::max(above[x - 1], above[x]), std::max(above[x + 1], above[x + 2]));
            kappa = std::max<uint32_t>(largest, 2) - 1;
        }
        const uint32_t exponentBound = q.u + kappa;
        if (q.rho != 0 && exponentBound > bound) return false;
        decodeQuadSamples(magSgn, q, exponentBound, plane, top + x, bottom + x, below + x);
    }
    magSgnState = magSgn;
    return true;
}

}  // namespace

bool decodeHtCleanup(const uint8_t* segment, uint64_t length, int32_t width, int32_t height, int32_t plane,
                     HtCleanupScratch& scratch, std::vector<int32_t>& samples) {
    // Scup, the length of the MEL and VLC part, sits in the segment's last 12 bits (7.1.2).
    if (length < 2 || width <= 0 || height <= 0 || plane < 0 || plane > 29) return false;
    const uint64_t scup = (uint64_t{segment[length - 1]} << 4) | (segment[length - 2] & 0x0Fu);
    if (scup < 2 || scup > length || scup > 4079) return false;
    const uint64_t pcup = length - scup;

    // The MEL reads forward and the VLC backward over the same bytes; the Scup bits read as ones.
    scratch.melVlc.assign(segment + pcup, segment + length);
    const auto s = static_cast<int64_t>(scup);
    const uint8_t vlcFirst = scratch.melVlc[static_cast<size_t>(s - 2)];
    scratch.melVlc[static_cast<size_t>(s - 1)] = 0xFF;
    scratch.melVlc[static_cast<size_t>(s - 2)] |= 0x0F;

    HtForwardBits magSgn;
    startForward(magSgn, segment, pcup, 0xFF);
    HtMel mel;
    startMel(mel, scratch.melVlc.data(), scup);
    HtBackwardBits vlc;
    startBackward(vlc, scratch.melVlc.data(), s - 3, 0);
    // The VLC starts in the upper nibble of the byte that holds Scup's low bits.
    vlc.last = static_cast<uint8_t>(vlcFirst | 0x0F);
    vlc.bits = ((vlcFirst >> 4) & 7) == 7 ? 3 : 4;
    vlc.window = static_cast<uint64_t>(vlcFirst >> 4) & ((1u << vlc.bits) - 1);

    const int32_t quadsWide = (width + 1) / 2;
    const int32_t quadsHigh = (height + 1) / 2;
    const size_t stride = static_cast<size_t>(quadsWide) * 2;
    // Every quad writes its four cells, so the block needs no clearing first.
    samples.resize(stride * static_cast<size_t>(quadsHigh) * 2);
    // Exponents of the lower line of the quad row above, one cell of margin on the left and two
    // on the right for the NW and NF neighbours.
    scratch.lineAbove.assign(stride + 3, 0);
    scratch.lineBelow.assign(stride + 3, 0);
    const HtVlcTables& tables = htVlcTables();
    // Half-units of (2 * magnitude + 1) << plane must stay below 2^31.
    const auto bound = static_cast<uint32_t>(30 - plane);
    const auto planeBits = static_cast<uint32_t>(plane);

    // Codes of every quad row, with an empty quad on either side and an empty row above.
    const auto codeStride = static_cast<size_t>(quadsWide) + 2;
    scratch.codes.assign(codeStride * (static_cast<size_t>(quadsHigh) + 1), 0);
    for (int32_t qy = 0; qy < quadsHigh; ++qy) {
        uint32_t* codes = scratch.codes.data() + (static_cast<size_t>(qy) + 1) * codeStride + 1;
        if (qy == 0)
            decodeQuadCodes<true>(tables.firstRow.data(), mel, vlc, quadsWide, codes - codeStride, codes);
        else
            decodeQuadCodes<false>(tables.otherRows.data(), mel, vlc, quadsWide, codes - codeStride, codes);
    }
    for (int32_t qy = 0; qy < quadsHigh; ++qy) {
        const uint8_t* above = scratch.lineAbove.data() + 1;  // above[x] for sample column x
        uint8_t* below = scratch.lineBelow.data() + 1;
        int32_t* top = samples.data() + static_cast<size_t>(qy) * 2 * stride;
        const uint32_t* codes = scratch.codes.data() + (static_cast<size_t>(qy) + 1) * codeStride + 1;
        const bool ok = qy == 0 ? decodeRowSamples<true>(magSgn, codes, quadsWide, bound, planeBits, above, below, top,
                                                         top + stride)
                                : decodeRowSamples<false>(magSgn, codes, quadsWide, bound, planeBits, above, below, top,
                                                          top + stride);
        if (!ok) return false;
        std::swap(scratch.lineAbove, scratch.lineBelow);
    }
    return true;
}

}  // namespace velmora
