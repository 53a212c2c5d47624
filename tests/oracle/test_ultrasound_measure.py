"""`velmora measure` on ultrasound files against lengths and areas computed here from the regions'
deltas (DICOM PS3.3 C.8.5.5), on files written here attribute by attribute.

Usage: /usr/bin/python3 test_ultrasound_measure.py PATH-OF-VELMORA

A 2D region calibrated in cm (Physical Units 3 in both directions, unequal deltas) sits above a
Doppler strip (seconds across, cm/s down). A measurement whose points both lie in the 2D region
is in mm (Physical Delta x 10 per pixel step, across and down); points in the strip, in two
regions or in none fall back to the Pixel Spacing when the file has one, else to pixels. A region
covers its pixels x0 to x1 and y0 to y1, both included: image coordinates x0 to x1 + 1. Regions
with zero or negative deltas or inverted bounds count as absent. The label is the viewer's:
"%.2f mm" or "%.2f px" for a distance, "Area %.1f mm²" (from 100 mm² on "%.2f cm²"; or px²) and "N <count> px" for a region
of interest, whose pixels are those whose centres lie inside it.
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

from oracle_support import image_dataset, report
import oracle_support

ROWS, COLS = 120, 160
TISSUE = dict(x0=10, y0=5, x1=149, y1=69, ux=3, uy=3, dx=0.0123, dy=0.0151, fmt=1, kind=1)
DOPPLER = dict(x0=10, y0=75, x1=149, y1=115, ux=4, uy=7, dx=0.004, dy=1.5, fmt=3, kind=3)


def region(r):
    """One item of Sequence of Ultrasound Regions (0018,6011)."""
    item = Dataset()
    item.RegionSpatialFormat = r["fmt"]
    item.RegionDataType = r["kind"]
    item.RegionFlags = 0
    item.RegionLocationMinX0, item.RegionLocationMinY0 = r["x0"], r["y0"]
    item.RegionLocationMaxX1, item.RegionLocationMaxY1 = r["x1"], r["y1"]
    item.PhysicalUnitsXDirection, item.PhysicalUnitsYDirection = r["ux"], r["uy"]
    item.PhysicalDeltaX, item.PhysicalDeltaY = r["dx"], r["dy"]
    return item


def us_file(path, regions, frames=1, spacing=None):
    ds = image_dataset(ROWS, COLS, 1, 8, 8, 0, frames, ExplicitVRLittleEndian)
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.6.1" if frames == 1 else "1.2.840.10008.5.1.4.1.1.3.1"
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.Modality = "US"
    ds.SequenceOfUltrasoundRegions = Sequence([region(r) for r in regions])
    if spacing is not None:
        ds.PixelSpacing = [str(spacing[0]), str(spacing[1])]
    ds.PixelData = (np.arange(frames * ROWS * COLS) % 251).astype(np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def holds(r, x, y):
    return r["x0"] <= x <= r["x1"] + 1 and r["y0"] <= y <= r["y1"] + 1


def scale(regions, spacing, points):
    """(column mm, row mm, unit) for a measurement with these points."""
    for r in regions:
        sound = r["dx"] > 0 and r["dy"] > 0 and r["x0"] <= r["x1"] and r["y0"] <= r["y1"]
        if sound and r["ux"] == 3 and r["uy"] == 3 and all(holds(r, x, y) for x, y in points):
            return r["dx"] * 10, r["dy"] * 10, "mm"
    if spacing is not None:
        return spacing[1], spacing[0], "mm"
    return 1.0, 1.0, "px"


def expected(kind, regions, spacing, x0, y0, x1, y1):
    """The first line of the label, and for a region of interest its last line."""
    sx, sy, unit = scale(regions, spacing, [(x0, y0), (x1, y1)])
    if kind == "distance":
        return [f"{math.hypot((x1 - x0) * sx, (y1 - y0) * sy):.2f} {unit}"]
    xmin, xmax, ymin, ymax = min(x0, x1), max(x0, x1), min(y0, y1), max(y0, y1)
    cx, cy = np.meshgrid(np.arange(COLS) + 0.5, np.arange(ROWS) + 0.5)
    if kind == "rectangle":
        inside = (xmin <= cx) & (cx <= xmax) & (ymin <= cy) & (cy <= ymax)
    else:
        rx, ry = max((xmax - xmin) / 2, 0.5), max((ymax - ymin) / 2, 0.5)
        inside = ((cx - (xmin + xmax) / 2) / rx) ** 2 + ((cy - (ymin + ymax) / 2) / ry) ** 2 <= 1
    count = int(inside.sum())
    area = count * sx * sy
    if unit == "mm" and abs(area) >= 100:
        return [f"Area {area / 100:.2f} cm\u00b2", f"N {count} px"]
    return [f"Area {area:.1f} {unit}\u00b2", f"N {count} px"]


def main():
    if len(sys.argv) != 2:
        print("usage: test_ultrasound_measure.py PATH-OF-VELMORA")
        return 2
    velmora = sys.argv[1]
    oracle_support.watch_for_crashes(velmora)
    bad = [
        dict(TISSUE, x0=0, y0=0, x1=COLS - 1, y1=ROWS - 1, dx=0.0),  # zero delta over the whole image
        dict(TISSUE, x0=150, x1=20),                                 # inverted bounds
        dict(TISSUE, dy=-0.02),                                      # negative delta
        dict(TISSUE, x0=80, y0=0, x1=COLS - 1, y1=ROWS - 1, dx=0.02, dy=0.03),
    ]
    files = {
        "two regions": ([TISSUE, DOPPLER], 1, None),
        "two regions, pixel spacing": ([TISSUE, DOPPLER], 1, (0.2, 0.25)),
        "damaged regions before a sound one": (bad, 1, None),
        "two regions, two frames": ([TISSUE, DOPPLER], 2, None),
    }
    cases = [
        ("distance", 20.5, 10.25, 120, 60, "in the 2D region"),
        ("distance", 10, 5, 150, 70, "on the 2D region's outer edges"),
        ("distance", 10, 5, 150.5, 70, "one end just past the 2D region"),
        ("distance", 20, 80, 100, 110, "in the Doppler strip"),
        ("distance", 20, 20, 20, 100, "from the 2D region into the strip"),
        ("distance", 2, 2, 50, 50, "one end in no region"),
        ("distance", 90, 3, 150, 100, "in the right half"),
        ("rectangle", 20, 10, 30.5, 17.2, "rectangle in the 2D region"),
        ("ellipse", 40, 20, 90.3, 61, "ellipse in the 2D region"),
        ("rectangle", 30, 60, 60, 90, "rectangle across two regions"),
    ]
    failures, compared = [], 0
    with tempfile.TemporaryDirectory() as work:
        for name, (regions, frames, spacing) in files.items():
            path = os.path.join(work, name.replace(" ", "_").replace(",", "") + ".dcm")
            us_file(path, regions, frames, spacing)
            for frame in range(frames):
                for kind, x0, y0, x1, y1, what in cases:
                    args = [velmora, "measure", path, "--frame", str(frame), f"--{kind}", *map(str, (x0, y0, x1, y1))]
                    run = subprocess.run(args, capture_output=True, text=True)
                    label = f"{name}, frame {frame}, {what}"
                    if run.returncode != 0:
                        failures.append(f"{label}: exit {run.returncode}: {run.stderr.strip()}")
                        continue
                    lines = run.stdout.rstrip("\n").split("\n")
                    want = expected(kind, regions, spacing, x0, y0, x1, y1)
                    got = lines[:1] + (lines[-1:] if len(want) > 1 else [])
                    compared += 1
                    if got != want:
                        failures.append(f"{label}: got {got}, expected {want}")
                    else:
                        print(f"ok   {label}: {' / '.join(got)}")
    return report([], failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
