"""`velmora thumbnail` against the rendered frame reduced by an exact area average in NumPy.

Usage: /usr/bin/python3 test_thumbnail_numpy.py PATH-OF-VELMORA

Which files are tested is decided from pydicom's view: every test file of pydicom with
uncompressed pixel data that pydicom decodes, 64 pixels or more on each side. For each, the
thumbnail of frame 0 must have the size fitted here (aspect ratio kept, never enlarged) and
equal, within 1 per channel (rounding), the area average of `velmora render`'s picture (the same
default window and palette) computed here in floating point: each output pixel is the mean of
the source area under it, pixels covered in part weighted by the part covered.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from PIL import Image
import oracle_support

TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
BOXES = [(96, 96), (64, 40), (256, 256), (37, 53)]


def fitted(width, height, box_w, box_h):
    if width <= box_w and height <= box_h:
        return width, height
    if width * box_h >= height * box_w:
        return box_w, max(1, (height * box_w + width // 2) // width)
    return max(1, (width * box_h + height // 2) // height), box_h


def area_weights(extent, scaled):
    """Matrix (scaled x extent): the share of source pixel x in output pixel o."""
    weights = np.zeros((scaled, extent))
    step = extent / scaled
    for o in range(scaled):
        lo, hi = o * step, (o + 1) * step
        for x in range(int(np.floor(lo)), min(extent, int(np.ceil(hi)))):
            weights[o, x] = max(0.0, min(hi, x + 1) - max(lo, x)) / step
    return weights


def area_average(image, width, height):
    rows = area_weights(image.shape[0], height)
    columns = area_weights(image.shape[1], width)
    source = image.astype(np.float64)
    out = np.stack([rows @ source[:, :, c] @ columns.T for c in range(3)], axis=2)
    return np.floor(out + 0.5).astype(np.int32)


def candidates():
    for name in sorted(os.listdir(TEST_FILES)):
        path = os.path.join(TEST_FILES, name)
        try:
            ds = pydicom.dcmread(path)
            if ds.file_meta.TransferSyntaxUID.is_compressed:
                continue
            if int(ds.get("SamplesPerPixel", 1)) not in (1, 3) or ds.Rows < 64 or ds.Columns < 64:
                continue
            # Layouts the viewer does not show: bit-packed samples, and native 4:2:2 colour,
            # whose frames are shorter than three samples per pixel.
            if int(ds.BitsAllocated) == 1 or ds.get("PhotometricInterpretation") == "YBR_FULL_422":
                continue
            ds.pixel_array  # pydicom must decode it
        except Exception:
            continue
        yield name, path, int(ds.Columns), int(ds.Rows)


def jpeg2000_phantom(tmp):
    """A 1024 x 1024 12-bit radiograph-like phantom, JPEG 2000 lossless by opj_compress, in DICOM."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.encaps import encapsulate
    n = 1024
    y, x = np.mgrid[0:n, 0:n]
    body = ((x - 500) ** 2 / 420 ** 2 + (y - 530) ** 2 / 470 ** 2) < 1
    image = (300 + body * (1800 + 600 * np.sin(x / 37.0) * np.cos(y / 53.0)) + (abs(x - 512) < 30) * body * 900)
    image = np.clip(image, 0, 4095).astype(np.uint16)
    pgm = os.path.join(tmp, "phantom.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n%d %d\n4095\n" % (n, n))
        f.write(image.astype(">u2").tobytes())
    stream = os.path.join(tmp, "phantom.j2k")
    subprocess.run(["opj_compress", "-i", pgm, "-o", stream], check=True, capture_output=True)
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.90"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    ds.Modality = "DX"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = n, n, 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    with open(stream, "rb") as f:
        ds.PixelData = encapsulate([f.read()])
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    path = os.path.join(tmp, "phantom_j2k.dcm")
    ds.save_as(path, write_like_original=False)
    return path


def check_reduced_jpeg2000(velmora, tmp, failures):
    """JPEG 2000 thumbnails come from a lower resolution level: a wavelet low-pass, not a box
    average, and their default window comes from that level's statistics, whose extremes are
    smoothed. So they are held to the area average of the full decode only loosely (mean
    difference at most 16, 99% of the samples within 48) but must follow it closely in shape
    (correlation at least 0.99)."""
    if shutil.which("opj_compress") is None:
        failures.append("opj_compress (libopenjp2-tools) is missing")
        return 0
    path = jpeg2000_phantom(tmp)
    full = os.path.join(tmp, "phantom.png")
    if subprocess.run([velmora, "render", path, "--out", full], capture_output=True).returncode != 0:
        failures.append("JPEG 2000 phantom: velmora render refuses it")
        return 0
    rendered = np.asarray(Image.open(full).convert("RGB"), dtype=np.int32)
    compared = 0
    for box in (96, 256):
        thumb = os.path.join(tmp, f"phantom_{box}.png")
        if subprocess.run([velmora, "thumbnail", path, "--size", f"{box}x{box}", "--out", thumb],
                          capture_output=True).returncode != 0:
            failures.append(f"JPEG 2000 phantom {box}: no thumbnail")
            continue
        got = np.asarray(Image.open(thumb).convert("RGB"), dtype=np.int32)
        if got.shape != (box, box, 3):
            failures.append(f"JPEG 2000 phantom {box}: size {got.shape}")
            continue
        expected = area_average(rendered, box, box)
        diff = np.abs(got - expected)
        correlation = np.corrcoef(got[:, :, 0].ravel(), expected[:, :, 0].ravel())[0, 1]
        compared += 1
        if diff.mean() > 16 or np.percentile(diff, 99) > 48 or correlation < 0.99:
            failures.append(f"JPEG 2000 phantom {box}: mean {diff.mean():.2f}, 99th percentile "
                            f"{np.percentile(diff, 99):.0f}, correlation {correlation:.4f}")
    return compared


def main():
    velmora = sys.argv[1]
    oracle_support.watch_for_crashes(velmora)
    compared = 0
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        full = os.path.join(tmp, "full.png")
        thumb = os.path.join(tmp, "thumb.png")
        for name, path, width, height in candidates():
            if subprocess.run([velmora, "render", path, "--frame", "0", "--out", full],
                              capture_output=True).returncode != 0:
                failures.append(f"{name}: pydicom decodes it, velmora render refuses it")
                continue
            rendered = np.asarray(Image.open(full).convert("RGB"), dtype=np.int32)
            for box_w, box_h in BOXES:
                run = subprocess.run([velmora, "thumbnail", path, "--frame", "0", "--size", f"{box_w}x{box_h}",
                                      "--out", thumb], capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append(f"{name} {box_w}x{box_h}: no thumbnail: {run.stderr.strip()}")
                    continue
                got = np.asarray(Image.open(thumb).convert("RGB"), dtype=np.int32)
                tw, th = fitted(width, height, box_w, box_h)
                if got.shape != (th, tw, 3):
                    failures.append(f"{name} {box_w}x{box_h}: size {got.shape[1]}x{got.shape[0]}, expected {tw}x{th}")
                    continue
                expected = area_average(rendered, tw, th)
                diff = np.abs(got - expected)
                compared += 1
                if diff.max() > 1:
                    failures.append(f"{name} {box_w}x{box_h}: max diff {diff.max()}, mean {diff.mean():.2f}")
        compared += check_reduced_jpeg2000(velmora, tmp, failures)
    for failure in failures:
        print("FAIL", failure)
    print(f"{compared} thumbnails compared, {len(failures)} failures")
    if compared == 0:
        print("FAIL: nothing compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
