"""One HTJ2K codestream whose code-blocks are coded, block by block, either by the HT block coder
(ITU-T T.814 | ISO/IEC 15444-15) or by the Part 1 block coder (ITU-T T.800 | ISO/IEC 15444-1):
the code-block style that lets them mix (SPcod bits 6 and 7 both set). No encoder at hand writes
such streams, and no decoder at hand reads them; this module makes them out of two peer
streams of the same image and coding parameters, an HT one (ojph_compress) and a Part 1 one
(opj_compress), both reversible, so that the decode of the mix must equal the source.

    mix(ht_stream, part1_stream, seed, share=0.5, mixed_bit=True) -> Mix (stream or None, why, counts)

What is done:
  - the main header is the HT stream's, with bit 7 of every code-block style set and Ccap15
    bits 14-15 (T.814 A.3) set to 11, "HT and Part 1 code-blocks may mix";
  - each code-block is taken from the Part 1 stream with probability `share`, else from the HT
    stream, with its bytes, passes and missing-MSB count. A Part 1 block's missing-MSB count is
    moved by the difference of the two streams' magnitude bit-planes (Mb = G + exponent - 1,
    T.800 E.1), as the header is the HT stream's; its coded planes stay;
  - the packet headers are written again (T.800 B.10) in the HT stream's progression, with the
    lengths as a decoder tells the two coders apart (T.814 B.3): an HT block's cleanup length in
    Lblock bits with Lblock of at least 4 and the top bit 0; a Part 1 block's one codeword
    segment in Lblock + floor(log2 passes) bits with the least Lblock, so that its top bit is 1
    whenever Lblock passes 3;
  - one tile-part per tile, Psot set.

mixed_bit=False writes the same blocks under the HT-only style, a wrong stream, as a negative
control: a decoder that then still gives the source did not read the Part 1 blocks as Part 1.

Refused, with the reason: more than one layer, SOP or EPH, COC or QCC, quantised (irreversible)
streams, streams whose image or coding parameters differ, Part 1 styles with any option, HT
blocks with refinement passes or a cleanup shorter than 2 bytes, and everything ht_refinement
refuses.
"""

import collections

import numpy as np

from ht_refinement import (CAP, COC, COD, EOC, QCC, QCD, REFUSED_MAIN, SIZ, BitWriter, Refusal, TagTree,
                           band_exponent, be16, be32, floor_log2, packet_order, parse_coding, parse_siz,
                           precinct_bands, quant_exponents, read_packet, segments_of, tile_bounds, tile_parts,
                           write_passes)

Mix = collections.namedtuple("Mix", "stream why counts")


def parse(data, coder):
    """Main header segments, SIZ, COD body, coding, quantisation and the packets by
    (tile, component, resolution, precinct), each as read_packet gives it, in stream order."""
    if be16(data, 0) != 0xFF4F:
        raise Refusal("no SOC marker")
    main, first_sot = segments_of(data, 2, len(data))
    markers = {m for m, _, _ in main}
    for marker, name in list(REFUSED_MAIN.items()) + [(COC, "COC"), (QCC, "QCC")]:
        if marker in markers:
            raise Refusal(f"{name} in the main header")
    siz = parse_siz(next(b for m, _, b in main if m == SIZ))
    cod = next(b for m, _, b in main if m == COD)
    if be16(cod, 2) != 1:
        raise Refusal(f"{be16(cod, 2)} quality layers")
    if cod[0] & 6:
        raise Refusal("SOP or EPH markers")
    coding = parse_coding(cod[5:], cod[0] & 1, any_style=True)
    if coder == "ht" and coding["style"] != 0x40:
        raise Refusal(f"HT style 0x{coding['style']:02x}")
    if coder == "part1" and coding["style"] != 0:
        raise Refusal(f"Part 1 style 0x{coding['style']:02x}")
    quant = quant_exponents(next(b for m, _, b in main if m == QCD), 0)
    if quant[0] != 0:
        raise Refusal("a quantised stream")
    codings = [coding] * siz["csiz"]
    packets, tiles = {}, []
    parts, at = tile_parts(data, first_sot)
    for _, isot, _, sod, end in parts:
        if isot not in tiles:
            order, geo = packet_order(siz, codings, tile_bounds(siz, isot), cod[1])
            tiles.append(isot)
            pending = collections.deque(order)
        body_at = sod + 2
        while body_at < end:
            c, r, k = pending.popleft()
            body_at, parsed = read_packet(data, body_at, precinct_bands(geo[c, r], coding, r, k), False, False,
                                          coder)
            packets[isot, c, r, k] = parsed
    if be16(data, at) != EOC:
        raise Refusal("no EOC after the last tile-part")
    return {"main": main, "siz": siz, "cod": cod, "coding": coding, "quant": quant, "packets": packets,
            "tiles": tiles}


def magnitude_planes(stream, r, band):
    guard, exponent = band_exponent(stream["quant"], stream["coding"]["levels"], r, band)
    return guard + exponent - 1


