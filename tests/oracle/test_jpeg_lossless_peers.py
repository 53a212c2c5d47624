"""JPEG Lossless (process 14) frames decoded by `velmora frame` against their sources.

Usage: /usr/bin/python3 test_jpeg_lossless_peers.py PATH-OF-VELMORA

Native sources are written with pydicom (8-bit grey, 16-bit grey with 10, 12, 14 and 16 bits
stored, signed 12-bit, multi-frame, odd sizes, 8- and 16-bit RGB; smooth content with noise and
some full-range noise). They are encoded by DCMTK's dcmcjpeg (selection values 1 to 7 and SV1,
point transforms) and GDCM's gdcmconv -J. Streams with restart intervals, which neither tool
writes, are written by this script (T.81 Annex H, Ri a multiple of the row) and judged by
DCMTK's decoder alone. A compressed file is tested when DCMTK's dcmdjpeg decodes it to exactly
the source shifted right then left by the point transform (the independent view); then every
frame of `velmora frame` on it must equal, byte for byte, those expected values as velmora shows
native data (grey: float32 of the stored value, masked to Bits Stored and sign-extended when
signed; 8-bit colour: the RGB bytes; deeper colour: each sample's range mapped onto 0 .. 255).
"""

import os
import sys
import tempfile
import warnings

import numpy as np
import oracle_support as support
import pydicom
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian

warnings.simplefilter("ignore")

LOSSLESS = {"1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"}

velmora = sys.argv[1]
support.watch_for_crashes(velmora)
failures = []
notes = []
compared = 0
refused_alike = 0


def velmora_frame(path, frame, out):
    return support.velmora_frame(velmora, path, frame, out)


def dataset(rows, cols, spp, bits, stored, signed, frames, syntax):
    return support.image_dataset(rows, cols, spp, bits, stored, signed, frames, syntax)


def write_native(path, arr, bits, stored, signed):
    """arr: (frames, rows, cols, spp) of stored bit patterns."""
    frames, rows, cols, spp = arr.shape
    ds = dataset(rows, cols, spp, bits, stored, signed, frames, ExplicitVRLittleEndian)
    ds.PixelData = arr.astype(f"<u{bits // 8}").tobytes()
    ds.save_as(path, write_like_original=False)


def content(rng, shape, stored, noisy):
    frames, rows, cols, spp = shape
    if noisy:
        return rng.integers(0, 1 << stored, size=shape, dtype=np.int64)
    y, x = np.mgrid[0:rows, 0:cols]
    top = (1 << stored) - 1
    base = (np.sin(x / 7.0) * np.cos(y / 5.0) + 1.0) * 0.4 * top + 0.1 * top
    noise = rng.normal(0, max(1.0, top / 200.0), size=shape)
    return np.clip(base[np.newaxis, :, :, np.newaxis] + noise, 0, top).astype(np.int64)


# ---- Streams with restart intervals (T.81 Annex H), judged by DCMTK's decoder ---------------

COUNTS = [0, 0, 7, 0, 3, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0]  # categories 0-6: 3 bits, ... 13-16: 9 bits
CODES = {}
_code, _symbol = 0, 0
for _length, _n in enumerate(COUNTS, start=1):
    for _ in range(_n):
        CODES[_symbol] = (_code, _length)
        _code, _symbol = _code + 1, _symbol + 1
    _code <<= 1


def segment(code, payload):
    return bytes([0xFF, code, (len(payload) + 2) >> 8, (len(payload) + 2) & 0xFF]) + bytes(payload)


