"""Segmented palette colour tables: `velmora frame` against pydicom's expansion.

Usage: /usr/bin/python3 test_palette_segmented_pydicom.py PATH-OF-VELMORA

Fixtures are written with pydicom: palette colour images whose tables are Segmented Palette Color
Lookup Table Data (0028,1221-1223) with discrete, linear and indirect segments, 8- and 16-bit
stored values, little and big endian, one and two frames; DICOM's well-known segmented palettes
(SPRING, SUMMER, FALL, WINTER, 8-bit entries, shipped with pydicom) on a ramp; and tables of
different lengths and first mapped values per colour. When all colours share one descriptor the
expected colour is pydicom's apply_color_lut; otherwise (apply_color_lut takes the red descriptor
for all and refuses tables of unequal length) each colour's table is expanded by pydicom's own
segment expansion and indexed by that colour's descriptor: stored value - first mapped, limited to
the table. 16-bit entries show their high byte. Linear segments have odd lengths or steps that
divide evenly, so that no value falls on a rounding tie (where toolkits differ).
A frame velmora refuses is a failure, and so is a run that compares nothing.
"""

import os
import struct
import sys
import tempfile
import warnings

import numpy as np
import oracle_support as support
import pydicom
from pydicom.pixel_data_handlers.util import _expand_segmented_lut, apply_color_lut
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian

warnings.simplefilter("ignore")

PALETTES = "/usr/lib/python3/dist-packages/pydicom/data/palettes"
COLOURS = ("Red", "Green", "Blue")

velmora = sys.argv[1]
support.watch_for_crashes(velmora)
failures = []
notes = []
compared = 0


def words(values, big=False):
    return struct.pack(f"{'>' if big else '<'}{len(values)}H", *values)


def palette_file(path, stored, bits, descriptors, segmented, big=False):
    """stored: frames x rows x cols; descriptors and segmented: per colour (segmented as bytes)."""
    frames, rows, cols = stored.shape
    syntax = ExplicitVRBigEndian if big else ExplicitVRLittleEndian
    ds = support.image_dataset(rows, cols, 1, bits, bits, 0, frames, syntax, instance="1.2.3.4.5.26")
    ds.is_little_endian = not big
    ds.PhotometricInterpretation = "PALETTE COLOR"
    for colour, descriptor, data in zip(COLOURS, descriptors, segmented):
        setattr(ds, f"{colour}PaletteColorLookupTableDescriptor", descriptor)
        setattr(ds, f"Segmented{colour}PaletteColorLookupTableData", data)
    ds.PixelData = stored.astype(f"{'>' if big else '<'}u{bits // 8}").tobytes()
    ds.save_as(path, write_like_original=False)
    return path


def expected_colour(ds, arr):
    """The expected RGB bytes of one frame, from pydicom."""
    descriptors = [list(getattr(ds, f"{c}PaletteColorLookupTableDescriptor")) for c in COLOURS]
    if all(d == descriptors[0] for d in descriptors):
        lut = apply_color_lut(arr, ds)
        return ((lut >> 8) if lut.dtype == np.uint16 else lut).astype(np.uint8)
    out = []
    for colour, (count, first, bits) in zip(COLOURS, descriptors):
        data = getattr(ds, f"Segmented{colour}PaletteColorLookupTableData")
        fmt = f"{'<' if ds.is_little_endian else '>'}{len(data) // (bits // 8)}{'B' if bits == 8 else 'H'}"
        table = np.asarray(_expand_segmented_lut(struct.unpack(fmt, data), fmt))[:count or 65536]
        index = np.clip(arr.astype(np.int64) - first, 0, len(table) - 1)
        values = table[index]
        out.append((values >> 8) if bits > 8 else values)
    return np.stack(out, axis=-1).astype(np.uint8)


def check(path, label, workdir):
    global compared
    ds = pydicom.dcmread(path)
    arr = ds.pixel_array
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    if frames == 1:
        arr = arr[np.newaxis]
    before = len(failures)
    for frame in range(frames):
        want = expected_colour(ds, arr[frame])
        got = support.velmora_frame(velmora, path, frame, os.path.join(workdir, "frame.raw"))
        if got is None:
            failures.append(f"{label} frame {frame}: refused")
            continue
        got = np.frombuffer(got, dtype=np.uint8)
        if got.size != want.size:
            failures.append(f"{label} frame {frame}: {got.size} bytes, expected {want.size}")
            continue
        got = got.reshape(want.shape)
        if not np.array_equal(got, want):
            bad = tuple(np.argwhere(got != want)[0])
            failures.append(f"{label} frame {frame}: {got[bad]} at {bad}, pydicom {want[bad]}")
            continue
        compared += 1
    if len(failures) == before:
        print(f"ok   {label}: {frames} frame(s)")


def main():
    rng = np.random.default_rng(26)
    with tempfile.TemporaryDirectory() as workdir:
        # All three segment kinds, 16-bit entries, 16-bit stored values covering the whole range
        # (below, inside and beyond the tables), one shared descriptor: apply_color_lut.
        red = words([0, 3, 0, 1000, 65535,     # discrete
                     1, 251, 20000,            # linear (odd length)
                     2, 2, 0, 0,               # indirect: the first two segments again
                     1, 1, 40000])             # linear of one
        green = words([0, 1, 65535, 1, 127, 0, 1, 125, 65535, 0, 2, 7, 9, 2, 1, 3, 0, 1, 127, 30000])
        blue = words([0, 4, 5, 6, 7, 8, 2, 1, 0, 0, 1, 497, 61320, 2, 1, 0, 0])
        # 509 entries each (apply_color_lut wants equal lengths): the descriptor's 500 cuts them.
        stored = rng.integers(0, 1200, size=(2, 19, 23), dtype=np.uint64)
        stored[0, 0, :5] = [0, 99, 100, 65535, 599]
        for big in (False, True):
            descriptor = [500, 100, 16]
            path = palette_file(os.path.join(workdir, f"seg16_{'be' if big else 'le'}.dcm"), stored, 16,
                                [descriptor] * 3, [words(struct.unpack(f"<{len(t) // 2}H", t), big)
                                                   for t in (red, green, blue)], big)
            check(path, f"segmented 16-bit entries, {'big' if big else 'little'} endian, two frames", workdir)

        # Each colour its own length and first mapped value (8-bit stored values).
        stored8 = rng.integers(0, 256, size=(1, 16, 16), dtype=np.uint64)
        path = palette_file(os.path.join(workdir, "seg_unequal.dcm"), stored8, 8,
                            [[300, 0, 16], [64, 40, 16], [200, 10, 16]], [red, green, blue])
        check(path, "segmented, tables of different lengths and first mapped values", workdir)

        # DICOM's well-known segmented palettes (8-bit entries, one token per byte) on a ramp.
        ramp = np.arange(256, dtype=np.uint64).reshape(1, 16, 16)
        for name in ("spring", "summer", "fall", "winter"):
            source = os.path.join(PALETTES, f"{name}.dcm")
            if not os.path.exists(source):
                failures.append(f"{source}: missing")
                continue
            palette = pydicom.dcmread(source)
            descriptors = [list(getattr(palette, f"{c}PaletteColorLookupTableDescriptor")) for c in COLOURS]
            tables = [getattr(palette, f"Segmented{c}PaletteColorLookupTableData") for c in COLOURS]
            path = palette_file(os.path.join(workdir, f"well_known_{name}.dcm"), ramp, 8, descriptors, tables)
            check(path, f"well-known palette {name.upper()}", workdir)
    return support.report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
