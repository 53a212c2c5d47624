"""Windows, VOI LUTs, VOI LUT Functions, Presentation LUT Shape, functional groups and the true
shape of pixels: `velmora render`, `velmora view` and `velmora thumbnail` against pydicom and
DCMTK.

Usage: /usr/bin/python3 test_display_voi.py PATH-OF-VELMORA

Every fixture is written here with pydicom, attribute by attribute from DICOM PS3.3: C.11.2 (VOI
LUT Module: windows with explanations, the VOI LUT Sequence with its LUT Descriptor, the VOI LUT
Function LINEAR, LINEAR_EXACT or SIGMOID), C.11.6 (Presentation LUT Shape), C.7.6.16 (Shared and
Per-frame Functional Groups with the Frame VOI LUT and Pixel Measures macros) and C.7.6.3 (Pixel
Spacing, Imager Pixel Spacing, Pixel Aspect Ratio).

The expected grey of each pixel comes from pydicom's apply_modality_lut and apply_voi_lut
(apply_windowing or apply_voi for one chosen item), whose output range (the window's y range, or
0 .. 2^bits - 1 of a LUT) is spread linearly onto 0..255, and where DCMTK applies the same rule,
from `dcmj2pnm` as well. For a frame of an enhanced object, the test picks the frame's attributes
itself (per-frame item, else shared item, else top level) and hands pydicom a data set holding
those. Windows may differ by 1 grey level (rounding of a real-valued output); LUTs are exact.
Geometry: the picture of a disc on pixels twice as tall as wide must come out round, and a frame's
extent in the view is its physical extent fitted into the client area.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.pixel_data_handlers.util import apply_modality_lut, apply_voi, apply_windowing
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_support import image_dataset, run  # noqa: E402
from test_render_golden import read_png  # noqa: E402
import oracle_support  # noqa: E402

BACKGROUND = 24


def base(rows, cols, bits_stored, signed, frames=1, modality="OT", photometric="MONOCHROME2", sop=None):
    ds = image_dataset(rows, cols, 1, 16, bits_stored, signed, frames, ExplicitVRLittleEndian)
    ds.Modality = modality
    ds.PhotometricInterpretation = photometric
    if sop is not None:
        ds.file_meta.MediaStorageSOPClassUID = sop
        ds.SOPClassUID = sop
    return ds


def set_pixels(ds, array):
    dtype = np.int16 if ds.PixelRepresentation == 1 else np.uint16
    ds.PixelData = np.ascontiguousarray(array.astype(dtype)).tobytes()


def gradient(rows, cols, low, high, seed):
    """A diagonal ramp from low to high with some noise, whole values."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    ramp = low + (high - low) * (x + y) / float(rows + cols - 2)
    noise = rng.integers(-20, 21, size=(rows, cols))
    return np.clip(np.round(ramp) + noise, low, high).astype(np.int64)


def lut_item(first, bits, entries, explanation=None, descriptor_vr="US", data_vr="US"):
    item = Dataset()
    count = len(entries)
    item.add_new(0x00283002, descriptor_vr, [0 if count == 65536 else count, first, bits])
    if explanation is not None:
        item.LUTExplanation = explanation
    if data_vr == "OW":
        data = np.asarray(entries, dtype="<u2").tobytes()
        if len(data) % 2:
            data += b"\0"
        item.add_new(0x00283006, "OW", data)
    else:
        item.add_new(0x00283006, "US", [int(e) for e in entries])
    return item


def to_grey(values, low, high):
    """pydicom's output range spread onto 0..255, rounded half up."""
    return np.floor((np.asarray(values, dtype=np.float64) - low) * 255.0 / (high - low) + 0.5).astype(np.int64)


def window_range(ds):
    """The y range pydicom's apply_windowing maps onto (its own rule, from BitsStored and rescale)."""
    if ds.PixelRepresentation == 0:
        y_min, y_max = 0, 2 ** ds.BitsStored - 1
    else:
        y_min, y_max = -(2 ** (ds.BitsStored - 1)), 2 ** (ds.BitsStored - 1) - 1
    if "RescaleSlope" in ds and "RescaleIntercept" in ds:
        y_min = y_min * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
        y_max = y_max * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
    return y_min, y_max


