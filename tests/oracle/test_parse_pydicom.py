#!/usr/bin/python3
"""Real files against pydicom: every test file loads without a crash, and for the files that
pydicom reads cleanly the top-level tags, VRs and value lengths of `velmora tags` equal pydicom's.
Which files are compared is pydicom's decision alone: a file it reads cleanly that we refuse is
a failure, and so is a run that compares nothing or finds pydicom's test files missing.

Usage: test_parse_pydicom.py VELMORA_CLI

Where our reading rules differ from pydicom's, ours hold and the comparison accepts them:
- Value length of an undefined-length sequence or encapsulated pixel data: the listing shows
  "undef"; the length we keep is the number of bytes consumed up to and including the closing
  delimiter, which the encapsulated pixel data line shows and which must equal what pydicom read.
  The item count of every sequence must equal pydicom's.
- A value cut off at the end of the file: ours is the number of bytes present; a defined-length
  sequence keeps its declared length even when it runs past the end.
- An explicit "UN" element whose value starts with an item tag, or any undefined-length element,
  is parsed by us as a sequence and shown as "SQ"; pydicom keeps "UN" for the defined-length case.
- Implicit VR: our VR comes from our own table (one VR per tag) and the fall-back rules for
  unknown and private tags, so it is compared only where pydicom's dictionary gives a single VR
  for a public tag that our table knows (not for ambiguous US/SS or OB/OW, not for private tags).
"""
import io
import os
import struct
import subprocess
import sys
import warnings
import zlib

import pydicom
from pydicom import datadict
from pydicom.filereader import data_element_generator
import oracle_support

DATA = "/usr/lib/python3/dist-packages/pydicom/data"
SUBDIRS = ("test_files", "charset_files")
DEFLATED_UID = "1.2.840.10008.1.2.1.99"
SANITIZER_MARKS = ("AddressSanitizer", "runtime error:", "LeakSanitizer", "UndefinedBehaviorSanitizer")


def all_files():
    for sub in SUBDIRS:
        for root, _, names in os.walk(os.path.join(DATA, sub)):
            for name in sorted(names):
                yield os.path.join(root, name)


