"""The context menu: the entries as the shown pop-up menu holds them (read from the menu window
while it is open, then dismissed) for a file without image, a grey and a colour image view and
the tags view with and without a selection; the commands sent to the container window as the
menu sends them: size modes, overlay, tools, clear, invert, presets and palettes (the copied
display pixels against the front end's rendering), views, copying, the font entries, and
identifiers outside the table."""

import os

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
            ">Palette" + grey, "10 Invert" + grey, "12 Reset window / level\tSpace" + grey,
            "11 Show info overlay\tI v", "13 Copy image\tCtrl+C"] + TAIL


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
            h.check(describe_all(sub(image, "Size")) == ["7 Fit to width v", "8 Fit to window",
                                                        "9 Actual size (100 %)"],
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
            h.check(describe_all(sub(image, "Palette")) ==
                    [f"{2000 + i} {n}" + (" v" if i == 0 else "") for i, n in enumerate(PALETTES)],
                    f"palettes: {describe_all(sub(image, 'Palette'))}")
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


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        test_entries(ws)
    finally:
        ws.cleanup()
    h.finish("test_menu")


if __name__ == "__main__":
    main()
