"""The tags-view font by Ctrl+wheel: one step writes all five "Font" keys (the face included)
with the height one larger than the built-in 10-point font's; the size stays between 6 and 72
whatever the number of steps; the next viewer loads it; the wheel without Ctrl writes nothing."""

import hostlib as h


def font_keys(result):
    """The Font section of the last settings dump."""
    dumps, current = [], None
    for line in result.lines:
        if line.startswith("settings-file which=dll"):
            current = {}
            dumps.append(current)
        elif line.startswith("settings-file"):
            current = None
        elif line.startswith("ini dll ") and current is not None:
            current.setdefault("_lines", []).append(line[8:])
    out = []
    for d in dumps:
        section, keys = None, {}
        for text in d.get("_lines", []):
            if text.startswith("["):
                section = text
            elif section == "[Font]" and "=" in text:
                k, v = text.split("=", 1)
                keys[k] = v
        out.append(keys)
    return out


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nViewMode=0\n")
        ct = h.write_ct(ws.path("ct.dcm"), 64, 64)
        actions = ["--open", ct, "--wheel", "120", "--settings", "--wheel", "ctrl+120", "--settings"]
        actions += ["--wheel", "ctrl+120"] * 70 + ["--settings"]
        actions += ["--wheel", "ctrl+-120"] * 80 + ["--settings", "--close", "--open", ct, "--wheel", "ctrl+120",
                                                     "--settings", "--close"]
        r = h.run_host(ws, actions, timeout=300)
        if h.host_ok(r, "font by Ctrl+wheel"):
            h.check(r.records("state")[0].get("view") == "tags", "tags view")
            dumps = font_keys(r)
            h.check(len(dumps) == 5, f"five settings dumps: {len(dumps)}")
            if len(dumps) == 5:
                h.check(dumps[0] == {}, f"the wheel without Ctrl writes no font: {dumps[0]}")
                one = dumps[1]
                h.check(set(one) == {"Face", "Height", "Weight", "Italic", "CharSet"} and one.get("Face"),
                        f"one Ctrl+wheel step writes all five keys: {one}")
                h.check(one.get("Height") == "-14", f"built-in -13 (10 points at 96 dpi) plus one: {one.get('Height')}")
                h.check(dumps[2].get("Height") == "-72", f"never larger than 72: {dumps[2].get('Height')}")
                h.check(dumps[3].get("Height") == "-6", f"never smaller than 6: {dumps[3].get('Height')}")
                h.check(dumps[4].get("Height") == "-7", f"the next viewer starts from the stored font: "
                        f"{dumps[4].get('Height')}")

        # A stored font reaches the tags window with its text, whichever view the viewer opens in:
        # shown by Tab from the image view, or shown at once.
        font = "[Font]\nFace=Courier New\nHeight=-19\nWeight=700\nItalic=0\nCharSet=0\n"
        states = []
        for view in ("1", "0"):
            ws.write_settings(f"[Image]\nViewMode={view}\n" + font)
            lead = ["--key", "TAB"] if view == "1" else []
            r = h.run_host(ws, ["--open", ct] + lead + ["--state", "--close"])
            if h.host_ok(r, f"stored font, view mode {view}"):
                states.append(r.records("state")[-1])
        h.check(len(states) == 2 and all(s.get("view") == "tags" for s in states), "both viewers show the tags")
        for s in states:
            h.check(s.get("tags-font") == "-19:Courier_New", f"the stored font in the tags window: {s.get('tags-font')}")
        lengths = [int(s.get("tags-length", "0")) for s in states]
        h.check(len(lengths) == 2 and lengths[0] > 1000 and lengths[0] == lengths[1],
                f"the same listing either way: {lengths}")
    finally:
        ws.cleanup()
    h.finish("test_font")


if __name__ == "__main__":
    main()
