"""HTJ2K streams whose code-blocks mix the HT and the Part 1 block coder (ht_mixed.py), decoded by
velmora against the source pixels.

Usage: /usr/bin/python3 test_htj2k_mixed.py PATH-OF-VELMORA

For each case, one synthetic image is coded twice with the same parameters, reversibly: by
OpenJPH's ojph_compress (HT blocks) and by OpenJPEG's opj_compress (Part 1 blocks). Both peers'
own decoders (ojph_expand, opj_decompress) must give the source back, which checks the inputs.
ht_mixed then takes every code-block from one stream or the other (half and half by a seeded
draw, two seeds; and once all from the Part 1 stream, once all from the HT stream) into one
stream under the mixing style. velmora's decode of each, wrapped in a DICOM file of the HTJ2K
lossless syntax, must equal the source exactly. A half-and-half stream must hold blocks of both
kinds, or it tests nothing. Negative control: the same blocks under the HT-only style must not
decode to the source (velmora then reads the Part 1 blocks as HT).
The matrix: 8, 12 and 16 bits, signed and unsigned, grey and colour with and without the
colour transform, 0 to 6 levels, square and oblong code-blocks, precincts, the five progression
orders, tiles and offsets, odd sizes. Missing tools fail the test, and so does a run comparing
nothing.
"""

import os
import sys
import tempfile
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
if len(sys.argv) < 2:
    sys.exit(__doc__)
VELMORA = sys.argv[1]
import ht_mixed  # noqa: E402
import oracle_support  # noqa: E402
from oracle_support import report, run  # noqa: E402
from test_htj2k_openjph import (LOSSLESS, dicom_file, ojph_compress_command, ojph_reference,  # noqa: E402
                                opj_reference, synthetic, velmora_view, view_of, write_ppm)

warnings.simplefilter("ignore")
oracle_support.watch_for_crashes(VELMORA)
failures, notes = [], []
tally = {"streams": 0, "ht_blocks": 0, "part1_blocks": 0, "negative_caught": 0, "negative": 0}
compared = 0

SEEDS = (31, 32)


def options(levels=5, block=(64, 64), order="LRCP", precincts=None, tiles=None, image_offset=None, rct=None):
    """The same coding parameters for both encoders. precincts: (width, height) exponents per
    resolution, coarsest first; tiles: (width, height, offset x, offset y)."""
    ojph = ["-num_decomps", str(levels), "-block_size", f"{{{block[0]},{block[1]}}}", "-prog_order", order]
    opj = ["-n", str(levels + 1), "-b", f"{block[0]},{block[1]}", "-p", order]
    if precincts:
        ojph += ["-precincts", ",".join(f"{{{1 << w},{1 << h}}}" for w, h in precincts)]
        opj += ["-c", ",".join(f"[{1 << w},{1 << h}]" for w, h in reversed(precincts))]
    if tiles:
        ojph += ["-tile_size", f"{{{tiles[0]},{tiles[1]}}}", "-tile_offset", f"{{{tiles[2]},{tiles[3]}}}"]
        opj += ["-t", f"{tiles[0]},{tiles[1]}", "-T", f"{tiles[2]},{tiles[3]}"]
    if image_offset:
        ojph += ["-image_offset", f"{{{image_offset[0]},{image_offset[1]}}}"]
        opj += ["-d", f"{image_offset[0]},{image_offset[1]}"]
    if rct is not None:
        ojph += ["-colour_trans", "true" if rct else "false"]
        opj += ["-mct", "1" if rct else "0"]
    return ojph, opj


def opj_source(workdir, image, bits, signed):
    height, width, components = image.shape
    if components == 3:
        path = os.path.join(workdir, "opj_source.ppm")
        write_ppm(path, image, bits)
        return [path]
    path = os.path.join(workdir, "opj_source.rawl")
    values = image[..., 0] & ((1 << bits) - 1)
    values.astype("u1" if bits <= 8 else "<u2").tofile(path)
    return [path, "-F", f"{width},{height},1,{bits},{'s' if signed else 'u'}"]


def peer_streams(workdir, name, image, bits, signed, coding):
    """The HT and Part 1 streams of the image, each checked against the source by its own
    encoder's decoder; None when a peer fails."""
    height, width, components = image.shape
    ojph_options, opj_options = coding
    ht = os.path.join(workdir, "ht.j2c")
    result = run(ojph_compress_command(workdir, ht, image, bits, signed) + ["-reversible", "true"] + ojph_options)
    if result.returncode != 0 or not os.path.exists(ht):
        failures.append(f"{name}: ojph_compress fails ({(result.stdout + result.stderr)[-160:]!r})")
        return None
    part1 = os.path.join(workdir, "part1.j2k")
    if os.path.exists(part1):
        os.remove(part1)
    source = opj_source(workdir, image, bits, signed)
    result = run(["opj_compress", "-i", source[0], "-o", part1] + source[1:] + opj_options)
    if result.returncode != 0 or not os.path.exists(part1):
        failures.append(f"{name}: opj_compress fails ({(result.stdout + result.stderr)[-160:]!r})")
        return None
    shape = (height, width, components)
    for label, decoded in (("ojph_expand", ojph_reference(ht, shape, bits, signed, workdir)),
                           ("opj_decompress", opj_reference(part1, components, workdir))):
        if decoded is None or decoded.shape != image.shape or not np.array_equal(decoded, image):
            failures.append(f"{name}: {label} does not give the source back from its own peer's stream")
            return None
    return open(ht, "rb").read(), open(part1, "rb").read()


