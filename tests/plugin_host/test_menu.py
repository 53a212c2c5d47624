"""The context menu: the entries as the shown pop-up menu holds them (read from the menu window
while it is open, then dismissed) for a file without image, a grey and a colour image view and
the tags view with and without a selection; the commands sent to the container window as the
menu sends them: size modes, overlay, tools, clear, invert, presets and palettes (the copied
display pixels against the front end's rendering), views, copying, the font entries, and
identifiers outside the table."""

import os
import subprocess

import numpy as np

import hostlib as h

VERSION = "Velmora v1.0.0.5"
COMMON_PRESETS = ["From file (DICOM window)", "Auto min / max", "Auto 1 - 99 %", "Auto 0.5 - 99.5 %"]
PALETTES = ["Grayscale", "Hot", "Hot Iron (PET)", "Jet", "Rainbow", "Cool-Warm", "Bone", "Viridis"]


def menus(result):
    """Every shown menu of the run: a list of top-level entries, each a dict with its children."""
    shown, current = [], None
    for line in result.lines:
        if line.startswith("context-menu shown=1"):
            current = []
            shown.append(current)
        elif line.startswith("context-menu-closed"):
            current = None
        elif line.startswith("menu-item ") and current is not None:
            head, text = line.split(" text=", 1)
            fields = dict(p.split("=", 1) for p in head.split(" ")[1:])
            entry = {"id": int(fields["id"]), "checked": fields["checked"] == "1", "grey": fields["grey"] == "1",
                     "separator": fields["separator"] == "1", "submenu": fields["submenu"] == "1",
                     "text": text.replace("\\t", "\t").replace("\\\\", "\\"), "children": []}
            if fields["depth"] == "0":
                current.append(entry)
            else:
                current[int(fields["path"])]["children"].append(entry)
    return shown


def describe(entry):
    """One entry as text: "-" for a separator, ">" before a sub-menu, "id text", " v" when checked,
    " grey" when grey."""
    if entry["separator"]:
        return "-"
    text = (">" + entry["text"]) if entry["submenu"] else f"{entry['id']} {entry['text']}"
    return text + (" v" if entry["checked"] else "") + (" grey" if entry["grey"] else "")


def describe_all(entries):
    return [describe(e) for e in entries]


TAIL = ["-", "1 Font...", "2 Reset font to default", "-", f"0 {VERSION} grey"]


def image_view(colour):
    grey = " grey" if colour else ""
    return ["5 Image view\tTab v", "6 Tags view\tTab", "-", ">Size", ">Tool", ">Window / level preset" + grey,
            ">Palette\tM" + grey, "10 Invert\tV" + grey, "12 Reset window / level\tSpace" + grey,
            "11 Show info overlay\tI v", "19 Show overlay planes\tO grey", "13 Copy image\tCtrl+C"] + TAIL


def sub(entries, name):
    for e in entries:
        if e["submenu"] and e["text"] == name:
            return e["children"]
    return []


def settings_dumps(result):
    """The dll settings file of every --settings, as {section: {key: value}}."""
    dumps, current, section = [], None, None
    for line in result.lines:
        if line.startswith("settings-file which=dll"):
            current, section = {}, None
            dumps.append(current)
        elif line.startswith("settings-file"):
            current = None
        elif line.startswith("ini dll ") and current is not None:
            text = line[8:]
            if text.startswith("["):
                section = text[1:-1]
                current.setdefault(section, {})
            elif "=" in text and section is not None:
                k, v = text.split("=", 1)
                current[section][k] = v
    return dumps


