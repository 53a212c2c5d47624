"""HT refinement passes added to a cleanup-only HTJ2K codestream, so that a decoder's SigProp and
MagRef passes (ITU-T T.814 | ISO/IEC 15444-15, 7.4 and 7.5) can be checked against other decoders
although no encoder at hand writes them.

    add_refinement(codestream, seed, ...) -> bytes, or None when the stream is not one it rewrites
    rewrite(codestream, seed, ...) -> Rewrite (stream or None, why, counts)

What is done to the stream:
  - the plane move: every band's quantisation exponent (QCD, QCC) goes up by one. The number of
    magnitude bit-planes Mb = G + exponent - 1 (ITU-T T.800 | ISO/IEC 15444-1, E.1) grows by one
    while each code-block's missing-MSB count stays, so each cleanup pass now codes the plane
    above the one it coded and leaves plane 0 (or the plane it stopped at) to refinement. The
    coefficients double; for irreversible streams the step size halves with them, so the picture
    stays. The magnitude bound of the CAP marker (Ccap15 bits 0-4) is raised if it must be.
  - every packet header is rewritten (T.800 B.10): inclusion and zero-bit-plane tag trees as they
    were, the number of passes 1, 2 or 3 (cleanup, + SigProp, + MagRef) chosen per code-block,
    Lblock and the segment lengths: the HT cleanup segment in Lblock bits, the HT refinement
    segment (SigProp and MagRef together, one codeword segment) in Lblock + floor(log2(passes in
    it)) bits (T.814 Annex B).
  - each code-block with 2 or 3 passes gets a refinement segment of seeded pseudo-random bytes
    after its cleanup segment; the bytes are never 0xFF, so that neither bit-unstuffing rule
    fires on a byte the forward SigProp reader or the backward MagRef reader could take as a
    stuffed one, and no marker can appear in the packet data. Any bit string is a valid
    refinement segment, so random bytes are real, non-trivial refinement data.
  - SOT's Psot follows the new tile-part lengths.

Supported: the streams OpenJPH's ojph_compress writes (one quality layer, all five progression
orders, precincts, tiles, image and tile offsets, any component subsampling, COC/QCC in the main
header, SOP and EPH markers, several tile-parts per tile). Refused, with the reason: more than one
layer, POC, PPM, PPT, PLT, PLM, TLM, RGN, coding parameters in tile-part headers, code-block
styles other than HT (0x40) with or without the vertically causal flag (0x08), code-blocks that
already carry more than one pass, exponents that would pass 31.

Command line: /usr/bin/python3 ht_refinement.py IN.j2c OUT.j2c [--seed N] [--passes 1,2,3]
[--fill random|zero] [--max-length N] [--min-length N]
"""

import argparse
import collections
import sys

import numpy as np

SOC, SOT, SOD, EOC = 0xFF4F, 0xFF90, 0xFF93, 0xFFD9
SIZ, CAP, COD, COC, QCD, QCC = 0xFF51, 0xFF50, 0xFF52, 0xFF53, 0xFF5C, 0xFF5D
SOP, EPH = 0xFF91, 0xFF92
REFUSED_MAIN = {0xFF5F: "POC", 0xFF60: "PPM", 0xFF57: "PLM", 0xFF55: "TLM", 0xFF5E: "RGN"}
REFUSED_TILE = {0xFF5F: "POC", 0xFF61: "PPT", 0xFF58: "PLT", 0xFF5E: "RGN", COD: "COD", COC: "COC",
                QCD: "QCD", QCC: "QCC"}
HT_STYLE, VCAUSAL_STYLE = 0x40, 0x08

Rewrite = collections.namedtuple("Rewrite", "stream why counts")


class Refusal(Exception):
    """A stream this module does not rewrite; caught at the module's entry points."""


# --- marker segments ---------------------------------------------------------------------------

def be16(data, at):
    return (data[at] << 8) | data[at + 1]


def be32(data, at):
    return (be16(data, at) << 16) | be16(data, at + 2)


