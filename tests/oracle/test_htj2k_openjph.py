"""`velmora frame` on High-Throughput JPEG 2000 frames against OpenJPH and OpenJPEG.

Usage: /usr/bin/python3 test_htj2k_openjph.py PATH-OF-VELMORA

A matrix of codestreams made by OpenJPH's ojph_compress from synthetic, CT-like images: 8, 12
and 16 bits, signed and unsigned, 1 and 3 components with and without the colour transform,
0 to 8 decomposition levels, code-block sizes (square and not), precincts, the five progression
orders, tiles with offsets, image offsets, reversible and irreversible at several step sizes,
odd sizes. Each stream is wrapped in a DICOM file of the HTJ2K transfer syntaxes (.201, .202
for RPCL streams, .203 for lossy ones) and decoded by velmora.
  - reversible streams: velmora equals the source samples exactly;
  - irreversible streams: velmora is within +-1 of ojph_expand's decode of the same stream;
  - every stream: velmora is within +-1 of opj_decompress (OpenJPEG 2.5) where it decodes it.
A stream ojph_compress refuses to make is noted and left out; one that ojph_expand decodes and
velmora refuses is a failure. Missing tools fail the test, and so does a run comparing nothing.
Grey frames are compared as velmora's float samples (stored values masked to Bits Stored and
sign-extended), colour (8 bits, the only colour velmora shows) as RGB bytes.
"""

import os
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_support import image_dataset, report, run, save_encapsulated  # noqa: E402

from pydicom.encaps import encapsulate  # noqa: E402
import oracle_support  # noqa: E402

warnings.simplefilter("ignore")

LOSSLESS = "1.2.840.10008.1.2.4.201"
LOSSLESS_RPCL = "1.2.840.10008.1.2.4.202"
LOSSY = "1.2.840.10008.1.2.4.203"

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
failures, notes = [], []
compared = 0


def synthetic(width, height, components, bits, signed, seed):
    """Smooth structure, edges and noise, with both extremes of the range present."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    planes = []
    for k in range(components):
        u = (x - width / 2) / max(width / 2, 1)
        v = (y - height / 2) / max(height / 2, 1)
        base = 0.45 + 0.25 * np.sin(x / (5.0 + k)) * np.cos(y / 9.0) + 0.15 * (u * u + v * v < 0.3)
        base = base + 0.05 * rng.standard_normal((height, width))
        # OpenJPH's raw reader takes signed samples without sign extension, so signed images
        # keep to the non-negative half (the wavelet coefficients are signed either way).
        top = (1 << (bits - 1 if signed else bits)) - 1
        values = (np.clip(base, 0, 1) * top).astype(np.int64)
        values.flat[0] = 0
        values.flat[-1] = top
        planes.append(values)
    return np.stack(planes, axis=-1)


def write_raw(path, image, bits, signed):
    """OpenJPH's raw files hold signed samples as two's complement of `bits` bits, unextended."""
    planar = np.ascontiguousarray(np.moveaxis(image, -1, 0)) & ((1 << bits) - 1)
    planar.astype("u1" if bits <= 8 else "<u2").tofile(path)


def read_raw(path, shape, bits, signed):
    height, width, components = shape
    values = np.fromfile(path, dtype="u1" if bits <= 8 else "<u2").astype(np.int64)
    if values.size != width * height * components:
        return None
    values &= (1 << bits) - 1
    if signed:
        values = np.where(values >> (bits - 1) == 1, values - (1 << bits), values)
    return np.moveaxis(values.reshape(components, height, width), 0, -1)


def write_ppm(path, image, bits):
    """Colour goes in as PPM: OpenJPH's raw reader wants one component after the other."""
    data = image.astype(">u2" if bits > 8 else "u1").tobytes()
    height, width = image.shape[:2]
    with open(path, "wb") as f:
        f.write(f"P6\n{width} {height}\n{(1 << bits) - 1}\n".encode() + data)


