"""`velmora frame` on Encapsulated Uncompressed (1.2.840.10008.1.2.1.98) and Deflated Image Frame
Compression (1.2.840.10008.1.2.8.1) files against the samples they were made from.

Usage: /usr/bin/python3 test_frame_wrappers_pydicom.py PATH-OF-VELMORA

Each case is an image made with numpy (8- and 16-bit, 12 bits stored, signed, RGB in both
planar configurations, multi-frame, odd pixel counts so that fragments carry a pad byte). Its
native frames are wrapped one fragment per frame by pydicom's encapsulate, as they are (.98) or
as a raw Deflate stream from zlib (.8.1). Every frame velmora shows must equal the source: grey
as float samples, RGB as bytes. A deflated frame cut short must be refused. A missing tool or a
run that compares nothing fails.
"""

import os
import sys
import tempfile
import warnings
import zlib

import numpy as np
from pydicom.encaps import encapsulate

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_support import image_dataset, report, save_encapsulated, velmora_frame  # noqa: E402
import oracle_support  # noqa: E402

warnings.simplefilter("ignore")

UNCOMPRESSED = "1.2.840.10008.1.2.1.98"
DEFLATED = "1.2.840.10008.1.2.8.1"

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
failures, notes = [], []
compared = 0
refused_alike = 0

# name, rows, columns, samples, bits allocated, bits stored, signed, frames, planar
CASES = [
    ("grey8", 17, 23, 1, 8, 8, 0, 1, 0),
    ("grey8-multi-odd", 5, 7, 1, 8, 8, 0, 3, 0),
    ("grey16", 32, 19, 1, 16, 16, 0, 1, 0),
    ("grey16-signed", 21, 13, 1, 16, 16, 1, 2, 0),
    ("grey12-signed", 9, 31, 1, 16, 12, 1, 1, 0),
    ("rgb8", 11, 15, 3, 8, 8, 0, 1, 0),
    ("rgb8-planar-multi", 7, 9, 3, 8, 8, 0, 2, 1),
]


def source_frames(rows, cols, spp, bits, stored, signed, frames, seed):
    rng = np.random.default_rng(seed)
    low, high = (-(1 << (stored - 1)), 1 << (stored - 1)) if signed else (0, 1 << stored)
    shape = (frames, rows, cols, spp)
    values = rng.integers(low, high, size=shape, dtype=np.int64)
    values[:, 0, 0, :] = low  # the extremes are always present
    values[:, -1, -1, :] = high - 1
    return values


def native_bytes(frame, bits, signed, planar):
    """One frame in the native layout of Explicit VR Little Endian."""
    if planar:
        frame = np.moveaxis(frame, -1, 0)
    if bits == 8:
        return (frame & 0xFF).astype(np.uint8).tobytes()
    return (frame & 0xFFFF).astype("<u2").tobytes()


def expected_view(frame, spp):
    if spp == 3:
        return frame.astype(np.uint8)
    return frame[..., 0].astype(np.float32)


def read_view(data, rows, cols, spp):
    if spp == 3:
        return np.frombuffer(data, dtype=np.uint8).reshape(rows, cols, 3)
    return np.frombuffer(data, dtype="<f4").reshape(rows, cols)


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def write_file(path, case, syntax, fragments):
    name, rows, cols, spp, bits, stored, signed, frames, planar = case
    ds = image_dataset(rows, cols, spp, bits, stored, signed, frames, syntax, planar)
    ds.PixelData = encapsulate(fragments, has_bot=False)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    save_encapsulated(ds, path, syntax)


def main():
    global compared, refused_alike
    with tempfile.TemporaryDirectory() as workdir:
        out = os.path.join(workdir, "frame.raw")
        for index, case in enumerate(CASES):
            name, rows, cols, spp, bits, stored, signed, frames, planar = case
            source = source_frames(rows, cols, spp, bits, stored, signed, frames, index)
            native = [native_bytes(f, bits, signed, planar) for f in source]
            for syntax, label, fragments in ((UNCOMPRESSED, "98", native),
                                             (DEFLATED, "8.1", [deflate(b) for b in native])):
                path = os.path.join(workdir, f"{name}-{label}.dcm")
                write_file(path, case, syntax, fragments)
                for number in range(frames):
                    got = velmora_frame(velmora, path, number, out)
                    if got is None:
                        failures.append(f"{name} ({label}) frame {number}: refused")
                        continue
                    want = expected_view(source[number], spp)
                    if len(got) != want.nbytes:
                        failures.append(f"{name} ({label}) frame {number}: {len(got)} bytes, want {want.nbytes}")
                        continue
                    view = read_view(got, rows, cols, spp)
                    if not np.array_equal(view, want):
                        bad = np.argwhere(view != want)[0]
                        failures.append(f"{name} ({label}) frame {number}: differs at {tuple(bad)}")
                        continue
                    compared += 1
            # A Deflate stream cut before its final block is not a frame.
            cut = [deflate(b)[: max(1, len(deflate(b)) // 2)] for b in native]
            path = os.path.join(workdir, f"{name}-cut.dcm")
            write_file(path, case, DEFLATED, cut)
            if velmora_frame(velmora, path, 0, out) is not None:
                failures.append(f"{name}: a truncated Deflate frame was shown")
            else:
                refused_alike += 1
    return report(notes, failures, compared, refused_alike)


if __name__ == "__main__":
    sys.exit(main())
