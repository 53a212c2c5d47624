"""`velmora render` and `velmora view` against golden PNGs and an independent NumPy computation.

Usage: /usr/bin/python3 test_render_golden.py PATH-OF-VELMORA

The golden PNGs under tests/data/golden were written by `velmora render` and looked at by a
person. Each run compares the command's output with them pixel for pixel, and checks the goldens
themselves against display pixels computed here from pydicom's samples (x slope + intercept,
as float32), the linear window of DICOM PS3.3 C.11.2.1.2.1 and the palette stops, so that a
golden cannot silently carry a fault of the code that wrote it. The view case compares
`velmora view` at zoom 2 with the 8.8 fixed-point bilinear enlargement of the rendered frame.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pydicom

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "data", "golden")
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")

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


def main():
    velmora = sys.argv[1]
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

        # Fit to window of the same frame in a 100 x 60 window: a 60 x 60 reduction centred at
        # x = 20, background (24, 24, 24) elsewhere.
        run = subprocess.run([velmora, "view", os.path.join(TEST_FILES, "CT_small.dcm"), "--client", "100x60",
                              "--size-mode", "1", "--out", out], capture_output=True)
        if run.returncode != 0:
            check("view fit to window", False, run.stderr.decode(errors="replace"))
        else:
            view = read_png(out).astype(np.int64)
            background = np.all(view[:, :20] == 24) and np.all(view[:, 80:] == 24)
            # Each reduced pixel averages the frame under it: compare block means loosely.
            reduced = view[:, 20:80]
            coarse = rendered.astype(np.float64).reshape(64, 2, 64, 2, 3).mean(axis=(1, 3))
            close = abs(reduced.mean() - coarse.mean()) < 3.0
            check("view fit to window: background and reduced image", background and close,
                  f"background {background}, mean {reduced.mean():.1f} vs {coarse.mean():.1f}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