def read_ppm(path, shape, bits):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    values = np.frombuffer(data[at + 1:], dtype=">u2" if bits > 8 else "u1")
    if values.size != shape[0] * shape[1] * 3:
        return None
    return values.reshape(shape).astype(np.int64)


def ojph_reference(stream, shape, bits, signed, workdir):
    out = os.path.join(workdir, "ojph.ppm" if shape[2] == 3 else "ojph.yuv")
    if os.path.exists(out):
        os.remove(out)
    result = run(["ojph_expand", "-i", stream, "-o", out])
    if result.returncode != 0 or not os.path.exists(out):
        return None
    return read_ppm(out, shape, bits) if shape[2] == 3 else read_raw(out, shape, bits, signed)


def read_pgx(path):
    data = open(path, "rb").read()
    header_end = data.index(b"\n")
    text = b" ".join(data[:header_end].split()).decode()
    parts = text.replace("+", " + ").replace("-", " - ").split()
    endian, sign = parts[1], parts[2]
    depth, width, height = int(parts[3]), int(parts[4]), int(parts[5])
    size = 1 if depth <= 8 else (2 if depth <= 16 else 4)
    dtype = {1: "u1", 2: "u2", 4: "u4"}[size]
    if sign == "-":
        dtype = dtype.replace("u", "i")
    dtype = (">" if endian == "ML" else "<") + dtype if size > 1 else dtype
    values = np.frombuffer(data[header_end + 1:], dtype=dtype, count=width * height)
    return values.reshape(height, width).astype(np.int64)


def opj_reference(stream, components, workdir):
    for name in os.listdir(workdir):
        if name.startswith("opj"):
            os.remove(os.path.join(workdir, name))
    result = run(["opj_decompress", "-i", stream, "-o", os.path.join(workdir, "opj.pgx")])
    if result.returncode != 0:
        return None
    planes = []
    for k in range(components):
        name = os.path.join(workdir, f"opj_{k}.pgx")
        if not os.path.exists(name):
            return None
        planes.append(read_pgx(name))
    return np.stack(planes, axis=-1)


def as_stored(values, bits_allocated, bits_stored, signed):
    """The frame extraction's view of decoded samples: the low bytes, masked and sign-extended."""
    values = np.asarray(values, dtype=np.int64)
    if bits_allocated == 8:
        return values & 0xFF
    v = values & 0xFFFF & ((1 << bits_stored) - 1)
    if signed:
        v = np.where((v >> (bits_stored - 1)) & 1 == 1, v - (1 << bits_stored), v)
    return v


def dicom_file(path, stream_bytes, rows, cols, spp, bits, signed, syntax):
    allocated = 8 if bits <= 8 and not signed else 16
    ds = image_dataset(rows, cols, spp, allocated, bits, 1 if signed else 0, 1, syntax)
    ds.PixelData = encapsulate([stream_bytes])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    save_encapsulated(ds, path, syntax)
    return allocated


def velmora_view(path, rows, cols, colour, workdir):
    out = os.path.join(workdir, "frame.raw")
    result = run([velmora, "frame", path, "--out", out])
    if result.returncode != 0:
        return None
    data = open(out, "rb").read()
    if colour:
        return np.frombuffer(data, dtype=np.uint8).reshape(rows, cols, 3).astype(np.int64)
    return np.frombuffer(data, dtype="<f4").reshape(rows, cols).astype(np.float64)


def view_of(image, allocated, bits, signed, colour):
    return image if colour else as_stored(image[..., 0], allocated, bits, signed).astype(np.float64)


def check(name, got, want, tolerance, against):
    global compared
    if got.shape != want.shape:
        failures.append(f"{name}: shape {got.shape} != {against}'s {want.shape}")
        return
    worst = float(np.max(np.abs(got - want))) if got.size else 0.0
    if worst > tolerance:
        bad = np.unravel_index(int(np.argmax(np.abs(got - want))), got.shape)
        failures.append(f"{name}: differs from {against} by up to {worst} (at {tuple(int(i) for i in bad)}: "
                        f"{got[bad]} != {want[bad]})")
        return
    compared += 1


