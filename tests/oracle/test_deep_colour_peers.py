"""Colour of 16 and 32 bits per sample: `velmora frame` against pydicom and DCMTK.

Usage: /usr/bin/python3 test_deep_colour_peers.py PATH-OF-VELMORA

Sources: pydicom's RLE test files of 16- and 32-bit RGB (one and two frames), their native twins
written with pydicom from pydicom's decoding (little endian, big endian, implicit VR; planar
configuration 0 and 1), and fixtures made with pydicom: 12 of 16 bits stored with values above
that range, YBR_FULL of 16 bits, and RLE encoded by DCMTK (dcmcrle) from native sources.
Through the other built-in codecs, 16-bit RGB sources (16 and 12 bits stored, two frames) are
encoded by the peers: JPEG Lossless by DCMTK (dcmcjpeg, process 14) and GDCM (gdcmconv --jpeg,
first-order prediction), JPEG-LS by DCMTK (dcmcjpls, lossless and near-lossless) and GDCM
(gdcmconv --jpegls), JPEG 2000 by OpenJPEG (opj_compress: lossless with and without the colour
transform, lossy), HTJ2K by OpenJPH (ojph_compress, reversible), wrapped into DICOM with pydicom. Their reference values are the peers' own
decoding (dcmdjpeg, dcmdjpls, opj_decompress, ojph_expand), which for lossless streams must equal the source;
lossy JPEG 2000 may differ from OpenJPEG's decoding by 1 (12 bits) or 3 (16 bits), as floating
point rounds, when velmora's values are on average as close to the source.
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
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

warnings.simplefilter("ignore")

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
RLE_FILES = ["SC_rgb_rle_16bit.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit.dcm",
             "SC_rgb_rle_32bit_2frame.dcm"]

velmora = sys.argv[1]
support.watch_for_crashes(velmora)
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


def reference_from_dcmtk(decoder, path, workdir):
    """A DCMTK decompressor's native output, read by pydicom: frames x rows x cols x 3."""
    out = os.path.join(workdir, "reference.dcm")
    result = support.run([decoder, path, out])
    if result.returncode != 0:
        return None
    arr = pydicom.dcmread(out).pixel_array
    return arr if arr.ndim == 4 else arr[np.newaxis]


def opj_reference(stream, rows, cols, workdir):
    """opj_decompress's planar little endian output of a 3-component stream: rows x cols x 3."""
    out = os.path.join(workdir, "reference.rawl")
    result = support.run(["opj_decompress", "-i", stream, "-o", out])
    if result.returncode != 0 or not os.path.exists(out):
        return None
    planes = np.fromfile(out, dtype="<u2")
    if planes.size != 3 * rows * cols:
        return None
    return planes.reshape(3, rows, cols).transpose(1, 2, 0)


def ojph_reference(stream, workdir):
    """ojph_expand's 16-bit PPM of a 3-component stream: rows x cols x 3, or None."""
    out = os.path.join(workdir, "reference.ppm")
    result = support.run(["ojph_expand", "-i", stream, "-o", out])
    if result.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6":
        return None
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data[-width * height * 6:], dtype=">u2").reshape(height, width, 3)


def wrap_streams(path, streams, stored_bits, syntax, photometric):
    wrapped = support.image_dataset(21, 17, 3, 16, stored_bits, 0, len(streams), syntax)
    wrapped.PhotometricInterpretation = photometric
    wrapped.PixelData = encapsulate(streams)
    wrapped["PixelData"].VR = "OB"
    wrapped["PixelData"].is_undefined_length = True
    if syntax.startswith("1.2.840.10008.1.2.4.20"):
        support.save_encapsulated(wrapped, path, syntax)  # HTJ2K: a syntax this pydicom may not know
    else:
        wrapped.save_as(path, write_like_original=False)
    return path