def parse_siz(body):
    siz = {"rsiz": be16(body, 0), "xsiz": be32(body, 2), "ysiz": be32(body, 6), "xosiz": be32(body, 10),
           "yosiz": be32(body, 14), "xtsiz": be32(body, 18), "ytsiz": be32(body, 22), "xtosiz": be32(body, 26),
           "ytosiz": be32(body, 30), "csiz": be16(body, 34), "components": []}
    for c in range(siz["csiz"]):
        at = 36 + 3 * c
        siz["components"].append({"ssiz": body[at], "dx": body[at + 1], "dy": body[at + 2]})
    return siz


def parse_coding(spcod, with_precincts, any_style=False):
    """SPcod / SPcoc (T.800 A.6.1, A.6.2): levels, code-block exponents, style, wavelet, precincts.
    Styles other than HT are refused unless any_style."""
    levels = spcod[0]
    style = spcod[3]
    coding = {"levels": levels, "xcb": spcod[1] + 2, "ycb": spcod[2] + 2, "style": style, "wavelet": spcod[4]}
    if with_precincts:
        coding["precincts"] = [(b & 0x0F, b >> 4) for b in spcod[5:6 + levels]]
    else:
        coding["precincts"] = [(15, 15)] * (levels + 1)
    if not any_style and (style & ~(HT_STYLE | VCAUSAL_STYLE) or not style & HT_STYLE):
        raise Refusal(f"code-block style 0x{style:02x} is not HT-only (0x40, optionally with 0x08)")
    return coding


def quant_exponents(body, offset):
    """Sqcd/Sqcc and the exponents of the bands (T.800 A.6.4): (style, guard, [exponent, ...])."""
    sq = body[offset]
    style, guard = sq & 0x1F, sq >> 5
    rest = body[offset + 1:]
    if style == 0:
        return style, guard, [b >> 3 for b in rest]
    if style in (1, 2):
        return style, guard, [be16(rest, i) >> 11 for i in range(0, len(rest) - 1, 2)]
    raise Refusal(f"quantisation style {style}")


def raised_quant(body, offset):
    """The QCD/QCC body with every exponent one higher (the plane move)."""
    out = bytearray(body)
    style = body[offset] & 0x1F
    if style == 0:
        for i in range(offset + 1, len(out)):
            if (out[i] >> 3) >= 31:
                raise Refusal("an exponent would pass 31")
            out[i] += 8
    else:
        for i in range(offset + 1, len(out) - 1, 2):
            value = be16(out, i)
            if (value >> 11) >= 31:
                raise Refusal("an exponent would pass 31")
            value += 1 << 11
            out[i], out[i + 1] = value >> 8, value & 0xFF
    return bytes(out)


def band_exponent(quant, levels, r, band):
    """The exponent of band `band` (0 LL, 1 HL, 2 LH, 3 HH) of resolution r; derived style
    (T.800 E.1.1.1) counts down from the LL exponent."""
    style, guard, exps = quant
    if style == 1:
        nb = levels if r == 0 else levels - r + 1
        return guard, exps[0] - levels + nb
    index = 0 if r == 0 else 3 * (r - 1) + band
    if index >= len(exps):
        raise Refusal("a quantisation marker has fewer bands than the levels need")
    return guard, exps[index]


def magnitude_bound(p):
    """B of the MAGB set for Ccap15 bits 0-4 equal to p (T.814 A.3)."""
    if p == 0:
        return 8
    if p < 20:
        return p + 8
    if p < 31:
        return 4 * (p - 19) + 27
    return 74


def segments_of(data, start, end):
    """(marker, offset of the marker, body) for the marker segments from `start` up to SOT/SOD."""
    at = start
    found = []
    while at < end:
        marker = be16(data, at)
        if marker in (SOT, SOD) or marker < 0xFF00:
            break
        length = be16(data, at + 2)
        found.append((marker, at, bytes(data[at + 4:at + 2 + length])))
        at += 2 + length
    return found, at


# --- geometry (T.800 B.2 to B.7) -----------------------------------------------------------------