def test_entries(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 64, 64)
    rgb = h.write_rgb(ws.path("rgb.dcm"), 48, 64)
    rtplan = h.pydicom_file("rtplan.dcm")

    ws.write_settings("[Image]\nInfo=1\n")
    before, after = ws.path("before.bmp"), ws.path("after.bmp")
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--capture", before, "--settings",
                        "--context-menu", "50,60", "--resources", "after-menu", "--capture", after, "--settings",
                        "--context-menu", "key",
                        "--key", "TAB", "--context-menu", "30,40", "--menu-command", 4, "--state",
                        "--context-menu", "30,40", "--close"])
    if h.host_ok(r, "menus of a CT file"):
        shown = menus(r)
        if h.check(len(shown) == 4, f"four menus shown: {len(shown)}\n    " + "\n    ".join(r.lines[-30:])):
            image = shown[0]
            h.check(describe_all(image) == image_view(False), f"grey image view: {describe_all(image)}")
            h.check(describe_all(sub(image, "Size")) == ["7 Fit to width\tZ v", "8 Fit to window\tZ",
                                                        "9 Actual size (100 %)\tZ"],
                    f"size sub-menu: {describe_all(sub(image, 'Size'))}")
            h.check(describe_all(sub(image, "Tool")) == ["14 Window / level\tW v", "15 Measure distance\tD",
                                                        "16 ROI - ellipse\tE", "17 ROI - rectangle\tR", "-",
                                                        "18 Clear measurements\tDel"],
                    f"tool sub-menu: {describe_all(sub(image, 'Tool'))}")
            presets = sub(image, "Window / level preset")
            h.check(len(presets) == 13 and presets[0]["text"] == "Soft tissue / abdomen  (C 40, W 400)" and
                    [p["text"] for p in presets[-4:]] == COMMON_PRESETS and
                    [p["id"] for p in presets] == list(range(3000, 3000 + len(presets))),
                    f"CT presets: {describe_all(presets)}")
            h.check(describe_all(sub(image, "Palette\tM")) ==
                    [f"{2000 + i} {n}" + (" v" if i == 0 else "") for i, n in enumerate(PALETTES)],
                    f"palettes: {describe_all(sub(image, 'Palette' + chr(9) + 'M'))}")
            h.check(describe_all(shown[1]) == image_view(False), "the keyboard request shows the same menu")
            tags_empty = ["5 Image view\tTab", "6 Tags view\tTab v", "-", "3 Copy\tCtrl+C grey",
                          "4 Select all\tCtrl+A"] + TAIL
            h.check(describe_all(shown[2]) == tags_empty, f"tags view, no selection: {describe_all(shown[2])}")
            tags_selected = list(tags_empty)
            tags_selected[3] = "3 Copy\tCtrl+C"
            h.check(describe_all(shown[3]) == tags_selected, f"tags view after select all: {describe_all(shown[3])}")
        requests = r.records("context-menu-request")
        placed = r.records("context-menu")
        if h.check(len(requests) == 4 and len(placed) == 4, "four requests, four menus"):
            h.check((placed[0].get("left"), placed[0].get("top")) ==
                    (requests[0].get("screen-x"), requests[0].get("screen-y")),
                    f"the menu opens at the mouse: {requests[0]} {placed[0]}")
            want = (str(int(requests[1]["window-left"]) + 20), str(int(requests[1]["window-top"]) + 20))
            h.check((placed[1].get("left"), placed[1].get("top")) == want,
                    f"a keyboard request opens it 20 pixels into the window: {placed[1]} {want}")
        h.check(r.first("resources").get("menus") == "0", f"no menu kept: {r.first('resources')}")
        dumps = settings_dumps(r)
        h.check(len(dumps) == 2 and dumps[0] == dumps[1], f"dismissing changes no setting: {dumps}")
        h.check(h.difference(h.read_bmp(before), h.read_bmp(after))[0] == 0, "dismissing changes no pixel")
        h.check(r.records("state")[-1].get("sel", "0,0") != "0,0", "command 4 selected the text")

    r = h.run_host(ws, ["--open", rtplan, "--context-menu", "20,20", "--close"])
    if h.host_ok(r, "menu of a file without image"):
        shown = menus(r)
        h.check(len(shown) == 1 and describe_all(shown[0]) == ["3 Copy\tCtrl+C grey", "4 Select all\tCtrl+A"] + TAIL,
                f"no image: {[describe_all(s) for s in shown]}")

    ws.write_settings("[Image]\nInfo=1\n")  # the Tab above stored the tags view
    r = h.run_host(ws, ["--open", rgb, "--context-menu", "20,20", "--close"])
    if h.host_ok(r, "menu of a colour image"):
        shown = menus(r)
        h.check(len(shown) == 1 and describe_all(shown[0]) == image_view(True),
                f"colour image view: {[describe_all(s) for s in shown]}")


def same(a, b):
    return h.difference(h.read_bmp(a), h.read_bmp(b))[0] == 0


def render(ws, ct, name, *options):
    """The front end's display pixels of the CT file with the options, or None."""
    out = ws.path(name + ".png")
    done = subprocess.run([h.CLI, "render", ct, *options, "--out", out], capture_output=True, timeout=120)
    if not h.check(done.returncode == 0, f"velmora render {options}: {done.stderr.decode(errors='replace')}"):
        return None
    return h.read_png(out)


