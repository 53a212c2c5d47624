"""Shared pieces of the plug-in integration tests: running lister_host.exe under wine64, reading
its output, making fixtures, and comparing captured pictures.

Every test copies the plug-in into its own temporary folder, so the settings file that the
plug-in writes next to itself belongs to that test alone. Paths given to the host are the
Linux paths seen through wine's Z: drive.

Environment (tools/run-host-tests.sh sets them):
  VELMORA_PLUGIN   the plug-in to test (default build/mingw-x86_64/Velmora.wlx64)
  VELMORA_HOST     lister_host.exe (default build/host-x86_64/lister_host.exe)
  VELMORA_CLI      the Linux front end (default build/host-release/velmora)
  WINEPREFIX       a private wine prefix
A missing plug-in, host or front end FAILS the test (exit 1).
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE = "/usr/lib/wine/wine64"
PYDICOM_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"

PLUGIN = os.environ.get("VELMORA_PLUGIN", os.path.join(ROOT, "build", "mingw-x86_64", "Velmora.wlx64"))
HOST = os.environ.get("VELMORA_HOST", os.path.join(ROOT, "build", "host-x86_64", "lister_host.exe"))
CLI = os.environ.get("VELMORA_CLI", os.path.join(ROOT, "build", "host-release", "velmora"))

failures = []
checks = [0]


def winpath(path):
    """The path as the Windows program sees it through the Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check(condition, message):
    checks[0] += 1
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def finish(name):
    """Prints the outcome and exits: 1 on any failure or when nothing was checked."""
    if checks[0] == 0:
        print(f"{name}: FAIL (nothing was checked)")
        sys.exit(1)
    if failures:
        print(f"{name}: FAIL ({len(failures)} of {checks[0]} checks failed)")
        sys.exit(1)
    print(f"{name}: ok ({checks[0]} checks)")
    sys.exit(0)


def require(path, what):
    if not os.path.isfile(path):
        print(f"FAIL: {what} not found: {path}")
        sys.exit(1)


def require_all(cli=False):
    require(PLUGIN, "the plug-in")
    require(HOST, "lister_host.exe")
    if cli:
        require(CLI, "the velmora front end")
    if not os.environ.get("DISPLAY"):
        print("FAIL: no X display; run the tests through tools/run-host-tests.sh (xvfb-run)")
        sys.exit(1)


class Workspace:
    """A temporary folder holding a private copy of the plug-in and the test's fixtures."""

    def __init__(self, plugin=None):
        self.dir = tempfile.mkdtemp(prefix="velmora-host-")
        self.plugin_dir = os.path.join(self.dir, "plugin")
        os.makedirs(self.plugin_dir)
        self.plugin = os.path.join(self.plugin_dir, "Velmora.wlx64")
        shutil.copyfile(plugin or PLUGIN, self.plugin)
        clear_appdata_settings()

    def path(self, name):
        return os.path.join(self.dir, name)

    def settings(self):
        return os.path.join(self.plugin_dir, "Velmora.ini")

    def write_settings(self, text):
        with open(self.settings(), "w", newline="\r\n") as f:
            f.write(text)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def appdata_settings_dir():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    user = os.environ.get("USER") or "root"
    return os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming", "Velmora")


def clear_appdata_settings():
    shutil.rmtree(appdata_settings_dir(), ignore_errors=True)


class Result:
    def __init__(self, code, lines, stderr):
        self.code = code
        self.lines = lines
        self.stderr = stderr

    def records(self, name):
        """The key=value fields of every line that starts with name."""
        out = []
        for line in self.lines:
            parts = line.split(" ")
            if parts[0] != name:
                continue
            fields = {"_line": line}
            for part in parts[1:]:
                if "=" in part:
                    k, v = part.split("=", 1)
                    fields.setdefault(k, v)
            out.append(fields)
        return out

    def first(self, name):
        found = self.records(name)
        return found[0] if found else {}

    def crashed(self):
        return self.code == 3 or any(line.startswith("crash ") for line in self.lines)


NOBODY = 65534


