"""`velmora frame` against pydicom (native pixel data) and libjpeg-turbo through Pillow (JPEG).

Usage: /usr/bin/python3 test_frames_pydicom.py PATH-OF-VELMORA

Native frames: pydicom decodes the layout (byte order, VR, planar configuration, frames); the
expected samples are pydicom's values x Rescale Slope + Rescale Intercept, computed in float64
and stored as float32. Where our rules differ from pydicom's, the expectation follows ours and
says so below:
  - 8-bit samples are never sign-extended (pydicom gives int8 for Pixel Representation 1);
  - 16-bit samples are masked to Bits Stored and sign-extended from bit Bits Stored - 1;
  - YBR_FULL is converted to RGB with our rounding formula (pydicom leaves native YBR as is);
  - three-sample colour of 16 or 32 bits is shown mapped from 0 .. 2^BitsStored - 1 onto 0 .. 255
    (oracle_support.deep_colour_shown); YBR_FULL_422 data stored subsampled (shorter than 3 bytes
    per pixel) is not shown: velmora must fail cleanly;
  - 1-bit data gives samples 0 and 1 (pydicom's unpacked bits);
  - grey samples whose stored value is the Pixel Padding Value (or in its range) are NaN;
  - palette colour: 16-bit entries give their high byte when the descriptor's bits per entry
    exceed 8, else their low byte (the fixtures here share one descriptor; each colour's own
    descriptor and segmented tables are checked in test_palette_segmented_pydicom.py).
Besides pydicom's own test files, fixtures are made with DCMTK (dcmdrle: multi-frame native data
from the RLE files) and pydicom (palette colour, signed 8-bit, YBR_FULL, masked 12-bit).
JPEG frames (.50, .51 with 8-bit samples) are compared with Pillow's decoding of the frame bytes
(libjpeg-turbo), within +-1 per sample; 12-bit JPEG goes to the built-in decoder (compared with
DCMTK in test_jpeg12_dcmtk.py).
What is compared is decided from pydicom's reading of each file, never from our output; a frame
that pydicom or Pillow decodes and we refuse is a failure, and so are missing data or tools and
a run that checks nothing.
"""

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import oracle_support as support
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.pixel_data_handlers.util import apply_color_lut
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian
import oracle_support

try:
    from PIL import Image
except ImportError:
    print("FAIL Pillow is missing; tools/setup-debian.sh installs python3-pil")
    sys.exit(1)

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
NATIVE = {ImplicitVRLittleEndian, ExplicitVRLittleEndian, ExplicitVRBigEndian, "1.2.840.10008.1.2.1.99"}
JPEG_SYSTEM = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"}
MAX_FRAMES = 4  # frames checked per multi-frame file: the first ones and the last one

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
failures = []
checked = 0
notes = []


def run_frame(path, frame, out):
    result = subprocess.run([velmora, "frame", path, "--frame", str(frame), "--out", out],
                            capture_output=True, text=True)
    return result.returncode, result.stdout.strip()


def read_output(out, rows, cols, colour):
    data = open(out, "rb").read()
    if colour:
        return np.frombuffer(data, dtype=np.uint8).reshape(rows, cols, 3)
    return np.frombuffer(data, dtype="<f4").reshape(rows, cols)


def number(ds, keyword, default):
    value = ds.get(keyword)
    if value is None or value == "":
        return default
    if isinstance(value, pydicom.multival.MultiValue):
        value = value[0]
    try:
        return float(value)
    except ValueError:  # decimal text is read like C's atof: the leading number, else 0
        match = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", str(value))
        return float(match.group(0)) if match else 0.0


def ybr_full_to_rgb(ybr):
    y, cb, cr = (ybr[..., k].astype(np.float64) for k in range(3))
    channels = [y + 1.402 * (cr - 128.0) + 0.5,
                y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0) + 0.5,
                y + 1.772 * (cb - 128.0) + 0.5]
    out = [np.trunc(np.minimum(np.where(c > 0.0, c, 0.0), 255.0)).astype(np.uint8) for c in channels]
    return np.stack(out, axis=-1)


