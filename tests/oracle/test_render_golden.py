"""`velmora render` and `velmora view` against golden PNGs and an independent NumPy computation.

Usage: /usr/bin/python3 test_render_golden.py PATH-OF-VELMORA

The golden PNGs under tests/data/golden were written by `velmora render` and looked at by a
person. Each run compares the command's output with them pixel for pixel, and checks the goldens
themselves against display pixels computed here from pydicom's samples (x slope + intercept,
as float32), the linear window of DICOM PS3.3 C.11.2.1.2.1 and the palette stops, so that a
golden cannot silently carry a fault of the code that wrote it. The view case compares
`velmora view` at zoom 2 with the 8.8 fixed-point bilinear enlargement of the rendered frame.

Fit to window below zoom 1 is checked pixel by pixel against an exact area average computed here
with NumPy: each output pixel covers the source rectangle [k w / sw, (k + 1) w / sw) across and
likewise down, every source pixel weighted by the part of it that rectangle covers. Tolerance,
per pixel and channel: the value lies between the least and greatest source value under the
rectangle, and differs from the exact average by at most 0.5 (rounding) plus
(1 - covered area / touched pixels) x (greatest - least): what an average that counts the
partly covered border pixels whole can move. At whole reduction factors nothing is covered in
part, so the tolerance is the rounding alone. The canvas outside the image is the background.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
import oracle_support

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "data", "golden")
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
BACKGROUND = 24

PALETTES = {
    "Grayscale": [(0, 0, 0, 0), (1, 255, 255, 255)],
    "Jet": [(0, 0, 0, 128), (0.125, 0, 0, 255), (0.375, 0, 255, 255), (0.625, 255, 255, 0),
            (0.875, 255, 0, 0), (1, 128, 0, 0)],
}

# name, file, extra arguments, golden, window (centre, width), palette, inverted
CASES = [
    ("CT default", "CT_small.dcm", [], "render_CT_small.png", (40.0, 400.0), "Grayscale", False),
    ("MR file window, Jet, inverted", "MR_small.dcm", ["--palette", "Jet", "--invert"],
     "render_MR_small_jet_inverted.png", (600.0, 1600.0), "Jet", True),
]


def read_png(path):
    """RGB pixels of an 8-bit PNG as an array (height, width, 3)."""
    try:
        from PIL import Image
        with Image.open(path) as image:
            return np.asarray(image.convert("RGB"), dtype=np.uint8)
    except ImportError:
        return read_png_plain(path)


def read_png_plain(path):
    """Minimal reader for non-interlaced 8-bit RGB or RGBA PNGs (ISO/IEC 15948 filters)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unsupported PNG"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    out = np.zeros((height, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        for x in range(stride):
            a = cur[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + pred) & 0xFF
        out[y] = cur
        prev = cur
    return out.reshape(height, width, channels)[:, :, :3].astype(np.uint8)


def palette_table(stops):
    table = np.zeros((256, 3), dtype=np.uint8)
    for i in range(256):
        t = i / 255.0
        j = 0
        while j + 2 < len(stops) and t > stops[j + 1][0]:
            j += 1
        a, b = stops[j], stops[j + 1]
        f = min(max((t - a[0]) / (b[0] - a[0]), 0.0), 1.0) if b[0] > a[0] else 0.0
        table[i] = [int((b[k] - a[k]) * f + a[k] + 0.5) for k in (1, 2, 3)]
    return table


def expected_render(path, window, palette, inverted):
    ds = pydicom.dcmread(path)
    slope = float(ds.get("RescaleSlope", 1.0))
    intercept = float(ds.get("RescaleIntercept", 0.0))
    samples = (ds.pixel_array.astype(np.float64) * slope + intercept).astype(np.float32).astype(np.float64)
    c, w = window
    if w <= 1:
        low, high = c - w / 2, c + w / 2
    else:
        low, high = (c - 0.5) - (w - 1) / 2, (c - 0.5) + (w - 1) / 2
    x = (samples - low) * (255.0 / max(high - low, 1e-9))
    index = np.where(x <= 0, 0, np.where(x >= 255, 255, np.trunc(np.clip(x, 0, 255) + 0.5))).astype(np.int64)
    if inverted:
        index = 255 - index
    return palette_table(PALETTES[palette])[index]


def expected_enlargement(image, zoom, visible_width, visible_height, crop_x, scroll):
    h, w, _ = image.shape
    src = image.astype(np.int64)
    out = np.zeros((visible_height, visible_width, 3), dtype=np.uint8)
    for r in range(visible_height):
        sy = min(max((r + scroll + 0.5) / zoom - 0.5, 0.0), h - 1.0)
        y0 = int(sy)
        y1 = min(y0 + 1, h - 1)
        fy = int((sy - y0) * 256)
        for col in range(visible_width):
            sx = min(max((crop_x + col + 0.5) / zoom - 0.5, 0.0), w - 1.0)
            x0 = int(sx)
            x1 = min(x0 + 1, w - 1)
            fx = int((sx - x0) * 256)
            a, b, c, d = src[y0, x0], src[y0, x1], src[y1, x0], src[y1, x1]
            out[r, col] = ((256 - fy) * (fx * b + (256 - fx) * a) + fy * (fx * d + (256 - fx) * c)) >> 16
    return out


