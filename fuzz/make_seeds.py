"""Seeds of each fuzz target's own format, made by peer encoders from small synthetic images:
DCMTK's dcmcjpls (CharLS inside) for JPEG-LS (lossless, near-lossless, the three interleave modes,
preset parameters), libjpeg-turbo's cjpeg and DCMTK's dcmcjpeg for DCT JPEG (baseline, restart
intervals, 12-bit extended, and progressive and arithmetic streams that the decoder must refuse),
DCMTK's dcmcjpeg and dcmcrle for JPEG Lossless and RLE, OpenJPEG's opj_compress and OpenJPH's
ojph_compress for JPEG 2000 and HTJ2K, and zlib for deflated frames. Each seed is a few KiB at
most, prefixed with the parameter bytes its harness reads.

Usage: /usr/bin/python3 fuzz/make_seeds.py OUTPUT-DIRECTORY [TARGET...]
Writes OUTPUT-DIRECTORY/<target>/... (and load/: the encoded DICOM files whole, for the loader); a tool that is missing leaves its seeds out (said on stderr).
Tools: dcmtk, libjpeg-turbo-progs, libopenjp2-tools, openjph-tools (Debian package names).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.filereader import dcmread

RNG = np.random.default_rng(24)


def image(rows, cols, samples, bits, signed=False):
    """A smooth ramp with noise and a flat patch: regular and run mode, edges and plateaus."""
    y, x = np.mgrid[0:rows, 0:cols]
    top = (1 << bits) - 1
    base = (x * 7 + y * 3) * top // max(1, (cols * 7 + rows * 3))
    planes = []
    for s in range(samples):
        plane = base + RNG.integers(0, max(2, top // 16), (rows, cols)) + s * top // 5
        plane[rows // 3: rows // 2, :] = top // 2  # a run
        planes.append(np.clip(plane, 0, top))
    img = np.stack(planes, axis=-1)
    if signed:
        img = img - (1 << (bits - 1))
    return img


def dicom(path, img, bits_allocated, bits_stored, signed=False):
    rows, cols, samples = img.shape
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.9.24.1"
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits_allocated, bits_stored, bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    dtype = {8: "u1", 16: "<u2", 32: "<u4"}[bits_allocated]
    if signed:
        dtype = dtype.replace("u", "i")
    ds.PixelData = img.astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)
    return ds


def run(args):
    try:
        return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        return False


LOADER_SEEDS = []  # encoded DICOM files, also seeds of the loader's targets


def first_frame(path):
    ds = dcmread(path)
    LOADER_SEEDS.append(path)
    return next(generate_pixel_data_frame(ds.PixelData)), ds


class Seeds:
    def __init__(self, out, work):
        self.out, self.work, self.made = out, work, {}

    def put(self, target, name, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        self.made[target] = self.made.get(target, 0) + 1

    def tool(self, name):
        if shutil.which(name):
            return True
        print(f"make_seeds.py: {name} not found, its seeds are left out", file=sys.stderr)
        return False

    def source(self, name, rows, cols, samples, bits, allocated=None, signed=False):
        path = os.path.join(self.work, name + ".dcm")
        allocated = allocated or (8 if bits <= 8 else 16)
        dicom(path, image(rows, cols, samples, bits, signed), allocated, bits, signed)
        return path


# The sources: grey 8, 12 and 16 bits, colour 8 bits; odd sizes so that edges and partial
# blocks are crossed.
SOURCES = [("g8", 23, 31, 1, 8), ("g12", 19, 26, 1, 12), ("g16", 17, 21, 1, 16), ("c8", 15, 22, 3, 8)]


def jpegls(s):
    if not s.tool("dcmcjpls"):
        return
    for name, rows, cols, samples, bits in SOURCES + [("g2", 16, 16, 1, 2), ("c12", 9, 13, 3, 12)]:
        src = s.source(name, rows, cols, samples, bits)
        variants = [("ll", ["+el"]), ("nl", ["+en", "+md", "3"]),
                    ("preset", ["+el", "+pc", "+t1", "2", "+t2", "5", "+t3", "9", "+rs", "32"]),
                    ("nlpreset", ["+en", "+md", "1", "+t1", "4", "+t2", "8", "+t3", "30", "+rs", "16"]),
                    ("zpad", ["+el", "+pz"])]
        if samples == 3:
            variants += [("ilv" + mode[2:], ["+el", mode]) for mode in ("+in", "+il", "+is")]
            variants += [("nlilvnone", ["+en", "+in"]), ("nlilvsample", ["+en", "+md", "4", "+is"])]
        for tag, opts in variants:
            dst = os.path.join(s.work, f"{name}-{tag}-ls.dcm")
            if run(["dcmcjpls", *opts, src, dst]):
                s.put("jpegls", f"{name}-{tag}.jls", first_frame(dst)[0])


def jpeg_dct(s):
    # libjpeg-turbo on PGM/PPM: baseline, restart intervals, optimised tables, subsampling; the
    # progressive and arithmetic streams are there to be refused.
    if s.tool("cjpeg"):
        for name, rows, cols, samples, bits in SOURCES:
            if bits != 8:
                continue
            img = image(rows, cols, samples, 8).astype(np.uint8)
            path = os.path.join(s.work, f"{name}.p{'6' if samples == 3 else '5'}m")
            with open(path, "wb") as f:
                f.write(b"P%d\n%d %d\n255\n" % (6 if samples == 3 else 5, cols, rows) + img.tobytes())
            variants = [("base", []), ("q30", ["-quality", "30"]), ("restart", ["-restart", "1"]),
                        ("restartb", ["-restart", "2B"]), ("opt", ["-optimize"]), ("prog", ["-progressive"]),
                        ("arith", ["-arithmetic"]), ("dct", ["-dct", "float"])]
            if samples == 3:
                variants += [("s22", ["-sample", "2x2"]), ("s21", ["-sample", "2x1", "-restart", "1"]),
                             ("rgb", ["-rgb"]), ("grey", ["-grayscale"])]
            for tag, opts in variants:
                dst = os.path.join(s.work, f"{name}-{tag}.jpg")
                if run(["cjpeg", *opts, "-outfile", dst, path]):
                    s.put("jpeg_dct", f"{name}-{tag}.jpg", open(dst, "rb").read())
    # DCMTK for 12-bit extended sequential (and its 8-bit baseline and progressive forms).
    if s.tool("dcmcjpeg"):
        for name, rows, cols, samples, bits in SOURCES:
            if bits > 12:
                continue
            src = s.source(name, rows, cols, samples, bits)
            for tag, opts in [("ee", ["+ee"]), ("eerestart", ["+ee", "+q", "60", "-ho"]), ("eb", ["+eb"]),
                              ("ep", ["+ep"]), ("es", ["+es"])]:
                dst = os.path.join(s.work, f"{name}-{tag}-dct.dcm")
                if run(["dcmcjpeg", *opts, src, dst]):
                    s.put("jpeg_dct", f"{name}-{tag}.jpg", first_frame(dst)[0])


def jpeg_lossless(s):
    if not s.tool("dcmcjpeg"):
        return
    for name, rows, cols, samples, bits in SOURCES:
        src = s.source(name, rows, cols, samples, bits)
        for tag, opts in [("sv1", ["+e1"]), ("sv2", ["+el", "+sv", "2"]), ("sv4", ["+el", "+sv", "4"]),
                          ("sv7", ["+el", "+sv", "7"]), ("pt", ["+el", "+sv", "6", "+pt", "2"])]:
            dst = os.path.join(s.work, f"{name}-{tag}-ll.dcm")
            if run(["dcmcjpeg", *opts, src, dst]):
                frame, ds = first_frame(dst)
                # The harness's first byte: 0 for 16-bit cells, 1 for 8-bit ones.
                s.put("jpeg_lossless", f"{name}-{tag}.ljpg", bytes([1 if int(ds.BitsAllocated) == 8 else 0]) + frame)


def rle(s):
    if not s.tool("dcmcrle"):
        return
    # (name, rows, columns, samples, stored bits, allocated bits); the harness allows 64 rows and
    # 300 columns at most.
    for name, rows, cols, samples, bits, allocated in [("g8", 23, 31, 1, 8, 8), ("g16", 17, 21, 1, 16, 16),
                                                       ("g32", 9, 11, 1, 24, 32), ("c8", 15, 22, 3, 8, 8),
                                                       ("c16", 7, 9, 3, 16, 16), ("wide", 3, 290, 1, 8, 8)]:
        src = s.source(name, rows, cols, samples, bits, allocated)
        dst = os.path.join(s.work, f"{name}-rle.dcm")
        if not run(["dcmcrle", src, dst]):
            continue
        frame = first_frame(dst)[0]
        sample_code = {1: 0, 3: 1}[samples]
        size_code = {8: 0, 16: 1, 32: 2}[allocated]
        head = bytes([rows - 1, (cols - 1) & 0xFF, (cols - 1) >> 8, sample_code | size_code << 2])
        s.put("rle", f"{name}.rle", head + frame)
    # A 1-bit frame: one segment of packed bits (the harness's sample size code 3).
    bits = np.packbits(RNG.integers(0, 2, 13 * 17, dtype=np.uint8), bitorder="little").tobytes()
    segment = bytes([len(bits) - 1]) + bits if len(bits) <= 128 else b""
    header = np.zeros(16, dtype="<u4")
    header[0], header[1] = 1, 64
    s.put("rle", "bits.rle", bytes([12, 16, 0, 3 << 2]) + header.tobytes() + segment)


J2K_OPJ = ["-n 3", "-I -r 10 -n 3", "-p RPCL -c [16,16],[8,8] -b 8,8 -r 20,5,1 -n 3",
           "-t 16,16 -T 3,1 -d 5,1 -n 3", "-M 63 -SOP -EPH -n 3", "-p CPRL -n 4 -M 1", "-p PCRL -mct 0 -I -n 3"]
J2K_OJPH = ["-num_decomps 3", "-reversible true -num_decomps 2",
            "-prog_order RPCL -precincts {16,16},{8,8} -block_size {8,8}",
            "-tile_size {16,16} -tile_offset {3,1} -image_offset {5,1} -reversible true",
            "-qstep 0.05 -block_size {4,32}", "-num_decomps 0 -reversible true"]


def j2k(s, target, ht):
    """JPEG 2000 (OpenJPEG) or HTJ2K (OpenJPH) codestreams of 33 x 24 samples; the harness reads
    the last byte's low bit for the cell size, so both are made for each stream."""
    if not ht and s.tool("opj_compress"):
        for bits, signed in [(8, False), (12, True), (16, False)]:
            img = (RNG.random((3, 24, 33)) * ((1 << bits) - 1)).astype(np.int64)
            if signed:
                img -= 1 << (bits - 1)
            raw = os.path.join(s.work, f"s{bits}.rawl")
            img.astype(("<i2" if signed else "<u2") if bits > 8 else "u1").tofile(raw)
            for n, opts in enumerate(J2K_OPJ):
                for comps in (1, 3):
                    if comps == 1:
                        img[0].astype(("<i2" if signed else "<u2") if bits > 8 else "u1").tofile(raw + "1")
                    dst = os.path.join(s.work, f"o{bits}-{n}-{comps}.j2k")
                    fmt = f"33,24,{comps},{bits},{'s' if signed else 'u'}"
                    if run(["opj_compress", "-i", raw + ("1" if comps == 1 else ""), "-o", dst, "-F", fmt,
                            *opts.split()]):
                        data = open(dst, "rb").read()
                        if len(data) <= 8192:
                            s.put(target, f"o{bits}-{n}-{comps}.j2k", data)
    if ht and s.tool("ojph_compress"):
        for bits in (8, 12, 16):
            img = (RNG.random((24, 33)) * ((1 << bits) - 1)).astype(np.int64)
            yuv = os.path.join(s.work, f"h{bits}.yuv")
            img.astype("<u2" if bits > 8 else "u1").tofile(yuv)
            for n, opts in enumerate(J2K_OJPH):
                dst = os.path.join(s.work, f"h{bits}-{n}.j2c")
                if run(["ojph_compress", "-i", yuv, "-o", dst, "-dims", "{33,24}", "-num_comps", "1",
                        "-signed", "false", "-bit_depth", str(bits), "-downsamp", "{1,1}", *opts.split()]):
                    s.put(target, f"h{bits}-{n}.j2c", open(dst, "rb").read())
        ppm = os.path.join(s.work, "c8.ppm")
        rgb = (RNG.random((24, 33, 3)) * 255).astype(np.uint8)
        with open(ppm, "wb") as f:
            f.write(b"P6\n33 24\n255\n" + rgb.tobytes())
        for n, opts in enumerate(J2K_OJPH):
            dst = os.path.join(s.work, f"c8-{n}.j2c")
            if run(["ojph_compress", "-i", ppm, "-o", dst, *opts.split()]):
                s.put(target, f"c8-{n}.j2c", open(dst, "rb").read())


