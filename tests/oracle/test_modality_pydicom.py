"""`velmora frame` against pydicom for the modality stage: per-frame rescale from functional
groups, the Modality LUT Sequence, pixel padding, 1-bit and float pixel data.

Usage: /usr/bin/python3 test_modality_pydicom.py PATH-OF-VELMORA

Fixtures are built here with pydicom, attribute by attribute from DICOM PS3.3 (C.7.6.16
functional groups, C.11.1 Modality LUT, C.7.5.1.1.2 pixel padding, C.7.6.3 Bits Allocated 1,
C.7.6.24 float pixel data) and PS3.5 (8.1.1 packed 1-bit data, Annex G RLE); real files come from
pydicom's test data (a 1-bit segmentation, CT files with a padding value). Expected samples:
  - pydicom's pixel_array for the stored values (native data) or the array the fixture was made
    from (RLE, JPEG 2000 through OpenJPEG's opj_compress);
  - pydicom's apply_modality_lut for the LUT or the rescale, on a data set holding the rescale
    this script picks for the frame by the functional-group rule (per-frame item, else shared,
    else top level);
  - NaN where the stored value lies in the padding range (computed here from pydicom's values).
Float and double float frames are pydicom's pixel_array as float32. Missing tools, a frame that
velmora refuses, or a run that compares nothing fail the test.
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
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import apply_modality_lut, pack_bits
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian
import oracle_support

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
RLE = "1.2.840.10008.1.2.5"
J2K_LOSSLESS = "1.2.840.10008.1.2.4.90"

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
failures = []
checked = 0


def velmora_frame(path, frame, workdir):
    out = os.path.join(workdir, "frame.raw")
    result = subprocess.run([velmora, "frame", path, "--frame", str(frame), "--out", out],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None, result.stderr.strip()
    return np.frombuffer(open(out, "rb").read(), dtype="<f4"), result.stdout.strip()


def compare(name, path, frame, want, workdir):
    """want: float32 array (rows, cols), NaN where padding."""
    global checked
    got, line = velmora_frame(path, frame, workdir)
    label = f"{name} frame {frame}"
    if got is None:
        failures.append(f"{label}: velmora refused it ({line})")
        return
    rows, cols = want.shape
    if line != f"{cols}x{rows} grey" or got.size != want.size:
        failures.append(f"{label}: printed {line!r}, {got.size} samples, expected {cols}x{rows}")
        return
    got = got.reshape(want.shape)
    want = want.astype(np.float32)
    if not np.array_equal(got, want, equal_nan=True):
        bad = tuple(int(i) for i in np.argwhere(~((got == want) | (np.isnan(got) & np.isnan(want))))[0])
        failures.append(f"{label}: differs at {bad}: {got[bad]} != {want[bad]}")
        return
    checked += 1
    print(f"ok   {label}")


def write(path, ds, syntax=ExplicitVRLittleEndian, sop_class="1.2.840.10008.5.1.4.1.1.7"):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.save_as(path, write_like_original=False)
    return path


def grey(rows, cols, bits, signed, frames=None, stored=None):
    ds = Dataset()
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    if frames is not None:
        ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated = bits
    ds.BitsStored = bits if stored is None else stored
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 1 if signed else 0
    return ds


def frames_of(ds):
    arr = ds.pixel_array
    count = int(ds.get("NumberOfFrames", 1) or 1)
    return arr if count > 1 else arr[np.newaxis, ...]


# ---- functional groups (PS3.3 C.7.6.16) -----------------------------------------------------

def pixel_value_transformation(slope, intercept):
    item = Dataset()
    item.RescaleIntercept = intercept
    item.RescaleSlope = slope
    item.RescaleType = "HU"
    groups = Dataset()
    groups.PixelValueTransformationSequence = Sequence([item])
    return groups


def frame_rescale(ds, frame):
    """The rescale that applies to a frame: PS3.3 C.7.6.16.1 read here, independently."""
    for sequence_name, index in (("PerFrameFunctionalGroupsSequence", frame), ("SharedFunctionalGroupsSequence", 0)):
        sequence = ds.get(sequence_name)
        if sequence is not None and index < len(sequence):
            macro = sequence[index].get("PixelValueTransformationSequence")
            if macro:
                return float(macro[0].RescaleSlope), float(macro[0].RescaleIntercept)
    return float(ds.get("RescaleSlope", 1)), float(ds.get("RescaleIntercept", 0))


def rescaled(stored, slope, intercept):
    holder = Dataset()
    holder.RescaleSlope, holder.RescaleIntercept = slope, intercept
    return apply_modality_lut(stored, holder)


def enhanced_ct_cases(workdir, rng):
    frames = 4
    stored = rng.integers(-1200, 3000, size=(frames, 12, 10), dtype=np.int16)
    ds = grey(12, 10, 16, True, frames=frames)
    ds.PixelData = stored.tobytes()
    ds.SharedFunctionalGroupsSequence = Sequence([pixel_value_transformation("1", "-1024")])
    per_frame = []
    for slope, intercept in [("2", "-1000"), (None, None), ("0.5", "10.25")]:
        per_frame.append(pixel_value_transformation(slope, intercept) if slope else Dataset())
    # Three items for four frames: the last frame falls back to the shared groups.
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ImplicitVRLittleEndian, "implicit"),
                           (ExplicitVRBigEndian, "be")):
        copy = pydicom.dcmread(write(os.path.join(workdir, "tmp.dcm"), ds))
        if syntax == ExplicitVRBigEndian:
            copy.PixelData = stored.astype(">i2").tobytes()
        path = write(os.path.join(workdir, f"enhanced_ct_{suffix}.dcm"), copy, syntax,
                     "1.2.840.10008.5.1.4.1.1.2.1")
        read = pydicom.dcmread(path)
        arr = frames_of(read)
        wanted = [(2.0, -1000.0), (1.0, -1024.0), (0.5, 10.25), (1.0, -1024.0)]
        for frame in range(frames):
            if frame_rescale(read, frame) != wanted[frame]:
                failures.append(f"enhanced CT: the fixture's rescale of frame {frame} is not {wanted[frame]}")
            compare(f"enhanced CT {suffix}", path, frame, rescaled(arr[frame], *frame_rescale(read, frame)), workdir)

    # Top-level rescale only where no functional group holds one.
    ds = grey(6, 5, 16, False, frames=2)
    ds.PixelData = rng.integers(0, 4096, size=(2, 6, 5), dtype=np.uint16).tobytes()
    ds.RescaleSlope, ds.RescaleIntercept = "3", "-7"
    ds.SharedFunctionalGroupsSequence = Sequence([Dataset()])
    ds.PerFrameFunctionalGroupsSequence = Sequence([pixel_value_transformation("1", "100"), Dataset()])
    path = write(os.path.join(workdir, "groups_and_top_level.dcm"), ds)
    read = pydicom.dcmread(path)
    arr = frames_of(read)
    for frame in range(2):
        compare("top-level fallback", path, frame, rescaled(arr[frame], *frame_rescale(read, frame)), workdir)


# ---- Modality LUT (PS3.3 C.11.1) --------------------------------------------------------------

def lut_item(entries, first, bits, data, signed):
    item = Dataset()
    item.LUTDescriptor = [entries, first, bits]
    item.LUTExplanation = "test"
    item.ModalityLUTType = "HU"
    item.LUTData = data
    return item


def modality_lut_cases(workdir, rng):
    cases = []
    # 16-bit entries, a signed first mapped value, stored values below and beyond the table.
    stored = rng.integers(-300, 400, size=(16, 20), dtype=np.int16)
    table = rng.integers(0, 65536, size=300, dtype=np.uint16)
    cases.append(("lut16_signed_first", stored, True, 16, (300, -100, 16), table.tolist()))
    # 8-bit entries, each in a 16-bit word (OW), unsigned image.
    stored = rng.integers(0, 1024, size=(9, 11), dtype=np.uint16)
    table = rng.integers(0, 256, size=700, dtype=np.uint16)
    cases.append(("lut8_words", stored, False, 16, (700, 10, 8), table.tolist()))
    # 0 entries means 65536: the whole 16-bit range.
    stored = rng.integers(0, 65536, size=(8, 8), dtype=np.uint16)
    table = rng.integers(0, 65536, size=65536, dtype=np.uint16)
    cases.append(("lut65536", stored, False, 16, (0, 0, 16), table.tolist()))
    # 8-bit stored values through a signed image's table (first mapped -5, as SS).
    stored = rng.integers(0, 256, size=(7, 9), dtype=np.uint8)
    table = rng.integers(0, 256, size=120, dtype=np.uint16)
    cases.append(("lut8_stored8", stored, False, 8, (120, 40, 8), table.tolist()))
    # 12 of 16 bits stored, signed, first mapped value -2048.
    stored = rng.integers(-2048, 2048, size=(10, 10), dtype=np.int16)
    table = rng.integers(0, 4096, size=4096, dtype=np.uint16)
    cases.append(("lut12_signed", stored, True, 12, (4096, -2048, 16), table.tolist()))
    # A frame large enough for the per-cell lookup table (more pixels than 16-bit cell values).
    stored = rng.integers(-1500, 1500, size=(300, 260), dtype=np.int16)
    table = rng.integers(0, 65536, size=2000, dtype=np.uint16)
    cases.append(("lut16_large_frame", stored, True, 16, (2000, -1000, 16), table.tolist()))

    for name, values, signed, bits_stored, descriptor, table in cases:
        bits = 8 if values.dtype.itemsize == 1 else 16
        # The table's ends and their neighbours, where they can be stored.
        first, last = descriptor[1], descriptor[1] + len(table) - 1
        info = np.iinfo(values.dtype)
        lowest, highest = (-(1 << (bits_stored - 1)), (1 << (bits_stored - 1)) - 1) if signed else (0, info.max)
        ends = [v for v in (first - 1, first, first + 1, last - 1, last, last + 1) if lowest <= v <= highest]
        values.flat[:len(ends)] = ends
        ds = grey(values.shape[0], values.shape[1], bits, signed, stored=bits_stored)
        # Rescale beside the LUT is ignored (PS3.3 C.11.1: one or the other).
        ds.RescaleSlope, ds.RescaleIntercept = "5", "5"
        for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ImplicitVRLittleEndian, "implicit"),
                               (ExplicitVRBigEndian, "be")):
            if syntax == ExplicitVRBigEndian:
                pixels = values.astype(values.dtype.newbyteorder(">")).tobytes()
                lut = np.asarray(table, dtype=">u2").tobytes()
            else:
                pixels = values.tobytes()
                lut = np.asarray(table, dtype="<u2").tobytes()
            ds.PixelData = pixels
            ds.ModalityLUTSequence = Sequence([lut_item(*descriptor, lut, signed)])
            path = write(os.path.join(workdir, f"{name}_{suffix}.dcm"), ds, syntax)
            read = pydicom.dcmread(path)
            descriptor_read = list(read.ModalityLUTSequence[0].LUTDescriptor)
            if descriptor_read[1] != descriptor[1]:
                failures.append(f"{name} {suffix}: pydicom reads the first mapped value as {descriptor_read[1]}")
            want = apply_modality_lut(our_stored(read), read)
            compare(f"modality LUT {name} {suffix}", path, 0, want, workdir)

    # Unsound LUTs fall back to the rescale: data shorter than the entries, 0 bits, a first
    # mapped value beyond every stored value.
    stored = rng.integers(0, 4096, size=(6, 7), dtype=np.uint16)
    for name, descriptor, count in [("short_data", (300, 0, 16), 299), ("zero_bits", (300, 0, 0), 300),
                                    ("first_beyond", (100, 5000, 16), 100)]:
        ds = grey(6, 7, 16, False, stored=12)
        ds.RescaleSlope, ds.RescaleIntercept = "2", "-3"
        ds.PixelData = stored.tobytes()
        ds.ModalityLUTSequence = Sequence([lut_item(*descriptor, np.arange(count, dtype="<u2").tobytes(), False)])
        path = write(os.path.join(workdir, f"bad_lut_{name}.dcm"), ds)
        read = pydicom.dcmread(path)
        compare(f"unsound LUT {name}: rescale", path, 0, rescaled(read.pixel_array, 2.0, -3.0), workdir)


def our_stored(ds):
    """Stored values as velmora reads them (masked to Bits Stored, sign from its top bit)."""
    arr = ds.pixel_array.astype(np.int64)
    bits_stored = int(ds.BitsStored)
    if int(ds.BitsAllocated) == 16 and bits_stored < 16:
        arr &= (1 << bits_stored) - 1
        if int(ds.PixelRepresentation):
            arr = np.where(arr >= 1 << (bits_stored - 1), arr - (1 << bits_stored), arr)
    return arr


# ---- pixel padding (PS3.3 C.7.5.1.1.2) --------------------------------------------------------

def padded(ds, values, modality):
    """NaN where the stored value is the padding value or in the range up to the limit."""
    low = high = int(ds.PixelPaddingValue)
    if "PixelPaddingRangeLimit" in ds:
        limit = int(ds.PixelPaddingRangeLimit)
        low, high = min(low, limit), max(low, limit)
    out = np.asarray(modality, dtype=np.float64).copy()
    out[(values >= low) & (values <= high)] = np.nan
    return out


def padding_cases(workdir, rng):
    cases = []
    stored = rng.integers(-2100, 1500, size=(12, 14), dtype=np.int16)
    stored[:3, :] = -2000
    cases.append(("signed_value", stored, True, -2000, None))
    cases.append(("signed_range_reversed", stored, True, -1000, -2048))
    stored_u = rng.integers(0, 4096, size=(12, 14), dtype=np.uint16)
    stored_u[5, :] = 0
    cases.append(("unsigned_value", stored_u, False, 0, None))
    cases.append(("unsigned_range", stored_u, False, 100, 900))
    for name, values, signed, value, limit in cases:
        ds = grey(values.shape[0], values.shape[1], 16, signed)
        ds.RescaleSlope, ds.RescaleIntercept = "1", "-1024"
        ds.PixelPaddingValue = value
        if limit is not None:
            ds.PixelPaddingRangeLimit = limit
        for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ImplicitVRLittleEndian, "implicit"),
                               (ExplicitVRBigEndian, "be")):
            ds.PixelData = values.astype(values.dtype.newbyteorder(">" if syntax == ExplicitVRBigEndian else "<")
                                         ).tobytes()
            path = write(os.path.join(workdir, f"padding_{name}_{suffix}.dcm"), ds, syntax)
            read = pydicom.dcmread(path)
            arr = read.pixel_array.astype(np.int64)
            compare(f"padding {name} {suffix}", path, 0, padded(read, arr, apply_modality_lut(arr, read)), workdir)
    # Padding is marked on stored values, before a Modality LUT.
    ds = grey(8, 8, 16, False)
    values = rng.integers(0, 600, size=(8, 8), dtype=np.uint16)
    values[0, :] = 7
    ds.PixelData = values.tobytes()
    ds.PixelPaddingValue = 7
    ds.ModalityLUTSequence = Sequence([lut_item(500, 0, 16, rng.integers(0, 65536, 500, dtype="<u2").tobytes(), False)])
    path = write(os.path.join(workdir, "padding_with_lut.dcm"), ds)
    read = pydicom.dcmread(path)
    arr = read.pixel_array.astype(np.int64)
    compare("padding with LUT", path, 0, padded(read, arr, apply_modality_lut(arr, read)), workdir)

    # Real CT files that carry a padding value (-2000, SS).
    for name in ["CT_small.dcm", "dicomdirtests/77654033/CT2/17106", "693_J2KI.dcm"]:
        path = os.path.join(TEST_FILES, name)
        read = pydicom.dcmread(path)
        arr = read.pixel_array.astype(np.int64)
        compare(f"real {name}", path, 0, padded(read, arr, apply_modality_lut(arr, read)), workdir)


# ---- 1-bit (PS3.5 8.1.1, Annex G) -------------------------------------------------------------

def packbits(data):
    """PackBits as PS3.5 G.3.1 describes it: literal runs of up to 128 bytes, replicate runs of 2..128."""
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            out += bytes([(257 - run) & 0xFF, data[i]])
            i += run
            continue
        start = i
        while i < len(data) and i - start < 128 and not (i + 1 < len(data) and data[i + 1] == data[i]):
            i += 1
        if i == start:
            i += 1
        out += bytes([i - start - 1]) + bytes(data[start:i])
    if len(out) % 2:
        out += b"\x00"
    return bytes(out)


def rle_frame(segment):
    header = np.zeros(16, dtype="<u4")
    header[0], header[1] = 1, 64
    return header.tobytes() + segment


def one_bit_dataset(rows, cols, frames):
    ds = grey(rows, cols, 1, False, frames=frames)
    ds.HighBit = 0
    return ds


def one_bit_cases(workdir, rng):
    # Native, frames not byte-aligned (7 x 5 = 35 bits a frame), in every native syntax.
    arr = (rng.random((3, 7, 5)) > 0.5).astype(np.uint8)
    for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ImplicitVRLittleEndian, "implicit"),
                           (ExplicitVRBigEndian, "be")):
        ds = one_bit_dataset(7, 5, 3)
        ds.PixelData = pack_bits(arr)
        path = write(os.path.join(workdir, f"bits_native_{suffix}.dcm"), ds, syntax, "1.2.840.10008.5.1.4.1.1.66.4")
        read = frames_of(pydicom.dcmread(path))
        if not np.array_equal(read, arr):
            failures.append("pydicom does not read the 1-bit fixture back")
        for frame in range(3):
            compare(f"1-bit native {suffix}", path, frame, read[frame].astype(np.float32), workdir)

    # Real segmentation frames, little and big endian.
    for name in ["liver_1frame.dcm", "liver_expb_1frame.dcm"]:
        path = os.path.join(TEST_FILES, name)
        compare(f"real {name}", path, 0, pydicom.dcmread(path).pixel_array.astype(np.float32), workdir)

    # RLE: each frame's one segment holds the packed bits; some writers put a byte per sample.
    arr = (rng.random((2, 19, 21)) > 0.3).astype(np.uint8)
    arr[0, 4:9, :] = 1
    for layout in ("packed", "bytes"):
        ds = one_bit_dataset(19, 21, 2)
        frames = [rle_frame(packbits(pack_bits(f) if layout == "packed" else f.tobytes())) for f in arr]
        ds.PixelData = encapsulate(frames, has_bot=True)
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
        path = write(os.path.join(workdir, f"bits_rle_{layout}.dcm"), ds, RLE, "1.2.840.10008.5.1.4.1.1.66.4")
        for frame in range(2):
            compare(f"1-bit RLE {layout}", path, frame, arr[frame].astype(np.float32), workdir)

    # JPEG 2000: a one-bit component made by OpenJPEG from a 1-bit PNG.
    from PIL import Image
    arr = (rng.random((37, 53)) > 0.6).astype(np.uint8)
    png = os.path.join(workdir, "bits.png")
    stream = os.path.join(workdir, "bits.j2k")
    Image.fromarray(arr.astype(bool)).save(png)
    result = subprocess.run(["opj_compress", "-i", png, "-o", stream], capture_output=True, text=True)
    if result.returncode != 0:
        failures.append(f"opj_compress failed: {result.stderr[-200:]}")
        return
    dump = subprocess.run(["opj_dump", "-i", stream], capture_output=True, text=True).stdout
    if "prec=1" not in dump:
        failures.append("opj_compress did not make a one-bit component")
    ds = one_bit_dataset(37, 53, None)
    ds.PixelData = encapsulate([open(stream, "rb").read()])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    path = write(os.path.join(workdir, "bits_j2k.dcm"), ds, J2K_LOSSLESS, "1.2.840.10008.5.1.4.1.1.66.4")
    compare("1-bit JPEG 2000", path, 0, arr.astype(np.float32), workdir)


# ---- Float and Double Float Pixel Data (PS3.3 C.7.6.24) ---------------------------------------

def float_cases(workdir, rng):
    specials = [np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-30]
    for keyword, dtype, vr in (("FloatPixelData", np.float32, "OF"), ("DoubleFloatPixelData", np.float64, "OD")):
        values = rng.normal(0.0, 1000.0, size=(2, 9, 13)).astype(dtype)
        values.flat[:len(specials)] = specials
        if dtype == np.float64:
            values.flat[10:12] = [1e300, -1e300]  # beyond float range: the infinities
        for syntax, suffix in ((ExplicitVRLittleEndian, "le"), (ImplicitVRLittleEndian, "implicit"),
                               (ExplicitVRBigEndian, "be")):
            ds = Dataset()
            ds.SamplesPerPixel = 1
            ds.PhotometricInterpretation = "MONOCHROME2"
            ds.NumberOfFrames = 2
            ds.Rows, ds.Columns = 9, 13
            ds.BitsAllocated = 32 if dtype == np.float32 else 64
            # No rescale exists for float data; one written anyway must not be applied.
            ds.RescaleSlope, ds.RescaleIntercept = "2", "100"
            order = ">" if syntax == ExplicitVRBigEndian else "<"
            setattr(ds, keyword, values.astype(np.dtype(dtype).newbyteorder(order)).tobytes())
            ds[keyword].VR = vr
            path = write(os.path.join(workdir, f"{keyword}_{suffix}.dcm"), ds, syntax, "1.2.840.10008.5.1.4.1.1.30")
            read = pydicom.dcmread(path)
            arr = frames_of(read)
            with np.errstate(over="ignore"):
                for frame in range(2):
                    compare(f"{keyword} {suffix}", path, frame, arr[frame].astype(np.float32), workdir)
            # The tags view lists the element.
            listing = subprocess.run([velmora, "tags", path], capture_output=True, text=True).stdout
            tag = "7FE0,0008" if dtype == np.float32 else "7FE0,0009"
            if tag not in listing.upper():
                failures.append(f"{keyword} {suffix}: the tags view does not list ({tag})")


def main():
    for tool in ["opj_compress", "opj_dump"]:
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is missing (Debian libopenjp2-tools)")
            return 1
    if not os.path.isdir(TEST_FILES):
        print(f"FAIL: pydicom's test files are missing ({TEST_FILES})")
        return 1
    rng = np.random.default_rng(18)
    with tempfile.TemporaryDirectory() as workdir:
        enhanced_ct_cases(workdir, rng)
        modality_lut_cases(workdir, rng)
        padding_cases(workdir, rng)
        one_bit_cases(workdir, rng)
        float_cases(workdir, rng)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{checked} frames compared, {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
