"""Colour of 16 and 32 bits per sample: `velmora frame` against pydicom and DCMTK.

Usage: /usr/bin/python3 test_deep_colour_peers.py PATH-OF-VELMORA

Sources: pydicom's RLE test files of 16- and 32-bit RGB (one and two frames), their native twins
written with pydicom from pydicom's decoding (little endian, big endian, implicit VR; planar
configuration 0 and 1), and fixtures made with pydicom: 12 of 16 bits stored with values above
that range, YBR_FULL of 16 bits, and RLE encoded by DCMTK (dcmcrle) from native sources.
For every frame pydicom decodes:
  - the stored values (`velmora frame --stored`) equal pydicom's pixel_array;
  - the shown bytes equal floor(v x 255 / (2^BitsStored - 1) + 1/2), 255 for v at or above the
    top of the range, computed here in integers from pydicom's values (YBR_FULL: the 8-bit
    equations with the chroma offset 2^(BitsStored - 1), in float64, then scaled the same way);
  - for 16-bit RGB that DCMTK's dcmj2pnm reads, the shown bytes are within 1 of its PPM.
Which frames are compared is decided from pydicom's reading; a frame velmora refuses is a failure,
and so are missing tools and a run that compares nothing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import oracle_support as support
import pydicom
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
RLE_FILES = ["SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit.dcm",
             "SC_rgb_rle_32bit_2frame.dcm"]

velmora = sys.argv[1]
failures = []
notes = []
compared = 0


def run_frame(path, frame, workdir):
    """(rgb bytes, stored bytes) of `velmora frame`, or None when it refuses the frame."""
    out, stored = os.path.join(workdir, "frame.raw"), os.path.join(workdir, "stored.raw")
    result = support.run([velmora, "frame", path, "--frame", str(frame), "--out", out, "--stored", stored])
    if result.returncode != 0:
        return None
    with open(out, "rb") as f, open(stored, "rb") as g:
        return f.read(), g.read()


def dcmtk_frame(path, frame, workdir):
    """dcmj2pnm's 8-bit PPM of one frame as an array, or None."""
    out = os.path.join(workdir, "dcmtk.ppm")
    result = support.run(["dcmj2pnm", "+F", str(frame + 1), path, out])
    if result.returncode != 0:
        return None
    with open(out, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6" or int(fields[3]) != 255:
        return None
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data[-width * height * 3:], dtype=np.uint8).reshape(height, width, 3)


def check(path, label, workdir, with_dcmtk=False):
    global compared
    ds = pydicom.dcmread(path)
    try:
        arr = ds.pixel_array
    except Exception as error:
        failures.append(f"{label}: pydicom cannot decode it ({error})")
        return
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    if frames == 1:
        arr = arr[np.newaxis]
    rows, cols = int(ds.Rows), int(ds.Columns)
    before = len(failures)
    worst_dcmtk = 0
    for frame in range(frames):
        got = run_frame(path, frame, workdir)
        if got is None:
            failures.append(f"{label} frame {frame}: refused")
            continue
        rgb = np.frombuffer(got[0], dtype=np.uint8)
        stored = np.frombuffer(got[1], dtype="<u4")
        if rgb.size != rows * cols * 3 or stored.size != rows * cols * 3:
            failures.append(f"{label} frame {frame}: {rgb.size} bytes and {stored.size} stored values")
            continue
        rgb, stored = rgb.reshape(rows, cols, 3), stored.reshape(rows, cols, 3)
        values = arr[frame].astype(np.uint64) & ((1 << int(ds.BitsAllocated)) - 1)
        if not np.array_equal(stored.astype(np.uint64), values):
            bad = tuple(np.argwhere(stored != values)[0])
            failures.append(f"{label} frame {frame}: stored value at {bad} is {stored[bad]}, pydicom {values[bad]}")
            continue
        want = support.deep_colour_shown(ds, values)
        if not np.array_equal(rgb, want):
            bad = tuple(np.argwhere(rgb != want)[0])
            failures.append(f"{label} frame {frame}: shown {rgb[bad]} at {bad}, expected {want[bad]}")
            continue
        compared += 1
        if with_dcmtk:
            reference = dcmtk_frame(path, frame, workdir)
            if reference is None or reference.shape != rgb.shape:
                failures.append(f"{label} frame {frame}: dcmj2pnm gave no comparable picture")
                continue
            worst_dcmtk = max(worst_dcmtk, int(np.abs(reference.astype(int) - rgb.astype(int)).max()))
    if with_dcmtk:
        notes.append(f"{label}: largest difference from dcmj2pnm {worst_dcmtk}")
        if worst_dcmtk > 1:
            failures.append(f"{label}: differs from dcmj2pnm by up to {worst_dcmtk}")
    if len(failures) == before:
        print(f"ok   {label}: {frames} frame(s)")


