"""RLE Lossless frames decoded by `velmora frame` against their native sources.

Usage: /usr/bin/python3 test_rle_peers.py PATH-OF-VELMORA

Native sources are written with pydicom (8-, 16- and 32-bit grey, 8- and 16-bit RGB with both
planar configurations, odd sizes, multi-frame; content mixes runs and noise), then RLE-encoded by
DCMTK (dcmcrle) and by GDCM (gdcmconv --rle). An encoded file is tested when DCMTK's dcmdrle
decodes it back to exactly the source pixels (the independent tools' view); then every frame of
`velmora frame` on the RLE file must equal, byte for byte, `velmora frame` on the native source.
Sources that velmora refuses natively must be refused as RLE too; those are counted apart (colour
above 8 bits is shown since 16- and 32-bit colour is read; test_deep_colour_peers.py checks it). pydicom's own RLE test files are compared with their native twins, or, without a
twin, with pydicom's decoding of the RLE file (8-bit colour).
"""

import os
import sys
import tempfile
import warnings

import numpy as np
import oracle_support as support
import pydicom
from pydicom.uid import ExplicitVRLittleEndian

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
RLE = "1.2.840.10008.1.2.5"

velmora = sys.argv[1]
support.watch_for_crashes(velmora)
failures = []
notes = []
compared = 0      # frames compared byte for byte
refused_alike = 0  # frames velmora refuses both natively and as RLE


def velmora_frame(path, frame, out):
    return support.velmora_frame(velmora, path, frame, out)


def write_native(path, rows, cols, spp, bits, stored, signed, pixels, frames, planar=0):
    ds = support.image_dataset(rows, cols, spp, bits, stored, signed, frames, ExplicitVRLittleEndian, planar,
                               instance="1.2.3.4.5.6")
    ds.PixelData = pixels.tobytes()
    ds.save_as(path, write_like_original=False)