def pydicom_window(ds, arr, index):
    y_min, y_max = window_range(ds)
    return to_grey(apply_windowing(apply_modality_lut(arr, ds), ds, index), y_min, y_max)


def pydicom_lut(ds, arr, index):
    bits = ds.VOILUTSequence[index].LUTDescriptor[2]
    return to_grey(apply_voi(apply_modality_lut(arr, ds), ds, index), 0, 2 ** bits - 1)


class Checker:
    def __init__(self, velmora, tmp):
        self.velmora = velmora
        self.tmp = tmp
        self.failures = []
        self.notes = []
        self.compared = 0
        self.serial = 0

    def path(self, name):
        self.serial += 1
        return os.path.join(self.tmp, f"{self.serial:02d}_{name}")

    def write(self, ds, name):
        path = self.path(name + ".dcm")
        ds.save_as(path, write_like_original=False)
        return path

    def render(self, path, *extra):
        out = self.path("render.png")
        result = run([self.velmora, "render", path, *extra, "--out", out])
        if result.returncode != 0:
            self.failures.append(f"velmora render {os.path.basename(path)} {' '.join(extra)}: {result.stderr.strip()}")
            return None
        image = read_png(out)
        if not (np.array_equal(image[:, :, 0], image[:, :, 1]) and np.array_equal(image[:, :, 0], image[:, :, 2])):
            self.failures.append(f"{os.path.basename(path)}: a grey render is not grey")
        return image[:, :, 0].astype(np.int64)

    def compare(self, name, got, expected, tolerance):
        if got is None:
            return
        if got.shape != expected.shape:
            self.failures.append(f"{name}: size {got.shape} against {expected.shape}")
            return
        worst = int(np.abs(got - expected).max())
        self.compared += 1
        if worst > tolerance:
            where = np.unravel_index(int(np.abs(got - expected).argmax()), got.shape)
            self.failures.append(f"{name}: differs by {worst} at {where} (ours {got[where]}, oracle {expected[where]})")

    def dcmtk(self, path, *options):
        """dcmj2pnm's 8-bit grey output, or None (noted) when the tool is missing or refuses."""
        out = self.path("dcmtk.png")
        try:
            result = subprocess.run(["dcmj2pnm", "--write-png", *options, path, out], capture_output=True, text=True)
        except FileNotFoundError:
            self.notes.append("dcmj2pnm missing: DCMTK comparisons skipped")
            return None
        if result.returncode != 0:
            self.failures.append(f"dcmj2pnm {' '.join(options)} {os.path.basename(path)}: {result.stderr.strip()}")
            return None
        return read_png(out)[:, :, 0].astype(np.int64)


# ---- VOI LUTs and windows of single-frame files ----

def check_voi_luts(c):
    # 12-bit CT (unsigned, intercept -1024) with a 16-bit LUT whose first value is negative (SS)
    # and an 8-bit one; the first LUT is the default, the second chosen by its preset name.
    ds = base(64, 64, 12, 0, modality="CT")
    ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
    stored = gradient(64, 64, 0, 4095, 1)
    set_pixels(ds, stored)
    curve = np.round(65535 * (np.linspace(0, 1, 2048) ** 0.6)).astype(np.int64)
    ds.VOILUTSequence = Sequence([lut_item(-1000, 16, curve, "GAMMA", descriptor_vr="SS"),
                                  lut_item(-200, 8, np.arange(256)[::-1], "REVERSED 8", descriptor_vr="SS", data_vr="OW")])
    path = c.write(ds, "ct_voi_luts")
    c.compare("16-bit LUT, signed first value (default)", c.render(path), pydicom_lut(ds, stored, 0), 0)
    # pydicom indexes an 8-bit table through 8-bit integers; the rule of PS3.3 C.11.2.1.1 (inputs
    # clamped to the table's ends) is applied here directly for that one.
    modality = stored - 1024
    index = np.clip(modality - (-200), 0, 255)
    expected = to_grey(np.arange(256)[::-1][index], 0, 255)
    c.compare("8-bit LUT chosen from the presets", c.render(path, "--preset", "VOI LUT 2: REVERSED 8"), expected, 0)
    dcmtk = c.dcmtk(path, "+Wl", "1")
    if dcmtk is not None:
        c.compare("16-bit LUT against dcmj2pnm +Wl 1", c.render(path), dcmtk, 1)

    # An 8-bit LUT whose inputs stay in the span pydicom can index: checked against pydicom too.
    ds = base(48, 40, 12, 0, modality="MR")
    stored = gradient(48, 40, 0, 350, 2)
    set_pixels(ds, stored)
    ds.VOILUTSequence = Sequence([lut_item(100, 8, np.round(255 * np.sin(np.linspace(0, 1.5, 200)) ** 2))])
    path = c.write(ds, "mr_voi_lut8")
    c.compare("8-bit LUT", c.render(path), pydicom_lut(ds, stored, 0), 0)

    # A signed image whose LUT Descriptor is US: the first mapped value 63536 is -2000 read
    # signed. pydicom reads it as stored, so the rule is applied here and DCMTK checks it too.
    ds = base(40, 40, 16, 1, modality="CT")
    stored = gradient(40, 40, -2000, 2000, 7)
    set_pixels(ds, stored)
    entries = np.round(np.linspace(0, 65535, 4096)).astype(np.int64)
    ds.VOILUTSequence = Sequence([lut_item(63536, 16, entries, "US FIRST")])
    path = c.write(ds, "ct_signed_us_first")
    expected = to_grey(entries[np.clip(stored + 2000, 0, 4095)], 0, 65535)
    c.compare("US first mapped value of a signed image", c.render(path), expected, 0)
    dcmtk = c.dcmtk(path, "+Wl", "1")
    if dcmtk is not None:
        c.compare("US first mapped value of a signed image against dcmj2pnm", c.render(path), dcmtk, 1)