def area_weights(n_in, n_out):
    """(n_out, n_in) matrix: how much of source pixel i the footprint of output pixel k covers."""
    weights = np.zeros((n_out, n_in))
    for k in range(n_out):
        begin, end = k * n_in / n_out, (k + 1) * n_in / n_out
        for i in range(int(np.floor(begin)), min(n_in, int(np.ceil(end)))):
            weights[k, i] = max(0.0, min(end, i + 1) - max(begin, i))
    return weights


def reduction_mismatches(source, reduced):
    """Pixels of `reduced` outside the tolerance of the exact area average of `source`, and the
    largest difference from that average."""
    h, w, _ = source.shape
    sh, sw, _ = reduced.shape
    src = source.astype(np.float64)
    wy, wx = area_weights(h, sh), area_weights(w, sw)
    covered = np.outer(wy.sum(axis=1), wx.sum(axis=1))
    exact = np.stack([wy @ src[:, :, c] @ wx.T for c in range(3)], axis=-1) / covered[..., None]
    # Least and greatest value under each footprint: over its rows, then over its columns.
    rows = [np.nonzero(wy[y])[0] for y in range(sh)]
    cols = [np.nonzero(wx[x])[0] for x in range(sw)]
    low_rows = np.stack([src[r[0]:r[-1] + 1].min(axis=0) for r in rows])
    high_rows = np.stack([src[r[0]:r[-1] + 1].max(axis=0) for r in rows])
    low = np.stack([low_rows[:, c[0]:c[-1] + 1].min(axis=1) for c in cols], axis=1)
    high = np.stack([high_rows[:, c[0]:c[-1] + 1].max(axis=1) for c in cols], axis=1)
    touched = np.outer([len(r) for r in rows], [len(c) for c in cols])
    tolerance = 0.5 + (1.0 - covered / touched)[..., None] * (high - low) + 1e-9
    got = reduced.astype(np.float64)
    wrong = np.any((got < low) | (got > high) | (np.abs(got - exact) > tolerance), axis=-1)
    bad = [f"({x},{y}) {got[y, x].astype(int).tolist()} vs exact {np.round(exact[y, x], 2).tolist()}"
           f" +- {np.round(tolerance[y, x], 2).tolist()}" for y, x in np.argwhere(wrong)]
    return bad, float(np.max(np.abs(got - exact)))