def run_cli(cli, path):
    """Returns (exit status, listing text, stderr text). Negative status: killed by a signal."""
    try:
        proc = subprocess.run([cli, "tags", path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None, "", "timeout"
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def listing_elements(text):
    """Depth-0 element lines of the meta and data set sections: lists of (tag, vr, length)."""
    meta, data, current = [], [], None
    for line in text.split("\r\n"):
        if line == "=== File Meta Information ===":
            current = meta
            continue
        if line == "=== Data Set ===":
            current = data
            continue
        if current is None or not line.startswith("("):
            continue
        # "(gggg,eeee) VR length  name : value"
        head = line[:12]
        group, element = int(head[1:5], 16), int(head[6:10], 16)
        fields = line[12:].split(None, 2)
        value = line.split(" : ", 1)[1] if " : " in line else ""
        current.append(((group << 16) | element, fields[0], fields[1], value))
    return meta, data


def pydicom_elements(fp, implicit, little, stop_when=None):
    """Top-level elements as pydicom's raw reader sees them: (tag, vr or None, expected length
    under our rules, raw pydicom element)."""
    out = []
    gen = data_element_generator(fp, implicit, little, stop_when=stop_when, defer_size=None)
    for raw in gen:
        end = fp.tell()
        undefined = getattr(raw, "is_undefined_length", False) or raw.length == 0xFFFFFFFF \
            if hasattr(raw, "length") else raw.is_undefined_length
        if isinstance(raw, pydicom.dataelem.DataElement):
            value_start = raw.file_tell
            vr = raw.VR
            first4 = b""
        else:
            value_start = raw.value_tell
            vr = raw.VR
            first4 = (raw.value or b"")[:4]
        if undefined:
            length = "undef"
            consumed = end - value_start
        else:
            present = len(raw.value) if isinstance(raw.value, (bytes, bytearray)) else raw.length
            length = str(min(raw.length, present))
            consumed = None
        declared = None if undefined else raw.length
        out.append((int(raw.tag), vr, length, consumed, first4, declared))
    return out


def reference_for(path):
    """pydicom's view of the file, or (None, reason) when pydicom does not read it cleanly."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            ds = pydicom.dcmread(path)
            for _ in ds:
                pass
        except Exception as exc:  # pydicom refuses it: nothing to compare with
            return None, "pydicom: %s" % type(exc).__name__
    for w in caught:
        if "implicit VR" in str(w.message) or "explicit VR" in str(w.message):
            return None, "pydicom switched VR encoding on its own"
    with open(path, "rb") as fp:
        blob = fp.read()
    if blob[128:132] != b"DICM":
        return None, "no preamble"
    fp = io.BytesIO(blob)
    fp.seek(132)
    meta = pydicom_elements(fp, False, True, stop_when=lambda tag, vr, length: tag >> 16 != 2)
    start = fp.tell()
    ts = str(ds.file_meta.get("TransferSyntaxUID", "")) if hasattr(ds, "file_meta") else ""
    if ts.strip("\0 ") == DEFLATED_UID:
        body = io.BytesIO(zlib.decompressobj(-15).decompress(blob[start:]))
    else:
        body = io.BytesIO(blob)
        body.seek(start)
    data = pydicom_elements(body, ds.is_implicit_VR, ds.is_little_endian)
    return (ds, meta, data), None


def expected_vr_check(ours_vr, theirs, implicit, ds):
    """None when acceptable, else the reason text."""
    tag, vr, length, consumed, first4, _ = theirs
    if length == "undef" and tag != 0x7FE00010:
        return None if ours_vr == "SQ" else "undefined length must be parsed as SQ"
    if not implicit:
        if ours_vr == vr:
            return None
        if ours_vr == "SQ" and vr == "UN" and first4 == b"\xfe\xff\x00\xe0":
            return None
        return "VR %s, pydicom %s" % (ours_vr, vr)
    group = tag >> 16
    if group & 1:
        return None  # private tags: our fall-back rules, pydicom's private dictionary
    try:
        dict_vr = datadict.dictionary_VR(tag)
    except KeyError:
        return None
    if " or " in dict_vr or dict_vr in ("NONE", ""):
        return None
    if ours_vr == "UN":
        return None  # a tag our table does not hold
    if ours_vr == "SQ" and dict_vr != "SQ":
        return None if first4 == b"\xfe\xff\x00\xe0" else "SQ without items"
    return None if ours_vr == dict_vr else "VR %s, pydicom dictionary %s" % (ours_vr, dict_vr)


def compare(label, ours, theirs, implicit, ds, problems):
    ours_tags = [t[0] for t in ours]
    their_tags = [t[0] for t in theirs]
    if ours_tags != their_tags:
        first = next((i for i, (a, b) in enumerate(zip(ours_tags, their_tags)) if a != b),
                     min(len(ours_tags), len(their_tags)))
        problems.append("%s: tag lists differ at #%d (ours %d tags, pydicom %d): ours %s, pydicom %s" % (
            label, first, len(ours_tags), len(their_tags),
            ["%08X" % t for t in ours_tags[first:first + 3]],
            ["%08X" % t for t in their_tags[first:first + 3]]))
        return
    for (tag, vr, length, value), ref in zip(ours, theirs):
        reason = expected_vr_check(vr, ref, implicit, ds)
        if reason:
            problems.append("%s (%04X,%04X): %s" % (label, tag >> 16, tag & 0xFFFF, reason))
        _, _, their_length, consumed, _, declared = ref
        if vr == "SQ" and tag in ds and ds[tag].VR == "SQ":
            items = "<sequence: %d item(s)>" % len(ds[tag].value)
            if value != items:
                problems.append("%s (%04X,%04X): %s, pydicom %s" % (
                    label, tag >> 16, tag & 0xFFFF, value, items))
        if vr == "SQ" and declared is not None:
            their_length = str(declared)  # a defined-length sequence keeps its declared length
        if their_length == "undef" and tag == 0x7FE00010:
            # Encapsulated pixel data: bytes consumed through the sequence delimiter.
            tail = ", %d bytes>" % consumed
            if length != "undef" or not value.endswith(tail):
                problems.append("%s (%04X,%04X): %s %s, pydicom consumed %d bytes" % (
                    label, tag >> 16, tag & 0xFFFF, length, value, consumed))
        elif length != their_length:
            problems.append("%s (%04X,%04X): length %s, pydicom %s" % (
                label, tag >> 16, tag & 0xFFFF, length, their_length))


def main():
    if len(sys.argv) != 2:
        print("usage: test_parse_pydicom.py VELMORA_CLI")
        return 2
    cli = sys.argv[1]
    oracle_support.watch_for_crashes(cli)
    missing = [os.path.join(DATA, sub) for sub in SUBDIRS if not os.path.isdir(os.path.join(DATA, sub))]
    if missing:
        print("FAIL pydicom's test data missing (%s); tools/setup-debian.sh installs python3-pydicom"
              % ", ".join(missing))
        return 1
    problems, loaded, refused, compared, elements, skipped = [], 0, 0, 0, 0, []
    for path in all_files():
        label = os.path.relpath(path, DATA)
        # pydicom's view first: it alone decides whether the file is compared.
        ref, reason = reference_for(path)
        status, text, err = run_cli(cli, path)
        if status is None:
            problems.append("%s: timed out" % label)
            continue
        if status < 0 or status not in (0, 1) or any(m in err for m in SANITIZER_MARKS):
            problems.append("%s: exit status %s, stderr %s" % (label, status, err.strip()[:400]))
            continue
        if status == 1:
            refused += 1
            if ref is not None:
                problems.append("%s: pydicom reads it cleanly, velmora refuses it: %s" % (label, err.strip()[:200]))
            continue
        loaded += 1
        if ref is None:
            skipped.append("%s (%s)" % (label, reason))
            continue
        ds, their_meta, their_data = ref
        ours_meta, ours_data = listing_elements(text)
        compare(label + " meta", ours_meta, their_meta, False, ds, problems)
        compare(label, ours_data, their_data, ds.is_implicit_VR, ds, problems)
        compared += 1
        elements += len(ours_meta) + len(ours_data)
    print("loaded %d, refused %d, compared with pydicom %d files (%d top-level elements), "
          "not compared %d" % (loaded, refused, compared, elements, len(skipped)))
    for s in skipped:
        print("  not compared: " + s)
    if compared == 0:
        problems.append("no file was compared with pydicom")
    for p in problems:
        print("FAIL " + p)
    print("%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