def deflate(s):
    """Deflated Image Frame Compression frames: the harness's 4 bytes of geometry, then a raw
    DEFLATE stream of the native frame (stored, fixed and dynamic blocks)."""
    for name, rows, cols, samples, bits in SOURCES + [("g1", 13, 16, 1, 1)]:
        if bits == 1:
            native = np.packbits(RNG.integers(0, 2, rows * cols, dtype=np.uint8), bitorder="little").tobytes()
            allocated = 1
        else:
            allocated = 8 if bits <= 8 else 16
            native = image(rows, cols, samples, bits).astype("u1" if allocated == 8 else "<u2").tobytes()
        code = {1: 0, 8: 1, 16: 2}[allocated]
        head = bytes([rows - 1, cols - 1, samples, code])
        for level, tag in ((0, "stored"), (1, "fast"), (9, "best")):
            c = zlib.compressobj(level, zlib.DEFLATED, -15)
            s.put("deflate", f"{name}-{tag}.dfl", head + c.compress(native) + c.flush())
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
        s.put("deflate", f"{name}-fixed.dfl", head + c.compress(native) + c.flush())


TARGETS = {
    "jpegls": jpegls,
    "jpeg_dct": jpeg_dct,
    "jpeg_lossless": jpeg_lossless,
    "rle": rle,
    "j2k": lambda s: j2k(s, "j2k", False),
    "htj2k": lambda s: j2k(s, "htj2k", True),
    "deflate": deflate,
}


def main(out, targets):
    with tempfile.TemporaryDirectory() as work:
        seeds = Seeds(out, work)
        for target in targets or TARGETS:
            if target in TARGETS:
                TARGETS[target](seeds)
        # The encoded files whole, for the loader and the field reader (every codec's frame path
        # behind the file's own attributes).
        if not targets or "load" in targets:
            for path in LOADER_SEEDS:
                data = open(path, "rb").read()
                if len(data) <= 16384:
                    seeds.put("load", os.path.basename(path), data)
        for target, count in sorted(seeds.made.items()):
            print(f"make_seeds.py: {count} seeds for {target}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