def write_fixture(path, pixels, window=None):
    """An explicit VR little endian secondary capture of 8-bit grey (rows, cols) or RGB
    (rows, cols, 3) pixels."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.6"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns = pixels.shape[0], pixels.shape[1]
    colour = pixels.ndim == 3
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if window is not None:
        ds.WindowCenter, ds.WindowWidth = window
    ds.PixelData = np.ascontiguousarray(pixels, dtype=np.uint8).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def reduction_fixtures(work):
    """(name, file, client, independent display pixels or None) of the fit-to-window cases."""
    rng = np.random.default_rng(11)
    # Colour, wider than high: smooth ramps, hard-edged blocks and a little noise.
    yy, xx = np.mgrid[0:170, 0:250]
    rgb = np.stack([xx * 255 // 249, yy * 255 // 169, (xx + yy) % 256], axis=-1).astype(np.int64)
    rgb[30:90, 40:47] = (255, 0, 0)
    rgb[100:103, 120:230] = (0, 0, 255)
    rgb[140:160, 10:30] = (255, 255, 255)
    rgb = np.clip(rgb + rng.integers(-6, 7, size=rgb.shape), 0, 255).astype(np.uint8)
    colour = os.path.join(work, "colour_250x170.dcm")
    write_fixture(colour, rgb)
    # Grey, taller than wide, with a window that maps the stored values one to one.
    grey = (np.add.outer(np.arange(300) // 5, np.arange(120) * 2) % 256).astype(np.uint8)
    grey[::7, :] = 255
    grey_path = os.path.join(work, "grey_120x300.dcm")
    write_fixture(grey_path, grey, window=("128", "256"))
    ct = os.path.join(TEST_FILES, "CT_small.dcm")
    return [
        ("CT_small 128 x 128 in 100 x 60 (zoom 0.46875)", ct, (100, 60), None),
        ("CT_small 128 x 128 in 64 x 64 (whole factor 2)", ct, (64, 64), None),
        ("CT_small 128 x 128 in 90 x 200 (zoom 0.703, background below)", ct, (90, 200), None),
        ("CT_small 128 x 128 in 40 x 32 (whole factor 4, centred)", ct, (40, 32), None),
        ("MR_small 64 x 64 in 50 x 50", os.path.join(TEST_FILES, "MR_small.dcm"), (50, 50), None),
        ("colour 250 x 170 in 97 x 200 (zoom 0.388)", colour, (97, 200), rgb),
        ("colour 250 x 170 in 300 x 85 (whole factor 2, centred)", colour, (300, 85), rgb),
        ("grey 120 x 300 in 200 x 100 (whole factor 3, centred)", grey_path, (200, 100),
         expected_render(grey_path, (128.0, 256.0), "Grayscale", False)),
        ("grey 120 x 300 in 77 x 310 (zoom 0.642)", grey_path, (77, 310),
         expected_render(grey_path, (128.0, 256.0), "Grayscale", False)),
    ]


def main():
    if len(sys.argv) != 2:
        print("usage: test_render_golden.py PATH-OF-VELMORA")
        return 2
    velmora = sys.argv[1]
    oracle_support.watch_for_crashes(velmora)
    if not os.path.isdir(TEST_FILES):
        print(f"FAIL pydicom's test files are missing ({TEST_FILES}); tools/setup-debian.sh installs python3-pydicom")
        return 1
    passed, failed = 0, 0

    def check(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name} {detail}")

    with tempfile.TemporaryDirectory() as work:
        for name, dicom, args, golden, window, palette, inverted in CASES:
            source = os.path.join(TEST_FILES, dicom)
            out = os.path.join(work, golden)
            run = subprocess.run([velmora, "render", source, *args, "--out", out], capture_output=True)
            if run.returncode != 0:
                check(name, False, run.stderr.decode(errors="replace"))
                continue
            got = read_png(out)
            want = read_png(os.path.join(GOLDEN, golden))
            same = got.shape == want.shape and np.array_equal(got, want)
            check(f"{name}: output equals golden", same,
                  "" if same else f"{np.count_nonzero(np.any(got != want, axis=-1))} pixels differ")
            oracle = expected_render(source, window, palette, inverted)
            agree = oracle.shape == want.shape and np.array_equal(oracle, want)
            check(f"{name}: golden equals the NumPy computation", agree,
                  "" if agree else f"{np.count_nonzero(np.any(oracle != want, axis=-1))} pixels differ")

        # Fit to width: CT_small (128 x 128) in a 256 x 200 window is zoom 2, scrolled by 7.
        rendered = read_png(os.path.join(GOLDEN, "render_CT_small.png"))
        out = os.path.join(work, "view.png")
        run = subprocess.run([velmora, "view", os.path.join(TEST_FILES, "CT_small.dcm"), "--client", "256x200",
                              "--size-mode", "0", "--scroll", "7", "--out", out], capture_output=True)
        if run.returncode != 0:
            check("view fit to width", False, run.stderr.decode(errors="replace"))
        else:
            view = read_png(out)
            want = expected_enlargement(rendered, 2.0, 256, 200, 0, 7)
            same = view.shape == want.shape and np.array_equal(view, want)
            check("view fit to width: bilinear enlargement of the rendered frame", same,
                  "" if same else f"{np.count_nonzero(np.any(view != want, axis=-1))} pixels differ")

        # Fit to window: the reduced image, pixel by pixel, against the exact area average of
        # the display pixels, which `velmora render` gives at full size (and NumPy checks here
        # for the fixtures; the golden checks them for CT_small).
        for name, path, (cw, ch), independent in reduction_fixtures(work):
            full = os.path.join(work, "full.png")
            run = subprocess.run([velmora, "render", path, "--out", full], capture_output=True)
            view_run = subprocess.run([velmora, "view", path, "--client", f"{cw}x{ch}", "--size-mode", "1",
                                       "--out", out], capture_output=True)
            if run.returncode != 0 or view_run.returncode != 0:
                check(f"fit to window, {name}", False, (run.stderr + view_run.stderr).decode(errors="replace"))
                continue
            source = read_png(full)
            if independent is not None:
                same = source.shape[:2] == independent.shape[:2] and np.array_equal(
                    source, independent if independent.ndim == 3 else np.repeat(independent[..., None], 3, axis=-1))
                check(f"fit to window, {name}: rendered frame equals the NumPy computation", same)
                if not same:
                    continue
            view = read_png(out)
            h, w, _ = source.shape
            zoom = min(cw / w, ch / h)
            sw, sh = int(np.floor(w * zoom + 0.5)), int(np.floor(h * zoom + 0.5))
            left = (cw - sw) // 2
            if view.shape != (ch, cw, 3) or zoom >= 1.0:
                check(f"fit to window, {name}", False, f"view {view.shape}, zoom {zoom}")
                continue
            outside = np.ones((ch, cw), dtype=bool)
            outside[:sh, left:left + sw] = False
            background = bool(np.all(view[outside] == BACKGROUND))
            bad, largest = reduction_mismatches(source, view[:sh, left:left + sw])
            check(f"fit to window, {name}: {sw} x {sh} at x = {left}, {sw * sh} pixels within tolerance"
                  f" (largest difference from the exact average {largest:.2f})",
                  background and not bad,
                  f"background {'ok' if background else 'wrong'}; {len(bad)} pixels outside: {bad[:4]}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
