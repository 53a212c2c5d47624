"""The quick view as Total Commander opens it: the Lister's show flags (fit to window, fit larger
only, centre, dark mode) at opening and through lc_newparams, read from the captured picture's
extent and place; a saved size mode winning over the flags; the value readout under the mouse,
drawn as one line without a repaint of the picture; the corner texts and orientation letters;
overlay lines that shorten in a narrow panel; the menu's key hints, checked preset and unique
presets; Ctrl+Home and Ctrl+End; a search hit in the middle of the tags view; the tags view's
name column in a narrow panel.
With VELMORA_CAPTURES set to a folder, also writes there the pictures of a CT, a mammogram-like
and an ultrasound-like file as they open (for a person to look at)."""

import os

import numpy as np
import pydicom

import hostlib as h
import test_menu as menu

BACKGROUND = np.array([24, 24, 24])
TEXT = np.array([255, 235, 120])


def extent(picture):
    """(left, top, right, bottom), end exclusive, of the pixels that are not background."""
    mask = (picture != BACKGROUND).any(axis=-1)
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1


def expected_extent(width, height, client, mode, centre, larger_only=False):
    zoom, sw, sh, offset, _ = h.layout(width, height, client[0], client[1], mode)
    if larger_only and mode == 1 and zoom > 1:
        zoom, sw, sh = 1.0, width, height
        offset = (client[0] - sw) // 2 if sw < client[0] else 0
    top = (client[1] - sh) // 2 if centre and sh < client[1] else 0
    return offset, top, min(client[0], offset + sw), min(client[1], top + sh)


def text_pixels(picture):
    return (np.abs(picture.astype(int) - TEXT) <= 40).all(axis=-1)


def edit(path, **values):
    ds = pydicom.dcmread(path)
    for key, value in values.items():
        setattr(ds, key, value)
    ds.save_as(path)
    return path


def write_mammogram(path, rows=600, columns=400):
    """A MONOCHROME1 mammogram-like image: a bright breast on dark background as shown, that is
    low stored values inside (MONOCHROME1: low values are bright)."""
    yy, xx = np.mgrid[0:rows, 0:columns]
    breast = ((xx / (0.8 * columns)) ** 2 + ((yy - rows / 2) / (0.45 * rows)) ** 2) < 1
    rng = np.random.default_rng(5)
    stored = np.full((rows, columns), 3900.0)
    stored[breast] = 1500 + 600 * (xx[breast] / columns) + rng.normal(0, 40, breast.sum())
    h.write_ct(path, rows, columns)
    ds = pydicom.dcmread(path)
    ds.Modality = "MG"
    ds.PhotometricInterpretation = "MONOCHROME1"
    ds.PixelRepresentation = 0
    ds.RescaleIntercept, ds.RescaleSlope = 0, 1
    ds.BitsStored, ds.HighBit = 12, 11
    ds.PixelData = np.clip(stored, 0, 4095).astype(np.uint16).tobytes()
    ds.PatientName = "Mammo^Jane"
    ds.PatientID = "MG-001"
    ds.StudyDate = "20251203"
    ds.StudyDescription = "SCREENING"
    ds.SeriesNumber, ds.InstanceNumber = 1, 2
    ds.ImageOrientationPatient = [0, 1, 0, 0, 0, -1]
    ds.save_as(path)
    return path


def write_ultrasound(path, rows=480, columns=640):
    """An RGB ultrasound-like image: a grey fan with bright burned-in text in its corners."""
    yy, xx = np.mgrid[0:rows, 0:columns]
    rng = np.random.default_rng(9)
    fan = (np.hypot(xx - columns / 2, yy + 40) < rows) & (np.abs(xx - columns / 2) < (yy + 40) * 0.8)
    grey = np.where(fan, 60 + rng.normal(0, 30, (rows, columns)), 0)
    rgb = np.stack([grey] * 3, axis=-1)
    for top, left in ((8, 8), (8, columns - 200), (rows - 30, 8), (rows - 30, columns - 200)):
        for k in range(0, 180, 12):  # bars standing in for burned-in characters
            rgb[top:top + 14, left + k:left + k + 8] = 255
    h.write_rgb(path, rows, columns)
    ds = pydicom.dcmread(path)
    ds.Modality = "US"
    ds.PixelData = np.clip(rgb, 0, 255).astype(np.uint8).tobytes()
    ds.PatientName = "Sono^Max"
    ds.PatientID = "US-42"
    ds.StudyDate = "20260101"
    ds.StudyDescription = "ABDOMEN"
    ds.SeriesNumber, ds.InstanceNumber = 4, 17
    ds.save_as(path)
    return path