def write_native(path, arr, bits, stored, syntax, planar, photometric="RGB", instance="1.2.3.4.5.25"):
    """arr: frames x rows x cols x 3 stored values."""
    frames, rows, cols, _ = arr.shape
    ds = support.image_dataset(rows, cols, 3, bits, stored, 0, frames, syntax, planar, instance=instance)
    ds.PhotometricInterpretation = photometric
    big = syntax == ExplicitVRBigEndian
    ds.is_little_endian, ds.is_implicit_VR = not big, syntax == ImplicitVRLittleEndian
    cells = arr.transpose(0, 3, 1, 2) if planar else arr
    ds.PixelData = np.ascontiguousarray(cells).astype(f"{'>' if big else '<'}u{bits // 8}").tobytes()
    ds.save_as(path, write_like_original=False)
    return path


def main():
    for tool in ["dcmj2pnm", "dcmcrle"]:
        if shutil.which(tool) is None:
            print(f"FAIL DCMTK's {tool} is missing; tools/setup-debian.sh installs dcmtk")
            return 1
    rng = np.random.default_rng(25)
    with tempfile.TemporaryDirectory() as workdir:
        for name in RLE_FILES:
            path = os.path.join(TEST_FILES, name)
            if not os.path.exists(path):
                failures.append(f"{name}: test file missing")
                continue
            check(path, name, workdir, with_dcmtk="16bit" in name)
            # Native twins from pydicom's decoding: every layout the file format allows.
            ds = pydicom.dcmread(path)
            arr = ds.pixel_array
            if int(ds.get("NumberOfFrames", 1) or 1) == 1:
                arr = arr[np.newaxis]
            bits = int(ds.BitsAllocated)
            for syntax, tag in ((ExplicitVRLittleEndian, "le"), (ExplicitVRBigEndian, "be"),
                                (ImplicitVRLittleEndian, "implicit")):
                for planar in (0, 1):
                    twin = write_native(os.path.join(workdir, f"{tag}_p{planar}_{name}"), arr, bits,
                                        int(ds.BitsStored), syntax, planar)
                    check(twin, f"native {tag} planar {planar} twin of {name}", workdir,
                          with_dcmtk=bits == 16)

        # 12 of 16 bits stored, some values above that range (shown as 255), odd size.
        values = rng.integers(0, 4096, size=(2, 13, 11, 3), dtype=np.uint64)
        values[0, 0, :4] = [[4095, 4096, 65535], [0, 1, 2048], [8, 9, 4094], [16, 4097, 30000]]
        for planar in (0, 1):
            path = write_native(os.path.join(workdir, f"rgb12_p{planar}.dcm"), values, 16, 12,
                                ExplicitVRLittleEndian, planar)
            check(path, f"12 of 16 bits, planar {planar}", workdir)

        # YBR_FULL of 16 bits: neutral chroma, limits and noise.
        ybr = rng.integers(0, 65536, size=(1, 9, 7, 3), dtype=np.uint64)
        ybr[0, 0, :3] = [[32768, 32768, 32768], [65535, 32768, 65535], [0, 0, 65535]]
        for planar in (0, 1):
            path = write_native(os.path.join(workdir, f"ybr16_p{planar}.dcm"), ybr, 16, 16,
                                ExplicitVRLittleEndian, planar, photometric="YBR_FULL")
            check(path, f"YBR_FULL 16 bits, planar {planar}", workdir)

        # RLE by DCMTK from native sources of 16 and 32 bits (the RLE codec output is always
        # interleaved, whatever the source's planar configuration was).
        for bits, stored, top in ((16, 16, 1 << 16), (16, 10, 1 << 10), (32, 32, 1 << 32)):
            values = rng.integers(0, top, size=(2, 17, 23, 3), dtype=np.uint64)
            values[:, 3:9, 4:15] = values[:, 3:4, 4:5]  # runs as well as noise
            source = write_native(os.path.join(workdir, f"src{bits}_{stored}.dcm"), values, bits, stored,
                                  ExplicitVRLittleEndian, 1)
            target = os.path.join(workdir, f"rle{bits}_{stored}.dcm")
            result = support.run(["dcmcrle", source, target])
            if result.returncode != 0:
                failures.append(f"dcmcrle {bits}/{stored} bits failed: {result.stderr[-200:]}")
                continue
            check(target, f"RLE by dcmcrle, {stored} of {bits} bits", workdir, with_dcmtk=bits == 16)
    return support.report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