def user_prefix():
    """A wine prefix owned by the unprivileged user "nobody", made on first use (about 30 s) and
    kept beside the root prefix. Root ignores folder permissions, so read-only folders can only
    be tested as another user."""
    root_prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    prefix = root_prefix.rstrip("/") + "-nobody"
    home = prefix + "-home"
    os.makedirs(home, exist_ok=True)
    os.chown(home, NOBODY, NOBODY)
    # A base prefix made once (VELMORA_NOBODY_PREFIX), copied as hard links for this run so that
    # the run has a wine server of its own.
    base = os.environ.get("VELMORA_NOBODY_PREFIX", prefix)
    if not os.path.isfile(os.path.join(base, "system.reg")):
        os.makedirs(base, exist_ok=True)
        os.chown(base, NOBODY, NOBODY)
        subprocess.run(as_nobody(base, home) + [WINE, "wineboot", "-i"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=300)
        fonts_reg = os.environ.get("VELMORA_WINE_FONTS_REG")
        if fonts_reg:
            subprocess.run(as_nobody(base, home) + [WINE, "regedit", "/S", winpath(fonts_reg)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                           timeout=300)
        subprocess.run(as_nobody(base, home) + ["/usr/lib/wine/wineserver", "-w"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    if base != prefix and not os.path.isfile(os.path.join(prefix, "system.reg")):
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cp", "-al", base, prefix], check=True)
    return prefix, home


def as_nobody(prefix, home):
    xauth = os.environ.get("XAUTHORITY")
    env = ["env", f"HOME={home}", "USER=nobody", f"WINEPREFIX={prefix}", "WINEDEBUG=-all",
           "WINEDLLOVERRIDES=mscoree,mshtml=", f"DISPLAY={os.environ.get('DISPLAY', '')}"]
    if xauth and os.path.isfile(xauth):
        copy = os.path.join(home, "Xauthority")
        shutil.copyfile(xauth, copy)
        os.chown(copy, NOBODY, NOBODY)
        env.append(f"XAUTHORITY={copy}")
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + env


def stop_nobody_wineserver(prefix, home):
    subprocess.run(as_nobody(prefix, home) + ["/usr/lib/wine/wineserver", "-k"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def run_host(workspace, actions, timeout=120, plugin=None, user=None):
    """Runs lister_host with the workspace's plug-in and the actions; every argument that is an
    absolute Linux path is handed over as a Z: path. user: (prefix, home) of user_prefix() to
    run as "nobody"."""
    args = [WINE, HOST, "--plugin", winpath(plugin or workspace.plugin)]
    if user is not None:
        args = as_nobody(*user) + args
    for a in actions:
        if isinstance(a, str) and a.startswith("/"):
            args.append(winpath(a))
        else:
            args.append(str(a))
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    result = run_once(args, env, timeout)
    # Wine now and then fails to start a program at all (exit 1, nothing printed). A run without
    # a single line never got past loading the plug-in, so it is repeated once, and said so; a
    # fault of the plug-in's own repeats and still fails.
    if not result.lines and result.code not in (0, 2, 3, 10, 11, 12):
        sys.stderr.write(f"host printed nothing (exit {result.code}); run again. stderr: "
                         f"{result.stderr.strip()[-400:]}\n")
        result = run_once(args, env, timeout)
    return result


def run_once(args, env, timeout):
    # Output goes to files, not pipes: wine's own background processes, started by the first
    # program of a session, inherit the handles and would keep a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        try:
            code = process.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code, timed_out = -1, True
        out.seek(0)
        err.seek(0)
        lines = out.read().decode("utf-8", "replace").splitlines()
        if timed_out:
            lines.append("timeout")
        return Result(code, lines, err.read().decode("utf-8", "replace"))


def resource_records(result, what, labels, keys):
    """The host's "resources" records with these labels, each holding every one of keys; a
    missing record or field is a failure (None), never taken for 0."""
    found = {x["label"]: x for x in result.records("resources") if "label" in x}
    out = {}
    for label in labels:
        record = found.get(label)
        missing = [k for k in keys if record is None or k not in record]
        if not check(not missing, f"{what}: resources record '{label}' lacks {missing}"):
            return None
        out[label] = record
    return out


def host_ok(result, what):
    """The host ran to its end without crash, timeout or error."""
    ok = result.code == 0 and "end" in result.lines
    if not ok:
        tail = "\n    ".join(result.lines[-8:] + result.stderr.strip().splitlines()[-4:])
        check(False, f"{what}: host exit {result.code}\n    {tail}")
    return ok


# --- pictures ---

def read_bmp(path):
    from PIL import Image
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"), dtype=np.uint8)


def read_png(path):
    from PIL import Image
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"), dtype=np.uint8)


def save_png(array, path):
    from PIL import Image
    Image.fromarray(array).save(path)


def velmora_view(file, client, size_mode, out, scroll=0, frame=0):
    """The front end's picture of the image window without text for the same client size."""
    args = [CLI, "view", file, "--client", f"{client[0]}x{client[1]}", "--size-mode", str(size_mode),
            "--scroll", str(scroll), "--frame", str(frame), "--out", out]
    done = subprocess.run(args, capture_output=True, timeout=120)
    if done.returncode != 0:
        check(False, f"velmora view failed: {' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return None
    return read_png(out)


def layout(width, height, client_w, client_h, size_mode):
    """(zoom, scaled width, scaled height, offset x, crop x) of the image window's layout."""
    zoom = client_w / width if size_mode == 0 else min(client_h / height, client_w / width) if size_mode == 1 else 1.0

    def rnd(v):
        return int(math.floor(v + 0.5))
    sw, sh = max(1, rnd(width * zoom)), max(1, rnd(height * zoom))
    offset = (client_w - sw) // 2 if sw < client_w else 0
    crop = (sw - client_w) // 2 if zoom >= 1 and sw > client_w else 0
    return zoom, sw, sh, offset, crop


def indicator_rect(client_w, client_h, scaled_h, scroll):
    """(x0, y0, x1, y1) of the scroll indicator, end exclusive, or None when the image fits."""
    if client_h >= scaled_h:
        return None
    scroll = max(0, min(scroll, scaled_h - client_h))
    thumb = client_h * client_h // scaled_h
    if thumb < 25:
        thumb = 24
    top = (client_h - thumb) * scroll // max(1, scaled_h - client_h)
    return client_w - 6, top, client_w - 2, top + thumb


def compare_view(got, want, scaled_h, scroll=0):
    """Compares a capture with the front end's picture, which has no scroll indicator: the
    indicator must be exactly where and what it should be; the rest is compared as it is.
    Returns (largest channel difference, mean difference) outside the indicator, or None when
    the indicator is wrong."""
    if got.shape != want.shape:
        return None
    h_, w_ = got.shape[:2]
    rect = indicator_rect(w_, h_, scaled_h, scroll)
    got = got.copy()
    if rect is not None:
        x0, y0, x1, y1 = rect
        if not (got[y0:y1, x0:x1] == 150).all():
            return None
        got[y0:y1, x0:x1] = want[y0:y1, x0:x1]
    return difference(got, want)


def difference(a, b):
    """(largest channel difference, mean absolute difference) of two equal-size pictures."""
    if a.shape != b.shape:
        return 255, 255.0
    d = np.abs(a.astype(np.int16) - b.astype(np.int16))
    return int(d.max()), float(d.mean())


def share_within(a, b, limit):
    """Share of pixels whose every channel differs by at most limit."""
    d = np.abs(a.astype(np.int16) - b.astype(np.int16)).max(axis=-1)
    return float((d <= limit).mean())


def write_rgb(path, rows, columns):
    """An uncompressed RGB secondary capture (explicit VR little endian) via pydicom."""
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    yy, xx = np.mgrid[0:rows, 0:columns]
    rgb = np.stack([(xx * 255 // max(1, columns - 1)), (yy * 255 // max(1, rows - 1)),
                    ((xx // 10 + yy // 10) % 2) * 220], axis=-1).astype(np.uint8)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel = 3
    ds.PlanarConfiguration = 0
    ds.PhotometricInterpretation = "RGB"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = rgb.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return path


# --- fixtures ---

def pydicom_file(name):
    path = os.path.join(PYDICOM_FILES, name)
    require(path, "pydicom test file")
    return path


def write_ct(path, rows=512, columns=512, frames=1, seed=1):
    """A CT image (explicit VR little endian, 16-bit signed, slope 1, intercept -1024) with a
    body outline, organs and a bright spine, different in every frame, via pydicom."""
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    yy, xx = np.mgrid[0:rows, 0:columns]
    cy, cx = rows / 2, columns / 2
    stack = []
    rng = np.random.default_rng(seed)
    for f in range(frames):
        img = np.full((rows, columns), -1000, np.float64)
        body = ((xx - cx) / (0.42 * columns)) ** 2 + ((yy - cy) / (0.34 * rows)) ** 2 < 1
        img[body] = 40
        organ = ((xx - cx * 0.7 - f * 2) / (0.12 * columns)) ** 2 + ((yy - cy * 0.9) / (0.1 * rows)) ** 2 < 1
        img[organ] = 60 + 5 * f
        lung = ((xx - cx * 1.35) / (0.1 * columns)) ** 2 + ((yy - cy * 0.85) / (0.14 * rows)) ** 2 < 1
        img[lung] = -800
        spine = (xx - cx) ** 2 + (yy - cy * 1.45) ** 2 < (0.04 * columns) ** 2
        img[spine] = 700 + 3 * f
        img += rng.normal(0, 8, img.shape)
        stack.append(np.clip(img + 1024, 0, 4095).astype(np.int16))
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.PatientName = "Host^Test"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 1
    ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
    ds.PixelSpacing = [0.7, 0.7]
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = np.stack(stack).tobytes() if frames > 1 else stack[0].tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    pydicom.dcmwrite(path, ds, write_like_original=False) if hasattr(pydicom, "dcmwrite") else ds.save_as(path)
    return path


def write_sparse_stack(ws, frames, rows=512, columns=512):
    """A CT stack (4000 frames of 512 x 512: about 2.1 GB) whose frames 0 to 2 and the last hold
    pictures and the rest is a hole of the file (zeros): the header and those frames are all that is written."""
    template = write_ct(ws.path("sparse-template.dcm"), rows, columns, frames=4)
    with open(template, "rb") as f:
        data = f.read()
    frame_bytes = rows * columns * 2
    pixels = data[-4 * frame_bytes:]
    head = bytearray(data[:-4 * frame_bytes])
    # The Pixel Data length is the last four bytes of the head; Number of Frames is "4".
    head[-4:] = (frames * frame_bytes).to_bytes(4, "little")
    marker = b"IS\x02\x004 "
    assert head.count(marker) == 1, "Number of Frames as written by pydicom"
    digits = str(frames).encode()
    digits += b" " * (len(digits) % 2)
    head = head.replace(marker, b"IS" + len(digits).to_bytes(2, "little") + digits)
    path = ws.path("sparse.dcm")
    with open(path, "wb") as f:
        f.write(head)
        f.write(pixels[:3 * frame_bytes])
        f.seek(len(head) + (frames - 1) * frame_bytes)
        f.write(pixels[3 * frame_bytes:])
    os.remove(template)
    return path


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, array, marker=None):
    """An RGB PNG; with a marker (text after "VLMRIMG1" and a separator) in a tEXt chunk that
    directly follows IHDR, so that the marker stands at offset 41."""
    from PIL import Image
    tmp = path + ".plain.png"
    Image.fromarray(array).save(tmp)
    with open(tmp, "rb") as f:
        data = f.read()
    os.remove(tmp)
    if marker is not None:
        ihdr_end = 8 + 8 + 13 + 4
        # The frame number runs on through any digit bytes, and the chunk's checksum follows the
        # text: a closing blank keeps a checksum that starts with 0x30-0x39 out of the number.
        chunk = png_chunk(b"tEXt", b"VLMRIMG1\x00" + marker + b" ")
        data = data[:ihdr_end] + chunk + data[ihdr_end:]
        assert data[41:49] == b"VLMRIMG1"
    with open(path, "wb") as f:
        f.write(data)
    return path


def test_picture(width=96, height=64):
    yy, xx = np.mgrid[0:height, 0:width]
    return np.stack([(xx * 255 // max(1, width - 1)), (yy * 255 // max(1, height - 1)),
                     ((xx // 8 + yy // 8) % 2) * 200], axis=-1).astype(np.uint8)