def write_block_lengths(writer, block, part1):
    length, passes = len(block["data"]), block["passes"]
    if part1:
        extra = floor_log2(passes)
        lblock = max(3, length.bit_length() - extra)
        bits = lblock + extra
    else:
        lblock = max(4, length.bit_length() + 1)
        bits = lblock
    writer.bits((1 << (lblock - 3 + 1)) - 2, lblock - 3 + 1)
    writer.bits(length, bits)


def write_packet(bands):
    """bands: (across, down, blocks), each block None or (dict, part1)."""
    writer = BitWriter()
    body = bytearray()
    if not any(b is not None for _, _, blocks in bands for b in blocks):
        writer.bit(0)
        return writer.finish()
    writer.bit(1)
    for across, down, blocks in bands:
        if not across * down:
            continue
        inclusion, zero = TagTree(across, down), TagTree(across, down)
        inclusion.set_values([0 if b is not None else 1 for b in blocks])
        zero.set_values([b[0]["missing"] if b is not None else 0 for b in blocks])
        for i, chosen in enumerate(blocks):
            inclusion.encode(writer, i, 1)
            if chosen is None:
                continue
            block, part1 = chosen
            zero.encode(writer, i, 1 << 30)
            write_passes(writer, block["passes"])
            write_block_lengths(writer, block, part1)
            body += block["data"]
    return writer.finish() + bytes(body)


def mix(ht_stream, part1_stream, seed, share=0.5, mixed_bit=True):
    """The mixed stream, why it was refused (or ""), and counts: blocks by coder, packets, tiles."""
    try:
        stream, counts = _mix(bytes(ht_stream), bytes(part1_stream), seed, share, mixed_bit)
        return Mix(stream, "", counts)
    except Refusal as why:
        return Mix(None, str(why), None)
    except (IndexError, ValueError, StopIteration) as why:
        return Mix(None, f"malformed stream ({why!r})", None)


def _mix(ht_data, part1_data, seed, share, mixed_bit):
    ht, p1 = parse(ht_data, "ht"), parse(part1_data, "part1")
    if ht["siz"] != dict(p1["siz"], rsiz=ht["siz"]["rsiz"]):
        raise Refusal("the image parameters differ")
    if dict(ht["coding"], style=0) != p1["coding"] or ht["cod"][1] != p1["cod"][1] or ht["cod"][4] != p1["cod"][4]:
        raise Refusal("the coding parameters differ")
    if set(ht["packets"]) != set(p1["packets"]):
        raise Refusal("the packets differ")
    rng = np.random.default_rng(seed)
    counts = collections.Counter()

    out = bytearray(ht_data[:2])
    for marker, at, body in ht["main"]:
        if marker == COD and mixed_bit:
            body = body[:8] + bytes([body[8] | 0x80]) + body[9:]
        elif marker == CAP and mixed_bit and be32(body, 0) & (1 << 17):
            at15 = 4 + 2 * bin(be32(body, 0) >> 18).count("1")
            ccap = be16(body, at15) | 0xC000
            body = body[:at15] + bytes([ccap >> 8, ccap & 0xFF]) + body[at15 + 2:]
        out += ht_data[at:at + 2] + (len(body) + 2).to_bytes(2, "big") + body

    by_tile = collections.defaultdict(list)
    for key in ht["packets"]:  # stream order
        by_tile[key[0]].append(key)
    for tile in ht["tiles"]:
        packets = bytearray()
        for key in by_tile[tile]:
            _, _, r, _ = key
            bands = []
            for ht_band, p1_band in zip(ht["packets"][key], p1["packets"][key]):
                band, across, down, ht_blocks, _ = ht_band
                p1_blocks = p1_band[3]
                shift = magnitude_planes(ht, r, band) - magnitude_planes(p1, r, band)
                chosen = []
                for h, p in zip(ht_blocks, p1_blocks):
                    take_part1 = rng.random() < share
                    if take_part1 and p is not None and p["missing"] + shift < 0:
                        counts["part1_kept_out"] += 1
                        take_part1 = False
                    if take_part1:
                        chosen.append(None if p is None else (dict(p, missing=p["missing"] + shift), True))
                    else:
                        if h is not None and len(h["data"]) < 2:
                            raise Refusal("an HT cleanup shorter than 2 bytes")
                        chosen.append(None if h is None else (h, False))
                    if chosen[-1] is not None:
                        counts["part1_blocks" if take_part1 else "ht_blocks"] += 1
                bands.append((across, down, chosen))
            packets += write_packet(bands)
            counts["packets"] += 1
        sot = bytearray(b"\xff\x90\x00\x0a") + tile.to_bytes(2, "big")
        sot += (12 + 2 + len(packets)).to_bytes(4, "big") + b"\x00\x01"
        out += sot + b"\xff\x93" + packets
        counts["tiles"] += 1
    out += b"\xff\xd9"
    return bytes(out), dict(counts)