def check_against(path, label, reference, ds, workdir, tolerance=0, source=None):
    """velmora's frames of `path` against reference stored values (frames x rows x cols x 3), equal
    or (lossy JPEG 2000, whose floating-point inverse transforms may round apart) within tolerance;
    the shown bytes are the mapping of the stored values. With a source, velmora's values may be
    no farther from it on average than the peer's (by more than 0.1 %)."""
    global compared
    rows, cols = reference.shape[1:3]
    before = len(failures)
    for frame in range(reference.shape[0]):
        got = run_frame(path, frame, workdir)
        if got is None:
            failures.append(f"{label} frame {frame}: refused")
            continue
        stored = np.frombuffer(got[1], dtype="<u4")
        rgb = np.frombuffer(got[0], dtype=np.uint8)
        if stored.size != rows * cols * 3 or rgb.size != stored.size:
            failures.append(f"{label} frame {frame}: {stored.size} stored values")
            continue
        want = reference[frame].astype(np.uint64)
        stored = stored.reshape(want.shape).astype(np.uint64)
        difference = np.abs(stored.astype(np.int64) - want.astype(np.int64))
        if difference.max() > tolerance:
            bad = tuple(np.argwhere(difference > tolerance)[0])
            origin = "" if source is None else f", source {source[frame][bad]}"
            failures.append(f"{label} frame {frame}: stored {stored[bad]} at {bad}, peer {want[bad]}{origin}")
            continue
        if source is not None:
            ours = np.abs(stored.astype(np.int64) - source[frame].astype(np.int64)).mean()
            theirs = np.abs(want.astype(np.int64) - source[frame].astype(np.int64)).mean()
            if ours > theirs * 1.001:
                failures.append(f"{label} frame {frame}: {ours} from the source, the peer {theirs}")
                continue
        if tolerance:
            notes.append(f"{label} frame {frame}: largest difference from the peer {difference.max()}")
        if not np.array_equal(rgb.reshape(want.shape), support.deep_colour_shown(ds, stored)):
            failures.append(f"{label} frame {frame}: shown bytes differ from the mapping of the peer's values")
            continue
        compared += 1
    if len(failures) == before:
        print(f"ok   {label}: {reference.shape[0]} frame(s)")