def stored_values(ds, arr):
    """Stored values of grey samples by our rules, from pydicom's array."""
    bits_allocated = int(ds.BitsAllocated)
    bits_stored = int(ds.get("BitsStored", bits_allocated))
    signed = int(ds.get("PixelRepresentation", 0)) != 0
    # pydicom's array may be big endian or signed: take the bit pattern of each value.
    if bits_allocated == 8:
        return arr.astype(np.int64) & 0xFF
    if bits_allocated == 16:
        v = arr.astype(np.int64) & 0xFFFF
        if bits_stored < 16:
            v &= (1 << bits_stored) - 1 if bits_stored > 0 else 0
        if signed and 1 <= bits_stored <= 16:
            v = np.where((v >> (bits_stored - 1)) & 1 == 1, v - (1 << bits_stored), v)
        return v
    v = arr.astype(np.int64) & 0xFFFFFFFF
    return np.where(v >= 1 << 31, v - (1 << 32), v) if signed else v


def expected_native(ds, arr):
    """(expected array, colour) for one frame of pydicom's array, or None when velmora must fail."""
    spp = int(ds.get("SamplesPerPixel", 1))
    photometric = str(ds.get("PhotometricInterpretation", "")).strip()
    if spp == 1 and photometric == "PALETTE COLOR":
        lut = apply_color_lut(arr, ds)
        bits = int(ds.RedPaletteColorLookupTableDescriptor[2])
        if lut.dtype == np.uint16:
            lut = (lut >> 8) if bits > 8 else (lut & 0xFF)
        return lut.astype(np.uint8), True
    if spp != 1:
        if spp == 3 and int(ds.BitsAllocated) in (16, 32):
            mask = (1 << int(ds.BitsAllocated)) - 1
            return support.deep_colour_shown(ds, arr.astype(np.uint64) & mask), True
        if spp != 3 or int(ds.BitsAllocated) != 8:
            return None
        rgb = arr.astype(np.uint8)
        return (ybr_full_to_rgb(rgb) if photometric == "YBR_FULL" else rgb), True
    if int(ds.BitsAllocated) == 1:
        return arr.astype(np.float32), False
    slope = number(ds, "RescaleSlope", 1.0)
    if slope == 0.0:
        slope = 1.0
    intercept = number(ds, "RescaleIntercept", 0.0)
    values = stored_values(ds, arr).astype(np.float64)
    out = values * slope + intercept
    if "PixelPaddingValue" in ds and photometric != "PALETTE COLOR":
        low = high = int(ds.PixelPaddingValue)
        if "PixelPaddingRangeLimit" in ds:
            limit = int(ds.PixelPaddingRangeLimit)
            low, high = min(low, limit), max(low, limit)
        out[(values >= low) & (values <= high)] = np.nan
    return out.astype(np.float32), False


def frames_to_check(count):
    frames = list(range(min(count, MAX_FRAMES)))
    if count - 1 not in frames:
        frames.append(count - 1)
    return frames