def test_flags(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
    small = h.write_ct(ws.path("small.dcm"), 64, 64, seed=4)
    client = (800, 600)
    cases = [(0, 0, False, False), (2, 1, False, False), (2 | 64, 1, True, False), (2 | 32, 1, False, True),
             (2 | 32 | 64, 1, True, True), (64, 0, True, False), (2 | 16 | 128, 1, False, False)]
    for path, size in ((ct, 512), (small, 64)):
        for flags, mode, centre, larger_only in cases:
            ws.write_settings("[Image]\nInfo=0\n")
            shot = ws.path("flags.bmp")
            r = h.run_host(ws, ["--size", f"{client[0]}x{client[1]}", "--flags", flags, "--open", path,
                                "--capture", shot, "--close"])
            if not h.host_ok(r, f"{size}x{size} with flags {flags}"):
                continue
            want = expected_extent(size, size, client, mode, centre, larger_only)
            got = extent(h.read_bmp(shot))
            h.check(got == want, f"{size}x{size} with flags {flags}: picture at {got}, expected {want}")

    # A size mode the user chose is saved and wins over the flags at the next opening.
    ws.write_settings("[Image]\nInfo=0\n")
    first, second = ws.path("chosen1.bmp"), ws.path("chosen2.bmp")
    r = h.run_host(ws, ["--size", "800x600", "--flags", 2, "--open", small, "--key", "Z", "--capture", first,
                        "--close", "--open", small, "--capture", second, "--close"])
    if h.host_ok(r, "a chosen size mode"):
        want = expected_extent(64, 64, client, 2, False)
        h.check(extent(h.read_bmp(first)) == want, f"Z from the flags' fit to window: actual size {want}")
        h.check(extent(h.read_bmp(second)) == want, "the next opening keeps the saved actual size")

    # lc_newparams applies the new flags to the open viewer at once.
    ws.write_settings("[Image]\nInfo=0\n")
    shots = [ws.path(f"params{i}.bmp") for i in range(3)]
    r = h.run_host(ws, ["--size", "800x600", "--open", small, "--capture", shots[0], "--command", 2, 2 | 32 | 64,
                        "--capture", shots[1], "--command", 2, 2, "--capture", shots[2], "--close"])
    if h.host_ok(r, "lc_newparams"):
        results = [c.get("result") for c in r.records("command")]
        h.check(results == ["0", "0"], f"lc_newparams is taken: {results}")
        for shot, (mode, centre, larger) in zip(shots, ((0, False, False), (1, True, True), (1, False, False))):
            want = expected_extent(64, 64, client, mode, centre, larger)
            got = extent(h.read_bmp(shot))
            h.check(got == want, f"after lc_newparams: picture at {got}, expected {want}")

    # Dark mode: the tags view follows Total Commander's.
    means = {}
    for flags in (0, 128):
        ws.write_settings("[Image]\nViewMode=0\n")
        shot = ws.path(f"dark{flags}.bmp")
        r = h.run_host(ws, ["--size", "400x300", "--flags", flags, "--open", ct, "--capture", shot, "--close"])
        if h.host_ok(r, f"tags view with flags {flags}"):
            means[flags] = float(h.read_bmp(shot).mean())
    h.check(means.get(128, 255) < 80 and means.get(0, 0) > 150, f"tags view brightness light / dark: {means}")
    # lc_newparams switches the open tags view to dark.
    shot = ws.path("dark-later.bmp")
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--command", 2, 128, "--capture", shot, "--close"])
    if h.host_ok(r, "dark mode through lc_newparams"):
        h.check(float(h.read_bmp(shot).mean()) < 80, "lc_newparams with dark mode darkens the tags view")


def band_of(picture, font_rows=40):
    """The bottom-left band where the value readout stands."""
    return picture[-font_rows:, :400]


def text_columns(picture):
    return int(text_pixels(picture).any(axis=0).sum())


def test_readout(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
    ws.write_settings("[Image]\nInfo=1\nFit=1\n")
    c0, g1, g2, g3 = (ws.path(n) for n in ("c0.bmp", "g1.bmp", "g2.bmp", "g3.bmp"))
    # Fit to window: the 512x512 image is 600x600 at x 100; (400, 300) is the body's middle,
    # (400, 30) the air above it, (50, 300) left of the image.
    r = h.run_host(ws, ["--size", "800x600", "--open", ct, "--capture", c0, "--mark", "380,280",
                        "--mouse-move", "400,300", "--grab", g1, "--mouse-move", "400,30", "--grab", g2,
                        "--mouse-move", "50,300", "--grab", g3, "--close"])
    if not h.host_ok(r, "value readout"):
        return
    p0, p1, p2, p3 = (h.read_bmp(p) for p in (c0, g1, g2, g3))
    marked = (p1[280:288, 380:388] == [255, 0, 255]).all()
    h.check(marked, "a mouse move does not repaint the picture (the mark drawn behind its back stays)")
    outside = np.ones(p1.shape[:2], bool)
    outside[-40:, :400] = False
    outside[280:288, 380:388] = False
    h.check(h.difference(p1[outside], p0[outside])[0] == 0, "only the readout line changes")
    h.check(text_columns(band_of(p0)) == 0, "no reading before the mouse came")
    h.check(text_columns(band_of(p1)) > 0, "a reading over the body")
    h.check(text_columns(band_of(p2)) > text_columns(band_of(p1)),
            f"the air's reading (-1000 HU) is longer than the body's (40 HU): "
            f"{text_columns(band_of(p2))} > {text_columns(band_of(p1))} columns")
    h.check(text_columns(band_of(p3)) == 0 and h.difference(band_of(p3), band_of(p0))[0] == 0,
            "outside the image the line is empty again")
    # The reading is part of the overlay: I hides it.
    ws.write_settings("[Image]\nInfo=0\nFit=1\n")
    hidden = ws.path("hidden.bmp")
    r = h.run_host(ws, ["--size", "800x600", "--open", ct, "--mouse-move", "400,300", "--capture", hidden, "--close"])
    if h.host_ok(r, "readout hidden"):
        h.check(text_columns(band_of(h.read_bmp(hidden))) == 0, "no reading with the overlay off")


def corner_file(path):
    h.write_ct(path, 512, 512)
    return edit(path, PatientName="Doe^Jane", PatientID="PID-77", StudyDate="20240305",
                StudyDescription="CT ABDOMEN", SeriesNumber=3, InstanceNumber=45,
                ImageOrientationPatient=[1, 0, 0, 0, 1, 0])


def test_corners_and_narrow_panel(ws):
    ct = corner_file(ws.path("corners.dcm"))
    ws.write_settings("[Image]\nInfo=1\nFit=1\n")
    shot = ws.path("corners.bmp")
    r = h.run_host(ws, ["--size", "800x600", "--open", ct, "--capture", shot, "--close"])
    if h.host_ok(r, "corners"):
        text = text_pixels(h.read_bmp(shot))
        regions = {"patient (top right)": text[0:45, 560:800], "study, series (bottom right)": text[520:600, 560:800],
                   "letter R (left)": text[280:320, 0:40], "letter L (right)": text[280:320, 760:800],
                   "letter A (top)": text[0:25, 385:415], "letter P (bottom)": text[575:600, 385:415]}
        for name, region in regions.items():
            h.check(region.sum() > 10, f"{name}: overlay text there ({region.sum()} pixels)")

    # A 420-pixel quick-view panel with a tool: every line ends inside the panel, and the
    # labels stay apart.
    ws.write_settings("[Image]\nInfo=1\nFit=1\n")
    shot = ws.path("narrow.bmp")
    r = h.run_host(ws, ["--size", "420x600", "--open", ct, "--key", "D", "--drag", "100,200,300,220",
                        "--drag", "110,210,290,230", "--capture", shot, "--close"])
    if h.host_ok(r, "narrow panel"):
        text = text_pixels(h.read_bmp(shot))[:70]
        columns = np.nonzero(text.any(axis=0))[0]
        h.check(len(columns) > 0 and columns.max() < 420 - 4, f"the top lines end inside the panel (x {columns.max()})")


def test_menu_and_keys(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 64, 64)
    cr = edit(h.write_ct(ws.path("cr.dcm"), 64, 64, seed=6), Modality="CR")
    ws.write_settings("[Image]\nInfo=1\n")
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--context-menu", "50,60", "--menu-command", 3001,
                        "--context-menu", "50,60", "--key", "SPACE", "--context-menu", "50,60", "--close",
                        "--open", cr, "--context-menu", "50,60", "--close"])
    if h.host_ok(r, "menu hints and checks"):
        shown = menu.menus(r)
        if h.check(len(shown) == 4, f"four menus: {len(shown)}"):
            image = menu.describe_all(shown[0])
            for entry in ("10 Invert\tV", ">Palette\tM", "11 Show info overlay\tI v", "12 Reset window / level\tSpace"):
                h.check(entry in image, f"menu holds {entry!r}: {image}")
            h.check(menu.describe_all(menu.sub(shown[0], "Size")) ==
                    ["7 Fit to width\tZ v", "8 Fit to window\tZ", "9 Actual size (100 %)\tZ"], "size entries with Z")
            checked = lambda m: [e["id"] for e in menu.sub(m, "Window / level preset") if e["checked"]]
            h.check(checked(shown[0]) == [], "no preset checked at opening")
            h.check(checked(shown[1]) == [3001], f"the chosen preset is checked: {checked(shown[1])}")
            h.check(checked(shown[2]) == [], "after Space (the default window) it is not")
            names = [e["text"] for e in menu.sub(shown[3], "Window / level preset")]
            h.check(len(names) == len(set(names)) and "Auto 0.5 - 99.5 %" in names,
                    f"CR presets, each once: {names}")

    # Ctrl+End and Ctrl+Home: the last and the first frame.
    multi = h.write_ct(ws.path("multi.dcm"), 128, 128, frames=3)
    ws.write_settings("[Image]\nInfo=0\nFit=1\n")
    last, first = ws.path("last.bmp"), ws.path("first.bmp")
    r = h.run_host(ws, ["--size", "640x480", "--open", multi, "--key", "ctrl+END", "--capture", last,
                        "--key", "ctrl+HOME", "--capture", first, "--close"])
    if h.host_ok(r, "Ctrl+Home and Ctrl+End"):
        for shot, frame in ((last, 2), (first, 0)):
            want = h.velmora_view(multi, (640, 480), 1, ws.path("want.png"), frame=frame)
            got = h.read_bmp(shot)
            h.check(want is not None and h.difference(got, want)[0] == 0, f"frame {frame} shown")


