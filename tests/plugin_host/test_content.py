"""The content plug-in (Velmora.wdx64) as Total Commander uses it: loaded by a stand-in host
(tools/lister_host/content_host.cpp) under wine, its fields enumerated, and every field of a mix
of files read from four threads at once over three rounds. Values are compared with pydicom's
(the same rules as tests/oracle/test_fields_pydicom.py); damaged, non-DICOM and empty files give
a file error or empty fields, never a crash; the threads agree; nothing leaks (handles back to
where they were, private memory flat from round to round); a too small buffer gets a cut,
terminated text and nothing written past it; a 2 GB file answers from its head."""

import os
import shutil
import subprocess
import sys
import tempfile

import hostlib as h

sys.path.insert(0, os.path.join(h.ROOT, "tests", "oracle"))
import test_fields_pydicom as oracle  # noqa: E402

import pydicom  # noqa: E402

CONTENT_HOST = os.environ.get("VELMORA_CONTENT_HOST", os.path.join(h.ROOT, "build", "host-x86_64", "content_host.exe"))
FIELDS = os.environ.get("VELMORA_FIELDS_PLUGIN", os.path.join(h.ROOT, "build", "mingw-x86_64", "Velmora.wdx64"))
FILE_ERROR, EMPTY = -2, -3


def main():
    h.require(FIELDS, "the content plug-in")
    h.require(CONTENT_HOST, "content_host.exe")
    work = tempfile.mkdtemp(prefix="velmora-content-")
    try:
        good = [os.path.join(h.PYDICOM_FILES, n) for n in ("CT_small.dcm", "MR_small.dcm", "JPEG2000.dcm",
                                                           "rtdose.dcm", "image_dfl.dcm", "MR_small_bigendian.dcm")]
        good += [os.path.join(h.PYDICOM_FILES, "..", "charset_files", n) for n in ("chrRuss.dcm", "chrFren.dcm")]
        damaged = os.path.join(work, "cut.dcm")
        with open(good[0], "rb") as f:
            data = f.read()
        with open(damaged, "wb") as f:
            f.write(data[:400])
        other = os.path.join(work, "notes.txt")
        with open(other, "w") as f:
            f.write("not a DICOM file\n" * 100)
        empty = os.path.join(work, "empty.dcm")
        open(empty, "wb").close()
        # A 2 GB multi-frame file whose pixel data is a hole: only its head can be read in time.
        large = os.path.join(work, "large.dcm")
        ds = pydicom.dcmread(good[0])
        ds.NumberOfFrames = 8192
        ds.PixelData = b""
        ds.save_as(large)
        with open(large, "r+b") as f:
            f.seek(0, 2)
            head = f.tell()
            # The empty pixel data element's length says 0: rewrite it to 8192 frames of 128 x 128 x 2.
            f.seek(head - 4)
            f.write((8192 * 128 * 128 * 2).to_bytes(4, "little"))
            f.truncate(head + 8192 * 128 * 128 * 2)
        files = good + [damaged, other, empty, large]
        args = [h.WINE, CONTENT_HOST, "--plugin", h.winpath(FIELDS), "--threads", "4", "--rounds", "3"]
        args += [h.winpath(p) for p in files]
        env = dict(os.environ)
        with tempfile.TemporaryFile() as out:
            proc = subprocess.run(args, stdout=out, stderr=subprocess.DEVNULL, env=env, timeout=300)
            out.seek(0)
            lines = out.read().decode("utf-8", "replace").splitlines()
        if not h.check(proc.returncode == 0 and "end" in lines, f"content host ran to its end (exit {proc.returncode})"):
            print("\n".join(lines[-10:]))
            h.finish("test_content")
        fields, values, ansi = {}, {}, {}
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "field":
                index, ftype, described = rest.split(" ", 2)
                fields[int(index)] = (described.split("|")[0], int(ftype))
            elif kind in ("value", "ansi"):
                f, i, t, *text = rest.split(" ", 3)
                (values if kind == "value" else ansi)[(int(f), int(i))] = (int(t), text[0] if text else "")
        h.check(any(l.startswith("detect ") and '[128]="DICM"' in l for l in lines), "detect string names DICM at 128")
        names = {name: i for i, (name, _) in fields.items()}
        for wanted in ("Patient name", "Study date", "Modality", "Series number", "Rows x Columns", "Frames",
                       "Transfer syntax", "SOP class", "Window centre", "SOP instance UID"):
            h.check(wanted in names, f"field {wanted} offered")
        h.check(fields[names["Study date"]][1] == 4 and fields[names["Rows"]][1] == 1 and
                fields[names["Slice thickness"]][1] == 3 and fields[names["Study time"]][1] == 5 and
                fields[names["Patient name"]][1] == 8, "field types: date, numeric 32, floating, time, string")
        h.check("agree" in lines, "four threads over three rounds read the same values")
        private = [int(l.split()[2]) for l in lines if l.startswith("private ")]
        h.check(len(private) == 3 and private[2] - private[1] < 256 * 1024,
                f"private memory flat from round to round: {private}")
        handles = [l for l in lines if l.startswith("handles ")]
        h.check(handles and handles[0].split()[1] == handles[0].split()[2], f"handles back where they were: {handles}")

        compared = 0
        for path in good + [large]:
            f = files.index(path)
            want = oracle.expected_fields(pydicom.dcmread(path, stop_before_pixels=True))
            for field, value in want.items():
                t, text = values.get((f, names[field]), (None, ""))
                if isinstance(value, float):
                    ok = t == 3 and abs(float(text) - value) <= 1e-9 * max(1.0, abs(value))
                else:
                    ok = t in (1, 4, 5, 11) and text == value
                compared += 1
                h.check(ok, f"{os.path.basename(path)}: {field} = {text!r} (type {t}), pydicom {value!r}")
        h.check(compared > 50, f"values compared with pydicom: {compared}")
        frames = values.get((files.index(large), names["Frames"]))
        h.check(frames == (1, "8192"), f"the 2 GB file's frame count from its head: {frames}")
        for f in (len(good) + 1, len(good) + 2):  # not DICOM, empty
            results = {values[(f, i)][0] for i in fields}
            h.check(results == {FILE_ERROR}, f"{os.path.basename(files[f])}: file error for every field ({results})")
        cut = {values[(len(good), i)][0] for i in fields}
        h.check(cut <= {FILE_ERROR, EMPTY, 1, 3, 4, 5, 11}, f"damaged file: values or empty, no crash ({cut})")
        # The narrow entry point gives the same ASCII values.
        for key, (t, text) in values.items():
            if t == 11 and text.isascii():
                h.check(ansi.get(key) == (8, text), f"narrow value of {key}: {ansi.get(key)} vs {text!r}")
        small = [l for l in lines if l.startswith("small ")]
        h.check(small and small[0].split()[1] == "11" and small[0].split()[2] == str(0xCD) and
                small[0].split(" ", 3)[3] == "Com", f"an 8-byte buffer holds 3 units and the terminator: {small}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    h.finish("test_content")


if __name__ == "__main__":
    main()
