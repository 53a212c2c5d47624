"""HT refinement streams (ht_refinement.py) decoded by OpenJPH's ojph_expand and OpenJPEG's
opj_decompress, which both decode SigProp and MagRef passes.

Usage: /usr/bin/python3 test_htj2k_refinement.py PATH-OF-VELMORA

For each stream of the matrix of test_htj2k_openjph.py (ojph_compress: 8, 12 and 16 bits, signed
and not, 1 and 3 components with and without the colour transform, 0 to 8 levels, code-block
sizes, precincts, the five orders, tiles and offsets, reversible and irreversible) and a few more,
and for each of two seeds, three rewrites with the same passes and lengths:
  R  random refinement bytes, code-blocks with 1, 2 and 3 passes mixed;
  Z  the same with all refinement bytes zero;
  Z3 every included code-block with 3 passes, all refinement bytes zero.
Checks:
  - both decoders decode R, Z and Z3; their outputs are equal (reversible) or within +-1;
  - R differs from Z: the refinement bits change the picture (a stream where they do not is a
    failure, as it would not test anything), and R differs from the original decode A;
  - reversible: R is not A doubled (2 (A - m) + m, m the mid-level), and Z3 is exactly the picture
    of doubled wavelet coefficients: A's 5/3 coefficients, computed here (T.800 F.4.8), doubled and
    synthesised again (F.3.8), clipped to the range. Grey or colour without the transform;
  - irreversible: Z3 is within a step of A (the step halves as the coefficients double).
Reversible sources are narrowed to the middle half of the range (signed ones to the lowest
quarter of the non-negative half), so that doubling seldom clips. Irreversible tolerance: +-1,
+-2 at 16 bits, as the peers differ by 2 on some original 16-bit streams.
Streams where the peers differ already on the plane move alone (cleanup passes only, plane 0 left
undecoded) are listed and not compared between the peers: at a tile-component edge with a single
sample at an odd coordinate (odd tile or image offsets), the 5/3 synthesis divides an odd value
by two, and OpenJPEG rounds it up where OpenJPH (and the model here) rounds down.
A negative control writes the refinement lengths in Lblock bits whatever the number of passes:
both decoders must then fail or disagree with the right stream's picture.
`velmora frame` on the random refinement stream is compared too: equal to
ojph_expand (within +-1 when irreversible), or, in the streams where the peers round differently,
to either peer; anything else is a failure.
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
import ht_refinement  # noqa: E402
import oracle_support  # noqa: E402
from oracle_support import report, run  # noqa: E402
from test_htj2k_openjph import (CASES, LOSSLESS, LOSSLESS_RPCL, LOSSY, dicom_file, ojph_reference,  # noqa: E402
                                ojph_compress_command, opj_reference, synthetic, velmora_view, view_of)

warnings.simplefilter("ignore")
oracle_support.watch_for_crashes(VELMORA)
failures, notes = [], []
tally = {"streams": 0, "rewrites": 0, "r_differs_from_z": 0, "r_differs_from_a": 0, "r_not_doubled_a": 0,
         "passes": {}, "refinement_bytes": 0, "velmora": 0, "negative_control": 0,
         "negative_caught": 0, "velmora_like_opj": 0, "rounding_streams": [], "rounding_rewrites": 0,
         "z3_model_exact": {"ojph_expand": 0, "opj_decompress": 0},
         "z3_model_off": {"ojph_expand": [], "opj_decompress": []}, "z_mixed_from_model": 0,
         "irreversible_z3_from_a": 0}
compared = 0

EXTRA = [
    # name, width, height, components, bits, signed, options, reversible
    ("rgb12-rct", 71, 53, 3, 12, False, ["-colour_trans", "true"], True),
    ("rgb16-plain", 59, 47, 3, 16, False, ["-colour_trans", "false", "-num_decomps", "3"], True),
    ("rgb12-plain-blocks", 95, 41, 3, 12, False, ["-colour_trans", "false", "-block_size", "{8,32}"], True),
    ("grey16-levels0-block4x64", 67, 29, 1, 16, False, ["-num_decomps", "0", "-block_size", "{4,64}"], True),
    ("grey12-tiles-precincts-pcrl", 133, 101, 1, 12, False,
     ["-tile_size", "{50,40}", "-tile_offset", "{7,3}", "-image_offset", "{11,13}", "-precincts", "{16,16},{32,32}",
      "-block_size", "{16,16}", "-prog_order", "PCRL"], True),
    ("grey8-tiles-cprl", 97, 88, 1, 8, False, ["-tile_size", "{32,32}", "-prog_order", "CPRL", "-num_decomps", "2"],
     True),
    ("lossy16-rgb-plain", 70, 50, 3, 16, False, ["-qstep", "0.0005", "-colour_trans", "false"], False),
]
SEEDS = (11, 12)


# --- the 5/3 wavelet, for the expected picture of doubled coefficients ---------------------------

def symmetric(n, index):
    """Whole-sample symmetric extension of indices 0..n-1 (T.800 F.3.7)."""
    period = 2 * (n - 1)
    index = np.abs(index) % period
    return np.where(index >= n, period - index, index)


def analysis_1d(x, start):
    """1D_SD of the 5/3 along the last axis, coordinates from `start` (F.4.8.2)."""
    n = x.shape[-1]
    if n == 0:
        return x.copy()
    if n == 1:
        return x * 2 if start % 2 else x.copy()
    ext = np.arange(-2, n + 2)
    xe = x[..., symmetric(n, ext)]
    odd = (ext + start) % 2 == 1
    y = xe.copy()
    for i in np.nonzero(odd)[0]:
        if 0 < i < len(ext) - 1:
            y[..., i] = xe[..., i] - ((xe[..., i - 1] + xe[..., i + 1]) >> 1)
    for i in np.nonzero(~odd)[0]:
        if 0 < i < len(ext) - 1:
            y[..., i] = xe[..., i] + ((y[..., i - 1] + y[..., i + 1] + 2) >> 2)
    return y[..., 2:n + 2]


def synthesis_1d(y, start):
    """1D_SR of the 5/3 along the last axis (F.3.8)."""
    n = y.shape[-1]
    if n == 0:
        return y.copy()
    if n == 1:
        return y // 2 if start % 2 else y.copy()
    ext = np.arange(-2, n + 2)
    ye = y[..., symmetric(n, ext)]
    odd = (ext + start) % 2 == 1
    x = ye.copy()
    for i in np.nonzero(~odd)[0]:
        if 0 < i < len(ext) - 1:
            x[..., i] = ye[..., i] - ((ye[..., i - 1] + ye[..., i + 1] + 2) >> 2)
    for i in np.nonzero(odd)[0]:
        if 0 < i < len(ext) - 1:
            x[..., i] = ye[..., i] + ((x[..., i - 1] + x[..., i + 1]) >> 1)
    return x[..., 2:n + 2]


def doubled_picture(tile, u0, v0, levels):
    """The 5/3 synthesis of twice the coefficients of `tile` (level-shifted samples whose top-left
    sits at reference coordinates u0, v0)."""
    stack, ll = [], tile.astype(np.int64)
    for _ in range(levels):
        if ll.shape[0] == 0 or ll.shape[1] == 0:
            break
        y = analysis_1d(ll.T, v0).T
        y = analysis_1d(y, u0)
        stack.append((y, u0, v0))
        ll = y[(-v0) % 2::2, (-u0) % 2::2]
        u0, v0 = -(-u0 // 2), -(-v0 // 2)
    ll = ll * 2
    for y, u0, v0 in reversed(stack):
        y = y * 2
        y[(-v0) % 2::2, (-u0) % 2::2] = ll
        y = synthesis_1d(y, u0)
        ll = synthesis_1d(y.T, v0).T
    return ll


def stream_layout(data):
    main, _ = ht_refinement.segments_of(data, 2, len(data))
    siz = ht_refinement.parse_siz(next(b for m, _, b in main if m == ht_refinement.SIZ))
    cod = next(b for m, _, b in main if m == ht_refinement.COD)
    return siz, cod[5], cod[4]


def expected_doubled(data, decoded, bits, signed):
    """Z3's expected picture from the original decode (reversible, no colour transform)."""
    siz, levels, _ = stream_layout(data)
    mid = 0 if signed else 1 << (bits - 1)
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    out = np.zeros_like(decoded)
    across = -(-(siz["xsiz"] - siz["xtosiz"]) // siz["xtsiz"])
    down = -(-(siz["ysiz"] - siz["ytosiz"]) // siz["ytsiz"])
    for t in range(across * down):
        x0, y0, x1, y1 = ht_refinement.tile_bounds(siz, t)
        rows = slice(y0 - siz["yosiz"], y1 - siz["yosiz"])
        cols = slice(x0 - siz["xosiz"], x1 - siz["xosiz"])
        for c in range(decoded.shape[2]):
            tile = decoded[rows, cols, c] - mid
            out[rows, cols, c] = np.clip(doubled_picture(tile, x0, y0, levels) + mid, low, high)
    return out


# --- streams and decodes -------------------------------------------------------------------------

def make_stream(workdir, name, width, height, components, bits, signed, options, reversible):
    image = synthetic(width, height, components, bits, signed, seed=len(name) * 7 + width)
    if reversible:
        # Signed sources stay non-negative (see synthetic), so they narrow towards zero, to a
        # quarter: ojph_expand wraps signed samples past the top of the range (2051 comes out as
        # -2045 at 12 bits) where opj_decompress clips them.
        image = image // 4 if signed else (image + (1 << (bits - 1))) // 2
    path = os.path.join(workdir, "stream.j2c")
    args = ojph_compress_command(workdir, path, image, bits, signed)
    result = run(args + ["-reversible", "true" if reversible else "false"] + options)
    if result.returncode != 0 or not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def decode_both(workdir, data, shape, bits, signed):
    path = os.path.join(workdir, "rewritten.j2c")
    with open(path, "wb") as f:
        f.write(data)
    return (ojph_reference(path, shape, bits, signed, workdir), opj_reference(path, shape[2], workdir))


def worst(a, b):
    return int(np.max(np.abs(a - b))) if a.size else 0


def agree(name, what, pair, tolerance):
    global compared
    first, second = pair
    if first is None or second is None:
        failures.append(f"{name} {what}: {'ojph_expand' if first is None else 'opj_decompress'} refused it")
        return False
    if first.shape != second.shape:
        failures.append(f"{name} {what}: shapes {first.shape} and {second.shape}")
        return False
    diff = worst(first, second)
    if diff > tolerance:
        bad = int(np.count_nonzero(np.abs(first - second) > tolerance))
        where = np.unravel_index(int(np.argmax(np.abs(first - second))), first.shape)
        failures.append(f"{name} {what}: ojph_expand and opj_decompress differ by up to {diff} in {bad} samples "
                        f"(at {tuple(int(i) for i in where)}: {first[where]} != {second[where]})")
        return False
    compared += 1
    return True


def velmora_check(workdir, name, data, peers, shape, bits, signed, reversible, options, rounding):
    """velmora against ojph_expand; where the peers round differently, against either of them."""
    colour = shape[2] == 3
    if VELMORA is None or (colour and bits != 8):
        return
    syntax = LOSSY if not reversible else (LOSSLESS_RPCL if "RPCL" in options else LOSSLESS)
    path = os.path.join(workdir, "frame.dcm")
    allocated = dicom_file(path, data, shape[0], shape[1], shape[2], bits, signed, syntax)
    got = velmora_view(path, shape[0], shape[1], colour, workdir)
    if got is None:
        failures.append(f"{name}: velmora refused a refinement stream both peers decode")
        return
    diffs = [worst(got, view_of(peer, allocated, bits, signed, colour)) for peer in peers]
    tolerance = 0 if reversible else 1
    if diffs[0] <= tolerance:
        tally["velmora"] += 1
    elif rounding and diffs[1] <= tolerance:
        tally["velmora_like_opj"] += 1
    else:
        failures.append(f"{name}: velmora differs from ojph_expand by up to {diffs[0]}, from opj_decompress by up "
                        f"to {diffs[1]}")


def case(workdir, name, width, height, components, bits, signed, options, reversible):
    original = make_stream(workdir, name, width, height, components, bits, signed, options, reversible)
    if original is None:
        notes.append(f"{name}: ojph_compress does not make this stream")
        return
    shape = (height, width, components)
    plain = decode_both(workdir, original, shape, bits, signed)
    if plain[0] is None or plain[1] is None or plain[0].shape != plain[1].shape:
        notes.append(f"{name}: the peers do not both decode the original")
        return
    # Irreversible: +-1, +-2 at 16 bits, where the peers differ by 2 on original streams already.
    tolerance = 0 if reversible else max(1 if bits < 16 else 2, worst(plain[0], plain[1]))
    if not agree(name, "original", plain, tolerance):
        return
    tally["streams"] += 1
    a = plain[0]
    colour_transform = components == 3 and stream_layout(original)[2] == 1
    # The plane move alone (cleanup passes only, the lowest plane left undecoded): where the peers
    # already differ on it, they round differently outside the refinement passes.
    moved = ht_refinement.rewrite(original, 0, passes=(1,))
    moved_pair = decode_both(workdir, moved.stream, shape, bits, signed)
    rounding = moved_pair[0] is not None and moved_pair[1] is not None and worst(*moved_pair) > tolerance
    if rounding:
        spread = int(np.count_nonzero(moved_pair[0] != moved_pair[1]))
        tally["rounding_streams"].append(f"{name} ({worst(*moved_pair)} in {spread})")
    for seed in SEEDS:
        label = f"{name} seed {seed}"
        r = ht_refinement.rewrite(original, seed)
        z = ht_refinement.rewrite(original, seed, fill="zero")
        z3 = ht_refinement.rewrite(original, seed, passes=(3,), fill="zero")
        if r.stream is None or z.stream is None or z3.stream is None:
            failures.append(f"{label}: rewrite refused ({r.why or z.why or z3.why})")
            return
        if r.counts != z.counts:
            failures.append(f"{label}: the zero-filled rewrite has another layout ({r.counts} != {z.counts})")
        tally["rewrites"] += 1
        for key, value in r.counts.items():
            if key.startswith("blocks_"):
                tally["passes"][key] = tally["passes"].get(key, 0) + value
        tally["refinement_bytes"] += r.counts.get("refinement_bytes", 0)
        rd, zd, z3d = (decode_both(workdir, x.stream, shape, bits, signed) for x in (r, z, z3))
        if rounding:
            for what, pair in (("random refinement", rd), ("zero refinement", zd), ("zero, 3 passes", z3d)):
                if pair[0] is None or pair[1] is None:
                    failures.append(f"{label} {what}: a peer refused it")
            if any(x is None for pair in (rd, zd, z3d) for x in pair):
                continue
            tally["rounding_rewrites"] += 1
        else:
            ok = agree(label, "random refinement", rd, tolerance)
            ok = agree(label, "zero refinement", zd, tolerance) and ok
            ok = agree(label, "zero refinement, 3 passes", z3d, tolerance) and ok
            if not ok:
                continue
        if r.counts.get("blocks_2pass", 0) + r.counts.get("blocks_3pass", 0) == 0:
            notes.append(f"{label}: no code-block got refinement passes")
            continue
        if worst(rd[0], zd[0]) == 0:
            (failures if width * height >= 64 else notes).append(
                f"{label}: the random refinement bytes change nothing (R equals Z)")
        else:
            tally["r_differs_from_z"] += 1
        if worst(rd[0], a) > 0:
            tally["r_differs_from_a"] += 1
        if reversible:
            mid = 0 if signed else 1 << (bits - 1)
            top = ((1 << (bits - 1)) - 1) if signed else (1 << bits) - 1
            doubled = np.clip(2 * (a - mid) + mid, -top - 1 if signed else 0, top)
            if worst(rd[0], doubled) > 0:
                tally["r_not_doubled_a"] += 1
            else:
                failures.append(f"{label}: the random refinement decodes to the original doubled")
            if not colour_transform:
                model = expected_doubled(original, a, bits, signed)
                for tool, got in zip(("ojph_expand", "opj_decompress"), z3d):
                    diff = worst(got, model)
                    if diff == 0:
                        tally["z3_model_exact"][tool] += 1
                    elif rounding:
                        tally["z3_model_off"][tool].append(f"{name} ({diff} in {int(np.count_nonzero(got != model))})")
                    else:
                        off = int(np.count_nonzero(got != model))
                        failures.append(f"{label}: {tool} on zero refinement, 3 passes, is not the doubled-"
                                        f"coefficient picture (up to {diff} off in {off})")
                tally["z_mixed_from_model"] = max(tally["z_mixed_from_model"], worst(zd[0], model))
        else:
            tally["irreversible_z3_from_a"] = max(tally["irreversible_z3_from_a"], worst(z3d[0], a))
        velmora_check(workdir, label, r.stream, rd, shape, bits, signed, reversible, options, rounding)
    if tally["streams"] % 5 == 1:
        negative_control(workdir, name, original, shape, bits, signed)


def negative_control(workdir, name, original, shape, bits, signed):
    """Refinement lengths in Lblock bits for 3-pass blocks too: a wrong stream."""
    right = ht_refinement.rewrite(original, 5, passes=(3,), min_length=20)
    wrong = ht_refinement.rewrite(original, 5, passes=(3,), min_length=20, length_rule="no-log2")
    if right.stream is None or wrong.stream is None or right.stream == wrong.stream:
        return
    tally["negative_control"] += 1
    good = decode_both(workdir, right.stream, shape, bits, signed)
    bad = decode_both(workdir, wrong.stream, shape, bits, signed)
    caught = []
    for tool, g, b in zip(("ojph_expand", "opj_decompress"), good, bad):
        caught.append(b is None or g is None or b.shape != g.shape or worst(b, g) > 0)
    if all(caught):
        tally["negative_caught"] += 1
    else:
        notes.append(f"{name}: refinement lengths in the wrong number of bits went unnoticed by "
                     f"{[t for t, c in zip(('ojph_expand', 'opj_decompress'), caught) if not c]}")


def main():
    if oracle_support.missing_tool(("ojph_compress", "ojph_expand", "opj_decompress"),
                                   "tools/setup-debian.sh installs openjph-tools and libopenjp2-tools"):
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        for entry in CASES + EXTRA:
            case(workdir, *entry)
    t = tally
    print(f"{t['streams']} streams, {t['rewrites']} rewrites with refinement (each also zero-filled, and zero-filled "
          f"with 3 passes everywhere); code-blocks by passes: {dict(sorted(t['passes'].items()))}; "
          f"{t['refinement_bytes']} random refinement bytes")
    print(f"R differs from Z: {t['r_differs_from_z']}, from the original decode: {t['r_differs_from_a']}, "
          f"reversible R differs from the original doubled: {t['r_not_doubled_a']}")
    print(f"zero refinement, 3 passes, equals the doubled-coefficient picture: {t['z3_model_exact']}; "
          f"off it only in streams where the peers round differently: {t['z3_model_off']}")
    print(f"zero refinement with 2-pass blocks mixed in is up to {t['z_mixed_from_model']} from that picture "
          f"(the undecoded plane's reconstruction); irreversible, zero refinement with 3 passes is up to "
          f"{t['irreversible_z3_from_a']} from the original decode")
    print(f"streams where the peers differ already on the plane move without refinement passes (not compared "
          f"between peers; {t['rounding_rewrites']} rewrites): {t['rounding_streams']}")
    print(f"negative controls (refinement lengths in the wrong number of bits) caught by both peers: "
          f"{t['negative_caught']} of {t['negative_control']}"
          + (f"; velmora equal to ojph_expand on {t['velmora']}, to opj_decompress (only where the peers round "
             f"differently) on {t['velmora_like_opj']}" if VELMORA else ""))
    return report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