def test_size_modes(ws):
    # Fit to width: zoom 3.125, 400 rows in a 200-row window; fit to window: zoom 1.5625, exact.
    ct = h.write_ct(ws.path("ct.dcm"), 128, 128)
    ws.write_settings("[Image]\nInfo=0\n")
    cap = {n: ws.path(n + ".bmp") for n in ("top", "bottom", "back", "window")}
    r = h.run_host(ws, ["--size", "400x200", "--open", ct, "--capture", cap["top"], "--key", "VK_END",
                        "--capture", cap["bottom"], "--menu-command", 7, "--capture", cap["back"], "--settings",
                        "--menu-command", 8, "--capture", cap["window"], "--settings",
                        "--menu-command", 9, "--settings", "--close"])
    if not h.host_ok(r, "size modes"):
        return
    h.check(not same(cap["top"], cap["bottom"]), "End scrolls a tall image")
    h.check(same(cap["top"], cap["back"]), "choosing a size mode scrolls back to the top")
    fits = [d.get("Image", {}).get("Fit") for d in settings_dumps(r)]
    h.check(fits == ["0", "1", "2"], f"each size mode is written as Fit: {fits}")
    want = h.velmora_view(ct, (400, 200), 1, ws.path("want.png"))
    if want is not None:
        diff = h.compare_view(h.read_bmp(cap["window"]), want, 200)
        h.check(diff is not None and diff[0] == 0, f"fit to window shows the front end's picture: {diff}")


def test_image_commands(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 64, 64)
    ws.write_settings("[Image]\nInfo=1\nFit=1\n")
    c = {n: ws.path(n + ".bmp") for n in ("o1", "o2", "t0", "t1", "t2", "t3", "t4", "inv", "brain", "hot", "same")}
    copy = lambda name: ["--clipboard-clear", "--menu-command", 13, "--clipboard", "--clipboard-bmp", c[name]]
    actions = ["--size", "256x256", "--open", ct, "--capture", c["o1"], "--menu-command", 11, "--capture", c["o2"],
               "--settings",
               "--menu-command", 15, "--capture", c["t0"], "--drag", "40,40,200,200", "--capture", c["t1"],
               "--menu-command", 18, "--capture", c["t2"],
               "--menu-command", 14, "--drag", "40,40,200,100", "--capture", c["t3"],
               "--menu-command", 12, "--capture", c["t4"],
               "--menu-command", 10] + copy("inv") + ["--menu-command", 10,
               "--menu-command", 3001] + copy("brain") + ["--menu-command", 2001] + copy("hot") + ["--settings"]
    for unknown in (0, 19, 99, 1999, 2008, 2100, 3013, 3100):
        actions += ["--menu-command", unknown]
    actions += copy("same") + ["--settings", "--menu-command", 6, "--state", "--settings",
                               "--menu-command", 5, "--state", "--settings", "--close"]
    r = h.run_host(ws, actions)
    if not h.host_ok(r, "image commands"):
        return
    dumps = settings_dumps(r)
    if not h.check(len(dumps) == 5, f"five settings dumps: {len(dumps)}"):
        return
    h.check(not same(c["o1"], c["o2"]) and dumps[0]["Image"].get("Info") == "0",
            f"the overlay entry hides the overlay and writes Info=0: {dumps[0]}")
    h.check(not same(c["t0"], c["t1"]), "with the distance tool a drag draws a measurement")
    h.check(same(c["t0"], c["t2"]), "Clear measurements removes it, and the distance tool left the window alone")
    h.check(not same(c["t0"], c["t3"]), "with the window / level tool a drag changes the window")
    h.check(same(c["t0"], c["t4"]), "Reset window / level restores it")
    for name, options in (("inv", ["--invert"]), ("brain", ["--preset", "Brain  (C 40, W 80)"]),
                          ("hot", ["--preset", "Brain  (C 40, W 80)", "--palette", "Hot"])):
        want = render(ws, ct, "want-" + name, *options)
        if want is not None and h.check(os.path.exists(c[name]), f"{name}: an image on the clipboard"):
            diff = h.difference(h.read_bmp(c[name]), want)
            h.check(diff[0] == 0, f"{name}: the copied display pixels are the front end's {options}: {diff}")
    h.check(dumps[1].get("Palette", {}).get("CT") == "Hot", f"the palette is remembered for CT: {dumps[1]}")
    h.check(os.path.exists(c["same"]) and same(c["hot"], c["same"]) and dumps[2] == dumps[1],
            "identifiers outside the table change nothing")
    views = [s.get("view") for s in r.records("state")]
    modes = [d["Image"].get("ViewMode") for d in dumps[3:]]
    h.check(views[-2:] == ["tags", "image"] and modes == ["0", "1"], f"view entries switch and save: {views} {modes}")


