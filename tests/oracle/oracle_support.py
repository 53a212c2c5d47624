"""What the codec oracle scripts share: running tools, reading a frame through `velmora frame`,
and the data set of a native image written with pydicom."""

import os
import shutil
import subprocess

import numpy as np

from pydicom.dataset import Dataset, FileMetaDataset

# Sanitizers exit with 1 by default, which is also velmora's "refused": a fault in shared code
# would then pass as two decoders refusing alike. These codes are velmora's never.
ASAN_EXIT = 86
UBSAN_EXIT = 87
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


class VelmoraCrashed(Exception):
    pass


def crash_of(result):
    """Why a finished velmora run counts as a crash, or None for an answer (0) or a refusal."""
    code = result.returncode
    if code < 0:
        return f"killed by signal {-code}"
    if code in (ASAN_EXIT, UBSAN_EXIT):
        return f"sanitizer exit {code}"
    stderr = result.stderr if isinstance(result.stderr, str) else (result.stderr or b"").decode("utf-8", "replace")
    for marker in SANITIZER_REPORTS:
        if marker in stderr:
            return f"sanitizer report ({marker!r}) with exit {code}"
    return None


def watch_for_crashes(velmora):
    """From here on, every subprocess.run of the velmora binary raises VelmoraCrashed when the run
    crashed (signal, sanitizer report), so that no caller can take a crash for a refusal."""
    for name, extra in (("ASAN_OPTIONS", f"exitcode={ASAN_EXIT}"),
                        ("UBSAN_OPTIONS", f"halt_on_error=1:exitcode={UBSAN_EXIT}")):
        current = os.environ.get(name, "")
        os.environ[name] = f"{current}:{extra}" if current else extra
    plain_run = subprocess.run
    binary = os.path.realpath(velmora)

    def guarded_run(args, *rest, **kwargs):
        result = plain_run(args, *rest, **kwargs)
        if isinstance(args, (list, tuple)) and args and os.path.realpath(str(args[0])) == binary:
            why = crash_of(result)
            if why is not None:
                raise VelmoraCrashed(f"{' '.join(map(str, args))}: {why}")
        return result

    subprocess.run = guarded_run


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def velmora_frame(velmora, path, frame, out):
    """The frame's bytes from `velmora frame`, or None when velmora refuses it."""
    result = run([velmora, "frame", path, "--frame", str(frame), "--out", out])
    if result.returncode != 0:
        return None
    with open(out, "rb") as f:
        return f.read()


def image_dataset(rows, cols, spp, bits, stored, signed, frames, syntax, planar=0, instance="1.2.3.4.5.7"):
    """An explicit little endian secondary-capture data set of grey (1 sample) or RGB (3) pixels,
    without its pixel data."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = instance
    ds.file_meta.TransferSyntaxUID = syntax
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, spp
    ds.PhotometricInterpretation = "RGB" if spp == 3 else "MONOCHROME2"
    if spp == 3:
        ds.PlanarConfiguration = planar
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
    ds.PixelRepresentation = signed
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def missing_tool(tools, installs):
    """The first of the tools not on PATH, printed as a failure naming what installs them (the
    caller then exits with 1); None when all are there."""
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"FAIL {tool} is missing; {installs}")
            return tool
    return None


def report(notes, failures, compared, refused_alike):
    """Prints the notes, the failures and the counts; the exit status: 1 on any failure or when
    nothing was compared."""
    for note in notes:
        print("note:", note)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{compared} frames compared, {refused_alike} refused alike, {len(failures)} failures")
    return 1 if failures or compared == 0 else 0


def save_encapsulated(ds, path, syntax):
    """Saves a data set with encapsulated pixel data under a transfer syntax this pydicom may
    not know: it is written under a known encapsulated syntax of the same padded length, whose
    UID in the meta group is then replaced byte for byte (the group length stays right)."""
    padded = syntax.encode() + (b"\0" if len(syntax) % 2 else b"")
    stand_ins = {22: "1.2.840.10008.1.2.4.50", 24: "1.2.840.10008.1.2.4.100"}
    stand_in = stand_ins[len(padded)]
    ds.file_meta.TransferSyntaxUID = stand_in
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    old = stand_in.encode() + (b"\0" if len(stand_in) % 2 else b"")
    at = data.find(old, 128, 1024)
    if at < 0:
        raise RuntimeError("transfer syntax not found in the meta group")
    data[at:at + len(old)] = padded
    with open(path, "wb") as f:
        f.write(data)


def deep_colour_shown(ds, arr):
    """The shown colour of 16- or 32-bit samples by our mapping, from the stored values of one frame
    (unsigned): floor(v x 255 / (2^BitsStored - 1) + 1/2), 255 at or above the top of the range;
    YBR_FULL through the 8-bit equations with the chroma offset 2^(BitsStored - 1), then scaled."""
    bits_allocated = int(ds.BitsAllocated)
    bits_stored = int(ds.get("BitsStored", bits_allocated))
    if not 1 <= bits_stored <= bits_allocated:
        bits_stored = bits_allocated
    top = (1 << bits_stored) - 1
    values = arr.astype(np.uint64)
    if str(ds.PhotometricInterpretation).strip() == "YBR_FULL":
        half = float(1 << (bits_stored - 1))
        y, cb, cr = (values[..., k].astype(np.float64) for k in range(3))
        cb, cr = cb - half, cr - half
        scale = 255.0 / top
        channels = [(y + 1.402 * cr) * scale + 0.5, (y - 0.344136 * cb - 0.714136 * cr) * scale + 0.5,
                    (y + 1.772 * cb) * scale + 0.5]
        return np.stack([np.trunc(np.minimum(np.where(c > 0.0, c, 0.0), 255.0)).astype(np.uint8)
                         for c in channels], axis=-1)
    mapped = (values * 510 + top) // (2 * top)
    return np.where(values >= top, 255, mapped).astype(np.uint8)