def check_native(path, ds, workdir):
    global checked
    name = os.path.relpath(path, TEST_FILES) if path.startswith(TEST_FILES) else os.path.basename(path)
    bits_allocated = int(ds.get("BitsAllocated", 16))
    spp = int(ds.get("SamplesPerPixel", 1))
    rows, cols = int(ds.Rows), int(ds.Columns)
    frame_count = int(number(ds, "NumberOfFrames", 1))
    if frame_count < 1:
        frame_count = 1
    out = os.path.join(workdir, "frame.raw")
    frame_bytes = (rows * cols + 7) // 8 if bits_allocated == 1 else rows * cols * spp * (bits_allocated // 8)
    if bits_allocated // 8 == 0 and bits_allocated != 1 or len(ds.PixelData) < frame_bytes:
        # Subsampled YBR_FULL_422 is not shown by our rules.
        code, _ = run_frame(path, 0, out)
        checked += 1
        if code != 1:
            failures.append(f"{name}: expected a clean failure (exit 1), got {code}")
        else:
            notes.append(f"{name}: not shown by our rules (bits {bits_allocated}, {len(ds.PixelData)} bytes)")
        return
    try:
        arr = ds.pixel_array
    except Exception as error:  # pydicom cannot decode it: nothing to compare with
        notes.append(f"{name}: skipped, pydicom cannot decode ({error})")
        return
    if frame_count == 1:
        arr = arr[np.newaxis, ...]
    for frame in frames_to_check(frame_count):
        expected = expected_native(ds, arr[frame])
        code, line = run_frame(path, frame, out)
        checked += 1
        if expected is None:
            if code != 1:
                failures.append(f"{name} frame {frame}: expected a clean failure, got exit {code}")
            continue
        want, colour = expected
        if code != 0:
            failures.append(f"{name} frame {frame}: exit {code}")
            continue
        want_line = f"{cols}x{rows} {'colour' if colour else 'grey'}"
        if line != want_line:
            failures.append(f"{name} frame {frame}: printed {line!r}, expected {want_line!r}")
            continue
        got = read_output(out, rows, cols, colour)
        if not np.array_equal(got, want, equal_nan=not colour):
            bad = np.argwhere((got != want) & ~(np.isnan(got) & np.isnan(want)) if not colour else got != want)[0]
            failures.append(f"{name} frame {frame}: differs at {tuple(bad)}: {got[tuple(bad)]} != {want[tuple(bad)]}")
    # One past the last whole frame fails.
    if len(ds.PixelData) // frame_bytes == frame_count:
        code, _ = run_frame(path, frame_count, out)
        checked += 1
        if code != 1:
            failures.append(f"{name}: frame {frame_count} (past the end) gave exit {code}")


def check_jpeg(path, ds, workdir):
    global checked
    name = os.path.basename(path)
    out = os.path.join(workdir, "frame.raw")
    frame_count = int(number(ds, "NumberOfFrames", 1))
    if int(ds.get("BitsStored", 8)) > 8:
        # 12-bit JPEG goes to the built-in DCT decoder; its samples are compared with DCMTK's
        # decode in test_jpeg12_dcmtk.py. Here: it decodes, at the data set's size.
        code, line = run_frame(path, 0, out)
        checked += 1
        if code != 0 or line != f"{int(ds.Columns)}x{int(ds.Rows)} grey":
            failures.append(f"{name}: 12-bit JPEG gave exit {code}, printed {line!r}")
        return
    rows, cols = int(ds.Rows), int(ds.Columns)
    frames = generate_pixel_data_frame(ds.PixelData, frame_count)
    for frame, data in enumerate(frames):
        if frame >= MAX_FRAMES:
            break
        image = Image.open(io.BytesIO(data))
        image.load()
        colour = image.mode != "L"
        code, line = run_frame(path, frame, out)
        checked += 1
        if code != 0:
            failures.append(f"{name} frame {frame}: exit {code}")
            continue
        if line != f"{cols}x{rows} {'colour' if colour else 'grey'}":
            failures.append(f"{name} frame {frame}: printed {line!r}, Pillow mode {image.mode}")
            continue
        if colour:
            want = np.asarray(image.convert("RGB"), dtype=np.int32)
            got = read_output(out, rows, cols, True).astype(np.int32)
        else:
            slope = number(ds, "RescaleSlope", 1.0) or 1.0
            intercept = number(ds, "RescaleIntercept", 0.0)
            want = np.asarray(image, dtype=np.float64) * slope + intercept
            got = read_output(out, rows, cols, False).astype(np.float64)
            want, got = (want - intercept) / slope, (got - intercept) / slope
        worst = np.max(np.abs(got - want))
        notes.append(f"{name} frame {frame}: largest difference from libjpeg-turbo {worst:g}")
        if worst > 1:
            failures.append(f"{name} frame {frame}: differs from libjpeg-turbo by up to {worst}")


def write_dataset(path, ds, transfer_syntax):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    meta.TransferSyntaxUID = transfer_syntax
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.is_little_endian = transfer_syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = transfer_syntax == ImplicitVRLittleEndian
    ds.save_as(path, write_like_original=False)


