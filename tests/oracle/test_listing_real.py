#!/usr/bin/python3
"""The tag listing of real files against independent tools.

Usage: test_listing_real.py VELMORA_CLI

1. Deflated data sets: the deflated file lists the same data set as its inflated form. Pairs:
   pydicom's image_dfl.dcm against DCMTK's `dcmconv +te` inflation of it, and a few explicit VR
   little endian pydicom files against a deflation of their data set bytes by zlib (the data set
   stays byte for byte, undefined lengths included; the meta group is written by pydicom). Only the data set section is compared; the
   header, the meta group and fragment offsets differ by construction.
2. Values: for every file pydicom reads cleanly, the top-level numbers (US, SS, UL, SL, FL, FD),
   tags (AT) and texts in one-byte character sets equal pydicom's values, formatted by our rules
   (at most 32 numbers, "%.7g" for FL, "%.15g" for FD; text cleaned for one line).
   Which files are compared is pydicom's decision: a file it reads cleanly that we refuse, or a
   top-level element it reads that our listing lacks, is a failure.
Missing data or tools (pydicom's test files, DCMTK's dcmconv) fail the run, and so does a run
that compares nothing.
"""
import os
import re
import shutil
import subprocess
import sys
import io
import tempfile
import warnings
import zlib

import pydicom

warnings.simplefilter("ignore")
from pydicom.charset import python_encoding
from pydicom.filereader import read_preamble, _read_file_meta_info
from pydicom.filewriter import write_file_meta_info
import oracle_support

DATA = "/usr/lib/python3/dist-packages/pydicom/data"
TEST_FILES = os.path.join(DATA, "test_files")
CHARSET_FILES = os.path.join(DATA, "charset_files")
DEFLATE_SOURCES = ("reportsi.dcm", "MR_small.dcm", "CT_small.dcm", "waveform_ecg.dcm")
DEFLATED_UID = "1.2.840.10008.1.2.1.99"
TEXT_VRS = ("PN", "LO", "SH", "ST", "LT", "UT", "UC")
# Terms that name one single-byte repertoire (no code extensions), and the Python codec that
# decodes it independently of our code page tables.
SINGLE_BYTE = {"ISO_IR 100", "ISO_IR 101", "ISO_IR 109", "ISO_IR 110", "ISO_IR 144", "ISO_IR 127",
               "ISO_IR 126", "ISO_IR 138", "ISO_IR 148", "ISO_IR 166", "ISO_IR 192", "GB18030"}


def listing(cli, path):
    proc = subprocess.run([cli, "tags", path], capture_output=True, timeout=120)
    if proc.returncode != 0:
        return None
    return proc.stdout.decode("utf-8")


def data_set_lines(text):
    lines = text.split("\r\n")
    start = lines.index("=== Data Set ===")
    # Fragment lines carry buffer offsets, which move with the meta group.
    return [re.sub(r"  offset \d+, ", "  offset *, ", line) for line in lines[start:]]


def write_deflated(source, target):
    with open(source, "rb") as f:
        blob = f.read()
    fp = io.BytesIO(blob)
    read_preamble(fp, False)
    meta = _read_file_meta_info(fp)
    data_set = blob[fp.tell():]
    assert meta.TransferSyntaxUID == "1.2.840.10008.1.2.1", source
    meta.TransferSyntaxUID = DEFLATED_UID
    out = io.BytesIO()
    out.write(b"\0" * 128 + b"DICM")
    write_file_meta_info(pydicom.filebase.DicomFileLike(out), meta, enforce_standard=True)
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    out.write(packer.compress(data_set) + packer.flush())
    with open(target, "wb") as f:
        f.write(out.getvalue())


def check_deflated(cli, problems):
    pairs = []
    tmp = tempfile.mkdtemp(prefix="velmora-dfl-")
    inflated = os.path.join(tmp, "image_inflated.dcm")
    made = subprocess.run(["dcmconv", "+te", os.path.join(TEST_FILES, "image_dfl.dcm"), inflated],
                          capture_output=True)
    if made.returncode != 0:
        problems.append("dcmconv +te image_dfl.dcm failed: %s" % made.stderr.decode(errors="replace").strip())
        return 0
    pairs.append((os.path.join(TEST_FILES, "image_dfl.dcm"), inflated))
    for name in DEFLATE_SOURCES:
        deflated = os.path.join(tmp, name + ".dfl.dcm")
        write_deflated(os.path.join(TEST_FILES, name), deflated)
        pairs.append((deflated, os.path.join(TEST_FILES, name)))
    for deflated, plain in pairs:
        a, b = listing(cli, deflated), listing(cli, plain)
        if a is None or b is None:
            problems.append("deflated pair %s / %s: not loaded" % (deflated, plain))
            continue
        if "Encoding   : explicit VR, little endian, deflated\r\n" not in a:
            problems.append("%s: header does not say deflated" % deflated)
        la, lb = data_set_lines(a), data_set_lines(b)
        if la != lb:
            diff = next(i for i in range(max(len(la), len(lb)))
                        if i >= len(la) or i >= len(lb) or la[i] != lb[i])
            problems.append("%s vs %s: data set differs at line %d: %r / %r" % (
                deflated, plain, diff, la[diff] if diff < len(la) else None,
                lb[diff] if diff < len(lb) else None))
    for path in os.listdir(tmp):
        os.remove(os.path.join(tmp, path))
    os.rmdir(tmp)
    return len(pairs)