def ojph_compress_command(workdir, stream, image, bits, signed):
    """ojph_compress writing `stream` from the image (height x width x components), before the
    coding options: colour through a PPM, grey through raw samples. An old stream is removed."""
    height, width, components = image.shape
    if os.path.exists(stream):
        os.remove(stream)
    if components == 3:
        source = os.path.join(workdir, "source.ppm")
        write_ppm(source, image, bits)
        return ["ojph_compress", "-i", source, "-o", stream]
    source = os.path.join(workdir, "source.yuv")
    write_raw(source, image, bits, signed)
    return ["ojph_compress", "-i", source, "-o", stream, "-dims", f"{{{width},{height}}}", "-num_comps", "1",
            "-signed", "true" if signed else "false", "-bit_depth", str(bits), "-downsamp", "{1,1}"]


def case(workdir, name, width, height, components, bits, signed, options, reversible):
    image = synthetic(width, height, components, bits, signed, seed=len(name) * 7 + width)
    stream = os.path.join(workdir, "stream.j2c")
    args = ojph_compress_command(workdir, stream, image, bits, signed)
    args += ["-reversible", "true" if reversible else "false"] + options
    result = run(args)
    if result.returncode != 0 or not os.path.exists(stream):
        notes.append(f"{name}: ojph_compress does not make this stream ({(result.stdout + result.stderr)[-120:]!r})")
        return
    shape = (height, width, components)
    expected = ojph_reference(stream, shape, bits, signed, workdir)
    if expected is None:
        notes.append(f"{name}: ojph_expand does not decode this stream")
        return
    colour = components == 3
    syntax = LOSSY if not reversible else (LOSSLESS_RPCL if "RPCL" in options else LOSSLESS)
    path = os.path.join(workdir, "frame.dcm")
    allocated = dicom_file(path, open(stream, "rb").read(), height, width, components, bits, signed, syntax)
    got = velmora_view(path, height, width, colour, workdir)
    if got is None:
        failures.append(f"{name}: velmora refused a stream ojph_expand decodes")
        return
    if reversible:
        check(name, got, view_of(image, allocated, bits, signed, colour), 0, "the source")
    check(name, got, view_of(expected, allocated, bits, signed, colour), 0 if reversible else 1, "ojph_expand")
    second = opj_reference(stream, components, workdir)
    if second is None:
        notes.append(f"{name}: opj_decompress does not decode this stream")
    else:
        check(name + " (OpenJPEG)", got, view_of(second, allocated, bits, signed, colour), 0 if reversible else 1,
              "opj_decompress")