def check_windows(c):
    # Several windows with explanations (the first the default) on a CT with a rescale.
    ds = base(64, 64, 12, 0, modality="CT")
    ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
    stored = gradient(64, 64, 0, 3000, 3)
    set_pixels(ds, stored)
    ds.WindowCenter = [40, -600]
    ds.WindowWidth = [400, 1500]
    ds.WindowCenterWidthExplanation = ["SOFT", "LUNG"]
    path = c.write(ds, "ct_two_windows")
    c.compare("first window by default", c.render(path), pydicom_window(ds, stored, 0), 1)
    c.compare("second window from the presets", c.render(path, "--preset", "LUNG  (C -600, W 1500)"),
              pydicom_window(ds, stored, 1), 1)
    dcmtk = c.dcmtk(path, "+Wi", "2")
    if dcmtk is not None:
        c.compare("second window against dcmj2pnm +Wi 2", c.render(path, "--preset", "LUNG  (C -600, W 1500)"),
                  dcmtk, 1)

    # The VOI LUT Functions of PS3.3 C.11.2.1.3.
    for function, centre, width in (("SIGMOID", 2000, 600), ("LINEAR_EXACT", 1000.5, 333.3), ("SIGMOID", 100, 7)):
        ds = base(48, 48, 12, 0, modality="MR")
        stored = gradient(48, 48, 0, 4095, 4)
        set_pixels(ds, stored)
        ds.WindowCenter, ds.WindowWidth = centre, width
        ds.VOILUTFunction = function
        path = c.write(ds, f"mr_{function.lower()}")
        c.compare(f"{function} C {centre} W {width}", c.render(path), pydicom_window(ds, stored, 0), 1)
        if function == "SIGMOID":
            dcmtk = c.dcmtk(path, "+Wi", "1")
            if dcmtk is not None:
                c.compare(f"{function} against dcmj2pnm", c.render(path), dcmtk, 1)


def check_presentation_shape(c):
    # INVERSE shows inverted, IDENTITY not, whatever the photometric interpretation says.
    for photometric, shape, inverted in (("MONOCHROME2", "INVERSE", True), ("MONOCHROME1", "IDENTITY", False),
                                         ("MONOCHROME1", None, True)):
        ds = base(32, 40, 12, 0, modality="DX", photometric=photometric)
        stored = gradient(32, 40, 0, 4095, 5)
        set_pixels(ds, stored)
        ds.WindowCenter, ds.WindowWidth = 2048, 4096
        if shape is not None:
            ds.PresentationLUTShape = shape
        path = c.write(ds, f"dx_{photometric}_{shape}")
        expected = pydicom_window(ds, stored, 0)
        if inverted:
            expected = 255 - expected
        c.compare(f"{photometric} with Presentation LUT Shape {shape}", c.render(path), expected, 1)
        dcmtk = c.dcmtk(path, "+Wi", "1")
        if dcmtk is not None:
            c.compare(f"{photometric} with Presentation LUT Shape {shape} against dcmj2pnm", c.render(path), dcmtk, 1)