def test_tags_view(ws):
    ct = corner_file(ws.path("ct.dcm"))
    ws.write_settings("[Image]\nViewMode=0\n")
    r = h.run_host(ws, ["--size", "800x200", "--open", ct, "--search", 1, "Rows", "--close"])
    if h.host_ok(r, "search hit"):
        state = r.records("state")[-1]
        first, caret, visible = (int(state.get(k, -99)) for k in ("first-line", "caret-line", "visible-lines"))
        h.check(visible > 4 and caret > visible and abs(caret - first - visible // 2) <= 1,
                f"the hit in the middle of the view: line {caret}, first visible {first}, {visible} visible")

    listing = ws.path("narrow.txt")
    r = h.run_host(ws, ["--size", "420x600", "--open", ct, "--tags-text", listing, "--close"])
    if h.host_ok(r, "narrow tags view"):
        with open(listing, encoding="utf-8", newline="") as f:
            lines = [l for l in f.read().split("\r\n") if l.startswith("(")]
        columns = {l.index(" : ") for l in lines if " : " in l}
        h.check(len(columns) == 1 and max(columns) < 23 + 38, f"one narrower name column: {sorted(columns)}")
        h.check(any("\u2026 : " in l for l in lines), "long names cut with an ellipsis")
        rows = [l for l in lines if l.startswith("(0028,0010)")]
        h.check(len(rows) == 1 and rows[0].endswith(": 512"), f"the value shows: {rows}")


def write_captures(ws, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    ct = corner_file(ws.path("cap-ct.dcm"))
    mammo = write_mammogram(ws.path("cap-mg.dcm"))
    us = write_ultrasound(ws.path("cap-us.dcm"))
    flags = 2 | 32 | 64  # Total Commander's usual: fit to window, larger only, centred
    for name, path, extra in (("ct", ct, ["--key", "R", "--drag", "330,250,420,330", "--key", "D",
                                          "--drag", "250,420,420,470", "--mouse-move", "400,300"]),
                              ("mammogram", mammo, ["--mouse-move", "300,300"]),
                              ("ultrasound", us, ["--key", "E", "--drag", "350,250,450,330", "--mouse-move", "400,300"])):
        ws.write_settings("[Image]\nInfo=1\n")
        shot = ws.path(name + ".bmp")
        r = h.run_host(ws, ["--size", "800x600", "--flags", flags, "--open", path] + extra +
                       ["--capture", shot, "--close"])
        if h.host_ok(r, f"capture of {name}"):
            target = os.path.join(out_dir, name + ".png")
            h.save_png(h.read_bmp(shot), target)
            print(f"   wrote {target}")
    ws.write_settings("[Image]\nInfo=1\n")
    shot = ws.path("narrow.bmp")
    r = h.run_host(ws, ["--size", "420x600", "--flags", flags, "--open", ct, "--key", "D",
                        "--drag", "120,200,300,230", "--drag", "130,215,310,240", "--capture", shot, "--close"])
    if h.host_ok(r, "capture of a narrow panel"):
        h.save_png(h.read_bmp(shot), os.path.join(out_dir, "ct_quick_view_420.png"))


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        if os.environ.get("VELMORA_CAPTURES"):
            write_captures(ws, os.environ["VELMORA_CAPTURES"])
        test_flags(ws)
        test_readout(ws)
        test_corners_and_narrow_panel(ws)
        test_menu_and_keys(ws)
        test_tags_view(ws)
    finally:
        ws.cleanup()
    h.finish("test_quick_view")


if __name__ == "__main__":
    main()