def decode(workdir, stream, image, bits, signed):
    height, width, components = image.shape
    path = os.path.join(workdir, "frame.dcm")
    allocated = dicom_file(path, stream, height, width, components, bits, signed, LOSSLESS)
    got = velmora_view(path, height, width, components == 3, workdir)
    return got, view_of(image, allocated, bits, signed, components == 3)


def case(workdir, name, width, height, components, bits, signed, coding):
    global compared
    image = synthetic(width, height, components, bits, signed, seed=len(name) * 11 + width)
    streams = peer_streams(workdir, name, image, bits, signed, coding)
    if streams is None:
        return
    draws = [(seed, 0.5) for seed in SEEDS] + [(SEEDS[0], 1.0), (SEEDS[0], 0.0)]
    for seed, share in draws:
        label = f"{name} seed {seed} share {share}"
        mixed = ht_mixed.mix(*streams, seed, share)
        if mixed.stream is None:
            failures.append(f"{label}: not mixed ({mixed.why})")
            continue
        counts = mixed.counts
        ht_blocks, part1_blocks = counts.get("ht_blocks", 0), counts.get("part1_blocks", 0)
        if share == 0.5 and (ht_blocks == 0 or part1_blocks == 0):
            failures.append(f"{label}: {ht_blocks} HT and {part1_blocks} Part 1 blocks: nothing mixed")
            continue
        tally["streams"] += 1
        tally["ht_blocks"] += ht_blocks
        tally["part1_blocks"] += part1_blocks
        got, want = decode(workdir, mixed.stream, image, bits, signed)
        if got is None:
            failures.append(f"{label}: velmora refused the stream")
            continue
        if got.shape != want.shape or not np.array_equal(got, want):
            worst = float(np.max(np.abs(got - want))) if got.shape == want.shape else "shape"
            failures.append(f"{label}: differs from the source (worst {worst})")
            continue
        compared += 1
        if share == 0.5 and seed == SEEDS[0]:
            wrong = ht_mixed.mix(*streams, seed, share, mixed_bit=False)
            tally["negative"] += 1
            got, want = decode(workdir, wrong.stream, image, bits, signed)
            if got is None or got.shape != want.shape or not np.array_equal(got, want):
                tally["negative_caught"] += 1
            else:
                failures.append(f"{label}: the HT-only style still gives the source")


# name, width, height, components, bits, signed, coding parameters
CASES = [
    ("grey8", 64, 64, 1, 8, False, options()),
    ("grey8-signed", 70, 45, 1, 8, True, options(levels=3)),
    ("grey12-odd", 97, 75, 1, 12, False, options(block=(16, 16))),
    ("grey12-signed", 66, 51, 1, 12, True, options(block=(32, 8))),
    ("grey16", 80, 61, 1, 16, False, options(block=(8, 32), levels=4)),
    ("grey16-signed", 59, 83, 1, 16, True, options(block=(16, 16), levels=2)),
    ("levels0", 57, 43, 1, 12, False, options(levels=0, block=(16, 16))),
    ("levels1", 57, 43, 1, 12, False, options(levels=1, block=(16, 16))),
    ("levels6", 300, 200, 1, 12, False, options(levels=6, block=(32, 32))),
    ("order-RLCP", 90, 70, 1, 12, False, options(order="RLCP", block=(16, 16))),
    ("order-RPCL-precincts", 150, 130, 1, 12, False,
     options(order="RPCL", block=(16, 16), levels=3, precincts=[(5, 5), (5, 5), (6, 6), (6, 6)])),
    ("order-PCRL-precincts", 150, 130, 1, 12, False,
     options(order="PCRL", block=(16, 16), levels=2, precincts=[(4, 4), (5, 5), (6, 6)])),
    ("order-CPRL-rgb", 90, 70, 3, 8, False, options(order="CPRL", block=(16, 16), levels=3, rct=False)),
    ("rgb-rct", 83, 61, 3, 8, False, options(block=(16, 16), levels=3, rct=True)),
    ("rgb-rct-oblong", 71, 53, 3, 8, False, options(block=(16, 32), levels=2, rct=True)),
    ("tiles-offsets", 150, 110, 1, 12, False,
     options(block=(16, 16), levels=3, tiles=(64, 48, 5, 7), image_offset=(9, 11))),
    ("image-offset", 101, 77, 1, 12, False, options(block=(32, 16), image_offset=(3, 5), tiles=(128, 96, 0, 0))),
]


def main():
    if oracle_support.missing_tool(("ojph_compress", "ojph_expand", "opj_compress", "opj_decompress"),
                                   "tools/setup-debian.sh installs openjph-tools and libopenjp2-tools"):
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        for entry in CASES:
            case(workdir, *entry)
    print(f"mixed streams: {tally['streams']}, HT blocks {tally['ht_blocks']}, Part 1 blocks "
          f"{tally['part1_blocks']}; negative control caught {tally['negative_caught']} of {tally['negative']}")
    return report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