# ---- An enhanced multi-frame CT ----

def enhanced_ct(c):
    """Three 40 x 48 frames of signed values; shared Frame VOI LUT and Pixel Measures; frame 0 has
    its own two windows with SIGMOID, frame 1 nothing of its own, frame 2 its own LINEAR_EXACT
    window and spacing. A top-level window and spacing are decoys that the groups override."""
    rows, cols, frames = 40, 48, 3
    ds = base(rows, cols, 16, 1, frames, modality="CT", sop="1.2.840.10008.5.1.4.1.1.2.1")
    data = np.stack([gradient(rows, cols, -1000, 2000, 10 + f) for f in range(frames)])
    data[:, 0, :] = data[:, -1, :] = data[:, :, 0] = data[:, :, -1] = 2000  # a bright border
    set_pixels(ds, data)
    ds.WindowCenter, ds.WindowWidth = 0, 1
    ds.PixelSpacing = [9, 9]

    def voi(centres, widths, explanations=None, function=None):
        item = Dataset()
        item.WindowCenter, item.WindowWidth = centres, widths
        if explanations is not None:
            item.WindowCenterWidthExplanation = explanations
        if function is not None:
            item.VOILUTFunction = function
        return Sequence([item])

    def measures(spacing):
        item = Dataset()
        item.PixelSpacing = spacing
        item.SliceThickness = 1
        return Sequence([item])

    shared = Dataset()
    shared.FrameVOILUTSequence = voi(300, 1500, "SHARED")
    shared.PixelMeasuresSequence = measures([1.0, 0.5])
    transformation = Dataset()
    transformation.RescaleSlope, transformation.RescaleIntercept, transformation.RescaleType = 1, 0, "HU"
    shared.PixelValueTransformationSequence = Sequence([transformation])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    first, second, third = Dataset(), Dataset(), Dataset()
    first.FrameVOILUTSequence = voi([50, -500], [350, 1200], ["MEDIASTINUM", "LUNG"], "SIGMOID")
    third.FrameVOILUTSequence = voi(400.5, 1800.25, None, "LINEAR_EXACT")
    third.PixelMeasuresSequence = measures([0.5, 0.5])
    ds.PerFrameFunctionalGroupsSequence = Sequence([first, second, third])
    return ds, data


def frame_attributes(ds, frame):
    """A data set holding the attributes that apply to `frame` (PS3.3 C.7.6.16.1: the per-frame
    item's macro, else the shared item's, else the top level), for pydicom's functions."""
    view = Dataset()
    for keyword in ("PixelRepresentation", "BitsStored", "PhotometricInterpretation", "RescaleSlope",
                    "RescaleIntercept", "WindowCenter", "WindowWidth", "VOILUTFunction", "PixelSpacing"):
        if keyword in ds:
            setattr(view, keyword, ds.data_element(keyword).value)
    per_frame = ds.PerFrameFunctionalGroupsSequence[frame]
    shared = ds.SharedFunctionalGroupsSequence[0]
    for macro, keywords in (("FrameVOILUTSequence", ("WindowCenter", "WindowWidth", "VOILUTFunction")),
                            ("PixelMeasuresSequence", ("PixelSpacing",)),
                            ("PixelValueTransformationSequence", ("RescaleSlope", "RescaleIntercept"))):
        source = per_frame if macro in per_frame else (shared if macro in shared else None)
        if source is None:
            continue
        item = source.data_element(macro).value[0]
        for keyword in keywords:
            if keyword in view:
                delattr(view, keyword)
            if keyword in item:
                setattr(view, keyword, item.data_element(keyword).value)
    return view


