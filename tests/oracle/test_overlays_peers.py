"""Overlay planes drawn by `velmora render --overlays` against pydicom's overlay_array and DCMTK's
dcmj2pnm, on files written here attribute by attribute from DICOM PS3.3 C.9.2 and C.9.3.

Usage: /usr/bin/python3 test_overlays_peers.py PATH-OF-VELMORA

For every file and frame the expected overlay pixels are computed here: the bits of each plane
(pydicom's overlay_array where it reads the plane, NumPy's little-endian bit order of PS3.5 8.1.2
where pydicom refuses short data, the stored words for planes in the high bits), placed at the
1-based Overlay Origin and clipped to the image, for the frames that Number of Frames in Overlay
and Image Frame Origin name. `velmora render --overlays` must be white (255, 255, 255) exactly
there and equal to the plain render elsewhere; the plain render must equal that of the same file
without its 60xx groups. DCMTK's dcmj2pnm (overlay mode "replace", so that region-of-interest
planes are drawn like graphics) must mark the same pixels where it applies the same rules; the
window puts every image pixel below 255, so the white pixels are the overlay. The thumbnail of a
file no larger than the box equals the render with overlays.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian

from oracle_support import image_dataset, report
from test_render_golden import read_png
import oracle_support

WHITE = 255
ALL = range(1 << 16)


def plane(ds, group, rows, cols, origin, data, kind="G", frames=None, frame_origin=None):
    """An overlay plane with its data in (group,3000): PS3.3 C.9.2 and C.9.3."""
    ds.add_new((group, 0x0010), "US", rows)
    ds.add_new((group, 0x0011), "US", cols)
    ds.add_new((group, 0x0040), "CS", kind)
    ds.add_new((group, 0x0050), "SS", list(origin))
    ds.add_new((group, 0x0100), "US", 1)
    ds.add_new((group, 0x0102), "US", 0)
    if frames is not None:
        ds.add_new((group, 0x0015), "IS", str(frames))
    if frame_origin is not None:
        ds.add_new((group, 0x0051), "US", frame_origin)
    if len(data) % 2:
        data += b"\0"
    ds.add_new((group, 0x3000), "OW", data)


def high_bit_plane(ds, group, bit):
    """An overlay in bit `bit` of the pixel cells (the retired embedded form): no (group,3000)."""
    ds.add_new((group, 0x0010), "US", ds.Rows)
    ds.add_new((group, 0x0011), "US", ds.Columns)
    ds.add_new((group, 0x0040), "CS", "G")
    ds.add_new((group, 0x0050), "SS", [1, 1])
    ds.add_new((group, 0x0100), "US", ds.BitsAllocated)
    ds.add_new((group, 0x0102), "US", bit)


def pack(bits):
    """PS3.5 8.1.2: one bit per pixel, bit 0 of each byte first, frames back to back."""
    return np.packbits(np.asarray(bits, dtype=np.uint8).ravel(), bitorder="little").tobytes()


def unpack(data, count):
    bits = np.unpackbits(np.frombuffer(data, dtype=np.uint8), bitorder="little")[:count]
    return np.concatenate([bits, np.zeros(count - bits.size, dtype=np.uint8)])


def place(mask, bits, origin):
    """ORs a plane frame into the image mask at its 1-based origin, clipped to the image."""
    rows, cols = bits.shape
    top, left = origin[0] - 1, origin[1] - 1
    r0, r1 = max(0, -top), min(rows, mask.shape[0] - top)
    c0, c1 = max(0, -left), min(cols, mask.shape[1] - left)
    if r0 < r1 and c0 < c1:
        mask[top + r0:top + r1, left + c0:left + c1] |= bits[r0:r1, c0:c1].astype(bool)


def expected_masks(path, read_with_pydicom):
    """One mask per image frame, from the file as pydicom reads it."""
    ds = pydicom.dcmread(path)
    frames = int(ds.get("NumberOfFrames", 1))
    masks = np.zeros((frames, ds.Rows, ds.Columns), dtype=bool)
    words = None
    for group in range(0x6000, 0x6020, 2):
        if (group, 0x0010) not in ds:
            continue
        rows, cols = ds[group, 0x0010].value, ds[group, 0x0011].value
        origin = list(ds[group, 0x0050].value)
        first = int(ds[group, 0x0051].value) - 1 if (group, 0x0051) in ds else 0
        count_given = (group, 0x0015) in ds
        count = int(ds[group, 0x0015].value) if count_given else 1
        if (group, 0x3000) in ds:
            if read_with_pydicom:
                bits = np.asarray(ds.overlay_array(group)).reshape(count, rows, cols)
            else:
                bits = unpack(ds[group, 0x3000].value, count * rows * cols).reshape(count, rows, cols)
            for k in range(count):
                if 0 <= first + k < frames:
                    place(masks[first + k], bits[k], origin)
        else:
            if words is None:
                dtype = ">u2" if not ds.is_little_endian else "<u2"
                words = np.frombuffer(ds.PixelData, dtype=dtype).reshape(frames, ds.Rows, ds.Columns)
            bit = ds[group, 0x0102].value
            covered = range(first, first + count) if count_given else range(frames)
            for f in covered:
                if 0 <= f < frames:
                    place(masks[f], ((words[f] >> bit) & 1).astype(np.uint8), origin)
    return masks


def without_overlays(path, out):
    ds = pydicom.dcmread(path)
    for elem in list(ds):
        if 0x6000 <= elem.tag.group <= 0x601E:
            del ds[elem.tag]
    ds.save_as(out, write_like_original=False)


def grey_dataset(rows, cols, frames, bits=8, stored=8, syntax=ExplicitVRLittleEndian):
    ds = image_dataset(rows, cols, 1, bits, stored, 0, frames, syntax)
    if syntax == ExplicitVRBigEndian:
        ds.is_little_endian = False
    return ds


def fixtures(work):
    """(name, path, masks, frames compared with DCMTK, window for dcmj2pnm): the masks expected
    per frame."""
    rng = np.random.default_rng(18)
    out = []

    # Four groups on one odd-sized frame (rows do not end on byte boundaries): a full-size
    # sparse plane, a small region-of-interest plane inside, one hanging over the top right
    # corner and one wholly outside.
    ds = grey_dataset(45, 61, 1)
    ds.PixelData = (np.arange(45 * 61) % 200).astype(np.uint8).tobytes()
    ds.WindowCenter, ds.WindowWidth = "128", "256"
    plane(ds, 0x6000, 45, 61, (1, 1), pack(rng.random((45, 61)) < 0.1))
    plane(ds, 0x6002, 7, 10, (5, 9), pack(rng.random((7, 10)) < 0.6), kind="R")
    plane(ds, 0x601E, 20, 20, (-3, 50), pack(np.ones((20, 20))))
    plane(ds, 0x6010, 8, 8, (100, 100), pack(np.ones((8, 8))))
    path = os.path.join(work, "groups.dcm")
    ds.save_as(path, write_like_original=False)
    out.append(("several groups, clipped and outside", path, expected_masks(path, True), ALL, (128, 256)))

    # Three frames: a two-frame overlay from image frame 2, a one-frame overlay at frame 3.
    ds = grey_dataset(24, 33, 3)
    ds.PixelData = (np.arange(3 * 24 * 33) % 190).astype(np.uint8).tobytes()
    ds.WindowCenter, ds.WindowWidth = "128", "256"
    plane(ds, 0x6000, 24, 33, (1, 1), pack(rng.random((2, 24, 33)) < 0.3), frames=2, frame_origin=2)
    plane(ds, 0x6004, 5, 6, (3, 4), pack(np.ones((5, 6))), frames=1, frame_origin=3)
    path = os.path.join(work, "multi.dcm")
    ds.save_as(path, write_like_original=False)
    out.append(("multi-frame overlays with Image Frame Origin", path, expected_masks(path, True), ALL, (128, 256)))

    # A one-frame overlay without the Multi-frame Overlay module in a three-frame image:
    # PS3.3 C.9.3.1.1 lets its single frame go with the first image frame. DCMTK shows it on
    # every frame, so it is compared with the rule here only.
    ds = grey_dataset(16, 20, 3)
    ds.PixelData = (np.arange(3 * 16 * 20) % 150).astype(np.uint8).tobytes()
    ds.WindowCenter, ds.WindowWidth = "128", "256"
    plane(ds, 0x6000, 16, 20, (1, 1), pack(rng.random((16, 20)) < 0.4))
    path = os.path.join(work, "multi_no_count.dcm")
    ds.save_as(path, write_like_original=False)
    out.append(("one-frame overlay in a multi-frame image", path, expected_masks(path, True), (), None))

    # Overlays in the high bits of 12-bit values in 16-bit cells, two planes, two frames.
    ds = grey_dataset(24, 32, 2, 16, 12)
    words = (np.arange(2 * 24 * 32) % 3000).astype(np.uint16).reshape(2, 24, 32)
    words |= (rng.random((2, 24, 32)) < 0.2).astype(np.uint16) << 15
    words[:, 10:14, 3:20] |= 1 << 13
    ds.PixelData = words.tobytes()
    ds.WindowCenter, ds.WindowWidth = "2048", "4096"
    high_bit_plane(ds, 0x6000, 15)
    high_bit_plane(ds, 0x6002, 13)
    path = os.path.join(work, "high_bits.dcm")
    ds.save_as(path, write_like_original=False)
    # DCMTK takes the high bits of the first frame for every frame; compared on that frame only.
    out.append(("overlays in the high bits", path, expected_masks(path, False), (0,), (2048, 4096)))

    # Overlay data shorter than rows x columns bits: what is there is drawn (pydicom refuses).
    ds = grey_dataset(20, 30, 1)
    ds.PixelData = (np.arange(20 * 30) % 100).astype(np.uint8).tobytes()
    ds.WindowCenter, ds.WindowWidth = "128", "256"
    plane(ds, 0x6000, 20, 30, (2, 3), pack(rng.random((20, 30)) < 0.5)[:40])
    path = os.path.join(work, "short.dcm")
    ds.save_as(path, write_like_original=False)
    out.append(("overlay data shorter than its size", path, expected_masks(path, False), (), None))

    # Explicit VR big endian: OW overlay data is swapped in 16-bit words (PS3.5 7.3).
    ds = grey_dataset(18, 40, 1, 16, 16, ExplicitVRBigEndian)
    ds.PixelData = (np.arange(18 * 40) % 3000).astype(">u2").tobytes()
    ds.WindowCenter, ds.WindowWidth = "2048", "4096"
    bits = rng.random((18, 40)) < 0.3
    little = pack(bits)
    plane(ds, 0x6000, 18, 40, (1, 1), np.frombuffer(little, "<u2").astype(">u2").tobytes())
    path = os.path.join(work, "big_endian.dcm")
    ds.save_as(path, write_like_original=False)
    # pydicom hands OW bytes over as stored, so the bits come from before the swap.
    out.append(("big endian OW overlay data", path, bits[None, :, :], ALL, (2048, 4096)))
    return out


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, top, pixels = data.split(maxsplit=4)
    assert magic == b"P5" and int(top) == 255, "unexpected PGM"
    return np.frombuffer(pixels[:int(width) * int(height)], np.uint8).reshape(int(height), int(width))


def render(velmora, path, frame, extra, out):
    result = subprocess.run([velmora, "render", path, "--frame", str(frame), *extra, "--out", out],
                            capture_output=True, text=True)
    return read_png(out) if result.returncode == 0 else result.stderr


def main():
    if len(sys.argv) != 2:
        print("usage: test_overlays_peers.py PATH-OF-VELMORA")
        return 2
    velmora = sys.argv[1]
    oracle_support.watch_for_crashes(velmora)
    dcmj2pnm = shutil.which("dcmj2pnm")
    notes, failures, compared = [], [], 0
    if dcmj2pnm is None:
        failures.append("dcmj2pnm (DCMTK) is missing; tools/setup-debian.sh installs dcmtk")
    with tempfile.TemporaryDirectory() as work:
        for name, path, masks, dcmtk_frames, window in fixtures(work):
            stripped = os.path.join(work, "stripped.dcm")
            without_overlays(path, stripped)
            for frame, mask in enumerate(masks):
                what = f"{name}, frame {frame}"
                drawn = render(velmora, path, frame, ["--overlays"], os.path.join(work, "drawn.png"))
                plain = render(velmora, path, frame, [], os.path.join(work, "plain.png"))
                bare = render(velmora, stripped, frame, [], os.path.join(work, "bare.png"))
                if any(isinstance(x, str) for x in (drawn, plain, bare)):
                    failures.append(f"{what}: velmora failed: {[x for x in (drawn, plain, bare) if isinstance(x, str)]}")
                    continue
                compared += 1
                if not np.array_equal(plain, bare):
                    failures.append(f"{what}: the render without --overlays differs from the file without 60xx")
                want = plain.copy()
                want[mask] = WHITE
                if not np.array_equal(drawn, want):
                    wrong = np.argwhere(np.any(drawn != want, axis=-1))
                    failures.append(f"{what}: {len(wrong)} pixels differ from the overlay bits, first {wrong[:4].tolist()}")
                if np.any(plain[mask] == WHITE):
                    failures.append(f"{what}: fixture puts overlay pixels on white image pixels")
                if frame in dcmtk_frames and dcmj2pnm is not None:
                    pgm = os.path.join(work, "dcmtk.pgm")
                    run = subprocess.run([dcmj2pnm, "+Ww", str(window[0]), str(window[1]), "+Omr", "+F",
                                          str(frame + 1), path, pgm], capture_output=True, text=True)
                    if run.returncode != 0:
                        failures.append(f"{what}: dcmj2pnm failed: {run.stderr.strip()}")
                    else:
                        dcmtk = read_pgm(pgm) == WHITE
                        if not np.array_equal(dcmtk, mask):
                            failures.append(f"{what}: DCMTK marks {int(dcmtk.sum())} pixels, expected {int(mask.sum())}"
                                            f" ({int((dcmtk != mask).sum())} differ)")
                        else:
                            compared += 1
                print(f"checked {what}: {int(mask.sum())} overlay pixels")
            # The thumbnail of a file that fits the box is the first shown frame, as the viewer shows it.
            thumb = os.path.join(work, "thumb.png")
            run = subprocess.run([velmora, "thumbnail", path, "--size", "256x256", "--frame", "0", "--out", thumb],
                                 capture_output=True, text=True)
            drawn = render(velmora, path, 0, ["--overlays"], os.path.join(work, "drawn.png"))
            if run.returncode != 0 or isinstance(drawn, str):
                failures.append(f"{name}: thumbnail failed: {run.stderr.strip()}")
            elif not np.array_equal(read_png(thumb), drawn):
                failures.append(f"{name}: the thumbnail differs from the render with overlays")
        if dcmj2pnm is not None:
            # DCMTK draws a one-frame overlay without (60xx,0015) on every frame; this viewer follows
            # PS3.3 C.9.3.1.1 and draws it on the first. Shown here so that the difference stays known.
            path = os.path.join(work, "multi_no_count.dcm")
            pgm = os.path.join(work, "dcmtk.pgm")
            run = subprocess.run([dcmj2pnm, "+Ww", "128", "256", "+F", "2", path, pgm], capture_output=True)
            if run.returncode == 0:
                notes.append(f"DCMTK draws the one-frame overlay on frame 2 too: {bool((read_pgm(pgm) == WHITE).any())}")
    return report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
