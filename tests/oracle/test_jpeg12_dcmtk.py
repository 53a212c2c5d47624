"""12-bit lossy JPEG (JPEG Extended, 1.2.840.10008.1.2.4.51) against DCMTK's own decoder.

Usage: /usr/bin/python3 test_jpeg12_dcmtk.py PATH-OF-VELMORA

Fixtures are native 12-bit images (synthetic shading with noise, and pydicom's CT and MR images
brought into 0..4095) encoded by DCMTK's dcmcjpeg with its extended process (+ee) at several
qualities, grey and colour (YBR_FULL_422 4:2:2, 4:4:4 and 4:1:1). dcmcjpeg writes no restart
markers, so some of its streams are re-coded here with a restart interval: the quantised
coefficients are read back and written with simple fixed-length Huffman tables, DRI and RSTn
markers (only the entropy coding changes, not a coefficient). pydicom's real 12-bit lossy files
are added as they are. The expected samples are those of dcmdjpeg's decode of the same file.

Grey frames go through `velmora frame` (the viewer's path: routing, frame rules, rescale). Colour
12-bit frames are not shown by the frame rules (three samples of 16 bits), so the decoder's raw
output is taken from the test-only tool tests/jpeg_dct_decode beside the build's velmora; as the
streams carry JFIF, it is RGB, like dcmdjpeg's default conversion.

Pass: every sample within +-1 of DCMTK's, most of them exactly, every file DCMTK decodes also
decoded by us, and something compared.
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
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
import oracle_support

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
REAL_FILES = ["JPEG-lossy.dcm", "JPGExtended.dcm"]

velmora = sys.argv[1]
oracle_support.watch_for_crashes(velmora)
tool = os.path.join(os.path.dirname(os.path.abspath(velmora)), "tests", "jpeg_dct_decode")
failures = []
stats = {"files": 0, "samples": 0, "differing": 0, "largest": 0}


# ---- Fixtures -------------------------------------------------------------------------------

def native_file(path, pixels, photometric):
    rows, cols = pixels.shape[:2]
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "Jpeg^Twelve"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = 1 if pixels.ndim == 2 else 3
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PhotometricInterpretation = photometric
    if pixels.ndim == 3:
        ds.PlanarConfiguration = 0
    ds.PixelData = pixels.astype("<u2").tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def make_sources(workdir):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:200, 0:173]
    shading = 2048 + 1500 * np.sin(x / 17.0) * np.cos(y / 23.0) + rng.normal(0, 60, (200, 173))
    shading[40:90, 30:70] = 4095  # hard edges and clipping at both ends of the range
    shading[120:150, 100:160] = 0
    grey = shading.clip(0, 4095).astype(np.uint16)
    sources = {"shading": (grey, "MONOCHROME2")}
    for name in ("CT_small.dcm", "MR_small.dcm"):
        ds = pydicom.dcmread(os.path.join(TEST_FILES, name))
        values = ds.pixel_array.astype(np.int64)
        values = values - values.min()
        sources[name[:2].lower()] = (np.clip(values, 0, 4095).astype(np.uint16), "MONOCHROME2")
    colour = np.stack([grey, 4095 - grey, (grey.astype(np.int64) * 3 % 4096).astype(np.uint16)], axis=-1)
    sources["colour"] = (colour, "RGB")
    paths = {}
    for name, (pixels, photometric) in sources.items():
        path = os.path.join(workdir, f"{name}.native.dcm")
        native_file(path, pixels, photometric)
        paths[name] = path
    return paths


# ---- Re-coding a stream with restart markers ------------------------------------------------

def segments(stream):
    """Marker segments up to SOS: list of (marker, payload), and the entropy-coded data."""
    assert stream[:2] == b"\xff\xd8"
    position, found = 2, []
    while True:
        marker = stream[position + 1]
        length = stream[position + 2] << 8 | stream[position + 3]
        payload = stream[position + 4:position + 2 + length]
        found.append((marker, payload))
        position += 2 + length
        if marker == 0xDA:
            end = position
            while not (stream[end] == 0xFF and stream[end + 1] not in (0x00,) and not 0xD0 <= stream[end + 1] <= 0xD7):
                end += 1
            return found, stream[position:end]


class BitReader:
    def __init__(self, data):
        self.bits = np.unpackbits(np.frombuffer(data.replace(b"\xff\x00", b"\xff"), dtype=np.uint8))
        self.at = 0

    def bit(self):
        value = int(self.bits[self.at]) if self.at < len(self.bits) else 1
        self.at += 1
        return value

    def bits_value(self, count):
        value = 0
        for _ in range(count):
            value = value << 1 | self.bit()
        return value


def huffman_codes(counts, symbols):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[(length, code)] = symbols[k]
            code, k = code + 1, k + 1
        code <<= 1
    return codes


def decode_symbol(reader, codes):
    code = 0
    for length in range(1, 17):
        code = code << 1 | reader.bit()
        if (length, code) in codes:
            return codes[(length, code)]
    raise ValueError("bad Huffman code")


def extend(value, size):
    return value - (1 << size) + 1 if size and value < (1 << (size - 1)) else value


def category(value):
    return int(abs(value)).bit_length()


class BitWriter:
    def __init__(self):
        self.out, self.acc, self.count = bytearray(), 0, 0

    def put(self, value, length):
        for shift in range(length - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> shift) & 1
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.count = 0, 0

    def align(self):
        while self.count:
            self.put(1, 1)


def add_restarts(stream, interval):
    """The same coefficients, coded with fixed-length tables and a restart every `interval` units."""
    found, data = segments(stream)
    frame = next(p for m, p in found if m in (0xC0, 0xC1))
    lines, width, ncomp = frame[1] << 8 | frame[2], frame[3] << 8 | frame[4], frame[5]
    comps = {frame[6 + 3 * i]: (frame[7 + 3 * i] >> 4, frame[7 + 3 * i] & 15) for i in range(ncomp)}
    tables = {}
    for marker, payload in found:
        if marker == 0xC4:
            at = 0
            while at < len(payload):
                counts = list(payload[at + 1:at + 17])
                total = sum(counts)
                tables[payload[at]] = huffman_codes(counts, list(payload[at + 17:at + 17 + total]))
                at += 17 + total
    sos = found[-1][1]
    scan = [(sos[1 + 2 * i], sos[2 + 2 * i] >> 4, sos[2 + 2 * i] & 15) for i in range(sos[0])]
    hmax = max(h for h, v in comps.values())
    vmax = max(v for h, v in comps.values())
    if len(scan) == 1:
        h, v = comps[scan[0][0]]
        across = -(-(-(-width * h // hmax)) // 8)
        down = -(-(-(-lines * v // vmax)) // 8)
        layout = [(scan[0], 1, 1)]
    else:
        across, down = -(-width // (8 * hmax)), -(-lines // (8 * vmax))
        layout = [(entry, *comps[entry[0]]) for entry in scan]
    reader = BitReader(data)
    units = []
    predictors = {}
    for _ in range(across * down):
        unit = []
        for (cid, td, ta), h, v in layout:
            for _ in range(h * v):
                size = decode_symbol(reader, tables[td])
                predictors[cid] = predictors.get(cid, 0) + extend(reader.bits_value(size), size)
                block, k = [predictors[cid]] + [0] * 63, 1
                while k < 64:
                    symbol = decode_symbol(reader, tables[0x10 | ta])
                    run, size = symbol >> 4, symbol & 15
                    if size == 0:
                        if run != 15:
                            break
                        k += 16
                        continue
                    k += run
                    block[k] = extend(reader.bits_value(size), size)
                    k += 1
                unit.append((cid, block))
        units.append(unit)
    # Fixed-length codes: DC categories 0..15 in 5 bits, every AC run/size symbol in 8 bits.
    dc_symbols = list(range(16))
    ac_symbols = [0x00, 0xF0] + [run << 4 | size for run in range(16) for size in range(1, 16)]
    dc_code = {s: i for i, s in enumerate(dc_symbols)}
    ac_code = {s: i for i, s in enumerate(ac_symbols)}
    writer = BitWriter()
    predictors = {}
    for index, unit in enumerate(units):
        if index and index % interval == 0:
            writer.align()
            writer.out += bytes([0xFF, 0xD0 + (index // interval - 1) % 8])
            predictors = {}
        for cid, block in unit:
            diff = block[0] - predictors.get(cid, 0)
            predictors[cid] = block[0]
            size = category(diff)
            writer.put(dc_code[size], 5)
            writer.put(diff if diff >= 0 else diff + (1 << size) - 1, size)
            run = 0
            last = max([k for k in range(1, 64) if block[k]] or [0])
            for k in range(1, last + 1):
                if block[k] == 0:
                    run += 1
                    continue
                while run > 15:
                    writer.put(ac_code[0xF0], 8)
                    run -= 16
                size = category(block[k])
                writer.put(ac_code[run << 4 | size], 8)
                writer.put(block[k] if block[k] >= 0 else block[k] + (1 << size) - 1, size)
                run = 0
            if last < 63:
                writer.put(ac_code[0x00], 8)
    writer.align()

    def dht(klass, symbols, length):
        counts = [0] * 16
        counts[length - 1] = len(symbols)
        body = bytes([klass]) + bytes(counts) + bytes(symbols)
        return b"\xff\xc4" + (len(body) + 2).to_bytes(2, "big") + body

    out = bytearray(b"\xff\xd8")
    for marker, payload in found[:-1]:
        if marker not in (0xC4, 0xDD):
            out += bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload
    out += b"\xff\xdd\x00\x04" + interval.to_bytes(2, "big")
    out += dht(0x00, dc_symbols, 5) + dht(0x10, ac_symbols, 8)
    body = bytes([len(scan)]) + b"".join(bytes([cid, 0x00]) for cid, _, _ in scan) + b"\x00\x3f\x00"
    out += b"\xff\xda" + (len(body) + 2).to_bytes(2, "big") + body + writer.out + b"\xff\xd9"
    return bytes(out)


def with_frame(source, target, stream):
    ds = pydicom.dcmread(source)
    ds.PixelData = encapsulate([stream])
    ds["PixelData"].is_undefined_length = True
    ds.save_as(target, write_like_original=False)


# ---- Comparison -----------------------------------------------------------------------------

def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def compare(name, ours, reference):
    stats["files"] += 1
    difference = np.abs(ours.astype(np.int64) - reference.astype(np.int64))
    stats["samples"] += difference.size
    stats["differing"] += int(np.count_nonzero(difference))
    stats["largest"] = max(stats["largest"], int(difference.max()))
    if difference.max() > 1:
        where = tuple(int(i) for i in np.unravel_index(int(np.argmax(difference)), difference.shape))
        failures.append(f"{name}: differs by {int(difference.max())} at {where}")
    else:
        print(f"ok   {name}: {difference.size} samples, {int(np.count_nonzero(difference))} differ by 1")


def check(name, path, workdir):
    decoded = os.path.join(workdir, "dcmtk.dcm")
    if os.path.exists(decoded):
        os.remove(decoded)
    result = run(["dcmdjpeg", path, decoded])
    if result.returncode != 0:
        failures.append(f"{name}: dcmdjpeg failed: {result.stderr.strip()}")
        return
    reference_ds = pydicom.dcmread(decoded)
    reference = reference_ds.pixel_array
    ds = pydicom.dcmread(path)
    rows, cols, samples = int(ds.Rows), int(ds.Columns), int(ds.SamplesPerPixel)
    out = os.path.join(workdir, "ours.raw")
    if samples == 1:
        result = run([velmora, "frame", path, "--frame", "0", "--out", out])
        if result.returncode != 0 or result.stdout.strip() != f"{cols}x{rows} grey":
            failures.append(f"{name}: velmora frame gave exit {result.returncode}: {result.stdout.strip()!r}")
            return
        samples_out = np.fromfile(out, dtype="<f4").reshape(rows, cols).astype(np.float64)
        slope = float(reference_ds.get("RescaleSlope", 1) or 1)
        intercept = float(reference_ds.get("RescaleIntercept", 0) or 0)
        compare(name, np.rint((samples_out - intercept) / slope), reference)
        return
    stream = next(generate_pixel_data_frame(ds.PixelData, 1))
    jpeg = os.path.join(workdir, "frame.jpg")
    with open(jpeg, "wb") as handle:
        handle.write(stream)
    result = run([tool, jpeg, "16", str(rows), str(cols), str(samples), out])
    if result.returncode != 0:
        failures.append(f"{name}: decoder tool gave exit {result.returncode}: {result.stderr.strip()}")
        return
    if reference_ds.PhotometricInterpretation != "RGB":
        failures.append(f"{name}: dcmdjpeg gave {reference_ds.PhotometricInterpretation}, expected RGB")
        return
    compare(name, np.fromfile(out, dtype="<u2").reshape(rows, cols, samples), reference)


def main():
    for program in ("dcmcjpeg", "dcmdjpeg"):
        if shutil.which(program) is None:
            print(f"FAIL: {program} (DCMTK) is not installed")
            return 1
    if not os.path.exists(tool):
        print(f"FAIL: the decoder tool {tool} is not built")
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        sources = make_sources(workdir)
        encoded = {}
        cases = [(name, quality, []) for name in ("shading", "ct", "mr") for quality in (50, 75, 90, 100)]
        cases += [("colour", quality, []) for quality in (60, 90)]  # YBR_FULL_422 (4:2:2)
        cases += [("colour", 90, ["+s4"]), ("colour", 80, ["+n1"])]  # 4:4:4 and 4:1:1
        for name, quality, options in cases:
            label = f"{name} q{quality}{''.join(options)}"
            path = os.path.join(workdir, f"{name}_q{quality}{''.join(options)}.dcm")
            result = run(["dcmcjpeg", "+ee", "+q", str(quality), *options, sources[name], path])
            if result.returncode != 0:
                failures.append(f"{label}: dcmcjpeg failed: {result.stderr.strip()}")
                continue
            encoded[label] = path
            check(label, path, workdir)
        for label, interval in (("shading q90", 1), ("shading q90", 7), ("ct q75", 3), ("colour q90", 2),
                                ("colour q90+s4", 5), ("colour q80+n1", 3)):
            if label not in encoded:
                continue
            ds = pydicom.dcmread(encoded[label])
            stream = add_restarts(next(generate_pixel_data_frame(ds.PixelData, 1)), interval)
            path = os.path.join(workdir, f"restart{interval}.dcm")
            markers = sum(stream.count(bytes([0xFF, 0xD0 + n])) for n in range(8))
            if markers == 0:
                failures.append(f"{label}: re-coding with restart interval {interval} wrote no RST marker")
                continue
            with_frame(encoded[label], path, stream)
            check(f"{label} restart {interval} ({markers} RST markers)", path, workdir)
        for name in REAL_FILES:
            path = os.path.join(TEST_FILES, name)
            if not os.path.exists(path):
                failures.append(f"{name}: pydicom's test file is missing")
                continue
            check(name, path, workdir)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{stats['files']} frames, {stats['samples']} samples compared with dcmdjpeg: "
          f"{stats['differing']} differ by 1, largest difference {stats['largest']}")
    if stats["samples"] and stats["differing"] * 2 > stats["samples"]:
        failures.append("most samples should equal DCMTK's exactly")
        print("FAIL: most samples should equal DCMTK's exactly")
    return 1 if failures or stats["files"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