def image_dataset(rows, cols, spp, bits, photometric, pixels, signed=0, planar=None, frames=None):
    ds = Dataset()
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
    ds.PixelRepresentation = signed
    if planar is not None:
        ds.PlanarConfiguration = planar
    if frames is not None:
        ds.NumberOfFrames = frames
    ds.PixelData = pixels
    return ds


def make_fixtures(workdir):
    """Native fixtures the pydicom test files lack. Returns their paths."""
    rng = np.random.default_rng(7)
    paths = []

    def save(name, ds, syntax=ExplicitVRLittleEndian):
        path = os.path.join(workdir, name)
        write_dataset(path, ds, syntax)
        paths.append(path)

    # Multi-frame native data decompressed by DCMTK from the RLE test files.
    for rle in ["SC_rgb_rle_2frame.dcm", "rtdose_rle.dcm", "SC_rgb_rle_16bit_2frame.dcm", "MR_small_RLE.dcm"]:
        target = os.path.join(workdir, "dcmdrle_" + rle)
        result = subprocess.run(["dcmdrle", os.path.join(TEST_FILES, rle), target], capture_output=True)
        if result.returncode == 0:
            paths.append(target)
        else:
            failures.append(f"dcmdrle {rle}: failed ({result.stderr.decode(errors='replace').strip()})")

    # Palette colour: 16-bit entries of 16 and 8 bits, a first mapped value of 50 with stored
    # values below and beyond the table, and 8-bit entries.
    stored = rng.integers(0, 256, size=(16, 24), dtype=np.uint8)
    for label, descriptor, table in [
        ("pal16", [256, 0, 16], rng.integers(0, 65536, size=(3, 256), dtype=np.uint16)),
        ("pal16_bits8_first50", [100, 50, 8], rng.integers(0, 256, size=(3, 100), dtype=np.uint16)),
        ("pal8", [256, 0, 8], rng.integers(0, 256, size=(3, 256), dtype=np.uint8)),
    ]:
        ds = image_dataset(16, 24, 1, 8, "PALETTE COLOR", stored.tobytes())
        ds.RedPaletteColorLookupTableDescriptor = descriptor
        ds.GreenPaletteColorLookupTableDescriptor = descriptor
        ds.BluePaletteColorLookupTableDescriptor = descriptor
        ds.RedPaletteColorLookupTableData = table[0].tobytes()
        ds.GreenPaletteColorLookupTableData = table[1].tobytes()
        ds.BluePaletteColorLookupTableData = table[2].tobytes()
        save(f"palette_{label}.dcm", ds)

    # Palette colour with 16-bit stored values and 65536 entries (descriptor 0).
    stored16 = rng.integers(0, 65536, size=(8, 8), dtype=np.uint16)
    ds = image_dataset(8, 8, 1, 16, "PALETTE COLOR", stored16.tobytes())
    table = rng.integers(0, 65536, size=(3, 65536), dtype=np.uint16)
    for colour, k in (("Red", 0), ("Green", 1), ("Blue", 2)):
        setattr(ds, f"{colour}PaletteColorLookupTableDescriptor", [0, 0, 16])
        setattr(ds, f"{colour}PaletteColorLookupTableData", table[k].tobytes())
    save("palette_65536.dcm", ds)

    # Signed 8-bit: bytes at and above 80h stay positive.
    ds = image_dataset(10, 12, 1, 8, "MONOCHROME2", rng.integers(0, 256, 120, dtype=np.uint8).tobytes(), signed=1)
    ds.RescaleSlope, ds.RescaleIntercept = "2", "-100"
    save("signed8.dcm", ds)

    # 12 of 16 bits with garbage in the top bits, signed and unsigned, little and big endian.
    raw = rng.integers(0, 65536, size=(12, 10), dtype=np.uint16)
    for signed in (0, 1):
        for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ExplicitVRBigEndian, "be"),
                               (ImplicitVRLittleEndian, "implicit")):
            pixels = raw.astype(">u2" if syntax == ExplicitVRBigEndian else "<u2").tobytes()
            ds = image_dataset(12, 10, 1, 16, "MONOCHROME2", pixels, signed=signed)
            ds.BitsStored, ds.HighBit = 12, 11
            ds.RescaleSlope, ds.RescaleIntercept = "0.5", "-1024"
            save(f"masked12_{'s' if signed else 'u'}_{suffix}.dcm", ds, syntax)

    # YBR_FULL, interleaved and planar, two frames.
    ybr = rng.integers(0, 256, size=(2, 9, 7, 3), dtype=np.uint8)
    ds = image_dataset(9, 7, 3, 8, "YBR_FULL", ybr.tobytes(), planar=0, frames=2)
    save("ybr_full_interleaved.dcm", ds)
    planar = np.ascontiguousarray(ybr.transpose(0, 3, 1, 2))
    ds = image_dataset(9, 7, 3, 8, "YBR_FULL", planar.tobytes(), planar=1, frames=2)
    save("ybr_full_planar.dcm", ds)

    # Grey JPEG Baseline (the test files hold colour ones only): two frames of three fragments
    # each, with a Basic Offset Table, rescaled by slope 2 and intercept -10.
    ramp = (np.add.outer(np.arange(40), np.arange(56)) * 3 % 256).astype(np.uint8)
    frames = []
    for k in range(2):
        buffer = io.BytesIO()
        Image.fromarray(np.roll(ramp, 7 * k, axis=1)).save(buffer, format="JPEG", quality=85)
        frames.append(buffer.getvalue())
    ds = image_dataset(40, 56, 1, 8, "MONOCHROME2", encapsulate(frames, 3, has_bot=True), frames=2)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.RescaleSlope, ds.RescaleIntercept = "2", "-10"
    save("jpeg_grey_2frames.dcm", ds, "1.2.840.10008.1.2.4.50")
    return paths