def encode_with_restarts(values, precision, predictor, pt, interval):
    """values: (rows, cols, nf) already shifted right by pt; interval: pixels per restart interval."""
    rows, cols, nf = values.shape
    bits, out, restarts = [], bytearray(), 0

    def flush():
        while len(bits) % 8:
            bits.append(1)
        for i in range(0, len(bits), 8):
            byte = int("".join(map(str, bits[i:i + 8])), 2)
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
        bits.clear()

    v = values.astype(np.int64).reshape(-1, nf)
    start = 0
    for i in range(rows * cols):
        if i and i % interval == 0:
            flush()
            out.extend([0xFF, 0xD0 + restarts % 8])
            restarts, start = restarts + 1, i
        col = i % cols
        for j in range(nf):
            if i == start:
                px = 1 << (precision - pt - 1)
            elif i - start < cols:
                px = v[i - 1, j]
            elif col == 0:
                px = v[i - cols, j]
            else:
                ra, rb, rc = v[i - 1, j], v[i - cols, j], v[i - cols - 1, j]
                px = [0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1), (ra + rb) >> 1][predictor]
            d = int(v[i, j] - px) & 0xFFFF
            if d > 32768:
                d -= 65536
            category = 16 if d == 32768 else abs(d).bit_length()
            code, length = CODES[category]
            bits.extend(int(c) for c in format(code, f"0{length}b"))
            if 0 < category < 16:
                extra = d if d >= 0 else d + (1 << category) - 1
                bits.extend(int(c) for c in format(extra, f"0{category}b"))
    flush()
    symbols = list(range(17))
    sof = [precision, rows >> 8, rows & 0xFF, cols >> 8, cols & 0xFF, nf]
    for j in range(nf):
        sof += [j + 1, 0x11, 0]
    sos = [nf]
    for j in range(nf):
        sos += [j + 1, 0x00]
    sos += [predictor, 0, pt]
    return (b"\xFF\xD8" + segment(0xDD, [interval >> 8, interval & 0xFF]) + segment(0xC4, [0x00] + COUNTS + symbols)
            + segment(0xC3, sof) + segment(0xDA, sos) + bytes(out) + b"\xFF\xD9")


def write_restart_file(path, arr, bits, stored, signed, predictor, pt, interval_rows):
    frames, rows, cols, spp = arr.shape
    ds = dataset(rows, cols, spp, bits, stored, signed, frames, "1.2.840.10008.1.2.4.57")
    streams = [encode_with_restarts(arr[f] >> pt, stored, predictor, pt, interval_rows * cols) for f in range(frames)]
    ds.PixelData = encapsulate(streams)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.save_as(path, write_like_original=False)


# ---- The checks ------------------------------------------------------------------------------

def peer_decodes_to(path, expected, workdir):
    """True when dcmdjpeg decodes the file to exactly the expected stored values."""
    back = os.path.join(workdir, "back.dcm")
    if os.path.exists(back):
        os.remove(back)
    if support.run(["dcmdjpeg", path, back]).returncode != 0:
        return False
    ds = pydicom.dcmread(back)
    arr = ds.pixel_array
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    spp = int(ds.SamplesPerPixel)
    arr = arr.reshape(frames, int(ds.Rows), int(ds.Columns), spp).astype(np.int64)
    mask = (1 << int(ds.BitsStored)) - 1
    return np.array_equal(arr & mask, expected & mask)