def codec_cases(rng, workdir):
    for photometric, stored_bits in (("RGB", 16), ("RGB", 12), ("YBR_FULL", 16)):
        values = rng.integers(0, 1 << stored_bits, size=(2, 21, 17, 3), dtype=np.uint64)
        values[:, 5:15, 3:12] = values[:, 5:6, 3:4]  # flat areas for the run modes
        values[1, :, :, 1] = np.arange(17, dtype=np.uint64) * ((1 << stored_bits) - 1) // 16  # ramps
        sources = [write_native(os.path.join(workdir, f"codec_src{stored_bits}_{n}.dcm"), values[:n], 16,
                                stored_bits, ExplicitVRLittleEndian, 0, photometric) for n in (1, 2)]
        ds = pydicom.dcmread(sources[1])
        # GDCM writes no multi-frame colour of 16 bits: it gets the one-frame source.
        encodings = [
            ("dcmcjpeg +el (JPEG Lossless, process 14)", ["dcmcjpeg", "+el"], "dcmdjpeg", True, 2),
            ("gdcmconv --jpeg (JPEG Lossless, first-order prediction)", ["gdcmconv", "--jpeg"], "dcmdjpeg", True, 1),
            ("dcmcjpls (JPEG-LS lossless)", ["dcmcjpls"], "dcmdjpls", True, 2),
            ("dcmcjpls +en (JPEG-LS near-lossless)", ["dcmcjpls", "+en"], "dcmdjpls", False, 2),
            ("gdcmconv --jpegls (JPEG-LS lossless)", ["gdcmconv", "--jpegls"], "dcmdjpls", True, 1),
            ("dcmcrle (RLE Lossless)", ["dcmcrle"], "dcmdrle", True, 2),
        ]
        for k, (label, encoder, decoder, lossless, frames) in enumerate(encodings):
            if photometric == "YBR_FULL" and decoder == "dcmdjpeg":
                continue  # dcmdjpeg turns YBR into RGB: no peer view of the stored values
            label = f"{label}, {photometric} {stored_bits} of 16 bits"
            target = os.path.join(workdir, f"encoded{stored_bits}_{k}.dcm")
            result = support.run(encoder + [sources[frames - 1], target])
            if result.returncode != 0:
                failures.append(f"{label}: the encoder failed: {result.stderr[-200:]}")
                continue
            reference = reference_from_dcmtk(decoder, target, workdir)
            if reference is None:
                failures.append(f"{label}: {decoder} cannot decode it")
                continue
            if lossless and not np.array_equal(reference.astype(np.uint64), values[:frames]):
                failures.append(f"{label}: {decoder} does not give the source back")
                continue
            check_against(target, label, reference, ds, workdir)
        # JPEG 2000 codestreams by OpenJPEG, one per frame.
        for label, options, syntax in (("lossless", [], "1.2.840.10008.1.2.4.90"),
                                       ("lossless, no colour transform", ["-mct", "0"], "1.2.840.10008.1.2.4.90"),
                                       ("lossy", ["-I", "-r", "8"], "1.2.840.10008.1.2.4.91")):
            if photometric == "YBR_FULL" and "-mct" not in options:
                continue  # the codestream's own colour transform is for RGB sources
            label = f"opj_compress {label}, {photometric} {stored_bits} of 16 bits"
            streams, references = [], []
            for frame in values:
                raw = os.path.join(workdir, "source.rawl")
                np.ascontiguousarray(frame.transpose(2, 0, 1)).astype("<u2").tofile(raw)
                stream = os.path.join(workdir, "stream.j2k")
                result = support.run(["opj_compress", "-i", raw, "-o", stream,
                                      "-F", f"17,21,3,{stored_bits},u", "-n", "3"] + options)
                if result.returncode != 0:
                    break
                references.append(opj_reference(stream, 21, 17, workdir))
                with open(stream, "rb") as f:
                    streams.append(f.read())
            if len(streams) != 2 or any(r is None for r in references):
                failures.append(f"{label}: opj_compress or opj_decompress failed")
                continue
            reference = np.stack(references)
            if syntax.endswith(".90") and not np.array_equal(reference.astype(np.uint64), values):
                failures.append(f"{label}: opj_decompress does not give the source back")
                continue
            path = wrap_streams(os.path.join(workdir, "j2k.dcm"), streams, stored_bits, syntax, photometric)
            if syntax.endswith(".90"):
                check_against(path, label, reference, ds, workdir)
            else:
                # At 16 bits OpenJPEG's float path (9/7 wavelet, then the irreversible colour
                # transform) and ours round apart by up to 3 on noise: allowed, provided velmora
                # stays as close to the source on average as OpenJPEG does.
                check_against(path, label, reference, ds, workdir, 1 if stored_bits <= 14 else 3, values)
        if photometric != "RGB":
            continue
        # HTJ2K codestreams by OpenJPH (reversible), one per frame, from 16-bit PPM files.
        label = f"ojph_compress reversible (HTJ2K), {stored_bits} of 16 bits"
        streams, references = [], []
        for frame in values:
            ppm = os.path.join(workdir, "source.ppm")
            with open(ppm, "wb") as f:
                f.write(b"P6\n17 21\n%d\n" % ((1 << stored_bits) - 1) + frame.astype(">u2").tobytes())
            stream = os.path.join(workdir, "stream.j2c")
            result = support.run(["ojph_compress", "-i", ppm, "-o", stream, "-reversible", "true",
                                  "-num_decomps", "2"])
            if result.returncode != 0:
                break
            references.append(ojph_reference(stream, workdir))
            with open(stream, "rb") as f:
                streams.append(f.read())
        if len(streams) != 2 or any(r is None for r in references):
            failures.append(f"{label}: ojph_compress or ojph_expand failed")
            continue
        reference = np.stack(references)
        if not np.array_equal(reference.astype(np.uint64), values):
            failures.append(f"{label}: ojph_expand does not give the source back")
            continue
        path = wrap_streams(os.path.join(workdir, "htj2k.dcm"), streams, stored_bits, "1.2.840.10008.1.2.4.201",
                            photometric)
        check_against(path, label, reference, ds, workdir)


def main():
    for tool in ["dcmj2pnm", "dcmcrle", "dcmcjpeg", "dcmdjpeg", "dcmcjpls", "dcmdjpls", "gdcmconv",
                 "opj_compress", "opj_decompress", "ojph_compress", "ojph_expand"]:
        if shutil.which(tool) is None:
            print(f"FAIL {tool} is missing; tools/setup-debian.sh installs DCMTK, GDCM and OpenJPEG's tools")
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
        codec_cases(rng, workdir)
    return support.report(notes, failures, compared, 0)


if __name__ == "__main__":
    sys.exit(main())