def content(rng, shape, dtype, high):
    """Runs (constant stretches, repeated rows) mixed with noise, values below high."""
    a = rng.integers(0, high, size=shape, dtype=np.uint64)
    flat = a.reshape(-1)
    n = flat.size
    for _ in range(max(1, n // 40)):
        start = int(rng.integers(0, n))
        flat[start:start + int(rng.integers(2, 300))] = rng.integers(0, high)
    return a.astype(dtype)


def sources(workdir):
    rng = np.random.default_rng(20)
    made = []

    def add(name, rows, cols, spp, bits, frames, high, stored=None, signed=0, planar=0, step=1):
        dtype = {8: np.uint8, 16: np.uint16, 32: np.uint32}[bits]
        shape = (frames, rows, cols, spp)
        pixels = content(rng, shape, np.uint64, high) * step
        pixels = pixels.astype(dtype)
        if spp == 3 and planar == 1:
            pixels = np.ascontiguousarray(pixels.transpose(0, 3, 1, 2))
        path = os.path.join(workdir, name + ".dcm")
        write_native(path, rows, cols, spp, bits, stored or bits, signed, pixels.astype(f"<u{bits // 8}"), frames, planar)
        made.append((name, path, frames))

    add("grey8_7x5", 5, 7, 1, 8, 1, 256)
    add("grey8_64x64_3frames", 64, 64, 1, 8, 3, 256)
    add("grey8_1x1", 1, 1, 1, 8, 1, 256)
    add("grey16_33x17_2frames", 17, 33, 1, 16, 2, 65536)
    add("grey16_signed12_31x9", 9, 31, 1, 16, 1, 4096, stored=12, signed=1)
    add("grey16_300x257", 257, 300, 1, 16, 1, 1024)
    add("grey32_low_9x7_2frames", 7, 9, 1, 32, 2, 1 << 24)                    # bytes 0 to 2 in play
    add("grey32_high_9x7", 7, 9, 1, 32, 1, 1 << 24, step=256)                 # bytes 1 to 3, exact in float
    add("rgb8_11x3_2frames", 3, 11, 3, 8, 2, 256)
    add("rgb8_planar_5x5", 5, 5, 3, 8, 1, 256, planar=1)
    add("rgb8_129x65", 65, 129, 3, 8, 1, 256)
    add("rgb16_6x4", 4, 6, 3, 16, 1, 65536)
    return made


def pixels(path):
    """pydicom's array of a native file (planar configuration applied)."""
    return pydicom.dcmread(path).pixel_array


def compare_frames(label, native_path, rle_path, frames, workdir):
    global compared, refused_alike
    for frame in range(frames):
        expected = velmora_frame(native_path, frame, os.path.join(workdir, "native.raw"))
        actual = velmora_frame(rle_path, frame, os.path.join(workdir, "rle.raw"))
        if expected is None:
            if actual is None:
                refused_alike += 1
            else:
                failures.append(f"{label} frame {frame}: decoded as RLE, refused natively")
            continue
        if actual is None:
            failures.append(f"{label} frame {frame}: refused")
        elif actual != expected:
            diff = sum(1 for a, b in zip(actual, expected) if a != b)
            failures.append(f"{label} frame {frame}: {diff} of {len(expected)} bytes differ")
        else:
            compared += 1


def check_encoded(workdir):
    for name, path, frames in sources(workdir):
        source_pixels = pixels(path)
        for tool, args in [("dcmcrle", ["dcmcrle"]), ("gdcmconv", ["gdcmconv", "--rle"])]:
            target = os.path.join(workdir, f"{name}.{tool}.rle.dcm")
            result = support.run(args + [path, target])
            if result.returncode != 0 or not os.path.exists(target):
                notes.append(f"{name}: {tool} could not encode it")
                continue
            if pydicom.dcmread(target).file_meta.TransferSyntaxUID != RLE:
                notes.append(f"{name}: {tool} did not write RLE")
                continue
            # The independent view: DCMTK decodes the stream back to the source.
            back = os.path.join(workdir, f"{name}.{tool}.back.dcm")
            result = support.run(["dcmdrle", target, back])
            if result.returncode != 0 or not np.array_equal(pixels(back), source_pixels):
                notes.append(f"{name}: {tool}'s stream is not decoded to the source by dcmdrle, not tested")
                continue
            before = (compared, refused_alike, len(failures))
            compare_frames(f"{name} ({tool})", path, target, frames, workdir)
            if len(failures) == before[2]:
                print(f"ok   {name} ({tool}): {compared - before[0]} frame(s) equal, "
                      f"{refused_alike - before[1]} refused alike")


def check_pydicom_files(workdir):
    global compared
    twins = [("MR_small_RLE.dcm", "MR_small.dcm"), ("rtdose_rle.dcm", "rtdose.dcm"),
             ("rtdose_rle_1frame.dcm", "rtdose_1frame.dcm")]
    for rle, native in twins:
        rle_path, native_path = os.path.join(TEST_FILES, rle), os.path.join(TEST_FILES, native)
        if not (os.path.exists(rle_path) and os.path.exists(native_path)):
            failures.append(f"{rle}: test file or its twin missing")
            continue
        frames = int(pydicom.dcmread(native_path).get("NumberOfFrames", 1) or 1)
        before = (compared, len(failures))
        compare_frames(rle, native_path, rle_path, frames, workdir)
        if len(failures) == before[1]:
            print(f"ok   {rle} against {native}: {compared - before[0]} frame(s)")
    # 8-bit colour without a native twin: pydicom's own RLE decoding is the reference.
    for rle in ["SC_rgb_rle.dcm", "SC_rgb_rle_2frame.dcm"]:
        path = os.path.join(TEST_FILES, rle)
        if not os.path.exists(path):
            failures.append(f"{rle}: test file missing")
            continue
        ds = pydicom.dcmread(path)
        arr = ds.pixel_array
        frames = int(ds.get("NumberOfFrames", 1) or 1)
        if frames == 1:
            arr = arr[np.newaxis]
        before = len(failures)
        for frame in range(frames):
            actual = velmora_frame(path, frame, os.path.join(workdir, "rle.raw"))
            if actual is None:
                failures.append(f"{rle} frame {frame}: refused")
            elif actual != arr[frame].astype(np.uint8).tobytes():
                failures.append(f"{rle} frame {frame}: differs from pydicom's decoding")
            else:
                compared += 1
        if len(failures) == before:
            print(f"ok   {rle} against pydicom's decoding: {frames} frame(s)")


def main():
    for tool in ["dcmcrle", "dcmdrle", "gdcmconv"]:
        if support.run(["which", tool]).returncode != 0:
            print(f"FAIL: {tool} not found")
            return 1
    with tempfile.TemporaryDirectory() as workdir:
        check_encoded(workdir)
        check_pydicom_files(workdir)
    return support.report(notes, failures, compared, refused_alike)


if __name__ == "__main__":
    sys.exit(main())
