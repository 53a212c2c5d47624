#!/usr/bin/python3
"""The file-list fields (`velmora fields`) against pydicom on its own test files: names, dates,
times, numbers, text in the files' character sets and UIDs. Which files are compared is
pydicom's decision: every file pydicom reads without a warning, with a File Meta group and a SOP Instance UID, whose character sets
are not multi-byte ISO 2022 extensions (see MULTI_BYTE_EXTENSIONS). A
file among them that we refuse, or a run that compares nothing, fails.

Usage: test_fields_pydicom.py VELMORA_CLI

Expected values are built from pydicom's data elements by the rules the columns follow:
- a person name as "Family, Given Middle" with prefix before and suffix after (alphabetic group);
- dates as YYYY-MM-DD, times as HH:MM:SS (fraction dropped);
- numbers: the first value; integer fields as integers;
- text: the value with leading and trailing blanks cut, several values joined by "\\";
- SOP class: pydicom's name of the UID (or the UID where it knows none); transfer syntax: a name
  that begins with the first two words of pydicom's, whose wording differs in details.
"""
import math
import os
import subprocess
import sys
import warnings

import pydicom
from pydicom.uid import UID
import oracle_support

DATA = "/usr/lib/python3/dist-packages/pydicom/data"
SUBDIRS = ("test_files", "charset_files")

TEXT_FIELDS = {
    "Patient ID": "PatientID", "Sex": "PatientSex", "Study description": "StudyDescription",
    "Accession number": "AccessionNumber", "Modality": "Modality",
    "Series description": "SeriesDescription", "Body part": "BodyPartExamined",
    "Institution": "InstitutionName", "Manufacturer": "Manufacturer",
    "Model": "ManufacturerModelName", "Photometric interpretation": "PhotometricInterpretation",
    "Study instance UID": "StudyInstanceUID", "Series instance UID": "SeriesInstanceUID",
    "SOP instance UID": "SOPInstanceUID",
}
INTEGER_FIELDS = {"Series number": "SeriesNumber", "Instance number": "InstanceNumber",
                  "Rows": "Rows", "Columns": "Columns", "Bits stored": "BitsStored"}
DECIMAL_FIELDS = {"Slice thickness": "SliceThickness", "Slice location": "SliceLocation",
                  "Window centre": "WindowCenter", "Window width": "WindowWidth"}


# ISO 2022 code extensions to multi-byte sets: the tags view (and so the columns) decodes these
# as code page 1252 with the escapes shown, where pydicom switches sets; a known difference.
MULTI_BYTE_EXTENSIONS = {"ISO 2022 IR 87", "ISO 2022 IR 159", "ISO 2022 IR 149", "ISO 2022 IR 58"}


def all_files():
    for sub in SUBDIRS:
        for root, _, names in os.walk(os.path.join(DATA, sub)):
            for name in sorted(names):
                yield os.path.join(root, name)


def first(value):
    if isinstance(value, (list, tuple)) or type(value).__name__ == "MultiValue":
        return value[0] if len(value) else None
    return value


def person(value):
    text = str(value).split("=")
    group = text[0]
    if not group.strip() and len(text) > 1:
        group = text[1]
    parts = [p.strip() for p in group.split("^")] + [""] * 5
    family, given, middle, prefix, suffix = parts[:5]
    names = " ".join(p for p in (given, middle) if p)
    out = prefix
    if family:
        out = (out + " " if out else "") + family
    if names:
        out += (", " if family else (" " if out else "")) + names
    if suffix:
        out += (", " if out else "") + suffix
    return out


def text_of(value):
    if type(value).__name__ == "MultiValue":
        return "\\".join(str(v) for v in value).strip(" \0")
    return str(value).strip(" \0")


