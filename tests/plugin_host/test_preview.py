"""Thumbnails through the plug-in's ListGetPreviewBitmapW under wine, called from four threads at
once while a viewer stays open: every thread gets the same picture, no GDI object or file handle
made on the threads is left behind (counted through the plug-in's own imports, since wine reports
no GDI counts), and each picture equals `velmora thumbnail` of the same file (the portable pipeline) exactly.
Plain pictures get no thumbnail; a marker image gets its source's marked frame."""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib as h  # noqa: E402

PROBE = os.path.join(os.path.dirname(h.HOST), "preview_threads.exe")


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return np.frombuffer(parts[3], dtype=np.uint8).reshape(height, width, 3)


def main():
    h.require_all(cli=True)
    h.require(PROBE, "preview_threads.exe")
    from PIL import Image
    ws = h.Workspace()
    try:
        ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
        multi = h.write_ct(ws.path("multi.dcm"), 64, 48, frames=5)
        picture = h.test_picture()
        plain = h.write_png(ws.path("plain.png"), picture)
        marker = h.write_png(ws.path("marker.png"), picture, marker=(h.winpath(multi) + "|3").encode())
        files = [
            ("CT 512 x 512", ct, ["--frame", "0"]),
            ("multi-frame, middle frame", multi, []),
            ("pydicom MR", h.pydicom_file("MR_small.dcm"), []),
            ("pydicom RGB", h.pydicom_file("SC_rgb_small_odd.dcm"), []),
            ("plain picture", plain, None),
            ("marker image, frame 3 of its source", marker, ["--frame", "3"]),
        ]
        sources = {marker: multi}
        out = ws.path("out")
        os.makedirs(out)
        for box in ((96, 96), (200, 64)):
            for name in os.listdir(out):
                os.remove(os.path.join(out, name))
            # Output to files, not pipes: wine's background processes would hold a pipe open.
            with tempfile.TemporaryFile() as log:
                code = subprocess.call([h.WINE, PROBE, h.winpath(ws.plugin), str(box[0]), str(box[1]),
                                        h.winpath(out), h.winpath(ct)] + [h.winpath(f) for _, f, _ in files],
                                       stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=600)
                log.seek(0)
                text = log.read().decode("utf-8", "replace").strip()
            print(text)
            h.check(code == 0, f"{box}: preview_threads exit {code}: {text[-300:]}")
            for n, (name, path, args) in enumerate(files):
                got_path = os.path.join(out, f"{n}.ppm")
                if args is None:
                    h.check(os.path.exists(os.path.join(out, f"{n}.none")), f"{box} {name}: a thumbnail, expected none")
                    continue
                if not h.check(os.path.exists(got_path), f"{box} {name}: no thumbnail"):
                    continue
                want_png = ws.path(f"want{n}.png")
                cli = subprocess.run([h.CLI, "thumbnail", sources.get(path, path), "--size", f"{box[0]}x{box[1]}",
                                      "--out", want_png] + args, capture_output=True, text=True)
                if not h.check(cli.returncode == 0, f"{box} {name}: velmora thumbnail failed: {cli.stderr}"):
                    continue
                want = np.asarray(Image.open(want_png).convert("RGB"))
                got = read_ppm(got_path)
                if h.check(got.shape == want.shape, f"{box} {name}: {got.shape} against {want.shape}"):
                    h.check(np.array_equal(got, want),
                            f"{box} {name}: {int(np.count_nonzero(np.any(got != want, axis=2)))} pixels differ")
        check_damaged(ws, out)
    finally:
        ws.cleanup()
    h.finish("test_preview")


def check_damaged(ws, out):
    """The damaged inputs of test_damage (cut and mutated real and generated files) through the
    preview from four threads: each gives a picture or null, the same in every thread, with no
    crash or hang."""
    import random
    import test_damage
    rng = random.Random(20261216)
    folder = ws.path("damaged")
    os.makedirs(folder)
    paths = []
    for name in test_damage.SOURCES:
        with open(h.pydicom_file(name), "rb") as f:
            data = f.read()
        for _, damaged in [("undamaged", data)] + test_damage.damaged(name, data, rng):
            path = os.path.join(folder, f"{len(paths):04d}.dcm")
            with open(path, "wb") as f:
                f.write(damaged)
            paths.append(path)
    # In batches that keep the command line short.
    given = 0
    for first in range(0, len(paths), 120):
        batch = paths[first:first + 120]
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))
        with tempfile.TemporaryFile() as log:
            try:
                code = subprocess.call([h.WINE, PROBE, h.winpath(ws.plugin), "64", "64", h.winpath(out),
                                        h.winpath(paths[0])] + [h.winpath(p) for p in batch],
                                       stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=600)
            except subprocess.TimeoutExpired:
                code = "timeout"
            log.seek(0)
            text = log.read().decode("utf-8", "replace")
        given += len(re.findall(r"^file \d+: \d+x\d+", text, re.M))
        h.check(code == 0, f"damaged files {first}..{first + len(batch) - 1}: preview_threads {code}: {text[-300:]}")
    print(f"{len(paths)} damaged or undamaged files through the preview")
    h.check(given > 0, "no damaged file gave a thumbnail")


if __name__ == "__main__":
    main()