def shown(frame, bits, stored, signed):
    """The bytes `velmora frame` writes for one native frame (rows, cols, spp), or None."""
    spp = frame.shape[-1]
    if spp != 1:
        if bits == 8:
            return frame.astype(np.uint8).tobytes()
        # Deeper colour shows each sample's range 0 .. 2^stored - 1 mapped onto 0 .. 255.
        top = (1 << stored) - 1
        values = frame.astype(np.uint64) & top
        return ((values * 510 + top) // (2 * top)).astype(np.uint8).tobytes()
    v = frame[..., 0].astype(np.int64)
    if bits == 16:
        v &= (1 << stored) - 1
        if signed:
            v = np.where(v >> (stored - 1) & 1 == 1, v - (1 << stored), v)
    return v.astype("<f4").tobytes()


def check(label, compressed, frames, workdir, expected, bits, stored, signed):
    global compared, refused_alike
    if not peer_decodes_to(compressed, expected, workdir):
        notes.append(f"{label}: dcmdjpeg does not decode it to the source, not tested")
        return
    before = (compared, refused_alike, len(failures))
    for frame in range(frames):
        want = shown(expected[frame], bits, stored, signed)
        got = velmora_frame(compressed, frame, os.path.join(workdir, "jpeg.raw"))
        if want is None:
            if got is None:
                refused_alike += 1
            else:
                failures.append(f"{label} frame {frame}: colour above 8 bits decoded, must be refused")
        elif got is None:
            failures.append(f"{label} frame {frame}: refused")
        elif got != want:
            diff = sum(1 for a, b in zip(got, want) if a != b)
            failures.append(f"{label} frame {frame}: {diff} of {len(want)} bytes differ")
        else:
            compared += 1
    if len(failures) == before[2]:
        print(f"ok   {label}: {compared - before[0]} frame(s) equal, {refused_alike - before[1]} refused alike")


def main():
    for tool in ["dcmcjpeg", "dcmdjpeg", "gdcmconv"]:
        if support.run(["which", tool]).returncode != 0:
            print(f"FAIL: {tool} not found")
            return 1
    rng = np.random.default_rng(14)
    # name, rows, cols, spp, bits allocated, bits stored, signed, frames, noisy, all options
    sources = [
        ("grey8_37x23", 23, 37, 1, 8, 8, 0, 1, False, True),
        ("grey8_noise_16x9", 9, 16, 1, 8, 8, 0, 1, True, False),
        ("grey16_10bit_40x31", 31, 40, 1, 16, 10, 0, 1, False, False),
        ("grey16_12bit_2frames_65x33", 33, 65, 1, 16, 12, 0, 2, False, True),
        ("grey16_signed12_19x21", 21, 19, 1, 16, 12, 1, 1, False, True),
        ("grey16_14bit_1x1", 1, 1, 1, 16, 14, 0, 1, False, False),
        ("grey16_16bit_48x40", 40, 48, 1, 16, 16, 0, 1, False, False),
        ("grey16_16bit_noise_24x17", 17, 24, 1, 16, 16, 0, 1, True, True),
        ("rgb8_33x20_2frames", 20, 33, 3, 8, 8, 0, 2, False, True),
        ("rgb16_12x7", 7, 12, 3, 16, 16, 0, 1, False, False),
    ]
    with tempfile.TemporaryDirectory() as workdir:
        for name, rows, cols, spp, bits, stored, signed, frames, noisy, all_options in sources:
            arr = content(rng, (frames, rows, cols, spp), stored, noisy)
            source = os.path.join(workdir, name + ".dcm")
            write_native(source, arr, bits, stored, signed)
            encodings = [(f"dcmcjpeg +el +sv {sv}", ["dcmcjpeg", "+el", "+sv", str(sv)], 0) for sv in range(1, 8)]
            encodings += [("dcmcjpeg +e1", ["dcmcjpeg", "+e1"], 0), ("gdcmconv -J", ["gdcmconv", "-J"], 0)]
            if all_options:
                encodings += [(f"dcmcjpeg +el +sv {sv} +pt {pt}", ["dcmcjpeg", "+el", "+sv", str(sv), "+pt", str(pt)],
                               pt) for sv, pt in [(1, 1), (4, 2), (7, 3), (6, stored - 1)]]
            for label, args, pt in encodings:
                target = os.path.join(workdir, "encoded.dcm")
                if os.path.exists(target):
                    os.remove(target)
                result = support.run(args + [source, target])
                if result.returncode != 0 or not os.path.exists(target):
                    notes.append(f"{name}, {label}: the tool could not encode it")
                    continue
                if pydicom.dcmread(target).file_meta.TransferSyntaxUID not in LOSSLESS:
                    notes.append(f"{name}, {label}: not written as JPEG Lossless")
                    continue
                check(f"{name}, {label}", target, frames, workdir, (arr >> pt) << pt, bits, stored, signed)
            if not all_options:
                continue
            # Restart intervals of one to three rows, with several predictors and transforms.
            for predictor, pt, interval_rows in [(1, 0, 1), (4, 0, 2), (7, 1, 1), (6, 2, 3), (2, 0, 1)]:
                target = os.path.join(workdir, "restart.dcm")
                write_restart_file(target, arr, bits, stored, signed, predictor, pt, interval_rows)
                check(f"{name}, restart every {interval_rows} row(s), SV {predictor}, Pt {pt}", target, frames,
                      workdir, (arr >> pt) << pt, bits, stored, signed)
    return support.report(notes, failures, compared, refused_alike)


if __name__ == "__main__":
    sys.exit(main())