def check_misencoded(path, workdir):
    """A data set encoded otherwise than its transfer syntax says, which pydicom reads only by
    switching encoding on its own: our reader stops at the first element that does not fit,
    before the pixel data, so the frame must fail cleanly."""
    global checked
    code, _ = run_frame(path, 0, os.path.join(workdir, "frame.raw"))
    checked += 1
    if code != 1:
        failures.append(f"{os.path.basename(path)}: encoded otherwise than its transfer syntax says,"
                        f" expected a clean failure (exit 1), got {code}")
    else:
        notes.append(f"{os.path.basename(path)}: pydicom switched VR encoding; fails cleanly as expected")


def main():
    if not os.path.isdir(TEST_FILES):
        print(f"FAIL pydicom's test files are missing ({TEST_FILES}); tools/setup-debian.sh installs python3-pydicom")
        return 1
    if shutil.which("dcmdrle") is None:
        print("FAIL DCMTK's dcmdrle is missing; tools/setup-debian.sh installs dcmtk")
        return 1
    files = []
    for root, _, names in os.walk(TEST_FILES):
        files.extend(os.path.join(root, n) for n in sorted(names))
    with tempfile.TemporaryDirectory() as workdir:
        files.extend(make_fixtures(workdir))
        for path in files:
            # pydicom's view alone decides what is compared.
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    ds = pydicom.dcmread(path, force=True)
                    for _ in ds:
                        pass
                except Exception as error:
                    notes.append(f"{os.path.basename(path)}: skipped, pydicom cannot read it ({error})")
                    continue
            if "PixelData" not in ds or "Rows" not in ds or "Columns" not in ds:
                continue
            meta = getattr(ds, "file_meta", None)
            syntax = meta.get("TransferSyntaxUID", ImplicitVRLittleEndian) if meta else ImplicitVRLittleEndian
            before = (checked, len(failures))
            if any("implicit VR" in str(w.message) or "explicit VR" in str(w.message) for w in caught):
                check_misencoded(path, workdir)
            elif syntax in NATIVE:
                check_native(path, ds, workdir)
            elif syntax in JPEG_SYSTEM:
                check_jpeg(path, ds, workdir)
            if checked > before[0] and len(failures) == before[1]:
                print(f"ok   {os.path.basename(path)}: {checked - before[0]} frame(s)")
    for note in notes:
        print("note:", note)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{checked} frames checked, {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