def check_enhanced(c):
    ds, data = enhanced_ct(c)
    path = c.write(ds, "enhanced_ct")
    for frame in range(3):
        view = frame_attributes(ds, frame)
        c.compare(f"enhanced CT frame {frame}: its own default window", c.render(path, "--frame", str(frame)),
                  pydicom_window(view, data[frame], 0), 1)
    view = frame_attributes(ds, 0)
    c.compare("enhanced CT frame 0: its second window (SIGMOID)",
              c.render(path, "--frame", "0", "--preset", "LUNG  (C -500, W 1200)"), pydicom_window(view, data[0], 1), 1)
    # The view lays each frame out by its own spacing: physical extent fitted into 400 x 400.
    for frame in range(3):
        spacing = [float(v) for v in frame_attributes(ds, frame).PixelSpacing]
        check_extent(c, path, frame, 40 * spacing[0], 48 * spacing[1], f"enhanced CT frame {frame}")


def check_extent(c, path, frame, physical_height, physical_width, name):
    out = c.path("view.png")
    result = run([c.velmora, "view", path, "--frame", str(frame), "--client", "400x400", "--size-mode", "1",
                  "--out", out])
    if result.returncode != 0:
        c.failures.append(f"{name}: velmora view: {result.stderr.strip()}")
        return
    image = read_png(out)
    rows, cols = np.nonzero(np.any(image != BACKGROUND, axis=2))
    height, width = rows.max() - rows.min() + 1, cols.max() - cols.min() + 1
    scale = min(400 / physical_width, 400 / physical_height)
    c.compared += 1
    if abs(width - physical_width * scale) > 1 or abs(height - physical_height * scale) > 1:
        c.failures.append(f"{name}: shown {width} x {height}, expected {physical_width * scale:.1f} x "
                          f"{physical_height * scale:.1f}")


# ---- True shape ----

def check_true_shape(c):
    # A disc of radius 20 mm on rows 1 mm and columns 0.5 mm apart: 40 columns by 20 rows wide.
    rows, cols = 50, 100
    y, x = np.mgrid[0:rows, 0:cols]
    disc = ((x + 0.5 - cols / 2) * 0.5) ** 2 + ((y + 0.5 - rows / 2) * 1.0) ** 2 <= 20.0 ** 2
    for attribute, value in (("PixelSpacing", [1.0, 0.5]), ("ImagerPixelSpacing", [1.0, 0.5]),
                             ("PixelAspectRatio", [2, 1])):
        ds = base(rows, cols, 12, 0, modality="OT")
        set_pixels(ds, np.where(disc, 4000, 100))
        setattr(ds, attribute, value)
        path = c.write(ds, f"disc_{attribute}")
        out = c.path("disc_view.png")
        result = run([c.velmora, "view", path, "--client", "400x400", "--size-mode", "1", "--out", out])
        if result.returncode != 0:
            c.failures.append(f"disc with {attribute}: velmora view: {result.stderr.strip()}")
            continue
        check_round(c, read_png(out), f"disc with {attribute} in the view", 2)
        out = c.path("disc_thumb.png")
        result = run([c.velmora, "thumbnail", path, "--size", "96x96", "--out", out])
        if result.returncode != 0:
            c.failures.append(f"disc with {attribute}: velmora thumbnail: {result.stderr.strip()}")
            continue
        thumb = read_png(out)
        c.compared += 1
        if thumb.shape[0] != 96 or thumb.shape[1] != 96:
            c.failures.append(f"disc with {attribute}: thumbnail {thumb.shape[1]} x {thumb.shape[0]}, expected 96 x 96")
        check_round(c, thumb, f"disc with {attribute} in the thumbnail", 1)


def check_round(c, image, name, tolerance):
    rows, cols = np.nonzero(image[:, :, 0] >= 128)
    if rows.size == 0:
        c.failures.append(f"{name}: no disc")
        return
    height, width = rows.max() - rows.min() + 1, cols.max() - cols.min() + 1
    c.compared += 1
    if abs(int(height) - int(width)) > tolerance:
        c.failures.append(f"{name}: {width} x {height}, not round")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    velmora = sys.argv[1]
    oracle_support.watch_for_crashes(velmora)
    with tempfile.TemporaryDirectory() as tmp:
        c = Checker(velmora, tmp)
        for check in (check_voi_luts, check_windows, check_presentation_shape, check_enhanced, check_true_shape):
            check(c)
    for note in c.notes:
        print("note:", note)
    for failure in c.failures:
        print("FAIL:", failure)
    print(f"{c.compared} comparisons, {len(c.failures)} failures")
    return 1 if c.failures or c.compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