def test_font_and_text(ws):
    ct = h.write_ct(ws.path("ct.dcm"), 64, 64)
    plain = "[Image]\nViewMode=0\n"
    ws.write_settings(plain)
    builtin = ws.path("builtin.bmp")
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--capture", builtin, "--close"])
    h.host_ok(r, "tags view with the built-in font")

    ws.write_settings(plain + "[Font]\nFace=Courier New\nHeight=-24\nWeight=700\nItalic=1\nCharSet=1\n")
    f = {n: ws.path(n + ".bmp") for n in ("own", "reset", "next")}
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--capture", f["own"], "--menu-command", 2,
                        "--capture", f["reset"], "--settings", "--menu-command", 4, "--clipboard-clear",
                        "--menu-command", 3, "--clipboard", "--tags-text", ws.path("tags.txt"), "--close",
                        "--open", ct, "--capture", f["next"], "--close"])
    if h.host_ok(r, "reset font"):
        h.check(not same(f["own"], builtin), "the stored font is in use")
        h.check(same(f["reset"], builtin), "Reset font to default shows the built-in font")
        h.check(same(f["next"], builtin), "the next viewer starts with the built-in font")
        dumps = settings_dumps(r)
        h.check(len(dumps) == 1 and "Font" not in dumps[0], f"no Font section is left: {dumps}")
        with open(ws.path("tags.txt"), encoding="utf-8", newline="") as t:
            listing = t.read()
        clip = r.first("clipboard-text")
        h.check(clip.get("length") == str(len(listing)) and len(listing) > 100,
                f"Select all and Copy put the listing on the clipboard: {clip.get('length')} of {len(listing)}")

    # The font dialog: owned by the Lister window; Cancel keeps the settings, OK writes the font.
    ws.write_settings(plain)
    r = h.run_host(ws, ["--open", ct, "--dialog-answer", "cancel", "--menu-command", 1, "--settings",
                        "--dialog-answer", "ok", "--menu-command", 1, "--settings", "--close"])
    if h.host_ok(r, "font dialog"):
        dialogs = r.records("dialog")
        h.check(len(dialogs) == 2 and all(d.get("shown") == "1" and d.get("owner-is-lister") == "1" for d in dialogs),
                f"the font dialog opens, owned by the Lister window: {dialogs}")
        dumps = settings_dumps(r)
        h.check(len(dumps) == 2 and "Font" not in dumps[0], f"Cancel writes no font: {dumps[:1]}")
        h.check(len(dumps) == 2 and set(dumps[1].get("Font", {})) == {"Face", "Height", "Weight", "Italic", "CharSet"},
                f"OK writes all five font keys: {dumps[1:]}")


def test_menu_keys(ws):
    """Shift+F10 and the menu key, pressed as the system delivers them (F10 as a system key),
    bring up the context menu in both views; F10 alone still goes to the Lister."""
    ct = h.write_ct(ws.path("keys.dcm"), 64, 64)
    r = h.run_host(ws, ["--size", "400x300", "--open", ct, "--menu-key", "shift+F10", "--menu-key", "APPS",
                        "--key", "TAB", "--menu-key", "shift+F10", "--menu-key", "APPS", "--close"])
    if h.host_ok(r, "menu keys"):
        shown = menus(r)
        h.check(len(shown) == 4, f"Shift+F10 and the menu key each showed a menu in both views: {len(shown)} of 4\n    "
                + "\n    ".join(line for line in r.lines if line.startswith("context-menu")))
        if len(shown) == 4:
            h.check(describe_all(shown[0]) == image_view(False) and describe_all(shown[1]) == image_view(False),
                    f"image view menus: {describe_all(shown[0])}")
            h.check(all(any(e["text"].startswith("Image view") for e in m) for m in shown[2:]),
                    f"tags view menus: {describe_all(shown[2])}")


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        test_entries(ws)
        test_menu_keys(ws)
        test_size_modes(ws)
        test_image_commands(ws)
        test_font_and_text(ws)
    finally:
        ws.cleanup()
    h.finish("test_menu")


if __name__ == "__main__":
    main()
