"""`velmora frame` on JPEG-LS DICOM files made by DCMTK (dcmcjpls) and GDCM (gdcmconv --jpegls),
and on pydicom's JPEG-LS test file, against the native twins.

Usage: /usr/bin/python3 test_jpegls_dicom.py PATH-OF-VELMORA

Native sources: pydicom's native test files (grey 16-bit signed, RGB 8-bit) and fixtures written
here with pydicom (8-bit grey, 12-bit grey in 16-bit cells with several frames, 10-bit grey, 8-bit
RGB with several frames). Each source is compressed by:
  - dcmcjpls: lossless with line-, sample- and non-interleaved colour, custom thresholds and
    RESET (an LSE segment), near-lossless with NEAR 1 and 3, EOI padding with a zero byte;
  - gdcmconv --jpegls: lossless, and near-lossless (--lossy -e 2).
The expected frame of a lossless file is `velmora frame` of the native source (sample for sample,
rescale and all); that of a near-lossless file is `velmora frame` of the native file the same tool
decompresses it to (dcmdjpls, gdcmconv --raw). A compressed file whose tool cannot decompress it
again is not compared; one it can decompress must decode with us too.
pydicom's MR_small_jpeg_ls_lossless.dcm is compared with MR_small.dcm.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
import oracle_support

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
NATIVE_SOURCES = ["CT_small.dcm", "MR_small.dcm", "SC_rgb_jpeg_dcmd.dcm", "SC_rgb_small_odd.dcm"]
LOSSLESS, NEAR_LOSSLESS = "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
failures = []
notes = []
compared = 0


def run(command):
    return subprocess.run(command, capture_output=True)


def frame_output(path, frame, workdir):
    """(exit code, first line printed, output bytes) of velmora frame."""
    out = os.path.join(workdir, "frame.out")
    if os.path.exists(out):
        os.remove(out)
    result = subprocess.run([velmora, "frame", path, "--frame", str(frame), "--out", out],
                            capture_output=True, text=True)
    data = open(out, "rb").read() if result.returncode == 0 and os.path.exists(out) else b""
    return result.returncode, result.stdout.strip(), data


def frame_count(path):
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    try:
        return max(1, int(ds.get("NumberOfFrames", 1) or 1))
    except ValueError:
        return 1


def syntax_of(path):
    return str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID)


def compare(label, compressed, reference, workdir):
    """Every frame of compressed against the same frame of the native reference."""
    global compared
    frames = frame_count(reference)
    for frame in range(frames):
        want_code, want_line, want = frame_output(reference, frame, workdir)
        if want_code != 0:
            notes.append(f"{label}: the native reference itself does not decode (frame {frame}); skipped")
            return
        code, line, got = frame_output(compressed, frame, workdir)
        compared += 1
        if code != 0:
            failures.append(f"{label} frame {frame}: velmora failed (exit {code})")
        elif line != want_line:
            failures.append(f"{label} frame {frame}: printed {line!r}, native {want_line!r}")
        elif got != want:
            a, b = np.frombuffer(got, np.uint8), np.frombuffer(want, np.uint8)
            first = int(np.argmax(a != b)) if a.size == b.size else min(a.size, b.size)
            failures.append(f"{label} frame {frame}: differs from the native twin at byte {first}")
    print(f"ok   {label}: {frames} frame(s)" if not any(f.startswith(label + " ") for f in failures)
          else f"FAIL {label}")


def write_native(path, rows, cols, spp, bits_stored, pixels, frames=None, photometric=None, slope=None):
    ds = Dataset()
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
    ds.PhotometricInterpretation = photometric or ("RGB" if spp == 3 else "MONOCHROME2")
    ds.BitsAllocated = 8 if bits_stored <= 8 else 16
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits_stored, bits_stored - 1, 0
    if spp == 3:
        ds.PlanarConfiguration = 0
    if frames is not None:
        ds.NumberOfFrames = frames
    if slope is not None:
        ds.RescaleSlope, ds.RescaleIntercept = slope, "-1024"
    ds.PixelData = pixels.astype("<u2" if ds.BitsAllocated == 16 else np.uint8).tobytes()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5.6"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return path


def textured(rng, rows, cols, maximum, frames=1, colour=False):
    """Smooth ramps, flat patches and noise, like real images; frames first, samples last."""
    y, x = np.mgrid[0:rows, 0:cols]
    field = maximum * (0.3 + 0.25 * np.sin(x / 9.0) * np.cos(y / 13.0))
    field = np.where((x // 16 + y // 12) % 3 == 0, maximum // 5, field)
    if colour:
        field = field[..., None] + np.array([0.0, maximum * 0.1, -maximum * 0.1])
    values = field[None, ...] + rng.normal(0, max(1.0, maximum / 200.0), size=(frames,) + field.shape)
    values = np.clip(np.rint(values), 0, maximum)
    return values[0] if frames == 1 else values


def make_sources(workdir):
    rng = np.random.default_rng(11)
    sources = []
    for name in NATIVE_SOURCES:
        path = os.path.join(TEST_FILES, name)
        if os.path.exists(path):
            sources.append(path)
        else:
            failures.append(f"{name}: pydicom test file missing")
    sources.append(write_native(os.path.join(workdir, "grey8.dcm"), 61, 97, 1, 8, textured(rng, 61, 97, 255)))
    sources.append(write_native(os.path.join(workdir, "grey12_3frames.dcm"), 77, 130, 1, 12,
                                textured(rng, 77, 130, 4095, frames=3), frames=3, slope="0.5"))
    sources.append(write_native(os.path.join(workdir, "grey10.dcm"), 33, 45, 1, 10, textured(rng, 33, 45, 1023)))
    sources.append(write_native(os.path.join(workdir, "rgb8_2frames.dcm"), 40, 51, 3, 8,
                                textured(rng, 40, 51, 255, frames=2, colour=True), frames=2))
    return sources


DCMTK_VARIANTS = [
    ("dcmtk-lossless", ["+el"], False),
    ("dcmtk-lossless-sample", ["+el", "+is"], False),
    ("dcmtk-lossless-none", ["+el", "+in"], False),
    ("dcmtk-lossless-thresholds", ["+el", "+t1", "5", "+t2", "12", "+t3", "40", "+rs", "32"], False),
    ("dcmtk-lossless-padzero", ["+el", "+pz"], False),
    ("dcmtk-near1", ["+en", "+md", "1"], True),
    ("dcmtk-near3-sample", ["+en", "+md", "3", "+is"], True),
]
GDCM_VARIANTS = [
    ("gdcm-lossless", ["--jpegls"], False),
    ("gdcm-near2", ["--jpegls", "--lossy", "-e", "2"], True),
]


def check_source(source, workdir):
    base = os.path.splitext(os.path.basename(source))[0]
    for tool, variants, decompress in (("dcmcjpls", DCMTK_VARIANTS, ["dcmdjpls"]),
                                       ("gdcmconv", GDCM_VARIANTS, ["gdcmconv", "--raw"])):
        for label, options, lossy in variants:
            name = f"{base}.{label}"
            compressed = os.path.join(workdir, name + ".dcm")
            if tool == "dcmcjpls":
                made = run(["dcmcjpls", *options, source, compressed])
            else:
                made = run(["gdcmconv", *options, source, compressed])
            if made.returncode != 0 or not os.path.exists(compressed):
                notes.append(f"{name}: {tool} did not write it ({made.stderr.decode(errors='replace').strip()[:80]})")
                continue
            syntax = syntax_of(compressed)
            if syntax not in (LOSSLESS, NEAR_LOSSLESS):
                notes.append(f"{name}: {tool} wrote transfer syntax {syntax}; not JPEG-LS, skipped")
                continue
            back = os.path.join(workdir, name + ".native.dcm")
            undone = run([*decompress, compressed, back])
            if undone.returncode != 0 or not os.path.exists(back):
                notes.append(f"{name}: the tool cannot decompress its own file; skipped")
                continue
            reference = back if lossy or syntax == NEAR_LOSSLESS else source
            compare(name, compressed, reference, workdir)


def main():
    for tool in ("dcmcjpls", "dcmdjpls", "gdcmconv"):
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} not found")
            return 1
    with tempfile.TemporaryDirectory() as workdir:
        for source in make_sources(workdir):
            check_source(source, workdir)
        twin = os.path.join(TEST_FILES, "MR_small_jpeg_ls_lossless.dcm")
        if os.path.exists(twin):
            compare("pydicom MR_small_jpeg_ls_lossless", twin, os.path.join(TEST_FILES, "MR_small.dcm"), workdir)
        else:
            failures.append("MR_small_jpeg_ls_lossless.dcm: pydicom test file missing")
    for note in notes:
        print("note:", note)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{compared} frames compared, {len(failures)} failures")
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