def clean_text(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\r":
            continue
        if ch == "\n":
            out.append("\\n")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\t":
            out.append(" ")
        elif c < 0x20:
            out.append(".")
        else:
            out.append(ch)
    s = "".join(out)
    if len(s) > 2000:
        s = s[:2000] + " ..."
    return s or "(empty)"


def number_text(vr, values):
    shown = values[:32]
    if vr == "FL":
        parts = ["%.7g" % v for v in shown]
    elif vr == "FD":
        parts = ["%.15g" % v for v in shown]
    else:
        parts = ["%d" % v for v in shown]
    text = "\\".join(parts)
    if len(values) > 32:
        text += "\\... (%d values)" % len(values)
    return text


def expected_value(ds, elem, charset):
    """Our value text from pydicom's value, or None when not comparable."""
    vr = elem.VR
    raw = elem.value
    if vr in ("US", "SS", "UL", "SL", "FL", "FD"):
        if raw is None or raw == b"" or isinstance(raw, (bytes, bytearray)):
            return None
        values = list(raw) if isinstance(raw, pydicom.multival.MultiValue) or isinstance(raw, list) else [raw]
        return number_text(vr, values) if values else None
    if vr == "AT":
        values = list(raw) if isinstance(raw, pydicom.multival.MultiValue) else [raw]
        return "\\".join("(%04X,%04X)" % (t >> 16, t & 0xFFFF) for t in values[:16])
    return None


def read_cleanly(path):
    """pydicom's reading of the file, or None when it refuses it or had to guess its encoding."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            ds = pydicom.dcmread(path)
            for _ in ds:
                pass
        except Exception:
            return None
    if any("implicit VR" in str(w.message) or "explicit VR" in str(w.message) for w in caught):
        return None
    return ds


def check_values(cli, problems):
    files = compared = 0
    for root in (TEST_FILES, CHARSET_FILES):
        for dirpath, _, names in os.walk(root):
            for name in sorted(names):
                path = os.path.join(dirpath, name)
                label = os.path.relpath(path, DATA)
                # pydicom's view decides whether the file is compared.
                ds = read_cleanly(path)
                if ds is None:
                    continue
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    raw_ds = pydicom.dcmread(path)  # raw values kept for the text check
                if ds.file_meta.get("TransferSyntaxUID", "") == "" and not ds.is_little_endian:
                    continue
                text = listing(cli, path)
                if text is None:
                    problems.append("%s: pydicom reads it cleanly, velmora refuses it" % label)
                    continue
                ours, listed = {}, set()
                for line in data_set_lines(text)[1:]:
                    if line.startswith("("):
                        tag = int(line[1:5], 16) << 16 | int(line[6:10], 16)
                        listed.add(tag)
                        if " : " in line:
                            ours.setdefault(tag, (line[12:14], line.split(" : ", 1)[1]))
                charset = ds.get("SpecificCharacterSet", "")
                terms = list(charset) if isinstance(charset, pydicom.multival.MultiValue) else [charset]
                single = len(terms) == 1 and terms[0] in SINGLE_BYTE
                files += 1
                for elem in ds:
                    if elem.tag not in ours:
                        if elem.tag not in listed:  # listed without a value text: nothing to compare
                            problems.append("%s (%04X,%04X): read by pydicom, absent from our listing" % (
                                label, elem.tag.group, elem.tag.element))
                        continue
                    our_vr, our_value = ours[elem.tag]
                    if our_vr != elem.VR:
                        continue  # VR decided differently (ambiguous implicit VR): not comparable
                    expected = None
                    if elem.VR in TEXT_VRS:
                        raw_elem = raw_ds.get_item(elem.tag)
                        value = raw_elem.value if raw_elem is not None else None
                        if not isinstance(value, (bytes, bytearray)) or b"\x1b" in value:
                            continue
                        value = bytes(value).rstrip(b" \0")
                        if not single and any(b >= 0x80 for b in value):
                            continue  # default repertoire: only ASCII is defined
                        codec = python_encoding[terms[0]] if single else "ascii"
                        expected = clean_text(value.decode(codec, "replace"))
                    else:
                        expected = expected_value(ds, elem, terms)
                    if expected is None:
                        continue
                    compared += 1
                    if our_value != expected:
                        problems.append("%s (%04X,%04X) %s: ours %r, pydicom %r" % (
                            os.path.relpath(path, DATA), elem.tag.group, elem.tag.element, elem.VR,
                            our_value[:120], expected[:120]))
    return files, compared


def main():
    if len(sys.argv) != 2:
        print("usage: test_listing_real.py VELMORA_CLI")
        return 2
    cli = sys.argv[1]
    oracle_support.watch_for_crashes(cli)
    problems = []
    for place in (TEST_FILES, CHARSET_FILES):
        if not os.path.isdir(place):
            problems.append("pydicom's test data missing (%s); tools/setup-debian.sh installs python3-pydicom" % place)
    if shutil.which("dcmconv") is None:
        problems.append("DCMTK's dcmconv missing; tools/setup-debian.sh installs dcmtk")
    if problems:
        for p in problems:
            print("FAIL " + p)
        return 1
    pairs = check_deflated(cli, problems)
    files, values = check_values(cli, problems)
    print("deflated pairs compared: %d; values compared with pydicom: %d in %d files" % (pairs, values, files))
    if pairs == 0 or values == 0 or files == 0:
        problems.append("nothing compared (deflated pairs %d, values %d, files %d)" % (pairs, values, files))
    for p in problems:
        print("FAIL " + p)
    print("%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
