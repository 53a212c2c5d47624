"""`velmora frame` on High-Throughput JPEG 2000 frames made by a second encoder, Grok's
grk_compress (-M 64), against the source, OpenJPH's ojph_expand and OpenJPEG's opj_decompress.

Usage: /usr/bin/python3 test_htj2k_grok.py PATH-OF-VELMORA

Grok writes what OpenJPH's encoder does not: SOP and EPH markers, tile-parts split by resolution,
layer or component, progression order changes (POC) and PLT markers, besides its own choices of
code-block sizes, precincts, orders, tiles and offsets. Sources are PGM/PPM (unsigned, 8 to 16
bits, 1 or 3 components). Reversible streams: velmora equals the source exactly. Irreversible
ones: velmora is within +-1 of ojph_expand and of opj_decompress. A stream grk_compress refuses
to make is noted; one the peers decode and velmora refuses is a failure. Missing tools fail the
test, and so does a run comparing nothing.
"""

import os
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_support  # noqa: E402
from oracle_support import report, run  # noqa: E402
from test_htj2k_openjph import (LOSSLESS, LOSSY, dicom_file, ojph_reference, opj_reference, synthetic,  # noqa: E402
                                velmora_view, view_of)

warnings.simplefilter("ignore")

oracle_support.watch_for_crashes(sys.argv[1])
failures, notes = [], []
compared = 0


def write_pnm(path, image, bits):
    height, width, components = image.shape
    data = image[..., 0] if components == 1 else image
    data = data.astype(">u2" if bits > 8 else "u1").tobytes()
    magic = "P5" if components == 1 else "P6"
    with open(path, "wb") as f:
        f.write(f"{magic}\n{width} {height}\n{(1 << bits) - 1}\n".encode() + data)


def check(name, got, want, tolerance, against):
    global compared
    if got.shape != want.shape:
        failures.append(f"{name}: shape {got.shape} != {against}'s {want.shape}")
        return
    worst = float(np.max(np.abs(got - want))) if got.size else 0.0
    if worst > tolerance:
        failures.append(f"{name}: differs from {against} by up to {worst}")
        return
    compared += 1


def case(workdir, name, width, height, components, bits, options, reversible, refused=False):
    image = synthetic(width, height, components, bits, False, seed=len(name) * 11 + height)
    source = os.path.join(workdir, "source.pgm" if components == 1 else "source.ppm")
    write_pnm(source, image, bits)
    stream = os.path.join(workdir, "stream.j2k")
    if os.path.exists(stream):
        os.remove(stream)
    result = run(["grk_compress", "-i", source, "-o", stream, "-M", "64"] + ([] if reversible else ["-I"]) + options)
    if result.returncode != 0 or not os.path.exists(stream):
        notes.append(f"{name}: grk_compress does not make this stream ({(result.stdout + result.stderr)[-120:]!r})")
        return
    shape = (height, width, components)
    colour = components == 3
    path = os.path.join(workdir, "frame.dcm")
    allocated = dicom_file(path, open(stream, "rb").read(), height, width, components, bits, False,
                          LOSSLESS if reversible else LOSSY)
    got = velmora_view(path, height, width, colour, workdir)
    if refused:
        global compared
        if got is None:
            compared += 1
        else:
            failures.append(f"{name}: velmora decoded a stream it should refuse")
        return
    peers = [("ojph_expand", ojph_reference(stream, shape, bits, False, workdir)),
             ("opj_decompress", opj_reference(stream, components, workdir))]
    decoded_by = [p for p, v in peers if v is not None]
    if got is None:
        if decoded_by:
            failures.append(f"{name}: velmora refused a stream {' and '.join(decoded_by)} decode")
        else:
            notes.append(f"{name}: no decoder takes this stream")
        return
    if reversible:
        check(name, got, view_of(image, allocated, bits, False, colour), 0, "the source")
    for peer, values in peers:
        if values is None:
            notes.append(f"{name}: {peer} does not decode this stream")
            continue
        check(f"{name} ({peer})", got, view_of(values, allocated, bits, False, colour), 0 if reversible else 1, peer)


# name, width, height, components, bits, grk_compress options, reversible[, refused by design]
CASES = [
    ("grey8", 64, 64, 1, 8, [], True),
    ("grey12-odd", 97, 75, 1, 12, [], True),
    ("grey16", 80, 61, 1, 16, [], True),
    ("levels1", 57, 43, 1, 12, ["-n", "2"], True),
    ("levels6", 260, 200, 1, 12, ["-n", "7"], True),
    ("blocks16x64", 77, 69, 1, 12, ["-b", "16,64"], True),
    ("precincts", 150, 130, 1, 12, ["-c", "[64,64],[32,32]", "-b", "16,16"], True),
    ("order-RPCL", 90, 70, 1, 12, ["-p", "RPCL"], True),
    ("order-PCRL-rgb", 90, 70, 3, 8, ["-p", "PCRL", "-c", "[32,32]", "-b", "16,16"], True),
    ("order-CPRL-rgb", 90, 70, 3, 8, ["-p", "CPRL"], True),
    ("sop-eph", 120, 90, 1, 12, ["-S", "-E"], True),
    ("sop-eph-precincts", 150, 110, 1, 12, ["-S", "-E", "-c", "[32,32]", "-b", "16,16", "-p", "PCRL"], True),
    ("tile-parts-R", 150, 110, 1, 12, ["-t", "64,48", "-u", "R"], True),
    ("tile-parts-C", 100, 80, 3, 8, ["-t", "48,48", "-u", "C"], True),
    ("plt", 120, 90, 1, 12, ["-L"], True),
    ("tiles-offset", 150, 110, 1, 12, ["-t", "64,48", "-T", "5,7", "-d", "9,11"], True),
    ("poc-resolutions", 120, 100, 3, 8, ["-P", "T0=0,0,1,3,3,CPRL/T0=3,0,1,6,3,LRCP"], True),
    ("poc-components", 120, 100, 3, 8, ["-P", "T0=0,0,1,6,2,RPCL/T0=0,2,1,6,3,CPRL"], True),
    ("rgb-rct", 83, 61, 3, 8, ["-Y", "1"], True),
    ("rgb-plain", 83, 61, 3, 8, ["-Y", "0"], True),
    ("lossy8", 96, 80, 1, 8, [], False),
    ("lossy12", 120, 90, 1, 12, [], False),
    ("lossy16", 77, 65, 1, 16, [], False),
    ("lossy-rgb-ict", 90, 66, 3, 8, ["-Y", "1"], False),
    ("lossy-tiles-sop", 150, 110, 1, 12, ["-t", "64,48", "-S", "-E", "-b", "16,32"], False),
]


def main():
    if oracle_support.missing_tool(("grk_compress", "ojph_expand", "opj_decompress"),
                                   "tools/setup-debian.sh installs grokj2k-tools, openjph-tools and libopenjp2-tools"):
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        for entry in CASES:
            case(workdir, *entry)
    return report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