def ceil_div(a, b):
    return -(-a // b)


def tile_bounds(siz, t):
    across = ceil_div(siz["xsiz"] - siz["xtosiz"], siz["xtsiz"])
    p, q = t % across, t // across
    x0 = max(siz["xtosiz"] + p * siz["xtsiz"], siz["xosiz"])
    y0 = max(siz["ytosiz"] + q * siz["ytsiz"], siz["yosiz"])
    x1 = min(siz["xtosiz"] + (p + 1) * siz["xtsiz"], siz["xsiz"])
    y1 = min(siz["ytosiz"] + (q + 1) * siz["ytsiz"], siz["ysiz"])
    return x0, y0, x1, y1


def resolution_geometry(tile, comp, coding, r):
    """Bounds of resolution r of a tile-component, its precinct exponents and precinct counts."""
    x0, y0, x1, y1 = tile
    cx0, cy0 = ceil_div(x0, comp["dx"]), ceil_div(y0, comp["dy"])
    cx1, cy1 = ceil_div(x1, comp["dx"]), ceil_div(y1, comp["dy"])
    scale = 1 << (coding["levels"] - r)
    rx0, ry0, rx1, ry1 = ceil_div(cx0, scale), ceil_div(cy0, scale), ceil_div(cx1, scale), ceil_div(cy1, scale)
    ppx, ppy = coding["precincts"][r]
    across = ceil_div(rx1, 1 << ppx) - (rx0 >> ppx) if rx1 > rx0 else 0
    down = ceil_div(ry1, 1 << ppy) - (ry0 >> ppy) if ry1 > ry0 else 0
    return {"comp_bounds": (cx0, cy0, cx1, cy1), "bounds": (rx0, ry0, rx1, ry1), "pp": (ppx, ppy),
            "across": across, "down": down}


def band_bounds(comp_bounds, levels, r, band):
    cx0, cy0, cx1, cy1 = comp_bounds
    if r == 0:
        nb, xob, yob = levels, 0, 0
    else:
        nb, xob, yob = levels - r + 1, band & 1, band >> 1
    half = (1 << (nb - 1)) if nb > 0 else 0
    scale = 1 << nb
    return (ceil_div(cx0 - half * xob, scale), ceil_div(cy0 - half * yob, scale),
            ceil_div(cx1 - half * xob, scale), ceil_div(cy1 - half * yob, scale))


def precinct_bands(res, coding, r, k):
    """For precinct k of a resolution: per band, (band index, blocks across, blocks down, sizes of
    the code-blocks in raster order)."""
    rx0, ry0 = res["bounds"][0], res["bounds"][1]
    ppx, ppy = res["pp"]
    px = (rx0 >> ppx) + k % res["across"]
    py = (ry0 >> ppy) + k // res["across"]
    sub = 0 if r == 0 else 1
    bx, by = ppx - sub, ppy - sub
    xcb, ycb = min(coding["xcb"], bx), min(coding["ycb"], by)
    bands = []
    for band in ([0] if r == 0 else [1, 2, 3]):
        b0x, b0y, b1x, b1y = band_bounds(res["comp_bounds"], coding["levels"], r, band)
        x0, y0 = max(b0x, px << bx), max(b0y, py << by)
        x1, y1 = min(b1x, (px + 1) << bx), min(b1y, (py + 1) << by)
        if x1 <= x0 or y1 <= y0:
            bands.append((band, 0, 0, []))
            continue
        gx0, gy0 = x0 >> xcb, y0 >> ycb
        across, down = ceil_div(x1, 1 << xcb) - gx0, ceil_div(y1, 1 << ycb) - gy0
        sizes = []
        for j in range(down):
            h = min(y1, (gy0 + j + 1) << ycb) - max(y0, (gy0 + j) << ycb)
            for i in range(across):
                w = min(x1, (gx0 + i + 1) << xcb) - max(x0, (gx0 + i) << xcb)
                sizes.append((w, h))
        bands.append((band, across, down, sizes))
    return bands


def packet_order(siz, codings, tile, progression):
    """(component, resolution, precinct) of each packet of a one-layer tile, in stream order
    (T.800 B.12.1)."""
    comps = siz["components"]
    geo = {}
    for c, comp in enumerate(comps):
        for r in range(codings[c]["levels"] + 1):
            geo[c, r] = resolution_geometry(tile, comp, codings[c], r)
    max_r = max(codings[c]["levels"] for c in range(len(comps)))
    order = []

    def precincts(c, r):
        g = geo[c, r]
        return range(g["across"] * g["down"])

    if progression in (0, 1):  # LRCP, RLCP with one layer
        for r in range(max_r + 1):
            for c in range(len(comps)):
                if r <= codings[c]["levels"]:
                    order += [(c, r, k) for k in precincts(c, r)]
        return order, geo
    if progression not in (2, 3, 4):
        raise Refusal(f"progression order {progression}")
    x0, y0, x1, y1 = tile

    def steps(axis):
        best = None
        for c, comp in enumerate(comps):
            for r in range(codings[c]["levels"] + 1):
                d = (comp["dx"], comp["dy"])[axis] << (geo[c, r]["pp"][axis] + codings[c]["levels"] - r)
                best = d if best is None else min(best, d)
        return best

    def positions(start, end, step):
        v = start
        while v < end:
            yield v
            v += step - v % step

    xstep, ystep = steps(0), steps(1)

    def at(c, r, x, y):
        g, comp, levels = geo[c, r], comps[c], codings[c]["levels"]
        if g["across"] == 0 or g["down"] == 0:
            return None
        ppx, ppy = g["pp"]
        rx0, ry0 = g["bounds"][0], g["bounds"][1]
        ok_y = y % (comp["dy"] << (ppy + levels - r)) == 0 or (
            y == y0 and (ry0 << (levels - r)) % (1 << (ppy + levels - r)) != 0)
        ok_x = x % (comp["dx"] << (ppx + levels - r)) == 0 or (
            x == x0 and (rx0 << (levels - r)) % (1 << (ppx + levels - r)) != 0)
        if not (ok_x and ok_y):
            return None
        kx = (ceil_div(x, comp["dx"] << (levels - r)) >> ppx) - (rx0 >> ppx)
        ky = (ceil_div(y, comp["dy"] << (levels - r)) >> ppy) - (ry0 >> ppy)
        if not (0 <= kx < g["across"] and 0 <= ky < g["down"]):
            return None
        return kx + g["across"] * ky

    def visit(c, r, x, y):
        if r <= codings[c]["levels"]:
            k = at(c, r, x, y)
            if k is not None:
                order.append((c, r, k))

    if progression == 2:  # RPCL
        for r in range(max_r + 1):
            for y in positions(y0, y1, ystep):
                for x in positions(x0, x1, xstep):
                    for c in range(len(comps)):
                        visit(c, r, x, y)
    elif progression == 3:  # PCRL
        for y in positions(y0, y1, ystep):
            for x in positions(x0, x1, xstep):
                for c in range(len(comps)):
                    for r in range(max_r + 1):
                        visit(c, r, x, y)
    else:  # CPRL
        for c in range(len(comps)):
            for y in positions(y0, y1, ystep):
                for x in positions(x0, x1, xstep):
                    for r in range(codings[c]["levels"] + 1):
                        visit(c, r, x, y)
    expected = sum(g["across"] * g["down"] for g in geo.values())
    if len(order) != expected or len(set(order)) != expected:
        raise Refusal(f"the position-driven order visits {len(order)} packets, not {expected}")
    return order, geo


# --- packet headers (T.800 B.10) -----------------------------------------------------------------

class BitReader:
    """Packet-header bits: after a 0xFF byte the next byte carries 7 bits (B.10.1)."""

    def __init__(self, data, at):
        self.data, self.at, self.byte, self.left = data, at, 0, 0

    def bit(self):
        if self.left == 0:
            if self.at >= len(self.data):
                raise Refusal("a packet header runs past its tile-part")
            previous = self.byte
            self.byte = self.data[self.at]
            self.at += 1
            self.left = 7 if previous == 0xFF else 8
        self.left -= 1
        return (self.byte >> self.left) & 1

    def bits(self, n):
        value = 0
        for _ in range(n):
            value = (value << 1) | self.bit()
        return value

    def end(self):
        """Offset after the header: a final 0xFF is followed by its stuffed byte."""
        if self.byte == 0xFF:
            self.at += 1
        return self.at


class BitWriter:
    def __init__(self):
        self.out, self.byte, self.room = bytearray(), 0, 8

    def bit(self, b):
        self.byte = (self.byte << 1) | b
        self.room -= 1
        if self.room == 0:
            self.out.append(self.byte)
            self.room = 7 if self.byte == 0xFF else 8
            self.byte = 0

    def bits(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bit((value >> i) & 1)

    def finish(self):
        if self.room != (7 if self.out and self.out[-1] == 0xFF else 8):
            self.out.append(self.byte << self.room)
        elif self.out and self.out[-1] == 0xFF:
            self.out.append(0)
        return bytes(self.out)


class TagTree:
    """A tag tree (B.10.2) over across x down leaves; decode and encode keep the same state so that
    a header read and one written from the read values give the same bits."""

    def __init__(self, across, down):
        self.levels = []
        w, h = across, down
        while True:
            self.levels.append((w, h))
            if w <= 1 and h <= 1:
                break
            w, h = ceil_div(w, 2), ceil_div(h, 2)
        count = sum(w * h for w, h in self.levels)
        self.low = [0] * count
        self.known = [False] * count
        self.value = [None] * count
        self.offsets = []
        at = 0
        for w, h in self.levels:
            self.offsets.append(at)
            at += w * h

    def path(self, leaf):
        x, y = leaf % self.levels[0][0], leaf // self.levels[0][0]
        nodes = []
        for level, (w, _) in enumerate(self.levels):
            nodes.append(self.offsets[level] + y * w + x)
            x, y = x // 2, y // 2
        return nodes[::-1]

    def decode(self, reader, leaf, threshold):
        low = 0
        for node in self.path(leaf):
            low = max(low, self.low[node])
            while not self.known[node] and low < threshold:
                if reader.bit():
                    self.known[node], self.value[node] = True, low
                else:
                    low += 1
            self.low[node] = low
        node = self.path(leaf)[-1]
        return self.value[node] if self.known[node] and self.value[node] < threshold else None

    def set_values(self, leaf_values):
        """Leaf values for encoding; internal nodes take the minimum of their children."""
        self.value = [None] * len(self.value)
        for i, v in enumerate(leaf_values):
            self.value[i] = v
        for level in range(1, len(self.levels)):
            w, h = self.levels[level]
            cw, ch = self.levels[level - 1]
            for y in range(h):
                for x in range(w):
                    kids = [self.value[self.offsets[level - 1] + yy * cw + xx]
                            for yy in (2 * y, 2 * y + 1) for xx in (2 * x, 2 * x + 1) if yy < ch and xx < cw]
                    self.value[self.offsets[level] + y * w + x] = min(kids)
        self.low = [0] * len(self.low)
        self.known = [False] * len(self.known)

    def encode(self, writer, leaf, threshold):
        low = 0
        for node in self.path(leaf):
            low = max(low, self.low[node])
            while not self.known[node] and low < threshold:
                if self.value[node] <= low:
                    writer.bit(1)
                    self.known[node] = True
                else:
                    writer.bit(0)
                    low += 1
            self.low[node] = low


def read_passes(reader):
    """The number of coding passes (T.800 Table B.4)."""
    if not reader.bit():
        return 1
    if not reader.bit():
        return 2
    v = reader.bits(2)
    if v < 3:
        return 3 + v
    v = reader.bits(5)
    if v < 31:
        return 6 + v
    return 37 + reader.bits(7)


def write_passes(writer, n):
    if n == 1:
        writer.bit(0)
    elif n == 2:
        writer.bits(0b10, 2)
    elif n <= 5:
        writer.bits(0b1100 | (n - 3), 4)
    elif n <= 36:
        writer.bits(0b1111, 4)
        writer.bits(n - 6, 5)
    else:
        writer.bits(0b111111111, 9)
        writer.bits(n - 37, 7)


def floor_log2(n):
    return n.bit_length() - 1


def read_packet(data, at, bands, sop, eph, coder="ht"):
    """One packet of a one-layer stream: (end offset, list of bands of (index, tree values, blocks)),
    each included block as a dict with its zero bit-planes, passes and bytes. coder "ht": HT
    cleanup-only blocks, the length in Lblock bits; "part1": Part 1 blocks of one codeword
    segment, any number of passes, the length in Lblock + floor(log2 passes) bits (T.800 B.10.7.1)."""
    if sop:
        if be16(data, at) != SOP:
            raise Refusal("an SOP marker is missing")
        at += 6
    reader = BitReader(data, at)
    parsed = []
    if reader.bit():
        for band, across, down, sizes in bands:
            blocks = [None] * (across * down)
            if across * down:
                inclusion, zero = TagTree(across, down), TagTree(across, down)
                for i in range(across * down):
                    if inclusion.decode(reader, i, 1) is None:
                        continue
                    missing = zero.decode(reader, i, 1 << 30)
                    passes = read_passes(reader)
                    lblock = 3
                    while reader.bit():
                        lblock += 1
                    if coder == "part1":
                        length = reader.bits(lblock + floor_log2(passes))
                    elif passes != 1:
                        raise Refusal(f"a code-block already has {passes} passes")
                    else:
                        length = reader.bits(lblock)
                    blocks[i] = {"missing": missing, "passes": passes, "length": length, "size": sizes[i]}
                parsed.append((band, across, down, blocks, zero))
            else:
                parsed.append((band, 0, 0, blocks, None))
    at = reader.end()
    if eph:
        if be16(data, at) != EPH:
            raise Refusal("an EPH marker is missing")
        at += 2
    for _, _, _, blocks, _ in parsed:
        for block in blocks:
            if block is not None:
                block["data"] = bytes(data[at:at + block["length"]])
                if len(block["data"]) != block["length"]:
                    raise Refusal("a code-block's bytes run past its tile-part")
                at += block["length"]
    return at, parsed


def zero_leaf_values(blocks, tree):
    """Leaf values for re-encoding the zero bit-plane tree: included leaves as read; a left-out
    leaf takes the value of its deepest decoded ancestor, which keeps every decoded node's minimum
    (and so the header bits) as they were."""
    values = []
    for i, block in enumerate(blocks):
        if block is not None:
            values.append(block["missing"])
            continue
        value = 0
        for node in tree.path(i):
            if tree.known[node]:
                value = tree.value[node]
        values.append(value)
    return values


def write_packet(parsed, sop_bytes, eph, length_rule):
    writer = BitWriter()
    body = bytearray()
    if not parsed:
        writer.bit(0)
    else:
        writer.bit(1)
        for band, across, down, blocks, zero_read in parsed:
            if not across * down:
                continue
            inclusion, zero = TagTree(across, down), TagTree(across, down)
            inclusion.set_values([0 if b is not None else 1 for b in blocks])
            zero.set_values(zero_leaf_values(blocks, zero_read))
            for i, block in enumerate(blocks):
                inclusion.encode(writer, i, 1)
                if block is None:
                    continue
                zero.encode(writer, i, 1 << 30)
                write_passes(writer, block["passes"])
                cleanup = block["data"]
                refinement = block.get("refinement", b"")
                # HT cleanup segment in Lblock bits, refinement segment in Lblock + floor(log2 of
                # its passes) bits; Lblock grows by as much as the longer of the two needs.
                extra = floor_log2(block["passes"] - 1) if block["passes"] > 1 else 0
                if length_rule == "no-log2":
                    extra = 0
                lblock = max(3, len(cleanup).bit_length(),
                             len(refinement).bit_length() - extra if block["passes"] > 1 else 0)
                writer.bits((1 << (lblock - 3 + 1)) - 2, lblock - 3 + 1)
                writer.bits(len(cleanup), lblock)
                if block["passes"] > 1:
                    writer.bits(len(refinement), lblock + extra)
                body += cleanup + refinement
    header = writer.finish()
    return sop_bytes + header + (b"\xff\x92" if eph else b"") + bytes(body)


# --- the rewrite ---------------------------------------------------------------------------------

def choose_refinements(parsed, layout, filler, passes, weights, fill, min_length, max_length, counts):
    """Passes and lengths come from `layout`, the bytes from `filler`: a zero-filled rewrite with
    the same seed has the same passes and lengths as the random one."""
    for _, _, _, blocks, _ in parsed:
        for block in blocks:
            if block is None:
                continue
            n = int(layout.choice(passes, p=weights))
            block["passes"] = n
            counts[f"blocks_{n}pass"] += 1
            if n == 1:
                continue
            w, h = block["size"]
            top = max(min_length, min(max_length, (w * h + 3) // 4))
            length = int(layout.integers(min_length, top + 1))
            if fill == "zero":
                block["refinement"] = bytes(length)
            else:
                block["refinement"] = filler.integers(0, 0xFF, size=length, dtype=np.uint8).tobytes()
            counts["refinement_bytes"] += length


def rewrite(codestream, seed, passes=(1, 2, 3), weights=None, fill="random", min_length=1, max_length=1024,
            plane_move=True, length_rule="log2"):
    """The stream with refinement passes, why it was refused (or ""), and counts: code-blocks by
    number of passes, refinement bytes, packets, tiles.

    passes: the pass counts to draw from per included code-block (1 cleanup only, 2 + SigProp,
    3 + SigProp + MagRef); weights: their probabilities (even by default); fill: "random" bytes or
    "zero" bytes; min_length, max_length: bounds of a refinement segment's length (also at most a
    quarter of the code-block's samples, rounded up); plane_move: raise the exponents (False keeps
    the stream's planes, for a round trip of the headers with passes=(1,)); length_rule: "log2"
    (the standard's) or "no-log2" (refinement lengths always in Lblock bits: a wrong stream, as a
    negative control for the decoders)."""
    try:
        stream, counts = _rewrite(bytes(codestream), seed, tuple(passes), weights, fill, min_length, max_length,
                                  plane_move, length_rule)
        return Rewrite(stream, "", counts)
    except Refusal as why:
        return Rewrite(None, str(why), None)
    except (IndexError, ValueError) as why:
        return Rewrite(None, f"malformed stream ({why})", None)


def add_refinement(codestream, seed, **options):
    """The rewritten stream, or None when the stream is refused (see rewrite for the options)."""
    return rewrite(codestream, seed, **options).stream


def tile_parts(data, at):
    """The tile-parts from offset `at`: ([(offset of SOT, Isot, Psot, offset of SOD, end), ...],
    offset after the last), refusing tile-part headers with markers this module does not rewrite."""
    parts = []
    while at + 2 <= len(data) and be16(data, at) == SOT:
        isot, psot = be16(data, at + 4), be32(data, at + 6)
        header, sod = segments_of(data, at + 12, len(data))
        for marker, _, _ in header:
            if marker in REFUSED_TILE:
                raise Refusal(f"{REFUSED_TILE[marker]} in a tile-part header")
        if be16(data, sod) != SOD:
            raise Refusal("no SOD after a tile-part header")
        end = at + psot if psot else len(data) - 2
        if psot == 0 and be16(data, end) != EOC:
            raise Refusal("a last tile-part does not end at EOC")
        parts.append((at, isot, psot, sod, end))
        at = end
    return parts, at


def _rewrite(data, seed, passes, weights, fill, min_length, max_length, plane_move, length_rule):
    if be16(data, 0) != SOC:
        raise Refusal("no SOC marker")
    if weights is None:
        weights = [1.0 / len(passes)] * len(passes)
    if any(p not in (1, 2, 3) for p in passes) or len(weights) != len(passes):
        raise ValueError("passes must be drawn from 1, 2 and 3, with one weight each")
    layout, filler = np.random.default_rng([seed, 1]), np.random.default_rng([seed, 2])
    main, first_sot = segments_of(data, 2, len(data))
    markers = {m for m, _, _ in main}
    for marker, name in REFUSED_MAIN.items():
        if marker in markers:
            raise Refusal(f"{name} in the main header")
    siz = parse_siz(next(b for m, _, b in main if m == SIZ))
    cod = next(b for m, _, b in main if m == COD)
    scod, progression, layers = cod[0], cod[1], be16(cod, 2)
    if layers != 1:
        raise Refusal(f"{layers} quality layers")
    ncomp = siz["csiz"]
    cbytes = 1 if ncomp < 257 else 2
    codings = [parse_coding(cod[5:], scod & 1)] * ncomp
    qcd = next(b for m, _, b in main if m == QCD)
    quants = [quant_exponents(qcd, 0)] * ncomp
    for marker, _, body in main:
        c = body[0] if cbytes == 1 else be16(body, 0)
        if marker == COC:
            codings[c] = parse_coding(body[cbytes + 1:], body[cbytes] & 1)
        elif marker == QCC:
            quants[c] = quant_exponents(body, cbytes)

    out = bytearray(data[:2])
    top_planes = 0
    for c in range(ncomp):
        for r in range(codings[c]["levels"] + 1):
            for band in ([0] if r == 0 else [1, 2, 3]):
                guard, e = band_exponent(quants[c], codings[c]["levels"], r, band)
                top_planes = max(top_planes, guard + e - 1 + (1 if plane_move else 0))
    for marker, at, body in main:
        if plane_move and marker == QCD:
            body = raised_quant(body, 0)
        elif plane_move and marker == QCC:
            body = raised_quant(body, cbytes)
        elif marker == CAP and be32(body, 0) & (1 << 17):
            # The Ccap words follow Pcap in the order of its set bits, the highest first.
            at15 = 4 + 2 * bin(be32(body, 0) >> 18).count("1")
            ccap = be16(body, at15)
            p = ccap & 0x1F
            while magnitude_bound(p) < top_planes and p < 31:
                p += 1
            ccap = (ccap & ~0x1F) | p
            body = body[:at15] + bytes([ccap >> 8, ccap & 0xFF]) + body[at15 + 2:]
        out += data[at:at + 2] + (len(body) + 2).to_bytes(2, "big") + body

    counts = collections.Counter()
    parts, at = tile_parts(data, first_sot)
    tiles = {}
    for sot_at, isot, psot, sod, end in parts:
        if isot not in tiles:
            order, geo = packet_order(siz, codings, tile_bounds(siz, isot), progression)
            tiles[isot] = {"order": order, "geo": geo, "next": 0}
            counts["tiles"] += 1
        tile = tiles[isot]
        body_at = sod + 2
        new_body = bytearray()
        while body_at < end:
            if tile["next"] >= len(tile["order"]):
                raise Refusal("a tile-part holds more packets than its tile has")
            c, r, k = tile["order"][tile["next"]]
            bands = precinct_bands(tile["geo"][c, r], codings[c], r, k)
            sop_bytes = bytes(data[body_at:body_at + 6]) if scod & 2 else b""
            body_at, parsed = read_packet(data, body_at, bands, scod & 2, scod & 4)
            if body_at > end:
                raise Refusal("a packet runs past its tile-part")
            choose_refinements(parsed, layout, filler, passes, weights, fill, min_length, max_length, counts)
            new_body += write_packet(parsed, sop_bytes, scod & 4, length_rule)
            tile["next"] += 1
            counts["packets"] += 1
        sot = bytearray(data[sot_at:sot_at + 12])
        header_bytes = data[sot_at + 12:sod + 2]
        if psot:
            sot[6:10] = (12 + len(header_bytes) + len(new_body)).to_bytes(4, "big")
        out += sot + header_bytes + new_body
    for number, tile in tiles.items():
        if tile["next"] != len(tile["order"]):
            raise Refusal(f"tile {number} has {tile['next']} packets, not {len(tile['order'])}")
    if be16(data, at) != EOC:
        raise Refusal("no EOC after the last tile-part")
    out += data[at:at + 2]
    return bytes(out), dict(counts)


def main(argv):
    parser = argparse.ArgumentParser(description="Add HT refinement passes to a cleanup-only HTJ2K stream.")
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--passes", default="1,2,3", help="pass counts to draw from, e.g. 3 or 2,3")
    parser.add_argument("--fill", choices=("random", "zero"), default="random")
    parser.add_argument("--min-length", type=int, default=1)
    parser.add_argument("--max-length", type=int, default=1024)
    args = parser.parse_args(argv)
    with open(args.input, "rb") as f:
        data = f.read()
    result = rewrite(data, args.seed, passes=[int(p) for p in args.passes.split(",")], fill=args.fill,
                     min_length=args.min_length, max_length=args.max_length)
    if result.stream is None:
        print(f"refused: {result.why}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(result.stream)
    print(" ".join(f"{k}={v}" for k, v in sorted(result.counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