# name, width, height, components, bits, signed, options, reversible
CASES = [
    ("grey8", 64, 64, 1, 8, False, [], True),
    ("grey8-odd", 45, 37, 1, 8, False, [], True),
    ("grey8-tiny", 1, 1, 1, 8, False, ["-num_decomps", "0"], True),
    ("grey8-column", 1, 23, 1, 8, False, ["-num_decomps", "2"], True),
    ("grey8-row", 29, 2, 1, 8, False, ["-num_decomps", "1"], True),
    ("grey12", 97, 75, 1, 12, False, [], True),
    ("grey12-signed", 66, 51, 1, 12, True, [], True),
    ("grey16", 80, 61, 1, 16, False, [], True),
    ("grey16-signed", 70, 53, 1, 16, True, [], True),
    ("grey8-signed", 40, 33, 1, 8, True, [], True),
    ("levels0", 57, 43, 1, 12, False, ["-num_decomps", "0"], True),
    ("levels1", 57, 43, 1, 12, False, ["-num_decomps", "1"], True),
    ("levels3", 57, 43, 1, 12, False, ["-num_decomps", "3"], True),
    ("levels7", 300, 260, 1, 12, False, ["-num_decomps", "7"], True),
    ("levels8", 520, 300, 1, 12, False, ["-num_decomps", "8"], True),
    ("block16x16", 77, 69, 1, 12, False, ["-block_size", "{16,16}"], True),
    ("block8x64", 77, 69, 1, 12, False, ["-block_size", "{8,64}"], True),
    ("block64x4", 77, 69, 1, 12, False, ["-block_size", "{64,4}"], True),
    ("block32x128", 190, 150, 1, 12, False, ["-block_size", "{32,128}"], True),
    ("precincts", 150, 130, 1, 12, False, ["-precincts", "{16,16},{32,32},{64,64}", "-block_size", "{16,16}"], True),
    ("precincts-rpcl", 150, 130, 1, 12, False,
     ["-precincts", "{32,32},{64,64},{128,128}", "-prog_order", "RPCL", "-block_size", "{32,32}"], True),
    ("order-LRCP", 90, 70, 1, 12, False, ["-prog_order", "LRCP"], True),
    ("order-RLCP", 90, 70, 1, 12, False, ["-prog_order", "RLCP"], True),
    ("order-RPCL", 90, 70, 1, 12, False, ["-prog_order", "RPCL"], True),
    ("order-PCRL", 90, 70, 3, 8, False, ["-prog_order", "PCRL", "-precincts", "{32,32}"], True),
    ("order-CPRL", 90, 70, 3, 8, False, ["-prog_order", "CPRL", "-precincts", "{32,32}"], True),
    ("tiles", 150, 110, 1, 12, False, ["-tile_size", "{64,48}"], True),
    ("tiles-offset", 150, 110, 1, 12, False, ["-tile_size", "{64,48}", "-tile_offset", "{5,7}",
                                             "-image_offset", "{9,11}"], True),
    ("image-offset", 101, 77, 1, 12, False, ["-image_offset", "{3,5}"], True),
    ("rgb-rct", 83, 61, 3, 8, False, ["-colour_trans", "true"], True),
    ("rgb-plain", 83, 61, 3, 8, False, ["-colour_trans", "false"], True),
    ("rgb-tiles", 130, 90, 3, 8, False, ["-tile_size", "{64,64}", "-tile_offset", "{3,3}",
                                         "-image_offset", "{5,4}"], True),
    ("lossy8-q0.01", 96, 80, 1, 8, False, ["-qstep", "0.01"], False),
    ("lossy8-q0.1", 96, 80, 1, 8, False, ["-qstep", "0.1"], False),
    ("lossy12-q0.001", 120, 90, 1, 12, False, ["-qstep", "0.001"], False),
    ("lossy12-signed", 120, 90, 1, 12, True, ["-qstep", "0.005"], False),
    ("lossy16-q0.0001", 77, 65, 1, 16, False, ["-qstep", "0.0001"], False),
    ("lossy-levels0", 64, 48, 1, 12, False, ["-qstep", "0.002", "-num_decomps", "0"], False),
    ("lossy-levels7", 300, 260, 1, 12, False, ["-qstep", "0.002", "-num_decomps", "7"], False),
    ("lossy-rgb-ict", 90, 66, 3, 8, False, ["-qstep", "0.02", "-colour_trans", "true"], False),
    ("lossy-rgb-plain", 90, 66, 3, 8, False, ["-qstep", "0.02", "-colour_trans", "false"], False),
    ("lossy-tiles", 150, 110, 1, 12, False, ["-qstep", "0.003", "-tile_size", "{64,48}", "-tile_offset", "{5,7}",
                                              "-image_offset", "{9,11}", "-block_size", "{16,32}"], False),
    ("lossy-precincts", 150, 130, 1, 8, False, ["-qstep", "0.05", "-precincts", "{32,32},{64,64}",
                                                 "-prog_order", "PCRL"], False),
]


def main():
    if oracle_support.missing_tool(("ojph_compress", "ojph_expand", "opj_decompress"),
                                   "tools/setup-debian.sh installs openjph-tools and libopenjp2-tools"):
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        for entry in CASES:
            case(workdir, *entry)
    return report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