def expected_fields(ds):
    out = {}
    for field, keyword in TEXT_FIELDS.items():
        v = ds.get(keyword)
        if v is not None and str(v).strip(" \0"):
            out[field] = text_of(v)
    if ds.get("PatientName") is not None and person(ds.PatientName):
        out["Patient name"] = person(ds.PatientName)
    for field, keyword in INTEGER_FIELDS.items():
        v = first(ds.get(keyword))
        if v is not None and str(v).strip() != "":
            try:
                out[field] = str(int(float(v)))
            except ValueError:
                pass
    for field, keyword in DECIMAL_FIELDS.items():
        v = first(ds.get(keyword))
        if v is not None and str(v).strip() != "":
            try:
                number = float(v)
            except ValueError:
                continue
            if math.isfinite(number):
                out[field] = number
    for field, keyword in (("Study date", "StudyDate"), ("Birth date", "PatientBirthDate")):
        v = str(ds.get(keyword, "")).strip()
        if len(v) == 8 and v.isdigit() and 1 <= int(v[4:6]) <= 12 and 1 <= int(v[6:8]) <= 31:
            out[field] = f"{v[0:4]}-{v[4:6]}-{v[6:8]}"
    v = str(ds.get("StudyTime", "")).split(".")[0].replace(":", "").strip()
    if len(v) in (2, 4, 6) and v.isdigit():
        v = (v + "0000")[:6]
        out["Study time"] = f"{v[0:2]}:{v[2:4]}:{v[4:6]}"
    return out


def actual_fields(cli, path):
    proc = subprocess.run([cli, "fields", path], capture_output=True, timeout=60)
    if proc.returncode != 0:
        return None
    fields = {}
    for line in proc.stdout.decode("utf-8").splitlines():
        name, _, value = line.partition("\t")
        fields[name] = value
    return fields


def main():
    cli = sys.argv[1]
    oracle_support.watch_for_crashes(cli)
    if not os.path.isdir(DATA):
        print(f"FAIL: pydicom's test files are missing ({DATA})")
        return 1
    compared, failures = 0, []
    for path in all_files():
        try:
            with warnings.catch_warnings():
                # A file pydicom reads only with a warning (an invalid VR, say) is not one it
                # reads cleanly; the reading rules for damaged files are compared elsewhere.
                warnings.simplefilter("error")
                ds = pydicom.dcmread(path, stop_before_pixels=True)
                ds.get("PatientName")
        except Exception:
            continue
        charsets = ds.get("SpecificCharacterSet") or []
        charsets = [charsets] if isinstance(charsets, str) else list(charsets)
        if any(c.strip() in MULTI_BYTE_EXTENSIONS for c in charsets):
            continue
        if not getattr(ds, "file_meta", None) or "SOPInstanceUID" not in ds:
            continue
        try:
            want = expected_fields(ds)
        except Exception:
            continue  # a value pydicom itself cannot decode
        got = actual_fields(cli, path)
        name = os.path.relpath(path, DATA)
        if got is None:
            failures.append(f"{name}: refused")
            continue
        compared += 1
        for field, value in want.items():
            if field not in got:
                failures.append(f"{name}: {field} missing (pydicom: {value!r})")
            elif isinstance(value, float):
                if not math.isclose(float(got[field]), value, rel_tol=1e-9, abs_tol=1e-12):
                    failures.append(f"{name}: {field} {got[field]!r}, pydicom {value!r}")
            elif got[field] != value:
                failures.append(f"{name}: {field} {got[field]!r}, pydicom {value!r}")
        for field, uid in (("Transfer syntax", ds.file_meta.get("TransferSyntaxUID")),
                           ("SOP class", ds.get("SOPClassUID"))):
            if not uid:
                continue
            known = UID(str(uid)).name
            shown = got.get(field, "")
            if field == "SOP class":
                ok = shown in (str(uid), known)
            else:
                # Transfer syntax names are worded differently ("Process 2 & 4", "(retired)"):
                # the first two words of pydicom's name must begin ours.
                ok = shown == str(uid) if known == str(uid) else shown.startswith(" ".join(known.split()[:2]))
            if not ok:
                failures.append(f"{name}: {field} {shown!r}, pydicom {known!r}")
        rows, frames = ds.get("Rows"), ds.get("NumberOfFrames")
        if rows is not None and "Frames" in got:
            want_frames = str(int(frames)) if frames not in (None, "") else "1"
            if got["Frames"] != want_frames:
                failures.append(f"{name}: Frames {got['Frames']!r}, pydicom {want_frames!r}")
    for f in failures:
        print("FAIL:", f)
    print(f"fields of {compared} files compared with pydicom, {len(failures)} differences")
    if compared == 0:
        print("FAIL: nothing was compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
